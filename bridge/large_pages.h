#pragma once

#include <QtGlobal>

// Asks the kernel for large pages over a buffer of 8 MiB or more, so that
// filling it takes a few page faults per 2 MiB instead of one per 4 KiB.
// Advice only: a kernel without it changes nothing.
void adviseLargePages(char *data, qsizetype size);
