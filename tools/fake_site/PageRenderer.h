#pragma once

#include "CommunityStore.h"

#include <QByteArray>
#include <QList>
#include <QString>

// Builds the HTML bodies. Member names go into the page raw, byte for byte.
namespace PageRenderer {

constexpr int kMembersPerPage = 50;
// A member whose link is this is shown without an anchor: a member block that
// links nowhere.
constexpr const char *kNoAnchor = "-";

// The member-list page at `offset` of `members`: shows the members
// [offset, offset + 50), whatever the offset. A page past the last member
// holds the "no members" text unless `withEndText` is false.
QByteArray memberListPage(const QString &community, const QList<Member> &members,
                          qint64 offset, bool withEndText);

QByteArray loginPage();
QByteArray communityPage(const QString &community);
QByteArray personPage(const QString &person);
QByteArray homePage();
QByteArray errorPage(int status, const QByteArray &reason);
QByteArray notFoundBody();

} // namespace PageRenderer
