#pragma once

#include <QString>

namespace kessamont {

// Whether the program starts with the user's session, and switching that.
// The session starts it with --tray, so that it comes up in the tray.
//
// Linux: an autostart entry, $XDG_CONFIG_HOME/autostart/kessamont.desktop
// (~/.config/autostart when XDG_CONFIG_HOME is unset or not an absolute
// path), whose Exec= names this executable by its full path.
// Windows: the value "Kessamont" under
// HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run, whose
// data is the executable's full path, quoted, followed by --tray.
class SessionAutostart
{
public:
    // The user's: the location from the environment, the running executable.
    SessionAutostart();
    // `location`: on Linux the configuration folder that holds autostart/,
    // on Windows the registry key that holds the value. `executable`: the
    // program that the session is to start.
    SessionAutostart(const QString &location, const QString &executable);

    // True when the entry is there and starts this executable. An entry that
    // starts another copy of the program (another folder, another build)
    // counts as off: it is that copy's setting, and switching on here
    // rewrites it for this one. On Linux an entry that the desktop's own
    // settings turned off (Hidden=true, X-GNOME-Autostart-enabled=false)
    // counts as off as well.
    bool isEnabled() const;

    // Writes the entry for this executable, or removes it. Switching off
    // leaves an entry of another copy alone; off when already off is no
    // error. False on failure, with the reason (in Russian, with the
    // system's words) in *error.
    bool setEnabled(bool enabled, QString *error = nullptr);

    // What the session runs: the executable's path, quoted as its place
    // needs, and --tray. The value of Exec= on Linux, the registry data on
    // Windows.
    QString command() const;

    // Linux: the entry's file; Windows: the key and the value's name.
    QString entryPath() const;

    QString executable() const { return m_executable; }

    // Linux: $XDG_CONFIG_HOME, or ~/.config when it is unset or relative.
    // Windows: the Run key of the current user.
    static QString defaultLocation();

    // The option that starts the program in the tray.
    static QString trayOption();

private:
    QString m_location;
    QString m_executable;
};

} // namespace kessamont
