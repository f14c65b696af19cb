#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <optional>

// The download tool's file name in a program folder.
#ifdef Q_OS_WIN
inline const QString WgetFileName = QStringLiteral("wget.exe");
#else
inline const QString WgetFileName = QStringLiteral("wget");
#endif

// Whether the system holds a download's file to its cap (Linux), or the
// downloader only watches its size (Windows).
#ifdef Q_OS_UNIX
inline constexpr bool SystemHoldsFileSizes = true;
#else
inline constexpr bool SystemHoldsFileSizes = false;
#endif

// A scratch program folder for one test.
class TestFolder
{
public:
    QDir dir() const { return QDir(m_dir.path()); }
    QString path(const QString &name) const { return dir().filePath(name); }

    void write(const QString &name, const QByteArray &content) const
    {
        QFile file(path(name));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(content);
    }

    std::optional<QByteArray> read(const QString &name) const
    {
        QFile file(path(name));
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return file.readAll();
    }

    bool exists(const QString &name) const { return QFile::exists(path(name)); }

    // The files in the folder, sorted.
    QStringList entries() const { return dir().entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name); }

    // Makes wget run in a network namespace of its own with no network at
    // all: a lookup of any host name fails at once, and nothing leaves the machine.
    bool installOfflineWget() const
    {
        write(QStringLiteral("wget"),
              "#!/bin/sh\nexec env -u http_proxy -u https_proxy -u HTTP_PROXY -u HTTPS_PROXY "
              "unshare -n /usr/bin/wget \"$@\"\n");
        return QFile::setPermissions(path(QStringLiteral("wget")),
                                     QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

private:
    QTemporaryDir m_dir;
};
