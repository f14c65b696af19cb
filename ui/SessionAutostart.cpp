#include "SessionAutostart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

#ifdef Q_OS_WIN
#include <QSettings>
#else
#include <QFile>
#include <QHash>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringList>

#include <filesystem>
#include <optional>
#include <system_error>
#endif

namespace kessamont {

namespace {

// The full path of an existing file with every link resolved; of any other
// path, the absolute path.
QString canonicalOrAbsolute(const QString &path)
{
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

#ifdef Q_OS_WIN

const QString RunKey = QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");
const QString ValueName = QStringLiteral("Kessamont");

// The program of a command line as Windows reads it: what the quotes hold,
// or what comes before the first blank.
QString programOfCommand(const QString &command)
{
    const QString line = command.trimmed();
    if (line.startsWith(QLatin1Char('"'))) {
        const qsizetype end = line.indexOf(QLatin1Char('"'), 1);
        return end < 0 ? line.mid(1) : line.mid(1, end - 1);
    }
    const qsizetype end = line.indexOf(QLatin1Char(' '));
    return end < 0 ? line : line.left(end);
}

// Windows paths: either separator, any case.
bool namesExecutable(const QString &program, const QString &executable)
{
    if (program.isEmpty())
        return false;
    return QDir::toNativeSeparators(canonicalOrAbsolute(program))
               .compare(QDir::toNativeSeparators(executable), Qt::CaseInsensitive)
           == 0;
}

QString registryFailure(QSettings::Status status)
{
    return status == QSettings::AccessError ? QStringLiteral("нет доступа к реестру")
                                            : QStringLiteral("ошибка записи в реестр");
}

#else

const QString EntryFolder = QStringLiteral("autostart");
const QString EntryName = QStringLiteral("kessamont.desktop");
const QString EntryGroup = QStringLiteral("[Desktop Entry]");

// An argument of Exec= that holds one of these has to be quoted.
const QString ReservedInExec = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
// Inside the quotes these are preceded by a backslash.
const QString EscapedInQuotes = QStringLiteral("\"`$\\");

// One argument of Exec=: '%' doubled (a single one starts a field code),
// quoted when it holds a reserved character.
QString execArgument(const QString &argument)
{
    const bool quoted = argument.isEmpty()
                        || std::any_of(argument.begin(), argument.end(),
                                       [](QChar c) { return ReservedInExec.contains(c); });
    QString out;
    for (const QChar c : argument) {
        if (c == QLatin1Char('%'))
            out += QLatin1String("%%");
        else if (quoted && EscapedInQuotes.contains(c))
            out += QLatin1Char('\\') + c;
        else
            out += c;
    }
    return quoted ? QLatin1Char('"') + out + QLatin1Char('"') : out;
}

// A string value of a desktop entry: a backslash, a line break, a tab and a
// carriage return are written as escapes. Exec= gets this on top of its own
// quoting, so a backslash of the path ends up as four.
QString escapeValue(const QString &value)
{
    QString out;
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '\\': out += QLatin1String("\\\\"); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\t': out += QLatin1String("\\t"); break;
        case '\r': out += QLatin1String("\\r"); break;
        default: out += c;
        }
    }
    return out;
}

QString unescapeValue(const QString &value)
{
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c != QLatin1Char('\\') || i + 1 == value.size()) {
            out += c;
            continue;
        }
        const QChar next = value.at(++i);
        switch (next.unicode()) {
        case 's': out += QLatin1Char(' '); break;
        case 'n': out += QLatin1Char('\n'); break;
        case 't': out += QLatin1Char('\t'); break;
        case 'r': out += QLatin1Char('\r'); break;
        case '\\': out += QLatin1Char('\\'); break;
        default: // not an escape of the format: kept as written
            out += c;
            out += next;
        }
    }
    return out;
}

// The arguments of an (unescaped) Exec= value, with their quotes taken off
// and "%%" back to '%'.
QStringList execArguments(const QString &exec)
{
    QStringList out;
    QString current;
    bool inArgument = false;
    bool quoted = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec.at(i);
        if (quoted) {
            if (c == QLatin1Char('\\') && i + 1 < exec.size() && EscapedInQuotes.contains(exec.at(i + 1)))
                current += exec.at(++i);
            else if (c == QLatin1Char('"'))
                quoted = false;
            else
                current += c;
        } else if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
            if (inArgument)
                out.append(current);
            current.clear();
            inArgument = false;
        } else {
            if (c == QLatin1Char('"'))
                quoted = true;
            else
                current += c;
            inArgument = true;
        }
    }
    if (inArgument)
        out.append(current);
    for (QString &argument : out)
        argument.replace(QLatin1String("%%"), QLatin1String("%"));
    return out;
}

