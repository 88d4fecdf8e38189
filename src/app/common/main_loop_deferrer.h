#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

// Runs closures on a later turn of the main event loop, and only in the
// outermost loop: never inside the loop of a menu's exec, a dialog's exec or
// a drag, and never while a modal window or a popup is up. A closure that
// can't run yet waits for the event dispatcher's next aboutToBlock and tries
// again. Main thread only.
class MainLoopDeferrer : public QObject {
    Q_OBJECT
public:
    static MainLoopDeferrer &shared();

    // Queues the closure; it is dropped when `context` is gone by then.
    void post(QObject *context, std::function<void()> action);
    static void run(QObject *context, std::function<void()> action) { shared().post(context, std::move(action)); }

    // Whether a queued closure may run now.
    static bool canRunNow();
    int pendingCount() const { return int(m_pending.size()); }

private:
    MainLoopDeferrer();
    void schedule();
    void tryRun();

    struct Pending {
        QPointer<QObject> context;
        bool hadContext = false;
        std::function<void()> action;
    };
    QList<Pending> m_pending;
    bool m_scheduled = false;
    bool m_retrying = false;
    QMetaObject::Connection m_blockWatch;
};
