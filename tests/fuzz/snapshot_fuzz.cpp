// Arbitrary snapshot files through the line reader, the writer and the check's
// comparison. The input holds the saved names, then after a form feed the
// current names.
#include "FuzzSupport.h"
#include "MemberCheck.h"
#include "TextFiles.h"
#include "TextPrimitives.h"

#include <QDir>
#include <QTemporaryDir>

using namespace kessamont;

namespace {

// The check's rule spelled out: present when it occurs in the other list's
// entries, each followed by CR LF; an empty name never is.
bool occursIn(const QByteArray &name, const QByteArrayList &entries)
{
    QByteArray joined;
    for (const QByteArray &entry : entries)
        joined += entry + "\r\n";
    return !name.isEmpty() && joined.contains(name);
}

QByteArrayList linksFor(const QByteArrayList &names, const char *prefix)
{
    QByteArrayList links;
    for (qsizetype i = 0; i < names.size(); ++i)
        links.append(prefix + QByteArray::number(i));
    return links;
}

void checkFileRoundTrip(const QString &path, const QByteArray &content)
{
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_CHECK(file.write(content) == content.size());
    file.close();

    const auto lines = files::readLines(path);
    FUZZ_CHECK(lines.has_value());
    for (const QByteArray &line : *lines)
        FUZZ_CHECK(!hasLineBreak(line));

    // Written back, the file is the normalised content and reads as the same lines.
    FUZZ_CHECK(files::writeLines(path, *lines));
    FUZZ_CHECK(files::readAll(path) == text::normalized(content));
    FUZZ_CHECK(files::readLines(path) == lines);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir folder;
    const QByteArray input = fuzzBytes(data, size);
    const qsizetype split = input.indexOf('\f');
    const QByteArray saved = split < 0 ? input : input.left(split);
    const QByteArray current = split < 0 ? QByteArray() : input.mid(split + 1);

    checkFileRoundTrip(QDir(folder.path()).filePath(SnapshotNamesFile), saved);

    const QByteArrayList snapshotNames = text::splitLines(saved);
    const QByteArrayList currentNames = text::splitLines(current);
    const QByteArrayList previousLinks = linksFor(snapshotNames, "/old");
    // One link fewer than names: the comparison must not read past the end.
    QByteArrayList currentLinks = linksFor(currentNames, "/new");
    if (!currentLinks.isEmpty())
        currentLinks.removeLast();

    const MemberChanges changes = compareMembers(snapshotNames, previousLinks, currentNames, currentLinks);
    QList<EventLine> left, joined;
    for (qsizetype i = 0; i < snapshotNames.size(); ++i)
        if (!occursIn(snapshotNames[i], currentNames))
            left.append({"---вышел " + snapshotNames[i] + " (" + previousLinks[i] + ")", previousLinks[i]});
    for (qsizetype i = 0; i < currentNames.size(); ++i) {
        if (occursIn(currentNames[i], snapshotNames))
            continue;
        const QByteArray link = currentLinks.value(i);
        joined.append({"---вошел " + currentNames[i] + " (" + link + ")", link});
    }
    FUZZ_CHECK(changes.left == left);
    FUZZ_CHECK(changes.joined == joined);
    return 0;
}
