#include "large_pages.h"

#include <QCoreApplication>
#include <QList>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <mutex>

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

namespace {

constexpr qsizetype kKeptMinimum = 8 * 1024 * 1024;
// Larger buffers (from huge lines) go back at once rather than sit idle.
constexpr qsizetype kKeptMaximum = 128 * 1024 * 1024;
constexpr int kKeptCount = 3;

std::mutex keptLock;
QList<QByteArray> kept;
// Kept memory goes back when no large buffer has been used for this long.
std::chrono::milliseconds keptFor = std::chrono::seconds(10);

// Drops the kept buffers once they have gone unused for a while; runs on
// the main thread's event loop.
void dropKeptLater() {
    QCoreApplication *app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(
        app,
        [] {
            static QTimer *timer = [] {
                auto *t = new QTimer(QCoreApplication::instance());
                t->setSingleShot(true);
                QObject::connect(t, &QTimer::timeout, [] {
                    QList<QByteArray> dropped;
                    std::lock_guard guard(keptLock);
                    dropped.swap(kept);
                });
                return t;
            }();
            std::chrono::milliseconds interval;
            {
                std::lock_guard guard(keptLock);
                interval = keptFor;
            }
            timer->start(interval);
        },
        Qt::QueuedConnection);
}

} // namespace

QByteArray takeLargeBuffer(qsizetype capacity) {
    if (capacity >= kKeptMinimum) {
        std::lock_guard guard(keptLock);
        for (qsizetype i = 0; i < kept.size(); ++i) {
            if (kept.at(i).capacity() >= capacity) return kept.takeAt(i);
        }
    }
    QByteArray buffer;
    buffer.reserve(capacity);
    adviseLargePages(buffer.data(), buffer.capacity());
    return buffer;
}

void keepLargeBuffer(QByteArray buffer) {
    // Room before the data would let a later resize move the buffer, under a
    // reader of the old memory; only buffers that grow in place are kept.
    if (buffer.capacity() < kKeptMinimum || buffer.capacity() > kKeptMaximum || !buffer.isDetached() ||
        buffer.data_ptr().freeSpaceAtBegin() != 0)
        return;
    buffer.resize(0);
    {
        std::lock_guard guard(keptLock);
        kept.append(std::move(buffer));
        if (kept.size() > kKeptCount) buffer = kept.takeFirst(); // freed outside the lock
    }
    dropKeptLater();
}

void setKeptLargeBuffersFor(std::chrono::milliseconds interval) {
    std::lock_guard guard(keptLock);
    keptFor = interval;
}

qsizetype keptLargeBuffers() {
    std::lock_guard guard(keptLock);
    return kept.size();
}
