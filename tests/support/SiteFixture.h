#pragma once

#include "FakeSite.h"
#include "MemberCheck.h"
#include "MonitorState.h"
#include "RecordingReporter.h"
#include "TestFolder.h"
#include "WgetDownloader.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTime>

#include <gtest/gtest.h>

// A program folder, the fake site with wget routed to it, and the engine's
// surroundings with a fixed clock: what every downloading engine test needs.
class SiteFixture : public ::testing::Test
{
protected:
    static kessamont::WgetDownloader::Limits quickLimits()
    {
        kessamont::WgetDownloader::Limits limits;
        limits.networkTimeoutSec = 5;
        limits.runLimitMs = 60000;
        return limits;
    }

    // The retry pauses of a reading, scaled down: the schedule stays, the
    // seconds go.
    static kessamont::ScrapeLimits quickScrapeLimits()
    {
        kessamont::ScrapeLimits limits;
        limits.retryPausesMs = {20, 40, 80};
        limits.busyPauseMs = 10;
        return limits;
    }

    void SetUp() override
    {
        ASSERT_TRUE(site.isRunning()) << "the fake site did not start";
        site.routeProcessTraffic();
    }

    // The lines of a folder file, or nothing when it is missing.
    std::optional<QByteArray> file(const QString &name) const { return folder.read(name); }

    QStringList pageFiles() const
    {
        return folder.dir().entryList({QStringLiteral("pg*.txt")}, QDir::Files);
    }

    FakeSite site;
    TestFolder folder;
    kessamont::WgetDownloader downloader{folder.dir(), quickLimits()};
    kessamont::EngineContext context{folder.dir(), downloader, [] { return QTime(9, 5, 7); },
                                     QLocale(QLocale::Russian, QLocale::Russia), quickScrapeLimits()};
    kessamont::MonitorState state;
    RecordingReporter reporter;
};

// The snapshot files' content for these (link, name) members.
inline QByteArray namesFile(const QList<QPair<QByteArray, QByteArray>> &members)
{
    QByteArray out;
    for (const auto &member : members)
        out += member.second + "\r\n";
    return out;
}

inline QByteArray linksFile(const QList<QPair<QByteArray, QByteArray>> &members)
{
    QByteArray out;
    for (const auto &member : members)
        out += member.first + "\r\n";
    return out;
}

inline QList<QPair<QByteArray, QByteArray>> generatedMembers(int n, const QByteArray &prefix = "Участник")
{
    QList<QPair<QByteArray, QByteArray>> members;
    for (int i = 1; i <= n; ++i)
        members.append({"/id" + QByteArray::number(i), prefix + ' ' + QByteArray::number(i)});
    return members;
}
