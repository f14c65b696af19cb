#include "NameHash.h"

#include <QRandomGenerator>

namespace kessamont {

NameHashKey runNameHashKey()
{
    static const NameHashKey key = [] {
        QRandomGenerator *random = QRandomGenerator::system();
        return NameHashKey{random->generate64(), random->generate64()};
    }();
    return key;
}

} // namespace kessamont
