#include "SnapshotStore.h"

#include "SnapshotFaults.h"

#include "MemberCheck.h"
#include "PlatformFiles.h"
#include "TextFiles.h"
#include "TextPrimitives.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <array>
#include <atomic>
#include <cerrno>
#include <optional>
#include <thread>

namespace kessamont {

namespace {

QMutex hookMutex;
SnapshotFaultHook faultHook;
std::atomic_bool swapAllowed{true};
SnapshotReadFaultHook readFaultHook;

SnapshotFault faultAt(SnapshotStep step)
{
    QMutexLocker lock(&hookMutex);
    return faultHook ? faultHook(step) : SnapshotFault{};
}

using platform::File;

// One file of the pair written whole; 0 or the errno of the first failure.
int writeFile(File &file, const QString &path, const QByteArray &content)
{
    int failed = file.openForWriting(path);
    if (!failed)
        failed = file.writeAll(content.constData(), content.size());
    return failed;
}

// What the marker records of one new file.
struct Fingerprint
{
    qsizetype size = -1;
    QByteArray hash;
    bool operator==(const Fingerprint &) const = default;
};

Fingerprint fingerprintOf(const QByteArray &content)
{
    return {content.size(), QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex()};
}

std::optional<Fingerprint> fingerprintOfFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return fingerprintOf(content);
}

const QByteArray MarkerHeader = QByteArrayLiteral("kessamont snapshot commit");
const QByteArray MarkerEnd = QByteArrayLiteral("end");
const QByteArray MarkerNone = QByteArrayLiteral("none");
const QByteArray ApiSourceWord = QByteArrayLiteral("api");

// One file of the snapshot: last.txt, last_ids.txt or last_source.txt.
struct PairFile
{
    QString name;      // last.txt
    QString path;      // the folder's last.txt
    QString temporary; // the folder's last.txt.new
    QString aside;     // the folder's last.txt.old
};

constexpr size_t NamesAt = 0;
constexpr size_t LinksAt = 1;
constexpr size_t SourceAt = 2;
constexpr size_t FileCount = 3;
using SnapshotFiles = std::array<PairFile, FileCount>;

SnapshotFiles pairFiles(const QDir &folder)
{
    SnapshotFiles files;
    const QString names[FileCount][3] = {{SnapshotNamesFile, SnapshotNamesTemporary, SnapshotNamesAside},
                                         {SnapshotLinksFile, SnapshotLinksTemporary, SnapshotLinksAside},
                                         {SnapshotSourceFile, SnapshotSourceTemporary, SnapshotSourceAside}};
    for (size_t i = 0; i < FileCount; ++i) {
        PairFile &file = files[i];
        file.name = names[i][0];
        file.path = folder.absoluteFilePath(names[i][0]);
        file.temporary = folder.absoluteFilePath(names[i][1]);
        file.aside = folder.absoluteFilePath(names[i][2]);
    }
    return files;
}

// What a commit makes of one file of the snapshot.
struct Wanted
{
    enum class Kind {
        Content,   // the file with these bytes
        None,      // no such file
        Untouched, // not part of the commit (a marker of a version without the source's file)
    };
    Kind kind = Kind::Untouched;
    Fingerprint print;
};

// The source file of an API snapshot: what it is, bound to the links it goes with.
QByteArray apiSourceContent(const QByteArray &links)
{
    const Fingerprint print = fingerprintOf(links);
    return ApiSourceWord + ' ' + QByteArray::number(print.size) + ' ' + print.hash + "\r\n";
}

QByteArray markerContent(const SnapshotFiles &files, const std::array<Wanted, FileCount> &wanted)
{
    QByteArrayList lines{MarkerHeader};
    for (size_t i = 0; i < FileCount; ++i) {
        if (wanted[i].kind == Wanted::Kind::None)
            lines.append(files[i].name.toUtf8() + ' ' + MarkerNone);
        else
            lines.append(files[i].name.toUtf8() + ' ' + QByteArray::number(wanted[i].print.size) + ' '
                         + wanted[i].print.hash);
    }
    lines.append(MarkerEnd);
    return text::joinLines(lines);
}

// What a whole marker wants of each file; nothing for a marker that was cut
// short by a kill while it was being written. A marker of the versions
// before the source's file names the pair alone, and leaves any other file
// as it is.
std::optional<std::array<Wanted, FileCount>> parseMarker(const QByteArray &content, const SnapshotFiles &files)
{
    if (!content.endsWith("\r\n"))
        return std::nullopt;
    const QByteArrayList lines = text::splitLines(content);
    const qsizetype named = lines.size() - 2;
    if ((named != 2 && named != qsizetype(FileCount)) || lines.at(0) != MarkerHeader || lines.last() != MarkerEnd)
        return std::nullopt;
    std::array<Wanted, FileCount> wanted;
    for (size_t i = 0; i < size_t(named); ++i) {
        const QByteArrayList fields = lines.at(qsizetype(i) + 1).split(' ');
        if (fields.isEmpty() || fields.at(0) != files[i].name.toUtf8())
            return std::nullopt;
        if (i == SourceAt && fields.size() == 2 && fields.at(1) == MarkerNone) {
            wanted[i].kind = Wanted::Kind::None;
            continue;
        }
        bool ok = false;
        if (fields.size() != 3)
            return std::nullopt;
        wanted[i].kind = Wanted::Kind::Content;
        wanted[i].print.size = fields.at(1).toLongLong(&ok);
        wanted[i].print.hash = fields.at(2);
        if (!ok || wanted[i].print.hash.size() != 64)
            return std::nullopt;
    }
    return wanted;
}

bool matches(const QString &path, const Fingerprint &print)
{
    const auto actual = fingerprintOfFile(path);
    return actual && *actual == print;
}

QString cannotWrite(const QString &what, int error)
{
    return QStringLiteral("не удалось записать %1 (%2)").arg(what, writeFailureReason(error));
}

QString cannotStore(int error)
{
    return QStringLiteral("не удалось сохранить список участников на диске (%1)").arg(writeFailureReason(error));
}

// Puts the new file in the old one's place. An existing old file is swapped
// with the new one, or, where the system cannot swap, moved aside first, so
// that it can be put back.
enum class Placement { None, Swapped, Moved, Aside, Removed };

int place(const PairFile &file, Placement &placement)
{
    if (platform::isFolder(file.path))
        return EISDIR;
    if (platform::exists(file.path)) {
        const int swapped = swapAllowed ? platform::exchangeFiles(file.temporary, file.path) : ENOSYS;
        if (swapped == 0) {
            placement = Placement::Swapped;
            return 0;
        }
        if (swapped != EINVAL && swapped != ENOSYS && swapped != EOPNOTSUPP)
            return swapped;
        // A system that cannot swap: the old file steps aside.
        if (const int aside = platform::replaceFile(file.path, file.aside))
            return aside;
        if (const int moved = platform::replaceFile(file.temporary, file.path)) {
            platform::replaceFile(file.aside, file.path);
            return moved;
        }
        placement = Placement::Aside;
        return 0;
    }
    const int moved = platform::replaceFile(file.temporary, file.path);
    if (moved == 0)
        placement = Placement::Moved;
    return moved;
}

bool putBack(const PairFile &file, Placement placement)
{
    switch (placement) {
    case Placement::None:
        return true;
    case Placement::Swapped:
        return platform::exchangeFiles(file.temporary, file.path) == 0;
    case Placement::Moved:
        return platform::replaceFile(file.path, file.temporary) == 0;
    case Placement::Aside:
        return platform::replaceFile(file.path, file.temporary) == 0
               && platform::replaceFile(file.aside, file.path) == 0;
    case Placement::Removed:
        return platform::replaceFile(file.aside, file.path) == 0;
    }
    return false;
}

// An old file that the new snapshot must not have steps aside, so that it
// can be put back.
int stepAside(const PairFile &file, Placement &placement)
{
    if (platform::isFolder(file.path))
        return EISDIR;
    if (!platform::exists(file.path))
        return 0;
    if (const int moved = platform::replaceFile(file.path, file.aside))
        return moved;
    placement = Placement::Removed;
    return 0;
}

// Old files left aside by an unfinished placing: put back where their place
// is empty, else removed. False when there were none.
bool tidyAside(const SnapshotFiles &files)
{
    bool any = false;
    for (const PairFile &file : files) {
        if (!platform::exists(file.aside))
            continue;
        any = true;
        if (!platform::exists(file.path))
            platform::replaceFile(file.aside, file.path);
        else
            platform::removeFile(file.aside);
    }
    return any;
}

class Commit
{
public:
    explicit Commit(const QDir &folder)
        : m_folder(folder)
        , m_files(pairFiles(folder))
        , m_folderPath(folder.absolutePath())
        , m_marker(folder.absoluteFilePath(SnapshotCommitMarker))
    {
    }

