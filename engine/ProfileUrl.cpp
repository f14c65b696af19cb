#include "ProfileUrl.h"

#include "ServiceConfig.h"

namespace kessamont {

std::optional<QUrl> profileUrl(const QByteArray &link)
{
    if (!link.startsWith('/'))
        return std::nullopt;
    const QUrl url = QUrl::fromEncoded(config::ProfileUrlBase + link, QUrl::TolerantMode);
    if (!url.isValid() || url.host() != QString::fromLatin1(config::ServiceDomain))
        return std::nullopt;
    return url;
}

} // namespace kessamont
