/*
 * Opens the latch and queues its waiting coroutines on the event loop.
 */
#include "publishing/reconnect_latch.h"

#include <QCoreApplication>
#include <QMetaObject>

void TRVReconnectLatch::release() {
    released = true;
    // The list is emptied first, so a second release resumes no handle twice.
    for (std::coroutine_handle<> waiter : std::exchange(waiters, {}))
        QMetaObject::invokeMethod(QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
}
