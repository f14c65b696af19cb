#pragma once

#include "HistoryEventFilter.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace kessamont {

// The events shown in the history window as a CSV file (RFC 4180): UTF-8
// with a byte order mark, a header line, fields separated by commas, a field
// that holds a comma, a quote, CR or LF in quotes with its quotes doubled,
// every line ended by CR LF.

// One field appended to `line` as the format wants it.
void appendCsvField(QByteArray &line, QByteArrayView field);

// A field of outside text (a member's name or link), which a spreadsheet
// only reads: one that begins with '=', '+', '-', '@', a tab or a carriage
// return (a formula, or what a spreadsheet takes for one) gets a leading
// apostrophe, inside the quotes: "'=1+1". Any other as appendCsvField.
void appendCsvText(QByteArray &line, QByteArrayView text);

// The header line, after the byte order mark.
QByteArray csvHeader();

// Writes the rows of `view` to a file beside `path` and renames it into
// place. False, with the reason in *error, when it could not be written; the
// file that was there stays as it was.
bool writeEventsCsv(const QString &path, const HistoryEventView &view, QString *error);

} // namespace kessamont
