#pragma once

#include <QtGlobal>

#include <cstdint>

// Advice to the kernel on how a buffer's memory is used. Advice only: a
// kernel without it changes nothing.

// Gives `advice` (an madvise value) on the whole pages inside [begin, end),
// the first starting at a multiple of `alignment` (at least the page size).
void adviseMemory(char *begin, char *end, int advice, std::uintptr_t alignment = 0);

// Asks for the system's large pages over a buffer of `size` bytes: filling it
// then takes a few hundred page faults instead of one per 4 KiB. Buffers under
// 8 MiB are left as they are.
void adviseLargePages(char *data, qsizetype size);
