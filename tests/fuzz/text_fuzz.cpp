// Arbitrary bytes through the text primitives that every file and page passes.
#include "FuzzSupport.h"
#include "TextPrimitives.h"

using namespace kessamont;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzzBytes(data, size);

    // Lines: no line keeps a break, and joining them is the normalised text.
    const QByteArrayList lines = text::splitLines(input);
    for (const QByteArray &line : lines)
        FUZZ_CHECK(!hasLineBreak(line));
    const QByteArray normal = text::normalized(input);
    FUZZ_CHECK(text::joinLines(lines) == normal);
    FUZZ_CHECK(text::normalized(normal) == normal);
    FUZZ_CHECK(text::splitLines(normal) == lines);
    FUZZ_CHECK(input.isEmpty() == normal.isEmpty());
    FUZZ_CHECK(normal.isEmpty() || normal.endsWith("\r\n"));
    FUZZ_CHECK(normal.size() <= 2 * input.size() + 2);

    // One line: no break survives, and a break never grows into more than its replacement.
    const QByteArray joinedBySpace = text::singleLine(input, " ");
    const QByteArray joinedByNothing = text::singleLine(input, QByteArray());
    FUZZ_CHECK(!hasLineBreak(joinedBySpace) && !hasLineBreak(joinedByNothing));
    FUZZ_CHECK(joinedBySpace.size() <= input.size());
    FUZZ_CHECK(joinedByNothing.size() <= joinedBySpace.size());

    FUZZ_CHECK(text::isBlank(input) == text::trimmed(input).isEmpty());
    FUZZ_CHECK(text::trimmed(text::trimmed(input)) == text::trimmed(input));

    // The first line is a marker, the rest the text it is looked for in.
    const qsizetype split = input.indexOf('\n');
    const QByteArray marker = split < 0 ? input.left(8) : input.left(split);
    const QByteArray page = text::normalized(split < 0 ? input.mid(8) : input.mid(split + 1));
    const qsizetype at = text::find(marker, page);
    FUZZ_CHECK(at >= 0 && at <= page.size());
    if (at > 0) {
        FUZZ_CHECK(text::substring(page, at, marker.size()) == marker);
        FUZZ_CHECK(!text::substring(page, 1, at - 1 + marker.size() - 1).contains(marker));
    } else if (!marker.isEmpty()) {
        FUZZ_CHECK(!page.contains(marker));
    }
    QByteArray cut = page;
    text::cutAfter(cut, marker);
    FUZZ_CHECK(cut == text::normalized(text::substring(page, at + marker.size(), page.size())));
    FUZZ_CHECK(cut.size() <= page.size() + 1);
    return 0;
}