    SnapshotCommit run(const LineList &names, const LineList &links, MemberSourceKind source, QString *error)
    {
        m_error = error;
        QString why;
        if (recoverSnapshot(m_folder, &why) == SnapshotRecovery::Failed)
            return fail(QStringLiteral("не удалось завершить прерванную запись списка участников (%1)").arg(why));

        // The lists hold their lines as the files do: written as they are, not copied.
        const bool withSource = source == MemberSourceKind::Api;
        const std::array<QByteArray, FileCount> contents{
            names.text(), links.text(), withSource ? apiSourceContent(links.text()) : QByteArray()};
        std::array<Wanted, FileCount> wanted;
        const SnapshotStep writeSteps[FileCount] = {SnapshotStep::WriteNames, SnapshotStep::WriteLinks,
                                                    SnapshotStep::WriteSource};
        for (size_t i = 0; i < FileCount; ++i) {
            const bool written = i != SourceAt || withSource;
            wanted[i].kind = written ? Wanted::Kind::Content : Wanted::Kind::None;
            if (written)
                wanted[i].print = fingerprintOf(contents[i]);
            const SnapshotFault fault = faultAt(writeSteps[i]);
            if (fault.kind == SnapshotFault::Kind::Die) {
                if (written)
                    writeHalf(m_files[i].temporary, contents[i]);
                return SnapshotCommit::Died;
            }
            int failed = fault.kind == SnapshotFault::Kind::Fail ? fault.error : 0;
            if (!failed && written)
                failed = writeFile(m_written[i], m_files[i].temporary, contents[i]);
            if (failed)
                return discard(cannotWrite(m_files[i].name, failed));
        }

        if (const SnapshotFault fault = faultAt(SnapshotStep::SyncFiles); fault.kind != SnapshotFault::Kind::None) {
            if (fault.kind == SnapshotFault::Kind::Die)
                return SnapshotCommit::Died;
            return discard(cannotWrite(m_files[0].name, fault.error));
        }
        for (size_t i = 0; i < FileCount; ++i) {
            if (!m_written[i].isOpen())
                continue;
            int failed = m_written[i].sync();
            const int closed = m_written[i].close();
            if (!failed)
                failed = closed;
            if (failed)
                return discard(cannotWrite(m_files[i].name, failed));
        }

        const QByteArray marker = markerContent(m_files, wanted);
        if (const SnapshotFault fault = faultAt(SnapshotStep::WriteMarker); fault.kind != SnapshotFault::Kind::None) {
            if (fault.kind == SnapshotFault::Kind::Die) {
                writeHalf(m_marker, marker);
                return SnapshotCommit::Died;
            }
            return discard(cannotWrite(SnapshotCommitMarker, fault.error));
        }
        if (const int failed = writeMarker(marker))
            return discard(cannotWrite(SnapshotCommitMarker, failed));

        const SnapshotStep renameSteps[FileCount] = {SnapshotStep::RenameNames, SnapshotStep::RenameLinks,
                                                     SnapshotStep::RenameSource};
        for (size_t i = 0; i < FileCount; ++i) {
            const SnapshotFault fault = faultAt(renameSteps[i]);
            if (fault.kind == SnapshotFault::Kind::Die)
                return SnapshotCommit::Died;
            int failed = fault.kind == SnapshotFault::Kind::Fail ? fault.error : 0;
            if (!failed) {
                failed = wanted[i].kind == Wanted::Kind::Content ? place(m_files[i], m_placements[i])
                                                                 : stepAside(m_files[i], m_placements[i]);
            }
            if (failed)
                return undo(cannotWrite(m_files[i].name, failed));
        }

        if (const SnapshotFault fault = faultAt(SnapshotStep::SyncFolder); fault.kind == SnapshotFault::Kind::Die)
            return SnapshotCommit::Died;
        else if (const int failed = fault.kind == SnapshotFault::Kind::Fail ? fault.error : platform::syncFolder(m_folderPath))
            return undo(cannotStore(failed));

        if (const SnapshotFault fault = faultAt(SnapshotStep::RemoveMarker); fault.kind == SnapshotFault::Kind::Die)
            return SnapshotCommit::Died;
        else if (const int failed = fault.kind == SnapshotFault::Kind::Fail ? fault.error : platform::removeFile(m_marker))
            return undo(cannotStore(failed));
        // What is left beside are the old files; they are of no use any more.
        for (const PairFile &file : m_files) {
            platform::removeFile(file.temporary);
            platform::removeFile(file.aside);
        }
        platform::syncFolder(m_folderPath);
        return SnapshotCommit::Saved;
    }

private:
    static void writeHalf(const QString &path, const QByteArray &content)
    {
        File file;
        writeFile(file, path, content.left(content.size() / 2));
    }

