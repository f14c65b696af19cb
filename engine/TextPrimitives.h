#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>

// Byte-string primitives shared by the scraper, the check, the settings file
// and the windows. Positions are 1-based like the markers' documentation;
// every comparison is byte-wise and case-sensitive.
namespace kessamont::text {

// Position of the first byte of the first occurrence of marker in text, 0 when absent.
qsizetype find(const QByteArray &marker, const QByteArray &text);

// Bytes from start (below 1 counts as 1), at most count of them; empty when
// count <= 0 or start lies beyond the end.
QByteArray substring(const QByteArray &text, qsizetype start, qsizetype count);

// text becomes everything behind the first occurrence of marker (re-normalised);
// an absent marker drops the first marker.size() - 1 bytes.
void cutAfter(QByteArray &text, const QByteArray &marker);

// Empty, or only bytes 0 to 32.
bool isBlank(QByteArrayView text);

// Without leading and trailing bytes 0 to 32.
QByteArray trimmed(const QByteArray &text);

// Lines end at CR LF, a lone CR or a lone LF; a last line without an ending counts;
// an empty text has no lines.
QByteArrayList splitLines(const QByteArray &text);

// splitLines(text) == lines, without making the lines.
bool sameLines(const QByteArray &text, const QByteArrayList &lines);

// Every line followed by CR LF, the last one included.
QByteArray joinLines(const QByteArrayList &lines);

// joinLines(splitLines(text)): every line break becomes CR LF and a non-empty
// text ends with one.
QByteArray normalized(const QByteArray &text);

// A value that must fit on one line of a text file: each line break (CR LF,
// lone CR or lone LF) is replaced by `replacement`.
QByteArray singleLine(const QByteArray &text, const QByteArray &replacement);

// ASCII-only case-insensitive replacement of every occurrence of `what`.
QByteArray replaceAllIgnoringAsciiCase(const QByteArray &text, const QByteArray &what,
                                       const QByteArray &with);

} // namespace kessamont::text
