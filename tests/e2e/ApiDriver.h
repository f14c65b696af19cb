#pragma once

// What the end-to-end tests of the API source share: the fake API's keys,
// the lines of a check read back from the journal, the rule that a check's
// lines must follow against the fake site's churn log, the secrecy of the key
// in the program's folder, and a watch over the command lines of the wget
// runs that the program starts.

#include "FakeSite.h"
#include "ProcessTable.h"
#include "ProgramDriver.h"

#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QProcess>
#include <QSet>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include <sys/stat.h>

namespace e2e {

// The key that the fake API accepts, and one it refuses. Compared with
// QVERIFY only: a failed comparison must not print a key.
inline const QByteArray GoodKey = QByteArrayLiteral("kessamont-e2e-key-5d1c7a");
inline const QByteArray WrongKey = QByteArrayLiteral("kessamont-e2e-revoked-key");

inline bool holdsAKey(const QByteArray &bytes)
{
    return bytes.contains(GoodKey) || bytes.contains(WrongKey);
}

// One left or joined line of a check.
struct ChangeLine
{
    bool left = false;
    QByteArray name;
    QByteArray link;
    bool operator==(const ChangeLine &) const = default;
};

inline QString describe(const QList<ChangeLine> &lines)
{
    QStringList out;
    for (const ChangeLine &line : lines)
        out.append(QStringLiteral("%1 %2 (%3)")
                       .arg(line.left ? QStringLiteral("left") : QStringLiteral("joined"),
                            QString::fromUtf8(line.name), QString::fromUtf8(line.link)));
    return out.isEmpty() ? QStringLiteral("(none)") : out.join(QStringLiteral("; "));
}

// The left and joined lines in the journal's text `tail` (lines with their
// dates, as history.log holds them), in their order.
inline QList<ChangeLine> changeLines(const QByteArray &tail)
{
    static const QRegularExpression line(QStringLiteral("^\\S+ ---(вышел|вошел) (.*) \\((/[^()]*)\\)$"));
    QList<ChangeLine> out;
    for (const QByteArray &raw : tail.split('\n')) {
        const QRegularExpressionMatch m = line.match(QString::fromUtf8(raw).remove(QLatin1Char('\r')));
        if (m.hasMatch())
            out.append({m.captured(1) == QStringLiteral("вышел"), m.captured(2).toUtf8(), m.captured(3).toUtf8()});
    }
    return out;
}

// The snapshot in `folder` as (link, name) pairs; nothing when the two files
// do not pair.
inline std::optional<Members> savedSnapshot(const QDir &folder)
{
    const auto lines = [&](const QString &name) {
        QList<QByteArray> out = readFile(folder.filePath(name)).split('\n');
        if (!out.isEmpty() && out.last().isEmpty())
            out.removeLast();
        for (QByteArray &l : out)
            if (l.endsWith('\r'))
                l.chop(1);
        return out;
    };
    const QList<QByteArray> names = lines(QStringLiteral("last.txt"));
    const QList<QByteArray> links = lines(QStringLiteral("last_ids.txt"));
    if (names.size() != links.size())
        return std::nullopt;
    Members out;
    for (qsizetype i = 0; i < names.size(); ++i)
        out.append({links[i], names[i]});
    return out;
}

// A member's id, for the order the API gives.
inline qint64 idOf(const QByteArray &link)
{
    return link.startsWith("/id") ? link.mid(3).toLongLong() : -1;
}

inline Members byId(Members members)
{
    std::sort(members.begin(), members.end(), [](const auto &a, const auto &b) { return idOf(a.first) < idOf(b.first); });
    return members;
}

inline QSet<QByteArray> linksOf(const Members &members)
{
    QSet<QByteArray> out;
    for (const auto &member : members)
        out.insert(member.first);
    return out;
}

// Checks one check's lines against what the site did: `before` and `after`
// the snapshots around the check, `lines` its lines, `site` the site's list
// right after it and `churn` every change the site made so far. Empty when
// all holds, else what did not:
// - the lines are the difference of the two snapshots, leaves first;
// - each line is a change that the site made, with the name the API gave;
// - each change was confirmed: who is reported gone is not on the site's
//   list, who is reported new is on it (the confirmation is the check's
//   last request);
// - nobody who was there before and is there still is missing after.
inline QString checkFollowsTheSite(const Members &before, const Members &after, const QList<ChangeLine> &lines,
                                   const Members &site, const QList<FakeSite::Change> &churn)
{
    QStringList faults;
    const QSet<QByteArray> was = linksOf(before), is = linksOf(after), there = linksOf(site);
    QList<ChangeLine> expected;
    for (const auto &[link, name] : before)
        if (!is.contains(link))
            expected.append({true, name, link});
    for (const auto &[link, name] : after)
        if (!was.contains(link))
            expected.append({false, name, link});
    const auto sorted = [](QList<ChangeLine> l) {
        std::stable_sort(l.begin(), l.end(), [](const ChangeLine &a, const ChangeLine &b) {
            return a.left != b.left ? a.left : idOf(a.link) < idOf(b.link);
        });
        return l;
    };
    if (sorted(lines) != sorted(expected))
        faults.append(QStringLiteral("the lines are not the snapshots' difference: lines %1, difference %2")
                          .arg(describe(lines), describe(expected)));
    QHash<QByteArray, FakeSite::Change> changes;
    for (const FakeSite::Change &change : churn)
        changes.insert((change.left ? "left " : "joined ") + change.link, change);
    for (const ChangeLine &line : lines) {
        const auto change = changes.constFind((line.left ? "left " : "joined ") + line.link);
        if (change == changes.cend() || change->name != line.name)
            faults.append(QStringLiteral("no such change on the site: %1").arg(describe({line})));
        if (line.left == there.contains(line.link))
            faults.append(QStringLiteral("not confirmed by the site's list: %1").arg(describe({line})));
    }
    for (const auto &[link, name] : before)
        if (there.contains(link) && !is.contains(link))
            faults.append(QStringLiteral("a member present throughout is missing: %1").arg(QString::fromUtf8(link)));
    return faults.join(QLatin1Char('\n'));
}

// The files under `folder` that hold a key, the key's own file left out
// where `keyFileMayHoldIt` (on Linux it holds the key as text).
inline QStringList filesHoldingAKey(const QString &folder, bool keyFileMayHoldIt)
{
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (keyFileMayHoldIt && QFileInfo(path).fileName() == QStringLiteral("access_key.dat"))
            continue;
        QFile file(path);
        if (file.open(QIODevice::ReadOnly) && holdsAKey(file.readAll()))
            out.append(QDir(folder).relativeFilePath(path));
    }
    return out;
}

