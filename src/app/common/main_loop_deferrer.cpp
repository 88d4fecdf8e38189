#include "app/common/main_loop_deferrer.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QThread>
#include <QTimer>

MainLoopDeferrer &MainLoopDeferrer::shared() {
    static MainLoopDeferrer *instance = [] {
        auto *deferrer = new MainLoopDeferrer;
        if (QCoreApplication *app = QCoreApplication::instance()) deferrer->setParent(app);
        return deferrer;
    }();
    return *instance;
}

MainLoopDeferrer::MainLoopDeferrer() = default;

bool MainLoopDeferrer::canRunNow() {
    return QThread::currentThread()->loopLevel() <= 1 && !QApplication::activeModalWidget() &&
           !QApplication::activePopupWidget();
}

void MainLoopDeferrer::post(QObject *context, std::function<void()> action) {
    m_pending.append({context, context != nullptr, std::move(action)});
    schedule();
}

void MainLoopDeferrer::schedule() {
    if (m_scheduled) return;
    m_scheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_scheduled = false;
        tryRun();
    });
}

void MainLoopDeferrer::tryRun() {
    if (m_pending.isEmpty()) return;
    if (!canRunNow()) {
        // Try again when a loop is about to wait: after the menu or dialog
        // has ended, that is the outer loop.
        if (!m_blockWatch) {
            if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance(thread()))
                m_blockWatch = connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
                    if (canRunNow()) schedule();
                });
        }
        // A loop driven by processEvents never blocks: look again shortly too.
        if (!m_retrying) {
            m_retrying = true;
            QTimer::singleShot(100, this, [this] {
                m_retrying = false;
                tryRun();
            });
        }
        return;
    }
    disconnect(m_blockWatch);
    m_blockWatch = {};
    // Closures queued while these run wait for the next turn.
    const QList<Pending> batch = std::exchange(m_pending, {});
    for (const Pending &pending : batch) {
        if (!canRunNow()) {
            // One of them opened a modal loop that has ended; the rest wait.
            m_pending.append(pending);
            continue;
        }
        if (pending.hadContext && !pending.context) continue;
        pending.action();
    }
    if (!m_pending.isEmpty()) schedule();
}
