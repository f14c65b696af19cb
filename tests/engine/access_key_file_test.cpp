// The access key's file: written whole through a temporary file, readable by
// the user alone (Linux: mode 0600; Windows: encrypted for the user), and
// every file that gives no key refused with a reason, never taken for no file.

#include "AccessKeyFile.h"
#include "ScratchFiles.h"
#include "TestFolder.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace kessamont;

namespace {

const QByteArray Key = QByteArrayLiteral("vk1.a.Secret-Key_0123456789abcdef");

#ifdef Q_OS_UNIX
mode_t modeOf(const QString &path)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return 07777;
    return info.st_mode & 07777;
}

ino_t inodeOf(const QString &path)
{
    struct stat info {};
    ::lstat(QFile::encodeName(path).constData(), &info);
    return info.st_ino;
}
#endif

std::string text(const QString &s)
{
    return s.toStdString();
}

} // namespace

TEST(AccessKeyFile, WrittenKeyIsReadBackAndNothingElseStays)
{
    TestFolder folder;
    const QString path = folder.path(accesskey::FileName);
    EXPECT_EQ(accesskey::read(path).status, accesskey::Read::Status::Absent);

    QString error;
    ASSERT_TRUE(accesskey::write(path, Key, &error)) << text(error);
    const accesskey::Read read = accesskey::read(path);
    ASSERT_TRUE(read.ok()) << text(read.error);
    EXPECT_EQ(read.key, Key);
    // The temporary file went into the key file: nothing else is left.
    EXPECT_EQ(folder.entries(), QStringList{accesskey::FileName});

    // A new key replaces the old one whole.
    const QByteArray other = QByteArrayLiteral("service-key-2");
    ASSERT_TRUE(accesskey::write(path, other, &error)) << text(error);
    EXPECT_EQ(accesskey::read(path).key, other);
    EXPECT_EQ(folder.entries(), QStringList{accesskey::FileName});

    ASSERT_TRUE(accesskey::remove(path, &error)) << text(error);
    EXPECT_EQ(accesskey::read(path).status, accesskey::Read::Status::Absent);
    EXPECT_TRUE(accesskey::remove(path, &error)) << "a file that is not there is no error";
}

TEST(AccessKeyFile, WhatTheFileHoldsOnThisSystem)
{
    TestFolder folder;
    const QString path = folder.path(accesskey::FileName);
    ASSERT_TRUE(accesskey::write(path, Key));
    const QByteArray content = folder.read(accesskey::FileName).value_or("(none)");
#ifdef Q_OS_WIN
    // Encrypted for the user: the key's bytes are nowhere in it, nor their halves.
    EXPECT_FALSE(content.contains(Key));
    EXPECT_FALSE(content.contains(Key.left(Key.size() / 2)));
    EXPECT_FALSE(content.contains(Key.mid(Key.size() / 2)));
    EXPECT_GT(content.size(), Key.size());
#else
    EXPECT_EQ(content, Key + "\r\n");
#endif
}

TEST(AccessKeyFile, KeyThatCannotBeSentIsNotWritten)
{
    TestFolder folder;
    const QString path = folder.path(accesskey::FileName);
    for (const QByteArray &bad : {QByteArray(), QByteArray("two words"), QByteArray("ключ"), QByteArray("a\nb")}) {
        QString error;
        EXPECT_FALSE(accesskey::write(path, bad, &error)) << bad.toStdString();
        EXPECT_FALSE(error.isEmpty());
    }
    EXPECT_EQ(folder.entries(), QStringList());
}

TEST(AccessKeyFile, FailedWriteLeavesTheOldKey)
{
    TestFolder folder;
    const QString path = folder.path(accesskey::FileName);
    ASSERT_TRUE(accesskey::write(path, Key));
    // A folder where the key file's temporary would go: no, a missing folder.
    QString error;
    EXPECT_FALSE(accesskey::write(folder.path(QStringLiteral("no-such-folder/") + accesskey::FileName), "k2", &error));
    EXPECT_TRUE(error.contains(QStringLiteral("не удалось записать файл ключа доступа"))) << text(error);
    // A folder standing at the key file's place is never replaced.
    ASSERT_TRUE(folder.dir().mkdir(QStringLiteral("sub")));
    EXPECT_FALSE(accesskey::write(folder.path(QStringLiteral("sub")), "k2", &error));
    EXPECT_TRUE(QFileInfo(folder.path(QStringLiteral("sub"))).isDir());
    EXPECT_EQ(accesskey::read(path).key, Key);
}

// What a crash can leave of a write is a scratch file: the start-up removes it.
TEST(AccessKeyFile, TemporaryOfAWriteIsAScratchFile)
{
    EXPECT_TRUE(isScratchFile(accesskey::FileName + QStringLiteral(".a1B2c3")));
    EXPECT_FALSE(isScratchFile(accesskey::FileName));
}

