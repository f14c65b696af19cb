#include "AccessKeyFile.h"

#include "PlatformFiles.h"
#include "VkApiClient.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>

#ifdef Q_OS_WIN
#include <windows.h>
#include <wincrypt.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kessamont::accesskey {

namespace {

// No key file is larger: a bigger one is no key file of the program.
constexpr qint64 MaxFileBytes = 64 * 1024;

QString shown(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

QString systemWords(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

void say(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

Read failed(const QString &why)
{
    Read read;
    read.status = Read::Status::Failed;
    read.error = why;
    return read;
}

QString damaged(const QString &path)
{
    return QStringLiteral("файл ключа доступа %1 повреждён: ключа в нём нет").arg(shown(path));
}

// The temporary file of a write: the key file's name, a dot and six letters
// or digits (a scratch file that the start-up removes should a crash leave it).
QString temporaryName(const QString &path)
{
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString name = path + QLatin1Char('.');
    for (int i = 0; i < 6; ++i)
        name += QLatin1Char(alphabet[QRandomGenerator::global()->bounded(int(sizeof alphabet) - 1)]);
    return name;
}

// The file's bytes, or Failed (or Absent) with the reason.
#ifdef Q_OS_WIN
Read readBytes(const QString &path, QByteArray &bytes)
{
    if (!platform::exists(path))
        return {};
    if (platform::isFolder(path))
        return failed(damaged(path));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return failed(QStringLiteral("не удалось открыть файл ключа доступа %1: %2").arg(shown(path), file.errorString()));
    if (file.size() > MaxFileBytes)
        return failed(damaged(path));
    bytes = file.readAll();
    Read read;
    read.status = Read::Status::Read;
    return read;
}
#else
Read readBytes(const QString &path, QByteArray &bytes)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT)
            return {};
        if (error == EACCES || error == EPERM)
            return failed(QStringLiteral("нет прав на чтение файла ключа доступа %1: он принадлежит другому "
                                         "пользователю или закрыт для вас")
                              .arg(shown(path)));
        if (error == ELOOP)
            return failed(QStringLiteral("файл ключа доступа %1 — ссылка на другой файл; ключ в ссылке не хранится")
                              .arg(shown(path)));
        return failed(QStringLiteral("не удалось открыть файл ключа доступа %1: %2").arg(shown(path), systemWords(error)));
    }
    struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return failed(QStringLiteral("не удалось прочитать файл ключа доступа %1: %2").arg(shown(path), systemWords(errno)));
    if (!S_ISREG(info.st_mode) || info.st_size > MaxFileBytes)
        return failed(damaged(path));
    if (info.st_uid != ::geteuid())
        return failed(QStringLiteral("файл ключа доступа %1 принадлежит другому пользователю").arg(shown(path)));
    // Others could read it (it was copied, or its mode changed): it is the
    // user's own again before the key is taken.
    if ((info.st_mode & 0077) != 0 && ::fchmod(fd, 0600) != 0)
        return failed(QStringLiteral("файл ключа доступа %1 доступен другим пользователям, и закрыть его не удалось: %2")
                          .arg(shown(path), systemWords(errno)));

    bytes.resize(qsizetype(info.st_size));
    qsizetype got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return failed(QStringLiteral("не удалось прочитать файл ключа доступа %1: %2").arg(shown(path), systemWords(errno)));
        if (n == 0)
            break;
        got += n;
    }
    bytes.truncate(got);
    Read read;
    read.status = Read::Status::Read;
    return read;
}
#endif

} // namespace

// ---- The one place where the systems differ: what the file holds ----------

#ifdef Q_OS_WIN

namespace {

// Binds the encryption to this program besides the user: another program of
// the same user that decrypts the file must know it too.
const QByteArray Entropy = QByteArrayLiteral("Kessamont access key v1");

DATA_BLOB blobOf(const QByteArray &bytes)
{
    DATA_BLOB blob;
    blob.cbData = DWORD(bytes.size());
    blob.pbData = reinterpret_cast<BYTE *>(const_cast<char *>(bytes.constData()));
    return blob;
}

} // namespace

