/*
 * Shrinks a buffer to the whole pages inside it and passes the advice to madvise, whose result is
 * ignored.
 */
#include "platform/memory_advice.h"

#include <algorithm>

#include <sys/mman.h>
#include <unistd.h>

namespace {
constexpr std::uintptr_t largePageSize = 2 * 1024 * 1024;
}

void adviseMemory(char *begin, char *end, int advice, std::uintptr_t alignment) {
    static const std::uintptr_t pageSize = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    alignment = std::max(alignment, pageSize);
    // The mask needs a power-of-two alignment. With 4096, a begin of 5000 goes up to 8192 and an
    // end of 13000 down to 12288.
    const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(begin) + alignment - 1) & ~(alignment - 1);
    const std::uintptr_t last = reinterpret_cast<std::uintptr_t>(end) & ~(pageSize - 1);
    if (last > first) madvise(reinterpret_cast<void *>(first), last - first, advice);
}

void adviseLargePages(char *data, qsizetype size) {
#ifdef MADV_HUGEPAGE
    if (size < 4 * qsizetype(largePageSize)) return;
    adviseMemory(data, data + size, MADV_HUGEPAGE, largePageSize);
#else
    Q_UNUSED(data);
    Q_UNUSED(size);
#endif
}
