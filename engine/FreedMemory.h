#pragma once

namespace kessamont {

// Once at the start of the program, before the large lists: from then on a
// block of a megabyte or more (a member list, a parsed answer of the API,
// the tables of a comparison) is taken from the system on its own and goes
// back to it as soon as it is freed. The C library of Linux (glibc) raises
// that size by itself after large blocks were freed, up to 32 MB, and then
// keeps freed blocks below it in its heaps: after a large reading, tens of
// megabytes of freed answers and tables would stay in the process beside
// the new lists for the rest of the check. Nothing where the allocator
// does not work that way.
void returnLargeBlocksWhenFreed();

// Hands back to the system what the process has freed and the allocator
// still holds in its heaps (the many small pieces of parsed answers): after
// a large reading and its comparison, before the next large lists are made.
// Takes a few milliseconds: on a worker, not on the GUI thread.
void returnFreedMemory();

} // namespace kessamont
