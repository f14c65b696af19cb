#pragma once

#include <QByteArray>
#include <QString>

// The user's access key to the network's API, in a file of its own beside
// settings.isf (whose two-line format stays as it is). Whether the file is
// there decides the source of the member list: with it the program reads the
// list through the API with this key, without it from the mobile pages.
//
// The key is a secret. On Linux the file holds the key as text and only its
// owner may read it: mode 0600 from the moment it is made (a temporary file
// beside it, created 0600, written, synced and renamed over the old one, so a
// crash leaves the old key or the new one, whole). On Windows it holds the
// key encrypted for the user with the system's data protection
// (CryptProtectData): another user, or the same user on another machine,
// cannot decrypt it. The two differ only in sealKey/unsealKey (AccessKeyFile.cpp).
namespace kessamont::accesskey {

inline const QString FileName = QStringLiteral("access_key.dat");

// What reading the file found.
struct Read
{
    enum class Status {
        Absent, // no key file: the pages are the source
        Read,   // `key` holds the key
        Failed, // the file is there but gives no key: `error` says why (Russian)
    };
    Status status = Status::Absent;
    QByteArray key;
    QString error;

    bool ok() const { return status == Status::Read; }
};

// Reads the key file at `path`. A file that cannot be opened (another user's),
// that does not decrypt (written by another user or on another machine), that
// is damaged or that holds no well-formed key is Failed with the reason, never
// Absent: the caller must not fall back to the pages silently. On Linux a file
// that others may read is made private (0600) again; one owned by another
// user is refused.
Read read(const QString &path);

// Writes `key` (a well-formed key, see VkApiClient::isWellFormedKey) to the
// file at `path`, replacing an older one whole. False with the reason
// (Russian) when it could not be written; the old file is then left as it was.
bool write(const QString &path, const QByteArray &key, QString *error = nullptr);

// Removes the key file; one that is not there is no error. False with the
// reason (Russian) when it stays.
bool remove(const QString &path, QString *error = nullptr);

// What the file holds for `key` on this system, and the key of what a file
// holds (false with the reason when it gives none). Linux: the key and CR LF;
// Windows: the key encrypted for the user. Exposed for the tests.
bool sealKey(const QByteArray &key, QByteArray &sealed, QString *error = nullptr);
bool unsealKey(const QByteArray &sealed, QByteArray &key, QString *error = nullptr);

} // namespace kessamont::accesskey
