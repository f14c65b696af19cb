#pragma once

#include <functional>

// The pause that tests put into a check's work on the reading's thread (see
// CheckRunner.h): the program itself never sets one, and nothing but the
// tests includes this header.
namespace kessamont {

// Called on the reading's thread just before the member browser's snapshot
// of the lists written is made (after the snapshot files and the history);
// it may hold the thread as long as it likes. Empty: no pause.
void setBrowserSnapshotPause(std::function<void()> pause);

} // namespace kessamont
