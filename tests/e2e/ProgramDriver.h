#pragma once

// Driving the built program like a user on a private X server with a tray
// (tests/gui/with-tray.sh): xdotool for windows and keys, /proc for the
// program's processes, and the member lists that the fake site serves.

#include "FakeSite.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <optional>

namespace e2e {

inline constexpr int StepMs = 90000; // generous: every step waits for something real

// Runs xdotool; its output, trimmed.
inline QString xdotool(const QStringList &args, int *exitCode = nullptr)
{
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), args);
    tool.waitForFinished(30000);
    if (exitCode)
        *exitCode = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
}

// The visible windows whose title is exactly `title`.
inline QStringList windowsTitled(const QString &title)
{
    const QString out = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                 QLatin1Char('^') + QRegularExpression::escape(title) + QLatin1Char('$')});
    return out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

inline QSize windowSize(const QString &window)
{
    const QString out = xdotool({QStringLiteral("getwindowgeometry"), window});
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("Geometry: (\\d+)x(\\d+)")).match(out);
    return m.hasMatch() ? QSize(m.captured(1).toInt(), m.captured(2).toInt()) : QSize();
}

// The visible windows with a title, one line each ("id 454x375 \"title\""),
// for telling what stood on the screen when a step failed.
inline QString screenContents()
{
    QStringList lines;
    const QString ids = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                                 QStringLiteral(".")});
    for (const QString &id : ids.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QSize size = windowSize(id);
        lines.append(QStringLiteral("%1 %2x%3 \"%4\"")
                         .arg(id)
                         .arg(size.width())
                         .arg(size.height())
                         .arg(xdotool({QStringLiteral("getwindowname"), id})));
    }
    return lines.isEmpty() ? QStringLiteral("(no window)") : lines.join(QLatin1Char('\n'));
}

// The running instances of this executable file. A process that another one
// has just forked (to start wget) has the same file until it turns into
// wget; it is not an instance.
inline QList<qint64> processesOf(const QString &program)
{
    const QString target = QFileInfo(program).canonicalFilePath();
    QHash<qint64, qint64> parentOf;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid || QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)) != target)
            continue;
        // /proc/<pid>/stat: "pid (name) state ppid ..."; the name may hold blanks.
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        parentOf.insert(pid, fields.value(1).toLongLong());
    }
    QList<qint64> out;
    for (auto it = parentOf.cbegin(); it != parentOf.cend(); ++it)
        if (!parentOf.contains(it.value()))
            out.append(it.key());
    return out;
}

// Polls `condition` while events are processed; false if it has not come
// true within `ms`.
template <typename Condition>
bool waitFor(Condition condition, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(100);
    }
    return true;
}

// True when `condition` holds all through `ms`.
template <typename Condition>
bool holdsFor(Condition condition, int ms)
{
    return !waitFor([&] { return !condition(); }, ms);
}

// Answers a message box with Enter, and again if the key went astray.
inline bool pressEnterOn(const QString &window)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
        xdotool({QStringLiteral("key"), QStringLiteral("Return")});
        const auto gone = [&window] {
            return !xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                             QStringLiteral(".")})
                        .split(QLatin1Char('\n'))
                        .contains(window);
        };
        if (waitFor(gone, 15000))
            return true;
    }
    return false;
}

// Starts `program` from another current directory: it must find its folder itself.
inline bool startProgram(QProcess &process, const QString &program)
{
    process.setProgram(program);
    process.setWorkingDirectory(QDir::rootPath());
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start();
    return process.waitForStarted(30000);
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
}

// Whether the journal's last check has ended: its first line ("<time>:
// проведена проверка.") is written as it begins, before anything is
// downloaded, and its report closes with an empty line.
inline bool lastCheckEnded(const QByteArray &journal)
{
    static const QRegularExpression checkBegins(QStringLiteral(": проведена проверка\\.$"));
    bool begun = false;
    bool ended = false;
    for (const QByteArray &raw : journal.split('\n')) {
        if (!raw.endsWith('\r'))
            continue; // what follows the last line
        const QString text = QString::fromUtf8(raw.chopped(1)).section(QLatin1Char(' '), 1);
        if (checkBegins.match(text).hasMatch()) {
            begun = true;
            ended = false;
        } else if (text.isEmpty()) {
            ended = begun;
        }
    }
    return ended;
}

