#pragma once

#include <QObject>

// The process-wide feedback outbox. Made on first use; main thread.
class TRVFeedbackQueue : public QObject {
    Q_OBJECT
public:
    static TRVFeedbackQueue &shared();

    bool started() const { return m_started; }
    bool isOnline() const { return m_online; }
    int pendingCount() const { return m_pendingCount; }

    // Once per process: marks the queue started, follows the network's
    // reachability, counts the outbox and flushes it.
    void start();
    // A change to online flushes the outbox.
    void setOnline(bool online);
    // Sends the outbox when online (nothing to send until reports are queued).
    void flush();
    void refreshPendingCount();

signals:
    void pendingCountChanged();

private:
    using QObject::QObject;
    bool m_started = false;
    bool m_online = true;
    int m_pendingCount = 0;
};
