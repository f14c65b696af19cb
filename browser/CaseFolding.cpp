#include "CaseFolding.h"

namespace kessamont {

QByteArray LowerCyrillic(const QByteArray &text)
{
    // UTF-8: А..П = D0 90..D0 9F -> D0 B0..D0 BF; Р..Я = D0 A0..D0 AF -> D1 80..D1 8F;
    // Ё = D0 81 -> D1 91. One pass gives what pair-by-pair replacement gives, as
    // no replacement produces a capital.
    QByteArray out = text;
    const qsizetype n = out.size();
    for (qsizetype i = 0; i + 1 < n; ++i) {
        if (static_cast<unsigned char>(out[i]) != 0xD0)
            continue;
        const auto second = static_cast<unsigned char>(out[i + 1]);
        if (second >= 0x90 && second <= 0x9F) {
            out[i + 1] = char(second + 0x20);
            ++i;
        } else if (second >= 0xA0 && second <= 0xAF) {
            out[i] = char(0xD1);
            out[i + 1] = char(second - 0x20);
            ++i;
        } else if (second == 0x81) {
            out[i] = char(0xD1);
            out[i + 1] = char(0x91);
            ++i;
        }
    }
    return out;
}

QByteArray SearchKey(const QByteArray &text)
{
    QByteArray out = LowerCyrillic(text);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = char(c + 32);
    return out;
}

} // namespace kessamont
