#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

// One upload or download that a window started for the user.
struct TRVTransfer {
    enum class Direction { upload, download };
    enum class Status { running, done, failed };

    QUuid id;
    QString name;
    QString path;
    Direction direction = Direction::upload;
    Status status = Status::running;
    std::optional<qint64> bytes;
    QDateTime startedAt;
    std::optional<QDateTime> finishedAt;
    std::optional<QString> errorMessage;
    // Starts the same transfer again (as a new record); absent when none is offered.
    std::function<QCoro::Task<>()> retry;

    // A record of a transfer starting now, with a fresh identifier.
    static TRVTransfer started(const QString &name, const QString &path, Direction direction) {
        TRVTransfer record;
        record.id = QUuid::createUuid();
        record.name = name;
        record.path = path;
        record.direction = direction;
        record.status = Status::running;
        record.startedAt = QDateTime::currentDateTimeUtc();
        return record;
    }

    // Records compare by their data; retry actions have no equality.
    bool operator==(const TRVTransfer &other) const {
        return id == other.id && name == other.name && path == other.path && direction == other.direction &&
               status == other.status && bytes == other.bytes && startedAt == other.startedAt &&
               finishedAt == other.finishedAt && errorMessage == other.errorMessage &&
               bool(retry) == bool(other.retry);
    }
};

// The process-wide list of transfers shown in the Transfers palette, oldest
// first, at most 500 (more only while more than 500 run at once). It does no
// network work: callers record, complete and fail their transfers. Main thread only.
class TRVTransferRegistry : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<TRVTransfer> transfers READ transfers NOTIFY transfersChanged)
    Q_PROPERTY(QSet<QUuid> cancelledIDs READ cancelledIDs NOTIFY cancelledIDsChanged)
public:
    static constexpr int maxRecords = 500;

    explicit TRVTransferRegistry(QObject *parent = nullptr);

    static TRVTransferRegistry &shared();

    const QList<TRVTransfer> &transfers() const { return m_transfers; }
    const QSet<QUuid> &cancelledIDs() const { return m_cancelledIDs; }

    // Appends the record, then trims.
    void begin(TRVTransfer transfer);
    // Completes a transfer (bytes replace the recorded ones when given); ignored
    // for a cancelled or unknown identifier.
    void markDone(const QUuid &id, std::optional<qint64> bytes = std::nullopt);
    // Fails a transfer; ignored for a cancelled or unknown identifier.
    void markFailed(const QUuid &id, const QString &message);
    // Marks a running transfer failed with "Cancelled" and ignores its later outcome.
    void cancel(const QUuid &id);
    // Runs the record's retry action in a task of its own, whatever its status.
    void retry(const QUuid &id);
    // Runs the retry action of every failed record, each in a task of its own.
    void retryAllFailed();
    // Removes every record that is not running.
    void clearFinished();
    int runningCount() const;

signals:
    void transfersChanged();
    void cancelledIDsChanged();

private:
    qsizetype indexOf(const QUuid &id) const;
    bool trimRecords();
    void startRetry(std::function<QCoro::Task<>()> action);

    QList<TRVTransfer> m_transfers;
    QSet<QUuid> m_cancelledIDs;
};
