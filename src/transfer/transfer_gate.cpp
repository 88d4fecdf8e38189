/*
 * Guards a busy flag and a queue of suspended coroutines with one mutex. A caller takes the free
 * gate or joins the queue, and release() frees the gate or passes it on, so each acquire needs
 * exactly one release.
 */
#include "transfer/transfer_gate.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

bool TRVTransferGate::Acquire::await_suspend(std::coroutine_handle<> caller) {
    std::lock_guard guard(m_gate.m_lock);
    if (!m_gate.m_busy) {
        m_gate.m_busy = true;
        return false; // go on without suspending
    }
    QObject *dispatcher = QAbstractEventDispatcher::instance(QThread::currentThread());
    if (!dispatcher) dispatcher = QCoreApplication::instance();
    m_gate.m_waiting.push_back({caller, dispatcher});
    return true;
}

void TRVTransferGate::release() {
    Waiter next;
    {
        std::lock_guard guard(m_lock);
        if (m_waiting.empty()) {
            m_busy = false;
            return;
        }
        next = m_waiting.front();
        m_waiting.pop_front();
        // m_busy stays true: the gate passes straight to the next caller.
    }
    // The mutex must be free by now: without a dispatcher the waiter resumes right here and may
    // call release() itself, and std::mutex is not recursive.
    const std::coroutine_handle<> handle = next.handle;
    if (next.dispatcher) {
        QMetaObject::invokeMethod(next.dispatcher.data(), [handle] { handle.resume(); }, Qt::QueuedConnection);
    } else {
        handle.resume();
    }
}

bool TRVTransferGate::isBusy() const {
    std::lock_guard guard(m_lock);
    return m_busy;
}

int TRVTransferGate::waitingCount() const {
    std::lock_guard guard(m_lock);
    return static_cast<int>(m_waiting.size());
}
