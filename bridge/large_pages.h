#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <chrono>

// Asks the kernel for large pages over a buffer of 8 MiB or more, so that
// filling it takes a few page faults per 2 MiB instead of one per 4 KiB.
// Advice only: a kernel without it changes nothing.
void adviseLargePages(char *data, qsizetype size);

// Large buffers kept after use for the next large answer or line, so that
// filling one again costs no page faults. A buffer of at least `capacity`
// bytes' room, empty: a kept one when one is large enough, else a new one
// (advised for large pages either way).
QByteArray takeLargeBuffer(qsizetype capacity);
// Keeps `buffer`'s memory for takeLargeBuffer() when it is large (8 to
// 128 MiB), no one else holds it and it has no room before its data; drops it
// otherwise. Kept buffers are dropped once none has been kept for a while.
void keepLargeBuffer(QByteArray buffer);
// How long kept buffers stay after the last keep (10 s unless changed; tests
// shorten it). Takes effect from the next keep.
void setKeptLargeBuffersFor(std::chrono::milliseconds interval);
// How many buffers are kept.
qsizetype keptLargeBuffers();
