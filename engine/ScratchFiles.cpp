#include "ScratchFiles.h"

#include "SnapshotStore.h"

#include <QFile>
#include <QRegularExpression>

namespace kessamont {

namespace {

const QRegularExpression &scratchPattern()
{
    static const QRegularExpression pattern(QStringLiteral(
        "\\A(?:pg[0-9]+\\.txt"
        "|netcheck2?\\.txt|checking2?\\.txt"
        "|api-[A-Za-z0-9]{6}\\.(?:body|answer)"
        "|(?:last\\.txt|last_ids\\.txt|settings\\.isf|access_key\\.dat)\\.[A-Za-z0-9]{6}"
        "|last\\.txt\\.new|last_ids\\.txt\\.new|last_source\\.txt\\.new)\\z"));
    return pattern;
}

bool isSnapshotTemporary(const QString &name)
{
    return name == SnapshotNamesTemporary || name == SnapshotLinksTemporary || name == SnapshotSourceTemporary;
}

} // namespace

bool isScratchFile(const QString &name)
{
    return scratchPattern().match(name).hasMatch();
}

QStringList removeScratchFiles(const QDir &folder)
{
    const bool commitPending = QFile::exists(folder.filePath(SnapshotCommitMarker));
    QStringList removed;
    const QStringList names = folder.entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : names) {
        if (!isScratchFile(name) || (commitPending && isSnapshotTemporary(name)))
            continue;
        if (QFile::remove(folder.filePath(name)))
            removed.append(name);
    }
    return removed;
}

} // namespace kessamont
