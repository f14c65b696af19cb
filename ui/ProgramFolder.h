#pragma once

#include <QDir>
#include <QString>

namespace kessamont {

// Where the program keeps its files. A copy run from a folder of its own
// (the build tree, the demo, an unpacked archive) keeps them beside its
// executable. An installed copy keeps them in the user's data folder.
//
// On Windows a copy counts as installed when the installer's uninstaller
// (Uninstall.exe) lies beside the executable; a copy whose folder cannot be
// written (an archive unpacked under Program Files) keeps its files in the
// user's data folder as well.
//
// On Linux:
// A copy counts as installed when its executable lies in the install layout:
// in a folder named like the install's bin folder ("bin") with the desktop
// entry at its usual place relative to it ("../share/applications/
// kessamont.desktop"). That holds wherever the layout was unpacked (/usr,
// /usr/local, ~/.local, a scratch root of `dpkg -x`) and never for the build
// tree, the demo or an archive, which have no desktop entry beside them.
struct ProgramFolder
{
    QDir folder;
    bool installed = false;
};

// The desktop entry's path relative to the executable's folder.
QString desktopEntryFromExecutable();

// True when the executable in `executableDir` is an installed copy.
bool isInstalledCopy(const QString &executableDir);

// The user's data folder of the program: $XDG_DATA_HOME/kessamont, by
// default ~/.local/share/kessamont; on Windows %LOCALAPPDATA%\Kessamont. Not
// created here.
QString userDataFolder();

// The folder for the executable in `executableDir` (see above). The user's
// data folder is not created here.
ProgramFolder programFolderFor(const QString &executableDir);

} // namespace kessamont