    int writeMarker(const QByteArray &content)
    {
        File file;
        int failed = writeFile(file, m_marker, content);
        if (!failed)
            failed = file.sync();
        const int closed = file.close();
        if (!failed)
            failed = closed;
        if (!failed)
            failed = platform::syncFolder(m_folderPath);
        return failed;
    }

    SnapshotCommit fail(const QString &why)
    {
        if (m_error)
            *m_error = why;
        return SnapshotCommit::Failed;
    }

    // Nothing has been renamed: the new files and the marker go, the old
    // files were never touched.
    SnapshotCommit discard(const QString &why)
    {
        for (File &file : m_written)
            file.close();
        platform::removeFile(m_marker);
        for (const PairFile &file : m_files)
            platform::removeFile(file.temporary);
        platform::syncFolder(m_folderPath);
        return fail(why);
    }

    // Puts the old files back, last renamed first, then discards. The marker
    // goes before the new files: a kill in between leaves no marker, and the
    // recovery then removes the new files.
    SnapshotCommit undo(const QString &why)
    {
        bool restored = true;
        for (size_t i = FileCount; i-- > 0;)
            restored = restored && putBack(m_files[i], m_placements[i]);
        if (restored)
            return discard(why);
        // The old pair cannot be put back; the recorded new one can still be
        // completed, and then that is what is saved.
        if (recoverSnapshot(m_folder) == SnapshotRecovery::RolledForward)
            return SnapshotCommit::Saved;
        return fail(why);
    }