// The keys of the entry's [Desktop Entry] group as written (the first of
// a key that comes twice); nothing when the file cannot be read.
std::optional<QHash<QString, QString>> readEntry(const QString &path)
{
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QHash<QString, QString> keys;
    bool inGroup = false;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (QString line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.startsWith(QLatin1Char('['))) {
            inGroup = line.trimmed() == EntryGroup;
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (!inGroup || line.startsWith(QLatin1Char('#')) || equals < 0)
            continue;
        const QString key = line.left(equals).trimmed();
        if (!keys.contains(key))
            keys.insert(key, line.mid(equals + 1).trimmed());
    }
    return keys;
}

// The entry starts `executable`: its program, by full path or found on
// PATH, is that file.
bool namesExecutable(const QHash<QString, QString> &entry, const QString &executable)
{
    const QStringList arguments = execArguments(unescapeValue(entry.value(QStringLiteral("Exec"))));
    if (arguments.isEmpty() || arguments.first().isEmpty())
        return false;
    QString program = arguments.first();
    if (!QDir::isAbsolutePath(program))
        program = QStandardPaths::findExecutable(program);
    return !program.isEmpty() && canonicalOrAbsolute(program) == executable;
}

QString entryText(const QString &command)
{
    // The texts of the installed desktop entry; no busy cursor for a start
    // that shows no window.
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Kessamont\n"
                          "Comment=Сообщает, кто вошёл в сообщество ВКонтакте и кто из него вышел\n"
                          "Icon=kessamont\n"
                          "Exec=%1\n"
                          "Terminal=false\n"
                          "StartupNotify=false\n"
                          "X-GNOME-Autostart-enabled=true\n")
        .arg(escapeValue(command));
}

#endif

} // namespace

SessionAutostart::SessionAutostart()
    : SessionAutostart(defaultLocation(), QCoreApplication::applicationFilePath())
{
}

SessionAutostart::SessionAutostart(const QString &location, const QString &executable)
    : m_location(location)
    , m_executable(canonicalOrAbsolute(executable))
{
}

QString SessionAutostart::trayOption()
{
    return QStringLiteral("--tray");
}

#ifdef Q_OS_WIN

QString SessionAutostart::defaultLocation()
{
    return RunKey;
}

QString SessionAutostart::entryPath() const
{
    return m_location + QLatin1Char('\\') + ValueName;
}

QString SessionAutostart::command() const
{
    return QLatin1Char('"') + QDir::toNativeSeparators(m_executable) + QLatin1String("\" ") + trayOption();
}

bool SessionAutostart::isEnabled() const
{
    const QSettings run(m_location, QSettings::NativeFormat);
    return namesExecutable(programOfCommand(run.value(ValueName).toString()), m_executable);
}

bool SessionAutostart::setEnabled(bool enabled, QString *error)
{
    QSettings run(m_location, QSettings::NativeFormat);
    if (enabled) {
        run.setValue(ValueName, command());
    } else {
        if (!namesExecutable(programOfCommand(run.value(ValueName).toString()), m_executable))
            return true; // nothing of this copy's there
        run.remove(ValueName);
    }
    run.sync();
    if (run.status() == QSettings::NoError)
        return true;
    if (error)
        *error = QStringLiteral("не удалось изменить значение %1: %2").arg(entryPath(), registryFailure(run.status()));
    return false;
}

#else

QString SessionAutostart::defaultLocation()
{
    const QString configured = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!configured.isEmpty() && QDir::isAbsolutePath(configured))
        return configured;
    return QDir::home().filePath(QStringLiteral(".config"));
}

QString SessionAutostart::entryPath() const
{
    return QDir(m_location).filePath(EntryFolder + QLatin1Char('/') + EntryName);
}

QString SessionAutostart::command() const
{
    return execArgument(m_executable) + QLatin1Char(' ') + trayOption();
}

bool SessionAutostart::isEnabled() const
{
    const std::optional<QHash<QString, QString>> entry = readEntry(entryPath());
    if (!entry)
        return false;
    // Switched off in the desktop's own settings, the entry stays there.
    if (entry->value(QStringLiteral("Hidden")) == QLatin1String("true")
        || entry->value(QStringLiteral("X-GNOME-Autostart-enabled")) == QLatin1String("false"))
        return false;
    return namesExecutable(*entry, m_executable);
}

bool SessionAutostart::setEnabled(bool enabled, QString *error)
{
    const QString path = entryPath();
    if (!enabled) {
        const std::optional<QHash<QString, QString>> entry = readEntry(path);
        if (!entry || !namesExecutable(*entry, m_executable))
            return true; // nothing of this copy's there
        QFile file(path);
        if (file.remove())
            return true;
        if (error)
            *error = QStringLiteral("не удалось удалить файл %1: %2").arg(path, file.errorString());
        return false;
    }

    const QString folder = QFileInfo(path).absolutePath();
    std::error_code made;
    std::filesystem::create_directories(QFile::encodeName(folder).toStdString(), made);
    if (made) {
        if (error)
            *error = QStringLiteral("не удалось создать папку %1: %2")
                         .arg(folder, QString::fromLocal8Bit(made.message()));
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(entryText(command()).toUtf8()) < 0 || !file.commit()) {
        if (error)
            *error = QStringLiteral("не удалось записать файл %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

#endif

} // namespace kessamont