TEST(AccessKeyFile, FilesThatGiveNoKeyAreRefusedWithAReason)
{
    struct Case
    {
        const char *what;
        QByteArray content;
        const char *reason; // a part of the reason
    };
    const Case cases[] = {
        {"empty", "", "повреждён"},
        {"blanks only", " \r\n", "повреждён"},
        {"binary", QByteArray("\x00\x01\xff\xfe", 4), "повреждён"},
        {"a blank inside", "vk1.a.abc def\r\n", "повреждён"},
        {"not ASCII", "ключ\r\n", "повреждён"},
        {"too large", QByteArray(100 * 1024, 'a'), "повреждён"},
#ifdef Q_OS_WIN
        // A key written as text (a copy from Linux, a file made by hand) is
        // no key encrypted for this user.
        {"plain text", Key + "\r\n", "не расшифровывается"},
#endif
    };
    for (const Case &c : cases) {
        TestFolder folder;
        folder.write(accesskey::FileName, c.content);
        const accesskey::Read read = accesskey::read(folder.path(accesskey::FileName));
        EXPECT_EQ(read.status, accesskey::Read::Status::Failed) << c.what;
        EXPECT_TRUE(read.key.isEmpty()) << c.what;
        EXPECT_TRUE(read.error.contains(QString::fromUtf8(c.reason))) << c.what << ": " << text(read.error);
        EXPECT_TRUE(read.error.contains(QDir::toNativeSeparators(folder.path(accesskey::FileName))))
            << c.what << ": the reason names the file";
    }
}

#ifdef Q_OS_WIN
TEST(AccessKeyFile, EncryptedKeyThatWasTamperedWithIsRefused)
{
    TestFolder folder;
    const QString path = folder.path(accesskey::FileName);
    ASSERT_TRUE(accesskey::write(path, Key));
    QByteArray content = *folder.read(accesskey::FileName);
    content[content.size() - 5] = char(content[content.size() - 5] ^ 0x5a);
    folder.write(accesskey::FileName, content);
    const accesskey::Read read = accesskey::read(path);
    EXPECT_EQ(read.status, accesskey::Read::Status::Failed);
    EXPECT_TRUE(read.error.contains(QStringLiteral("не расшифровывается"))) << text(read.error);
}
#endif

#ifdef Q_OS_UNIX
TEST(AccessKeyFile, OnlyTheUserCanReadTheFileWhateverTheUmask)
{
    TestFolder folder;
    const QString path = folder.path(accesskey::FileName);
    // An older key file that others could read, and a link to it that sees
    // whether the new key is written into it or beside it.
    folder.write(accesskey::FileName, "old-key\r\n");
    ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    const QString link = folder.path(QStringLiteral("old-copy"));
    ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(link).constData()), 0);
    const ino_t before = inodeOf(path);

    const mode_t oldMask = ::umask(0);
    const bool written = accesskey::write(path, Key);
    ::umask(oldMask);
    ASSERT_TRUE(written);

    EXPECT_EQ(modeOf(path), mode_t(0600));
    // A new file renamed over the old one: the old one's content is untouched.
    EXPECT_NE(inodeOf(path), before);
    EXPECT_EQ(folder.read(QStringLiteral("old-copy")).value_or(""), QByteArray("old-key\r\n"));
}

TEST(AccessKeyFile, FileThatOthersCanReadIsClosedToThemWhenRead)
{
    TestFolder folder;
    const QString path = folder.path(accesskey::FileName);
    folder.write(accesskey::FileName, Key + "\n"); // written by hand
    ASSERT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    const accesskey::Read read = accesskey::read(path);
    ASSERT_TRUE(read.ok()) << text(read.error);
    EXPECT_EQ(read.key, Key);
    EXPECT_EQ(modeOf(path), mode_t(0600));
}

TEST(AccessKeyFile, AnotherUsersOrALinkedFileIsRefused)
{
    TestFolder folder;
    const QString path = folder.path(accesskey::FileName);

    // A link is never followed: the key would be read from wherever it points.
    folder.write(QStringLiteral("elsewhere"), Key + "\r\n");
    ASSERT_TRUE(QFile::link(folder.path(QStringLiteral("elsewhere")), path));
    accesskey::Read read = accesskey::read(path);
    EXPECT_EQ(read.status, accesskey::Read::Status::Failed);
    EXPECT_TRUE(read.error.contains(QStringLiteral("ссылка"))) << text(read.error);
    ASSERT_TRUE(QFile::remove(path));

    folder.write(accesskey::FileName, Key + "\r\n");
    if (::geteuid() == 0) {
        // Owned by another user (root may hand it over).
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
        read = accesskey::read(path);
        EXPECT_EQ(read.status, accesskey::Read::Status::Failed);
        EXPECT_TRUE(read.error.contains(QStringLiteral("принадлежит другому пользователю"))) << text(read.error);
    } else {
        // Closed to this user.
        ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::Permissions()));
        read = accesskey::read(path);
        EXPECT_EQ(read.status, accesskey::Read::Status::Failed);
        EXPECT_TRUE(read.error.contains(QStringLiteral("нет прав"))) << text(read.error);
    }
    EXPECT_TRUE(read.key.isEmpty());
}
#endif
