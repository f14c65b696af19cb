#pragma once

#include "HistoryEventFilter.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace kessamont {

// The events shown in the history window as a CSV file for a spreadsheet in
// a Russian locale: UTF-8 with a byte order mark (without it Excel reads the
// Cyrillic as another code page), a header line, fields separated by
// semicolons (the list separator there, so that a double click opens the
// file in columns), every field in quotes with its quotes doubled (a `;`,
// `,`, CR or LF inside a name never splits it, whichever separator the
// reader is told), every line ended by CR LF.
inline constexpr char CsvSeparator = ';';

// One field appended to `line` as the format wants it.
void appendCsvField(QByteArray &line, QByteArrayView field);

// A field of outside text (a member's name or link), which a spreadsheet
// only reads: one that begins with '=', '+', '-', '@', a tab or a carriage
// return (a formula, or what a spreadsheet takes for one) gets a leading
// apostrophe, inside the quotes: "'=1+1" (quotes alone do not stop a
// spreadsheet from running it). Any other as appendCsvField.
void appendCsvText(QByteArray &line, QByteArrayView text);

// The header line, after the byte order mark.
QByteArray csvHeader();

// Writes the rows of `view` to a file beside `path` and renames it into
// place. False, with the reason in *error, when it could not be written; the
// file that was there stays as it was.
bool writeEventsCsv(const QString &path, const HistoryEventView &view, QString *error);

} // namespace kessamont
