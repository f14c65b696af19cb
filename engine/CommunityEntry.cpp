#include "CommunityEntry.h"

#include "ServiceConfig.h"
#include "TextPrimitives.h"

namespace kessamont {

std::optional<QByteArray> communityEntry(const QByteArray &typed)
{
    if (text::isBlank(typed))
        return std::nullopt;
    // Case-sensitive on purpose: "VK.COM/x" gets the prefix as well.
    if (text::find(config::ServiceDomain, typed) == 0 && text::find(config::LegacyServiceDomain, typed) == 0)
        return config::ServiceDomain + '/' + typed;
    return typed;
}

} // namespace kessamont