    QDir m_folder;
    SnapshotFiles m_files;
    QString m_folderPath;
    QString m_marker;
    std::array<File, FileCount> m_written;
    std::array<Placement, FileCount> m_placements{Placement::None, Placement::None, Placement::None};
    QString *m_error = nullptr;
};

} // namespace

void setSnapshotSwapAllowed(bool allowed)
{
    swapAllowed = allowed;
}

void setSnapshotFaultHook(SnapshotFaultHook hook)
{
    QMutexLocker lock(&hookMutex);
    faultHook = std::move(hook);
}

SnapshotCommit commitSnapshot(const QDir &folder, const LineList &names, const LineList &links,
                              MemberSourceKind source, QString *error)
{
    return Commit(folder).run(names, links, source, error);
}

SnapshotCommit commitSnapshot(const QDir &folder, const LineList &names, const LineList &links,
                              QString *error)
{
    return commitSnapshot(folder, names, links, MemberSourceKind::Pages, error);
}

SnapshotRecovery recoverSnapshot(const QDir &folder, QString *error)
{
    const SnapshotFiles files = pairFiles(folder);
    const QString folderPath = folder.absolutePath();
    const QString markerPath = folder.absoluteFilePath(SnapshotCommitMarker);
    const QString &marker = markerPath;

    const auto removeTemporaries = [&] {
        bool any = false;
        for (const PairFile &file : files) {
            any = any || platform::exists(file.temporary);
            platform::removeFile(file.temporary);
        }
        return any;
    };
    const auto failed = [&](const QString &why) {
        if (error)
            *error = why;
        return SnapshotRecovery::Failed;
    };

    if (!platform::exists(marker)) {
        const bool tidied = tidyAside(files);
        return removeTemporaries() || tidied ? SnapshotRecovery::RolledBack : SnapshotRecovery::Clean;
    }

    QFile markerFile(markerPath);
    if (!markerFile.open(QIODevice::ReadOnly))
        return failed(QStringLiteral("не удалось прочитать %1 (%2)").arg(SnapshotCommitMarker, markerFile.errorString()));
    const auto prints = parseMarker(markerFile.readAll(), files);
    markerFile.close();

    // Rolling back: the marker goes first, so that a kill in between does
    // not leave a marker whose new files are gone.
    const auto rollBack = [&] {
        if (const int why = platform::removeFile(marker))
            return failed(cannotStore(why));
        platform::syncFolder(folderPath);
        tidyAside(files);
        removeTemporaries();
        return SnapshotRecovery::RolledBack;
    };
    if (!prints)
        return rollBack(); // cut short: the commit never reached its renames

    // Where each file stands. A file that must not be there is in place when
    // it is gone (whether it was moved aside or never was), and waiting to
    // go otherwise; that tells nothing of how far the renames came.
    enum class State { InPlace, Waiting, Lost };
    std::array<State, FileCount> states;
    bool anyLost = false;
    bool anyInPlace = false;
    for (size_t i = 0; i < FileCount; ++i) {
        const Wanted &wanted = (*prints)[i];
        switch (wanted.kind) {
        case Wanted::Kind::Untouched:
            states[i] = State::InPlace;
            continue;
        case Wanted::Kind::None:
            states[i] = platform::exists(files[i].path) ? State::Waiting : State::InPlace;
            continue;
        case Wanted::Kind::Content:
            break;
        }
        if (matches(files[i].path, wanted.print))
            states[i] = State::InPlace;
        else if (matches(files[i].temporary, wanted.print))
            states[i] = State::Waiting;
        else
            states[i] = State::Lost;
        anyLost = anyLost || states[i] == State::Lost;
        anyInPlace = anyInPlace || states[i] == State::InPlace;
    }
    if (anyLost && !anyInPlace)
        return rollBack();
    if (anyLost) {
        // Part of a new snapshot without the rest: neither snapshot can be
        // made whole. Without a snapshot the next check takes a new one. The
        // source's file goes last: names without it would pass for the pages'.
        for (const PairFile &file : files) {
            platform::removeFile(file.path);
            platform::removeFile(file.aside);
        }
        removeTemporaries();
        platform::removeFile(marker);
        platform::syncFolder(folderPath);
        return SnapshotRecovery::Reset;
    }

    for (size_t i = 0; i < FileCount; ++i) {
        if (states[i] != State::Waiting)
            continue;
        if ((*prints)[i].kind == Wanted::Kind::None) {
            if (platform::isFolder(files[i].path))
                return failed(cannotWrite(files[i].name, EISDIR));
            if (const int why = platform::removeFile(files[i].path))
                return failed(cannotStore(why));
            continue;
        }
        Placement placement = Placement::None;
        if (const int why = place(files[i], placement))
            return failed(cannotWrite(files[i].name, why));
    }
    if (const int why = platform::syncFolder(folderPath))
        return failed(cannotStore(why));
    if (const int why = platform::removeFile(marker))
        return failed(cannotStore(why));
    removeTemporaries();
    for (const PairFile &file : files)
        platform::removeFile(file.aside);
    platform::syncFolder(folderPath);
    return SnapshotRecovery::RolledForward;
}