// Samples the command lines (and environments) of the wget runs under way,
// every few milliseconds on a thread of its own, while it lives: `isWget`
// tells a wget of the program by its pid and command line.
class WgetWatch
{
public:
    explicit WgetWatch(std::function<bool(qint64, const QByteArray &)> isWget)
        : m_isWget(std::move(isWget))
        , m_thread([this] { run(); })
    {
    }
    ~WgetWatch()
    {
        m_stop = true;
        m_thread.join();
    }

    // The runs seen so far that posted a request's body from a file (the API's).
    int apiRunsSeen() const
    {
        std::lock_guard lock(m_mutex);
        return int(m_apiRuns.size());
    }
    int runsSeen() const
    {
        std::lock_guard lock(m_mutex);
        return int(m_runs.size());
    }
    // The runs whose command line or environment held a key.
    int leaks() const { return m_leaks; }

private:
    void run()
    {
        while (!m_stop) {
            kessamont::test::forEachProcess([this](qint64 pid, const QByteArray &line) {
                if (!m_isWget(pid, line))
                    return;
                const QByteArray environment = kessamont::test::processFile(pid, "environ");
                if (holdsAKey(line) || holdsAKey(environment))
                    ++m_leaks;
                std::lock_guard lock(m_mutex);
                m_runs.insert(pid);
                if (line.contains("--post-file"))
                    m_apiRuns.insert(pid);
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    std::function<bool(qint64, const QByteArray &)> m_isWget;
    mutable std::mutex m_mutex;
    QSet<qint64> m_runs;
    QSet<qint64> m_apiRuns;
    std::atomic_int m_leaks{0};
    std::atomic_bool m_stop{false};
    std::thread m_thread;
};

// Puts `text` on the clipboard (its bytes go to xclip's input, never on a
// command line); xclip serves it from the background.
inline bool toClipboard(const QByteArray &text)
{
    QProcess clipboard;
    clipboard.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard")});
    if (!clipboard.waitForStarted(30000))
        return false;
    clipboard.write(text);
    clipboard.closeWriteChannel();
    return clipboard.waitForFinished(30000) && clipboard.exitCode() == 0;
}

// The file's permission bits, -1 when it is not there.
inline int modeOf(const QString &path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 07777);
}

} // namespace e2e
