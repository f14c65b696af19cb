#pragma once

#include <atomic>

namespace kessamont {

// Waits `ms` milliseconds on the calling thread, looking at `cancel` (may be
// null) every few milliseconds; returns at once with false when it is set,
// true when the whole pause has passed uncancelled. The retry pauses of the
// readings and of the API's requests.
bool pauseUnlessCancelled(int ms, const std::atomic_bool *cancel);

} // namespace kessamont
