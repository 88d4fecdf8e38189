/*
 * Keeps the list of transfer records and signals listeners when it changes. A record enters
 * through begin and leaves the running state through markDone, markFailed or cancel. Cancelled
 * identifiers are held in a second set, so an outcome that arrives late can't overwrite the
 * "Cancelled" failure. Trimming and clearing remove only records that aren't running.
 */
#include "transfer/transfer_registry.h"

#include "platform/detached_task.h"
#include "transfer/transfer_log.h"

#include <QCoreApplication>

TRVTransferRegistry::TRVTransferRegistry(QObject *parent) : QObject(parent) {}

TRVTransferRegistry &TRVTransferRegistry::shared() {
    static TRVTransferRegistry *instance = [] {
        auto *registry = new TRVTransferRegistry;
        // The first caller may be on another thread; the move gives the registry the application's
        // thread affinity, so queued signals and events are handled there.
        if (QCoreApplication *app = QCoreApplication::instance()) registry->moveToThread(app->thread());
        return registry;
    }();
    return *instance;
}

qsizetype TRVTransferRegistry::indexOf(const QUuid &id) const {
    for (qsizetype i = 0; i < m_transfers.size(); ++i)
        if (m_transfers[i].id == id) return i;
    return -1;
}

void TRVTransferRegistry::begin(TRVTransfer transfer) {
    m_transfers.append(std::move(transfer));
    trimRecords();
    emit transfersChanged();
}

// Drops the oldest record that isn't running until the limit is met. With 501 records, the first
// running and the second done, the second goes. If all are running, the list stays over the limit.
bool TRVTransferRegistry::trimRecords() {
    bool removed = false;
    while (m_transfers.size() > maxRecords) {
        const auto it = std::find_if(m_transfers.begin(), m_transfers.end(),
                                     [](const TRVTransfer &t) { return t.status != TRVTransfer::Status::running; });
        if (it == m_transfers.end()) break;
        m_transfers.erase(it);
        removed = true;
    }
    return removed;
}

void TRVTransferRegistry::markDone(const QUuid &id, std::optional<qint64> bytes) {
    if (m_cancelledIDs.contains(id)) return;
    const qsizetype i = indexOf(id);
    if (i < 0) return;
    TRVTransfer &t = m_transfers[i];
    t.status = TRVTransfer::Status::done;
    t.finishedAt = QDateTime::currentDateTimeUtc();
    // Without a new count, the one recorded earlier stays.
    if (bytes) t.bytes = bytes;
    emit transfersChanged();
}

void TRVTransferRegistry::markFailed(const QUuid &id, const QString &message) {
    if (m_cancelledIDs.contains(id)) return;
    const qsizetype i = indexOf(id);
    if (i < 0) return;
    TRVTransfer &t = m_transfers[i];
    t.status = TRVTransfer::Status::failed;
    t.finishedAt = QDateTime::currentDateTimeUtc();
    t.errorMessage = message;
    emit transfersChanged();
}

void TRVTransferRegistry::cancel(const QUuid &id) {
    const qsizetype i = indexOf(id);
    if (i < 0 || m_transfers[i].status != TRVTransfer::Status::running) return;
    // Entered before the status changes, so a direct listener of cancelledIDsChanged still sees
    // the record as running.
    m_cancelledIDs.insert(id);
    emit cancelledIDsChanged();
    TRVTransfer &t = m_transfers[i];
    t.status = TRVTransfer::Status::failed;
    t.finishedAt = QDateTime::currentDateTimeUtc();
    t.errorMessage = QStringLiteral("Cancelled");
    emit transfersChanged();
}

void TRVTransferRegistry::startRetry(std::function<QCoro::Task<>()> action) {
    // The action reports its own outcome; what escapes it goes to the log.
    startDetachedLater(std::move(action), [](const QString &error) {
        TransferLog::shared().append(QStringLiteral("✗ Retry: ") + error);
    });
}

void TRVTransferRegistry::retry(const QUuid &id) {
    const qsizetype i = indexOf(id);
    // Calling an empty std::function throws, so a record without an action is skipped.
    if (i < 0 || !m_transfers[i].retry) return;
    startRetry(m_transfers[i].retry);
}

void TRVTransferRegistry::retryAllFailed() {
    // The actions are copied out first, so a retry that adds its own record can't disturb the loop
    // over the list.
    QList<std::function<QCoro::Task<>()>> actions;
    for (const TRVTransfer &t : std::as_const(m_transfers))
        if (t.status == TRVTransfer::Status::failed && t.retry) actions.append(t.retry);
    for (auto &action : actions) startRetry(std::move(action));
}

void TRVTransferRegistry::clearFinished() {
    const qsizetype before = m_transfers.size();
    m_transfers.removeIf([](const TRVTransfer &t) { return t.status != TRVTransfer::Status::running; });
    // Cancelled records count as failed, so their identifiers go along with them; a later outcome
    // is then dropped because indexOf finds no record.
    QSet<QUuid> kept;
    for (const TRVTransfer &t : std::as_const(m_transfers))
        if (m_cancelledIDs.contains(t.id)) kept.insert(t.id);
    if (kept != m_cancelledIDs) {
        m_cancelledIDs = kept;
        emit cancelledIDsChanged();
    }
    if (m_transfers.size() != before) emit transfersChanged();
}

int TRVTransferRegistry::runningCount() const {
    return static_cast<int>(std::count_if(m_transfers.begin(), m_transfers.end(), [](const TRVTransfer &t) {
        return t.status == TRVTransfer::Status::running;
    }));
}
