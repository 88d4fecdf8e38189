#pragma once

#include <QCoreApplication>

#include <qcoro/qcorotask.h>

// Runs the event loop until the coroutine has ended (a listing read on a
// worker, say), so what follows sees what it did.
template <typename T>
void awaitTask(QCoro::Task<T> task) {
    bool done = false;
    auto runner = [&]() -> QCoro::Task<> {
        co_await std::move(task);
        done = true;
    };
    auto started = runner();
    while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
}
