// Arbitrary settings files through the reader and the rewrite.
#include "FuzzSupport.h"
#include "SettingsFile.h"
#include "TextFiles.h"
#include "TextPrimitives.h"

#include <QDir>
#include <QTemporaryDir>

using namespace kessamont;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static QTemporaryDir folder;
    const QByteArray content = fuzzBytes(data, size);
    const QByteArrayList lines = text::splitLines(content);

    const settings::Values values = settings::parse(content);
    FUZZ_CHECK(!hasLineBreak(values.communityAddress));
    FUZZ_CHECK(values.communityAddress == (lines.isEmpty() ? QByteArray() : lines.first()));
    FUZZ_CHECK(values.checkInterval > 0);
    if (values.checkInterval != settings::DefaultCheckInterval) {
        // Only decimal digits (leading zeros allowed) give another interval.
        const QByteArray digits = text::trimmed(lines.value(1));
        FUZZ_CHECK(!digits.isEmpty());
        for (const char c : digits)
            FUZZ_CHECK(c >= '0' && c <= '9');
        FUZZ_CHECK(digits.toLongLong() == values.checkInterval);
        FUZZ_CHECK(values.checkInterval >= settings::MinimumCheckInterval);
    }

    // The file on disk reads as the content does.
    const QString path = QDir(folder.path()).filePath(settings::FileName);
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_CHECK(file.write(content) == content.size());
    file.close();
    const auto read = settings::read(path);
    FUZZ_CHECK(read && read->communityAddress == values.communityAddress
               && read->checkInterval == values.checkInterval);

    // A new interval replaces line 2 only: the address and every later line stay.
    const int interval = settings::MinimumCheckInterval + int(size % 86400000);
    FUZZ_CHECK(settings::rewriteCheckInterval(path, interval));
    const auto rewritten = settings::read(path);
    FUZZ_CHECK(rewritten && rewritten->communityAddress == values.communityAddress
               && rewritten->checkInterval == interval);
    QByteArrayList expected = lines;
    while (expected.size() < 2)
        expected.append(QByteArray());
    expected[1] = QByteArray::number(interval);
    FUZZ_CHECK(files::readLinesOrEmpty(path) == expected);
    return 0;
}
