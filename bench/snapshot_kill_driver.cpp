// The driver of bench/snapshot-kill-loop.sh.
//
//   snapshot_kill_driver commit <folder> <members>
//       commits snapshots of <members> members, generation after generation,
//       until it is killed. Generation g has the names "Участник g-i" and the
//       links "/idg_i", and its size varies with g, so that a names file and
//       a links file of two different generations are told apart.
//   snapshot_kill_driver verify <folder>
//       does what a start of the program does (the recovery), then reads the
//       pair. Prints "<recovery> <before> <after>", where before/after are
//       "ok:<generation>", "none" or "MISMATCH"; exits 1 when the pair read
//       after the recovery does not belong together.
#include "MemberCheck.h"
#include "SnapshotStore.h"
#include "TextFiles.h"

#include <QCoreApplication>
#include <QDir>
#include <QTextStream>

#include <cstdio>

using namespace kessamont;

namespace {

int membersOf(int generation, int base)
{
    return base + (generation % 7) * (base / 10 + 1);
}

// "ok:<generation>" when both files hold one and the same whole generation.
QByteArray pairState(const QDir &folder)
{
    const auto names = files::readLines(folder.filePath(SnapshotNamesFile));
    const auto links = files::readLines(folder.filePath(SnapshotLinksFile));
    if (!names && !links)
        return "none";
    if (!names || !links || names->size() != links->size() || names->isEmpty())
        return "MISMATCH";
    const QByteArray generation = names->first().mid(names->first().indexOf(' ') + 1).split('-').first();
    for (qsizetype i = 0; i < names->size(); ++i) {
        if (names->at(i) != "Участник " + generation + '-' + QByteArray::number(i)
            || links->at(i) != "/id" + generation + '_' + QByteArray::number(i))
            return "MISMATCH";
    }
    return "ok:" + generation;
}

int commitForever(const QDir &folder, int base)
{
    int generation = 0;
    const QByteArray state = pairState(folder);
    if (state.startsWith("ok:"))
        generation = state.mid(3).toInt() + 1;
    for (;; ++generation) {
        QByteArrayList names, links;
        const int n = membersOf(generation, base);
        names.reserve(n);
        links.reserve(n);
        for (int i = 0; i < n; ++i) {
            names.append("Участник " + QByteArray::number(generation) + '-' + QByteArray::number(i));
            links.append("/id" + QByteArray::number(generation) + '_' + QByteArray::number(i));
        }
        QString error;
        if (commitSnapshot(folder, names, links, &error) != SnapshotCommit::Saved) {
            std::fprintf(stderr, "commit failed: %s\n", qPrintable(error));
            return 2;
        }
    }
}

const char *recoveryName(SnapshotRecovery recovery)
{
    switch (recovery) {
    case SnapshotRecovery::Clean: return "clean";
    case SnapshotRecovery::RolledBack: return "rolled-back";
    case SnapshotRecovery::RolledForward: return "rolled-forward";
    case SnapshotRecovery::Reset: return "reset";
    case SnapshotRecovery::Failed: return "failed";
    }
    return "?";
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 4 && args.at(1) == QLatin1String("commit"))
        return commitForever(QDir(args.at(2)), args.at(3).toInt());
    if (args.size() >= 3 && args.at(1) == QLatin1String("verify")) {
        const QDir folder(args.at(2));
        const QByteArray before = pairState(folder);
        const SnapshotRecovery recovery = recoverSnapshot(folder);
        const QByteArray after = pairState(folder);
        std::printf("%s %s %s\n", recoveryName(recovery), before.constData(), after.constData());
        return after == "MISMATCH" ? 1 : 0;
    }
    std::fprintf(stderr, "usage: %s commit <folder> <members> | verify <folder>\n", argv[0]);
    return 2;
}