QString writeFailureReason(int error)
{
    switch (error) {
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
        return QStringLiteral("на диске нет места");
    case EACCES:
    case EPERM:
    case EROFS:
        return QStringLiteral("нет права записи в папку программы");
    case EISDIR:
    case ENOTEMPTY:
        return QStringLiteral("на месте файла находится папка");
    default:
        return qt_error_string(error);
    }
}

void setSnapshotReadFaultHook(SnapshotReadFaultHook hook)
{
    QMutexLocker lock(&hookMutex);
    readFaultHook = std::move(hook);
}

namespace {

// One file of the snapshot read whole by `read` (its path, the reason when it
// fails) as a test's fault hook lets it; nothing, with the reason in *error,
// when it cannot be.
template <typename Read>
auto readSnapshotFile(const QDir &folder, const QString &name, QString *error, Read read)
    -> decltype(read(QString(), error))
{
    // Called outside the lock: a test's hook may hold a read back for a while.
    SnapshotReadFaultHook hook;
    {
        QMutexLocker lock(&hookMutex);
        hook = readFaultHook;
    }
    const int injected = hook ? hook(name) : 0;
    QString why;
    decltype(read(QString(), error)) content;
    if (injected)
        why = qt_error_string(injected);
    else
        content = read(folder.filePath(name), &why);
    if (!content)
        *error = QStringLiteral("не удалось прочитать %1 (%2)").arg(name, why);
    return content;
}

// One file of the pair read whole; nothing, with the reason, when it cannot be.
std::optional<LineList> readPairFile(const QDir &folder, const QString &name, QString *error)
{
    return readSnapshotFile(folder, name, error,
                            [](const QString &path, QString *why) { return files::readLineList(path, why); });
}

// What last_source.txt says of the snapshot whose last_ids.txt holds `links`:
// the API when it names the API and these very links; nothing otherwise.
std::optional<MemberSourceKind> sourceOf(const QByteArray &content, const QByteArray &links)
{
    if (!content.endsWith("\r\n"))
        return std::nullopt;
    const QByteArrayList lines = text::splitLines(content);
    if (lines.size() != 1)
        return std::nullopt;
    const QByteArrayList fields = lines.first().split(' ');
    bool ok = false;
    if (fields.size() != 3 || fields.at(0) != ApiSourceWord)
        return std::nullopt;
    const qint64 size = fields.at(1).toLongLong(&ok);
    if (!ok || size != links.size() || fields.at(2) != fingerprintOf(links).hash)
        return std::nullopt;
    return MemberSourceKind::Api;
}

// The source of the snapshot with these links, from its file: the pages when
// there is none. False, with *error, when it cannot be read.
bool readSource(const QDir &folder, const QByteArray &links, std::optional<MemberSourceKind> &source, QString *error)
{
    const QString path = folder.filePath(SnapshotSourceFile);
    source = MemberSourceKind::Pages;
    if (!platform::exists(path))
        return true;
    source.reset();
    if (platform::isFolder(path))
        return true; // no source that a reading has
    const std::optional<QByteArray> content = readSnapshotFile(
        folder, SnapshotSourceFile, error, [](const QString &file, QString *why) { return files::readAll(file, why); });
    if (!content)
        return false;
    source = sourceOf(*content, links);
    return true;
}

} // namespace

