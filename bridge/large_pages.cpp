#include "large_pages.h"

#include <cstdint>

#include <sys/mman.h>

void adviseLargePages(char *data, qsizetype size) {
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t large = 2 * 1024 * 1024;
    if (size < qsizetype(4 * large)) return;
    // The whole large pages inside the buffer.
    const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(data) + large - 1) & ~(large - 1);
    const std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(data) + std::uintptr_t(size)) & ~(large - 1);
    if (to > from) madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
#else
    Q_UNUSED(data);
    Q_UNUSED(size);
#endif
}
