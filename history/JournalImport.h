#pragma once

#include "HistoryStore.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace kessamont {

// The readings that the event list's journal (history.log, see
// HistoryJournal) tells of, for a history begun where a journal lies.
//
// Every line is "YYYY-MM-DDTHH:MM:SS " (local time) and a line of the event
// list. A check line ("<time>: проведена проверка.") begins a reading; the
// left and joined lines after it are its events; the empty line ends its
// report. A reading that did not complete says why in its report
// ("Проверка не завершена: ...", "Список участников не сохранён: ..."); a
// check that took the snapshot instead says so with the member count
// ("Список участников сохранён (участников: N). ...") and becomes a Snapshot
// reading; a first snapshot that failed at start-up ("Первый список
// участников не получен: ...") is a Snapshot reading of its own. A check whose
// report never came (the program ended during it) did not complete. Every
// other line, and any line that does not parse, is passed over.
//
// A reading starts at the stamp of its check line and ends at the stamp of
// the last line of its report. Member counts are unknown (-1) except for a
// snapshot taken. A reading belongs to the community that the last line
// naming one before its check line names (HistoryJournal::communityLine); a
// reading before any such line (a journal of a version that named none) is
// of no known community: its community is empty.
QList<CheckRecord> checksFromJournal(const QByteArray &journal);

// The reason of a check that was cut short, as the import records it.
QString interruptedCheckReason();

} // namespace kessamont