// The offsets of the member-list pages of `community` requested so far.
inline QStringList memberPages(const FakeSite &site, const QString &community)
{
    const QRegularExpression page(QStringLiteral("/%1\\?act=members&offset=(\\d+)")
                                      .arg(QRegularExpression::escape(community)));
    QStringList out;
    for (const QString &request : site.requests()) {
        const QRegularExpressionMatch m = page.match(request);
        if (m.hasMatch())
            out.append(m.captured(1));
    }
    return out;
}

inline QPoint windowPosition(const QString &window)
{
    const QString out = xdotool({QStringLiteral("getwindowgeometry"), window});
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("Position: (-?\\d+),(-?\\d+)")).match(out);
    return m.hasMatch() ? QPoint(m.captured(1).toInt(), m.captured(2).toInt()) : QPoint();
}

using Members = QList<QPair<QByteArray, QByteArray>>;

inline Members community(int n, int firstId, const QByteArray &prefix)
{
    Members members;
    for (int i = 1; i <= n; ++i)
        members.append({"/id" + QByteArray::number(firstId + i), prefix + ' ' + QByteArray::number(i).rightJustified(3, '0')});
    return members;
}

inline QByteArray namesFile(const Members &members)
{
    QByteArray out;
    for (const auto &member : members)
        out += member.second + "\r\n";
    return out;
}

inline QByteArray linksFile(const Members &members)
{
    QByteArray out;
    for (const auto &member : members)
        out += member.first + "\r\n";
    return out;
}

inline const QString MainTitle = QStringLiteral("Kessamont"); // the main window and the plain messages
inline const QSize MainWindowSize(454, 375);

// The main window, once the summary of a check stands beside it: the
// window and the box.
inline std::optional<QPair<QString, QString>> mainWindowWithBox()
{
    const QStringList windows = windowsTitled(MainTitle);
    if (windows.size() != 2)
        return std::nullopt;
    if (windowSize(windows.at(0)) == MainWindowSize)
        return QPair<QString, QString>{windows.at(0), windows.at(1)};
    if (windowSize(windows.at(1)) == MainWindowSize)
        return QPair<QString, QString>{windows.at(1), windows.at(0)};
    return std::nullopt;
}

// A watching start's deferred first check ends with its summary beside the
// main window: the summary dismissed, the main window; empty if either did
// not happen.
inline QString dismissFirstSummary()
{
    if (!waitFor([] { return mainWindowWithBox().has_value(); }, StepMs))
        return {};
    const QPair<QString, QString> windows = *mainWindowWithBox();
    return pressEnterOn(windows.second) ? windows.first : QString();
}

// Registers `address` in the setup dialog `setup`: into the edit, empty it,
// type, press "Начать слежку!", until `settingsFile` exists. Keys typed
// before the dialog has taken the focus can get lost; like a user, the
// "not found" box is dismissed and the address typed again.
inline bool registerInSetupDialog(const QString &setup, const QString &settingsFile, const QString &address)
{
    const QString notFoundTitle = QStringLiteral("Не удалось найти сообщество");
    const auto ok = [](const QStringList &args) {
        int rc = -1;
        xdotool(args, &rc);
        return rc == 0;
    };
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!ok({QStringLiteral("windowfocus"), QStringLiteral("--sync"), setup})
            || !ok({QStringLiteral("mousemove"), QStringLiteral("--window"), setup, QStringLiteral("196"),
                    QStringLiteral("98"), QStringLiteral("click"), QStringLiteral("1")})
            || !ok({QStringLiteral("key"), QStringLiteral("ctrl+a"), QStringLiteral("BackSpace")})
            || !ok({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), address})
            || !ok({QStringLiteral("mousemove"), QStringLiteral("--window"), setup, QStringLiteral("64"),
                    QStringLiteral("260"), QStringLiteral("click"), QStringLiteral("1")}))
            return false;
        if (!waitFor([&] { return QFile::exists(settingsFile) || !windowsTitled(notFoundTitle).isEmpty(); }, StepMs))
            return false;
        if (QFile::exists(settingsFile))
            return true;
        if (!pressEnterOn(windowsTitled(notFoundTitle).first()))
            return false;
    }
    return false;
}

} // namespace e2e
