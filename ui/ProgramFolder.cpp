#include "ProgramFolder.h"

#include "PlatformFiles.h"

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
#ifdef Q_OS_WIN
    return QFileInfo(dir.filePath(QStringLiteral("Uninstall.exe"))).isFile();
#endif
    if (dir.dirName() != QStringLiteral(KESSAMONT_BINDIR_NAME))
        return false;
    return QFileInfo(dir.filePath(desktopEntryFromExecutable())).isFile();
}

QString userDataFolder()
{
    // Not AppDataLocation: that one follows the application name, which is
    // "Kessamont" (it titles the plain messages), and the folder is lower case.
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
#ifdef Q_OS_WIN
    return QDir(base).filePath(QStringLiteral("Kessamont")); // %LOCALAPPDATA%\Kessamont
#else
    return QDir(base).filePath(QStringLiteral("kessamont"));
#endif
}

ProgramFolder programFolderFor(const QString &executableDir)
{
    if (isInstalledCopy(executableDir))
        return {QDir(userDataFolder()), true};
#ifdef Q_OS_WIN
    if (!platform::folderWritable(executableDir))
        return {QDir(userDataFolder()), true};
#endif
    return {QDir(executableDir), false};
}

} // namespace kessamont
