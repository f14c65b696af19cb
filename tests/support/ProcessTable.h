#pragma once

// The processes of this machine as Linux's /proc shows them, for the tests
// that look at what the program starts: a child's command line (where a
// secret must never be), its environment, its parent. A process that ends
// while it is looked at is left out. Elsewhere there is no /proc: nothing.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>

namespace kessamont::test {

// /proc/<pid>/<name> whole; empty when the process is gone.
inline QByteArray processFile(qint64 pid, const char *name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Calls visit(pid, command line) for every process there is now; the command
// line is the arguments, each followed by a NUL.
template <typename Visit>
void forEachProcess(Visit visit)
{
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid)
            continue;
        const QByteArray commandLine = processFile(pid, "cmdline");
        if (!commandLine.isEmpty())
            visit(pid, commandLine);
    }
}

// The process's parent; -1 when it is gone.
inline qint64 parentOf(qint64 pid)
{
    // "<pid> (<comm>) <state> <ppid> ...": the name may hold blanks and parentheses.
    const QByteArray stat = processFile(pid, "stat");
    const QList<QByteArray> rest = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    bool ok = false;
    const qint64 parent = rest.value(1).toLongLong(&ok);
    return ok ? parent : -1;
}

struct ChildProcess
{
    qint64 pid = 0;
    QByteArray commandLine;
};

// The processes whose parent is `parent`, with their command lines.
inline QList<ChildProcess> childrenOf(qint64 parent)
{
    QList<ChildProcess> found;
    forEachProcess([&](qint64 pid, const QByteArray &commandLine) {
        if (parentOf(pid) == parent)
            found.append({pid, commandLine});
    });
    return found;
}

} // namespace kessamont::test
