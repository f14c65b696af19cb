#include "MemberSource.h"

#include "ApiMemberSource.h"

namespace kessamont {

QByteArray memberLinkOfId(qint64 id)
{
    return "/id" + QByteArray::number(id);
}

std::optional<qint64> memberIdOfLink(QByteArrayView link)
{
    // Up to 18 digits: any id of the API, and no number that overflows.
    if (!link.startsWith("/id") || link.size() < 4 || link.size() > 3 + 18 || link.at(3) == '0')
        return std::nullopt;
    qint64 id = 0;
    for (const char c : link.sliced(3)) {
        if (c < '0' || c > '9')
            return std::nullopt;
        id = id * 10 + (c - '0');
    }
    return id;
}

MembershipAnswer MemberSource::membersAmong(const std::vector<qint64> &, const std::atomic_bool *)
{
    MembershipAnswer answer;
    answer.reason = QStringLiteral("этот источник списка участников не проверяет, кто состоит в сообществе");
    return answer;
}

PagesSource::PagesSource(const QByteArray &communityAddress, Downloader &downloader, const QDir &folder,
                         const ScrapeLimits &limits)
    : m_address(communityAddress)
    , m_downloader(downloader)
    , m_folder(folder)
    , m_limits(limits)
{
}

ScrapeResult PagesSource::read(const ScrapeProgress &progress, const std::atomic_bool *cancel)
{
    ScrapeResult result = fetchMembers(m_address, m_downloader, m_folder, progress, cancel, m_limits);
    result.source = MemberSourceKind::Pages;
    return result;
}

std::unique_ptr<MemberSource> makeMemberSource(const MemberSourceSpec &spec, Downloader &downloader,
                                               const QDir &folder)
{
    switch (spec.kind) {
    case MemberSourceKind::Api:
        return std::make_unique<ApiMemberSource>(spec.communityAddress, spec.accessKey, downloader, folder,
                                                 spec.apiLimits, spec.keyProfile);
    case MemberSourceKind::Pages:
        break;
    }
    return std::make_unique<PagesSource>(spec.communityAddress, downloader, folder, spec.pageLimits);
}

} // namespace kessamont
