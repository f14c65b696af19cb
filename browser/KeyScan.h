#pragma once

#include <QtGlobal>

#include <array>

// Finding a search text in a long buffer of search keys, block by block with
// the processor's vector instructions. Needs only the standard library.
namespace kessamont {

// How often each byte value occurs in a buffer of keys (in a sample of it).
using ByteCounts = std::array<quint32, 256>;

// A buffer that is scanned must be followed by this many readable bytes: the
// scan reads whole blocks and drops what lies past the end of its window.
inline constexpr qsizetype KeyScanPadding = 64;

// The byte counts of evenly spread pieces of the buffer, about a megabyte in
// all: enough to tell the rare bytes of the keys from the frequent ones.
ByteCounts sampleByteCounts(const char *bytes, qsizetype size);

// A search text prepared for scanning. Two of its bytes, the rarest in the
// keys, are looked for in whole blocks at once; only where both stand at their
// distance is the whole text compared. In Cyrillic every other byte is D0 or
// D1, so a search that starts from the first byte stops almost everywhere.
class KeyPattern
{
public:
    // The text must outlive the pattern. An empty text is found at `from`.
    KeyPattern(const char *text, qsizetype size, const ByteCounts &counts);

    qsizetype size() const { return m_size; }

    // The first place p at or after `from` where the whole text lies in
    // [from, to), that is p + size() <= to; nullptr when there is none.
    // Reads up to KeyScanPadding bytes past `to`.
    const char *find(const char *from, const char *to) const;

    // The positions in the text of the two bytes looked for (the same one for
    // a text of one byte).
    qsizetype firstProbe() const { return m_first; }
    qsizetype secondProbe() const { return m_second; }

private:
    const char *m_text;
    qsizetype m_size;
    qsizetype m_first = 0;
    qsizetype m_second = 0;
};

// Whether scans may use 32-byte blocks where the processor has them (the
// default); with false they keep to 16-byte ones. For testing both.
void allowWideKeyScan(bool allow);

} // namespace kessamont
