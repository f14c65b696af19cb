#include "ProgramFolder.h"

#include <QFileInfo>
#include <QStandardPaths>

#ifndef KESSAMONT_BINDIR_NAME
#define KESSAMONT_BINDIR_NAME "bin"
#endif
#ifndef KESSAMONT_DESKTOP_ENTRY_FROM_BINDIR
#define KESSAMONT_DESKTOP_ENTRY_FROM_BINDIR "../share/applications/kessamont.desktop"
#endif

namespace kessamont {

QString desktopEntryFromExecutable()
{
    return QStringLiteral(KESSAMONT_DESKTOP_ENTRY_FROM_BINDIR);
}

bool isInstalledCopy(const QString &executableDir)
{
    const QDir dir(executableDir);
    if (dir.dirName() != QStringLiteral(KESSAMONT_BINDIR_NAME))
        return false;
    return QFileInfo(dir.filePath(desktopEntryFromExecutable())).isFile();
}

QString userDataFolder()
{
    // Not AppDataLocation: that one follows the application name, which is
    // "Kessamont" (it titles the plain messages), and the folder is lower case.
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(base).filePath(QStringLiteral("kessamont"));
}

ProgramFolder programFolderFor(const QString &executableDir)
{
    if (isInstalledCopy(executableDir))
        return {QDir(userDataFolder()), true};
    return {QDir(executableDir), false};
}

} // namespace kessamont
