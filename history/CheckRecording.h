#pragma once

#include "HistoryStore.h"
#include "MemberCheck.h"

#include <optional>

namespace kessamont {

// The history's record of one reading, made from what the engine hands over
// after it (compareAndSave for a check, saveFirstSnapshot for a snapshot):
//  - Completed and saved: a completed reading of `names.size()` members with
//    its left and joined members (their names are the lines less the
//    "---вышел "/"---вошел " prefix and the " (link)" suffix);
//  - Completed but not saved: not completed, the reason why the snapshot was
//    not written, no events (the next check that saves reports the changes);
//  - Failed: not completed, the reading's reason;
//  - Offline: not completed, with the reason that no connection was found;
//  - Cancelled: nothing (std::nullopt): the reading was stopped on purpose
//    (the program ends or another community is chosen) and tells nothing.
std::optional<CheckRecord> checkRecordOf(const QString &community, const QDateTime &started,
                                         const QDateTime &ended, HistoryCheckKind kind,
                                         const CheckOutcome &outcome);

// The reason recorded for a reading that found no Internet connection.
QString offlineReason();

} // namespace kessamont
