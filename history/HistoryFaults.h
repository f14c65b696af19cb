#pragma once

#include <functional>

// The faults that tests inject into the community's history (see
// HistoryStore.h): the program itself never sets any, and nothing but the
// tests includes this header.
namespace kessamont {

// The steps of the writer's store at which a fault may be injected.
enum class HistoryStep {
    Open,    // an open() begins, before the file is touched
    NewFile, // a new file is about to be begun: its schema and the journal's readings
    Record,  // a reading is about to be written by record()
};

// Consulted at every step, on the thread that takes it and outside any lock
// (a hook may hold the step back for a while): an SQLite result code makes
// the step fail as SQLite would have failed it (SQLITE_FULL a full disk,
// SQLITE_CORRUPT a damaged file); 0 is no fault. An empty hook: none.
using HistoryFaultHook = std::function<int(HistoryStep)>;
void setHistoryFaultHook(HistoryFaultHook hook);

} // namespace kessamont
