#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QThreadPool>
#include <QTimer>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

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
// one io thread, where each entry is read (as a file from outside: see
// feedback_files.h) and its body prepared before it is handed to the main
// thread to send; an entry that can never be sent is removed there and holds
// up no later one. Everything else runs on the main thread.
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
    void setIngestKeyReader(std::function<QString()> key) { m_ingestKey = std::move(key); }
    // Tests: authorities trusted beside the system's, and a shorter time-out.
    void setExtraAuthorities(QList<QSslCertificate> authorities) { m_extraAuthorities = std::move(authorities); }
    void setTransferTimeout(int milliseconds) { m_transferTimeoutMs = milliseconds; }

    // Posts one report's body to the service (feedback_delivery.cpp): the
    // sender a queue uses unless told otherwise. Main thread.
    QCoro::Task<TRVFeedbackDelivery> send(QByteArray body);
    // The outcome of an answer: its status (none when no HTTP answer came),
    // the reply's error and its description, and the body read (at most 64 KiB).
    static TRVFeedbackDelivery classify(const std::optional<QByteArray> &body, std::optional<int> status,
                                        QNetworkReply::NetworkError error, const QString &errorDescription);
    // The TRVDeviceId preference: an upper-case UUID, made and stored when missing or empty.
    static QString deviceIdentifier();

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
    // `onStored` runs once the report is on disk or held in memory, never
    // when it is refused.
    void enqueue(const QJsonObject &payload, double id, std::function<void(TRVFeedbackDelivery)> onFirstOutcome = {},
                 std::function<void()> onStored = {});
    // The same; ends once the report is on disk (true) or held in memory (false).
    QCoro::Task<bool> enqueueAwaited(QJsonObject payload, double id,
                                     std::function<void(TRVFeedbackDelivery)> onFirstOutcome = {},
                                     std::function<void()> onStored = {});
    void flush();
    void refreshPendingCount();
    void setOnline(bool online);

    // The ids of the reports in the outbox files and held in memory.
    QCoro::Task<QList<double>> knownIds();

    // The entries of a folder named "*.json" (exact case), in byte order:
    // links and special files too, which a pass removes.
    static QStringList outboxFiles(const QString &folder);

signals:
    void pendingCountChanged();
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
    std::function<QString()> m_ingestKey;
    QNetworkAccessManager *m_network = nullptr;
    QList<QSslCertificate> m_extraAuthorities;
    int m_transferTimeoutMs = 75000;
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
