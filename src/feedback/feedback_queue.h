#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QTimer>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

// The outcome of one report.
struct TRVFeedbackDelivery {
    enum class Kind { queued, failedPermanent, delivered };
    Kind kind = Kind::queued;
    QString reason; // for queued and failedPermanent

    static TRVFeedbackDelivery queued(QString reason) { return {Kind::queued, std::move(reason)}; }
    static TRVFeedbackDelivery failedPermanent(QString reason) { return {Kind::failedPermanent, std::move(reason)}; }
    static TRVFeedbackDelivery delivered() { return {Kind::delivered, {}}; }
};

// Posts one report's body to the service; answers on the main thread.
class TRVFeedbackSender {
public:
    virtual ~TRVFeedbackSender() = default;
    virtual QCoro::Task<TRVFeedbackDelivery> send(QByteArray body) = 0;
};

// Tells whether the machine is online: calls `onUpdate` on the main thread
// with each new state.
class TRVNetworkMonitor {
public:
    virtual ~TRVNetworkMonitor() = default;
    virtual void start(std::function<void(bool online)> onUpdate) = 0;
};

// A monitor that never reports a change: the machine counts as online.
class TRVAlwaysOnlineMonitor : public TRVNetworkMonitor {
public:
    void start(std::function<void(bool)>) override {}
};

// The process-wide feedback outbox: each report is one JSON file in the
// outbox folder until it is delivered or given up; passes send the files
// oldest first, one at a time, and a retryable failure stops the pass and
// arms a retry after 15, 30, 60, 120, then 300 s. Files are touched only on
// one io thread; everything else runs on the main thread.
//
// Delivery is at least once: a report sent but not yet deleted when the
// process ends is sent again, with the same id and ts.
class TRVFeedbackQueue : public QObject {
    Q_OBJECT
public:
    explicit TRVFeedbackQueue(QString outboxFolder, QObject *parent = nullptr);
    ~TRVFeedbackQueue() override;

    static TRVFeedbackQueue &shared();
    // Ferrowick/feedback-outbox under the user's data folder.
    static QString outboxDirectory();

    void setSender(std::shared_ptr<TRVFeedbackSender> sender) { m_sender = std::move(sender); }
    void setNetworkMonitor(std::unique_ptr<TRVNetworkMonitor> monitor) { m_monitor = std::move(monitor); }
    void setClock(std::function<qint64()> msecsSinceEpoch) { m_clock = std::move(msecsSinceEpoch); }
    void setEndpointReader(std::function<QString()> endpoint) { m_endpoint = std::move(endpoint); }

    QString folder() const { return m_folder; }
    bool started() const { return m_started; }
    bool isOnline() const { return m_online; }
    bool isFlushing() const { return m_flushing; }
    int pendingCount() const { return m_pendingCount; }
    // Reports whose file could not be written, held until sent.
    int heldCount() const { return int(m_held.size()); }
    // The delay of the armed retry; none when no retry is armed.
    std::optional<int> pendingRetryMs() const;

    // Once per process: follows the network, counts the outbox and flushes it.
    void start();
    // Stores the report and sends it when online. Outcomes come through
    // `updated` (and `onFirstOutcome`, once).
    void enqueue(const QJsonObject &payload, double id, std::function<void(TRVFeedbackDelivery)> onFirstOutcome = {});
    // The same; ends once the report is on disk (true) or held in memory (false).
    QCoro::Task<bool> enqueueAwaited(QJsonObject payload, double id,
                                     std::function<void(TRVFeedbackDelivery)> onFirstOutcome = {});
    void flush();
    void refreshPendingCount();
    void setOnline(bool online);

    // The entry files of a folder ("*.json", exact case), in byte order.
    static QStringList outboxFiles(const QString &folder);

signals:
    void pendingCountChanged();
    // Also posted to the notification centre as "TRVFeedbackQueueDidUpdate":
    // "id", "state" ("queued", "failed", "delivered") and "reason".
    void updated(const QVariantMap &userInfo);

private:
    struct HeldReport {
        double id = 0;
        qint64 enqueuedAt = 0;
        QJsonObject payload;
        quint64 token = 0;
    };

    QCoro::Task<> runPass();
    QCoro::Task<> saveHeldReports();
    QCoro::Task<> countOutbox();
    void scheduleRetry();
    void publishOutcome(const TRVFeedbackDelivery &outcome, double id);
    void removeHeld(quint64 token);

    QString m_folder;
    QThreadPool m_io;
    std::shared_ptr<TRVFeedbackSender> m_sender;
    std::unique_ptr<TRVNetworkMonitor> m_monitor;
    std::function<qint64()> m_clock;
    std::function<QString()> m_endpoint;
    int m_pendingCount = 0;
    bool m_online = true;
    bool m_started = false;
    bool m_flushing = false;
    bool m_needsAnotherPass = false;
    int m_backoffStep = 0;
    QTimer m_retry;
    QHash<double, std::function<void(TRVFeedbackDelivery)>> m_firstOutcome;
    QList<HeldReport> m_held;
    quint64 m_nextToken = 1;
};
