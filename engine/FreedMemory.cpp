#include "FreedMemory.h"

#include <cstdlib> // defines __GLIBC__ with the C library of Linux

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace kessamont {

void returnLargeBlocksWhenFreed()
{
#ifdef __GLIBC__
    mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
#endif
}

void returnFreedMemory()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

} // namespace kessamont