SnapshotRead readSnapshot(const QDir &folder)
{
    SnapshotRead read;
    if (!files::isFile(folder.filePath(SnapshotNamesFile)))
        return read; // Missing
    const bool withLinks = files::isFile(folder.filePath(SnapshotLinksFile));
    // A million members take a while: the two files side by side.
    std::optional<LineList> links;
    QString linksError;
    std::thread linkReader;
    if (withLinks)
        linkReader = std::thread([&] { links = readPairFile(folder, SnapshotLinksFile, &linksError); });
    QString namesError;
    std::optional<LineList> names = readPairFile(folder, SnapshotNamesFile, &namesError);
    if (linkReader.joinable())
        linkReader.join();
    if (!names || (withLinks && !links)) {
        read.status = SnapshotRead::Status::Failed;
        read.error = names ? linksError : namesError;
        return read;
    }
    QString sourceError;
    if (!readSource(folder, links ? links->text() : QByteArray(), read.source, &sourceError)) {
        read.status = SnapshotRead::Status::Failed;
        read.error = sourceError;
        return read;
    }
    read.status = SnapshotRead::Status::Read;
    read.names = std::move(*names);
    if (links)
        read.links = std::move(*links);
    return read;
}

bool removeSnapshot(const QDir &folder, QString *error)
{
    const SnapshotFiles files = pairFiles(folder);
    const QString folderPath = folder.absolutePath();
    const QString marker = folder.absoluteFilePath(SnapshotCommitMarker);
    const auto remove = [&](const QString &name, const QString &path) {
        if (platform::isFolder(path))
            return true; // no snapshot stands there
        if (const int why = platform::removeFile(path)) {
            if (error)
                *error = QStringLiteral("не удалось удалить %1 (%2)").arg(name, qt_error_string(why));
            return false;
        }
        return true;
    };
    bool removed = remove(SnapshotCommitMarker, marker);
    for (const PairFile &file : files) {
        removed = removed && remove(QFileInfo(file.temporary).fileName(), file.temporary);
        removed = removed && remove(QFileInfo(file.aside).fileName(), file.aside);
    }
    // The source's file last (see the order of the files).
    for (const PairFile &file : files)
        removed = removed && remove(file.name, file.path);
    platform::syncFolder(folderPath);
    return removed;
}

} // namespace kessamont
