/*
 * Marks a whole-page range of the buffer as a huge-page candidate through madvise where
 * MADV_HUGEPAGE exists; elsewhere it does nothing.
 */
#include "Download/dvLargeBuffer.h"

#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

void dvAdviseLargeBuffer(void* aData, size_t aSize) {
#ifdef MADV_HUGEPAGE
    const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    // Start rounded up and end rounded down, so only whole pages inside the buffer are advised and
    // a buffer smaller than a page is skipped.
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(aData) + page - 1) & ~(page - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(aData) + aSize) & ~(page - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)aData;
    (void)aSize;
#endif
}