bool sealKey(const QByteArray &key, QByteArray &sealed, QString *error)
{
    DATA_BLOB in = blobOf(key);
    DATA_BLOB entropy = blobOf(Entropy);
    DATA_BLOB out{};
    if (!CryptProtectData(&in, L"Kessamont", &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        say(error, QStringLiteral("Windows не зашифровал ключ доступа (ошибка %1)").arg(GetLastError()));
        return false;
    }
    sealed = QByteArray(reinterpret_cast<const char *>(out.pbData), qsizetype(out.cbData));
    LocalFree(out.pbData);
    return true;
}

bool unsealKey(const QByteArray &sealed, QByteArray &key, QString *error)
{
    DATA_BLOB in = blobOf(sealed);
    DATA_BLOB entropy = blobOf(Entropy);
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        say(error, QStringLiteral("не расшифровывается: он записан другим пользователем Windows или на другом "
                                  "компьютере, либо повреждён"));
        return false;
    }
    key = QByteArray(reinterpret_cast<const char *>(out.pbData), qsizetype(out.cbData));
    SecureZeroMemory(out.pbData, out.cbData);
    LocalFree(out.pbData);
    if (!VkApiClient::isWellFormedKey(key)) {
        key.clear();
        say(error, QStringLiteral("повреждён: ключа в нём нет"));
        return false;
    }
    return true;
}

#else

bool sealKey(const QByteArray &key, QByteArray &sealed, QString *)
{
    // The file's mode keeps it from others; it holds the key as text.
    sealed = key + "\r\n";
    return true;
}

bool unsealKey(const QByteArray &sealed, QByteArray &key, QString *error)
{
    // A key written by hand may end with a line break or blanks.
    QByteArray text = sealed;
    while (!text.isEmpty() && quint8(text.back()) <= 0x20)
        text.chop(1);
    if (!VkApiClient::isWellFormedKey(text)) {
        say(error, QStringLiteral("повреждён: ключа в нём нет"));
        return false;
    }
    key = text;
    return true;
}

#endif

// ---- Reading and writing ---------------------------------------------------

Read read(const QString &path)
{
    QByteArray bytes;
    Read read = readBytes(path, bytes);
    if (read.status != Read::Status::Read)
        return read;
    QString why;
    if (!unsealKey(bytes, read.key, &why))
        return failed(QStringLiteral("файл ключа доступа %1 %2").arg(shown(path), why));
    return read;
}

bool write(const QString &path, const QByteArray &key, QString *error)
{
    if (!VkApiClient::isWellFormedKey(key)) {
        say(error, QStringLiteral("ключ доступа пуст или содержит недопустимые знаки"));
        return false;
    }
    QByteArray sealed;
    if (!sealKey(key, sealed, error))
        return false;

    auto cannot = [&](int code) {
        say(error, QStringLiteral("не удалось записать файл ключа доступа %1: %2").arg(shown(path), systemWords(code)));
        return false;
    };
    if (platform::isFolder(path))
        return cannot(EISDIR);

    // Made for this user alone in the call that creates it; renamed over the
    // old file only once it is whole on the disk.
    QString temporary;
    platform::File file;
    int made = EEXIST;
    for (int i = 0; i < 20 && made == EEXIST; ++i) {
        temporary = temporaryName(path);
        made = file.createPrivate(temporary);
    }
    if (made != 0)
        return cannot(made);
    int written = file.writeAll(sealed.constData(), sealed.size());
    if (written == 0)
        written = file.sync();
    const int closed = file.close();
    if (written == 0)
        written = closed;
    if (written == 0)
        written = platform::replaceFile(temporary, path);
    if (written != 0) {
        platform::removeFile(temporary);
        return cannot(written);
    }
    platform::syncFolder(QFileInfo(path).absolutePath());
    return true;
}

bool remove(const QString &path, QString *error)
{
    const int removed = platform::removeFile(path);
    if (removed != 0) {
        say(error, QStringLiteral("не удалось удалить файл ключа доступа %1: %2").arg(shown(path), systemWords(removed)));
        return false;
    }
    platform::syncFolder(QFileInfo(path).absolutePath());
    return true;
}

} // namespace kessamont::accesskey
