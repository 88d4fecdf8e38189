/*
 * Carries a feedback report from enqueueing to its outcome, through a file on disk or, when
 * writing fails, a list in memory. enqueueAwaited stores the report and, when online, calls flush,
 * which starts runPass; a pass tries to move held reports to disk, sends those it couldn't move,
 * then goes through the files. m_flushing keeps passes from overlapping, and m_needsAnotherPass
 * remembers calls made meanwhile. The single thread of m_io runs jobs in the order they are
 * queued, so a listing sees the writes queued before it. The queue may be gone after a co_await,
 * so members are touched only after checking the QPointer.
 */
#include "feedback/feedback_queue.h"

#include "feedback/feedback_delivery.h"
#include "feedback/feedback_entry_writer.h"
#include "feedback/feedback_files.h"
#include "feedback/feedback_payload.h"
#include "feedback/network_monitor.h"
#include "platform/app_paths.h"
#include "platform/detached_task.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QPointer>
#include <QSaveFile>
#include <QUuid>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace {

// Indexed by m_backoffStep, which stops at the last entry: from the fifth failure in a row on, the
// wait stays at 300 s.
constexpr int kOutboxBackoffSeconds[] = {15, 30, 60, 120, 300};
const QString kDiskFailureReason = QStringLiteral("couldn't be saved to disk \u2014 trying to send it now");
const QString kOutboxName = QStringLiteral("feedback outbox");
const QString kEntryName = QStringLiteral("Feedback outbox entry");
const QString kOfflineReason =
    QStringLiteral("you're offline \u2014 it will be sent on its own as soon as you're back online");

// A report read back from its entry file.
struct OutboxEntry {
    // Stays 0 when the entry's id is missing or not a number; the report is still sent, and its
    // outcome is published under 0.
    double id = 0;
    QByteArray body;
};

// Makes the rename of an entry survive a power cut.
void syncOutboxFolder(const QString &folder) {
    // The rename lives in the folder's own data, so the folder needs an fsync besides the file's.
    // A failure is ignored because the entry is already in place by then.
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// io thread: writes one entry, whole or not at all.
bool writeOutboxEntry(const QString &folder, const QJsonObject &payload, double id, qint64 enqueuedAt) {
    // An empty folder path counts as a failed write, which makes the caller hold the report in
    // memory.
    if (folder.isEmpty() || !makeFeedbackFolder(folder, kOutboxName)) return false;
    const QJsonObject entry{{QStringLiteral("id"), id},
                            {QStringLiteral("enqueuedAt"), enqueuedAt},
                            {QStringLiteral("attempts"), 0},
                            {QStringLiteral("payload"), payload}};
    const QString random = QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toUpper();
    // The time is padded to 15 digits so that byte order is also age order: 1700000000000 becomes
    // 001700000000000. The random part keeps two reports with the same time and id from sharing a
    // name.
    const QString name = QString::asprintf("%015lld-%.0f-", static_cast<long long>(enqueuedAt), id) + random +
                         QStringLiteral(".json");
    QSaveFile file(folder + QLatin1Char('/') + name);
    if (!file.open(QIODevice::WriteOnly)) return false;
    // Narrowed before any content is written, so the report is never readable by other users, not
    // even in the temporary file.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // flush hands Qt's buffer to the system and fsync puts it on the disk. Both must come before
    // commit renames the file, or a power cut could leave the final name on an incomplete entry.
    if (!writeFeedbackEntry(file, entry) || !file.flush() || ::fsync(file.handle()) != 0) {
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) return false;
    QFile::setPermissions(file.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    syncOutboxFolder(folder);
    return true;
}

// io thread: the entry in a file, its payload ready to send. What can never
// be sent (not a regular file, past the size limit, not an entry) is removed
// and logged, so it holds up no later entry; a file that can't be opened
// stays for the next pass.
std::optional<OutboxEntry> readOutboxEntry(const QString &folder, const QString &name) {
    const FeedbackFileRead read = readFeedbackFile(folder, name, kOutboxEntryLimit);
    switch (read.outcome) {
    case FeedbackFileRead::Outcome::read:
        break;
    case FeedbackFileRead::Outcome::notRegular:
    case FeedbackFileRead::Outcome::hardLinked:
    case FeedbackFileRead::Outcome::tooLarge:
        removeFeedbackFile(folder, name, kEntryName, feedbackFileProblem(read, kOutboxEntryLimit));
        return std::nullopt;
    case FeedbackFileRead::Outcome::gone:
    case FeedbackFileRead::Outcome::failed:
        return std::nullopt;
    }
    // Bytes that don't parse give a null document, whose object is empty; the check below
    // therefore covers broken JSON, a top-level array and a missing payload alike.
    const QJsonDocument document = QJsonDocument::fromJson(read.bytes);
    const QJsonValue payload = document.object().value(QStringLiteral("payload"));
    if (!document.isObject() || !payload.isObject()) {
        removeFeedbackFile(folder, name, kEntryName, QStringLiteral("it isn't a feedback report"));
        return std::nullopt;
    }
    const QJsonValue id = document.object().value(QStringLiteral("id"));
    // Only the payload goes out; enqueuedAt and attempts stay local. It is serialised here to keep
    // that work off the main thread.
    return OutboxEntry{id.isDouble() ? id.toDouble() : 0.0,
                       QJsonDocument(payload.toObject()).toJson(QJsonDocument::Compact)};
}

} // namespace

// Starts with a monitor that never reports and with the real clock and endpoint, which the setters
// can replace before start. The single io thread is what orders file jobs, so raising the limit
// would let a count or listing overtake a write; the expiry of -1 keeps that thread alive between
// jobs.
TRVFeedbackQueue::TRVFeedbackQueue(QString outboxFolder, QObject *parent)
    : QObject(parent),
      m_folder(std::move(outboxFolder)),
      m_monitor(std::make_unique<TRVAlwaysOnlineMonitor>()),
      m_clock([] { return QDateTime::currentMSecsSinceEpoch(); }),
      m_endpoint([] { return feedbackEndpoint(); }) {
    m_sender = feedbackServiceSender(*this);
    m_io.setMaxThreadCount(1);
    m_io.setExpiryTimeout(-1);
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &TRVFeedbackQueue::flush);
}

// Waits for the file jobs still queued, so a report being written gets to disk. The jobs hold
// copies of what they need and never touch the queue.
TRVFeedbackQueue::~TRVFeedbackQueue() { m_io.waitForDone(); }

// Built on first use and then handed to the application object, which deletes it on its way out,
// so the io thread is finished before the process ends.
TRVFeedbackQueue &TRVFeedbackQueue::shared() {
    static TRVFeedbackQueue *instance = [] {
        auto *queue = new TRVFeedbackQueue(outboxDirectory());
        queue->setNetworkMonitor(std::make_unique<TRVReachabilityMonitor>());
        if (QCoreApplication *app = QCoreApplication::instance()) queue->setParent(app);
        return queue;
    }();
    return *instance;
}

QString TRVFeedbackQueue::outboxDirectory() { return appDataFolder() + QStringLiteral("/feedback-outbox"); }

// Gives the whole delay the timer was armed with, not what is left of it: 30000 for the second
// step, even after 10 s have passed.
std::optional<int> TRVFeedbackQueue::pendingRetryMs() const {
    if (!m_retry.isActive()) return std::nullopt;
    return m_retry.interval();
}

QStringList TRVFeedbackQueue::outboxFiles(const QString &folder) {
    if (folder.isEmpty()) return {};
    return feedbackFolderEntries(folder, QStringLiteral(".json"));
}

void TRVFeedbackQueue::start() {
    if (m_started) return;
    m_started = true;
    QPointer<TRVFeedbackQueue> self(this);
    // Started before the flush below, because a monitor may report the current state at once; if
    // that is offline, the flush does nothing. The monitor can outlast an interest in the queue,
    // hence the guarded pointer.
    m_monitor->start([self](bool online) {
        if (self) self->setOnline(online);
    });
    // Only the process-wide queue reads the keyring; queues built separately leave it alone.
    if (this == &shared()) startDetached([]() -> QCoro::Task<> { co_await loadFeedbackIngestKey(); });
    // First on the io thread: the folder and its files are ours alone again.
    const QString folder = m_folder;
    if (!folder.isEmpty()) m_io.start([folder] { secureFeedbackFolder(folder, kOutboxName); });
    refreshPendingCount();
    flush();
}

// Acts only on the change from offline to online; a repeated "online" neither resets the backoff
// nor starts a pass. Going offline just sets the flag, which a running pass checks before each
// report.
void TRVFeedbackQueue::setOnline(bool online) {
    const bool cameOnline = online && !m_online;
    m_online = online;
    if (!cameOnline) return;
    m_backoffStep = 0;
    flush();
}

// For callers that don't wait: the bool of enqueueAwaited is dropped, and news comes through the
// callbacks and the signal.
void TRVFeedbackQueue::enqueue(const QJsonObject &payload, double id, std::function<void(TRVFeedbackDelivery)> onFirstOutcome,
                               std::function<void()> onStored) {
    startDetached([this, payload, id, onFirstOutcome = std::move(onFirstOutcome),
                   onStored = std::move(onStored)]() -> QCoro::Task<> {
        co_await enqueueAwaited(payload, id, onFirstOutcome, onStored);
    });
}

QCoro::Task<bool> TRVFeedbackQueue::enqueueAwaited(QJsonObject payload, double id,
                                                   std::function<void(TRVFeedbackDelivery)> onFirstOutcome,
                                                   std::function<void()> onStored) {
    // Keyed by id, so a second report with the same id replaces a callback that hasn't run yet.
    if (onFirstOutcome) m_firstOutcome.insert(id, std::move(onFirstOutcome));
    // Without an endpoint the report is refused outright: nothing is stored, and onStored isn't
    // called.
    if (m_endpoint().isEmpty()) {
        publishOutcome(TRVFeedbackDelivery::failedPermanent(QStringLiteral("Feedback backend not configured")), id);
        co_return false;
    }
    const qint64 enqueuedAt = m_clock();
    const bool wasOnline = m_online;
    QPointer<TRVFeedbackQueue> self(this);
    // Older held reports get their files first. This is skipped during a pass, which may be
    // sending a held report from memory at this moment; a file written for it now would be sent as
    // well.
    if (!m_flushing) {
        co_await saveHeldReports();
        if (!self) co_return false;
    }
    const QString folder = m_folder;
    QFuture<bool> writing = QtConcurrent::run(&m_io, [folder, payload, id, enqueuedAt] {
        return writeOutboxEntry(folder, payload, id, enqueuedAt);
    });
    const bool written = co_await writing;
    if (!self) co_return written;
    co_await countOutbox();
    if (!self) co_return written;
    if (!written) {
        // Keeps the original time, so a file written later still sorts at the report's true age.
        // The token tells apart held reports that share an id.
        m_held.append(HeldReport{id, enqueuedAt, payload, m_nextToken++});
        publishOutcome(TRVFeedbackDelivery::queued(kDiskFailureReason), id);
    }
    if (onStored) onStored();
    // A fresh report starts the waits over: if sending it fails, the next try comes after 15 s,
    // not up to 300 s.
    m_backoffStep = 0;
    if (wasOnline)
        flush();
    else
        publishOutcome(TRVFeedbackDelivery::queued(kOfflineReason), id);
    co_return written;
}

// At most one pass runs at a time. Calls during a pass collapse into one follow-up: three of them
// still cause a single extra pass. That pass is needed because the running one may have listed the
// folder before the newest file was there.
void TRVFeedbackQueue::flush() {
    if (!m_online) return;
    if (m_flushing) {
        m_needsAnotherPass = true;
        return;
    }
    m_flushing = true;
    // The pass starting now takes the place of the armed retry.
    m_retry.stop();
    startDetached([this]() -> QCoro::Task<> { co_await runPass(); });
}

// Tries to give each held report its file, oldest in the list first, and stops at the first
// failure, since the disk is probably still refusing. It walks a copy because m_held can change
// during every wait.
QCoro::Task<> TRVFeedbackQueue::saveHeldReports() {
    QPointer<TRVFeedbackQueue> self(this);
    const QList<HeldReport> held = m_held;
    for (const HeldReport &report : held) {
        const QString folder = m_folder;
        QFuture<bool> writing = QtConcurrent::run(&m_io, [folder, report] {
            return writeOutboxEntry(folder, report.payload, report.id, report.enqueuedAt);
        });
        const bool written = co_await writing;
        if (!self) co_return;
        if (!written) break;
        // Removed only after the write succeeded, and by token, since positions may have shifted
        // during the wait.
        removeHeld(report.token);
        co_await countOutbox();
        if (!self) co_return;
    }
}

void TRVFeedbackQueue::removeHeld(quint64 token) {
    m_held.erase(std::remove_if(m_held.begin(), m_held.end(), [token](const HeldReport &r) { return r.token == token; }),
                 m_held.end());
}

// Sends held reports, then files, until all are handled, the machine goes offline or one outcome
// is "queued". That last case sets retryable, which ends sending for this pass, as later reports
// would likely fail the same way. Delivered and permanently failed reports both leave the outbox.
QCoro::Task<> TRVFeedbackQueue::runPass() {
    QPointer<TRVFeedbackQueue> self(this);
    bool retryable = false;
    co_await saveHeldReports();
    if (!self) co_return;

    // Reports the disk refused go first, from memory.
    while (m_sender && m_online && !retryable && !m_held.isEmpty()) {
        const HeldReport report = m_held.first();
        // A local reference keeps the sender alive during the send, even if setSender replaces it
        // meanwhile.
        std::shared_ptr<TRVFeedbackSender> sender = m_sender;
        const TRVFeedbackDelivery outcome =
            co_await sender->send(QJsonDocument(report.payload).toJson(QJsonDocument::Compact));
        if (!self) co_return;
        if (outcome.kind == TRVFeedbackDelivery::Kind::queued) {
            retryable = true;
        } else {
            removeHeld(report.token);
            if (outcome.kind == TRVFeedbackDelivery::Kind::delivered) m_backoffStep = 0;
        }
        publishOutcome(outcome, report.id);
    }

    if (m_sender && !retryable) {
        const QString folder = m_folder;
        QFuture<QStringList> listing = QtConcurrent::run(&m_io, [folder] { return outboxFiles(folder); });
        const QStringList names = co_await listing;
        if (!self) co_return;
        for (const QString &name : names) {
            // Going offline ends the pass without arming a retry; setOnline starts the next one
            // when the connection returns.
            if (!m_online || !m_sender) break;
            const QString path = folder + QLatin1Char('/') + name;
            QFuture<std::optional<OutboxEntry>> reading =
                QtConcurrent::run(&m_io, [folder, name] { return readOutboxEntry(folder, name); });
            const std::optional<OutboxEntry> entry = co_await reading;
            if (!self) co_return;
            // The entry was removed as unsendable, has vanished or couldn't be opened. The count
            // may have changed, and the next file gets its turn.
            if (!entry) {
                co_await countOutbox();
                if (!self) co_return;
                continue;
            }
            std::shared_ptr<TRVFeedbackSender> sender = m_sender;
            const TRVFeedbackDelivery outcome = co_await sender->send(entry->body);
            if (!self) co_return;
            if (outcome.kind == TRVFeedbackDelivery::Kind::queued) {
                publishOutcome(outcome, entry->id);
                retryable = true;
                break;
            }
            // Deleted only after the outcome is known, so a crash during the send can't lose the
            // report. The recount comes before publishOutcome, so listeners find pendingCount
            // already lowered.
            QFuture<bool> deleting = QtConcurrent::run(&m_io, [path] { return QFile::remove(path); });
            co_await deleting;
            if (!self) co_return;
            co_await countOutbox();
            if (!self) co_return;
            if (outcome.kind == TRVFeedbackDelivery::Kind::delivered) m_backoffStep = 0;
            publishOutcome(outcome, entry->id);
        }
    }

    if (retryable) {
        // The count must be current before deciding whether to retry.
        co_await countOutbox();
        if (!self) co_return;
    }
    // Must be cleared before the flush below, which would otherwise only set m_needsAnotherPass
    // again and start nothing.
    m_flushing = false;
    if (m_needsAnotherPass) {
        m_needsAnotherPass = false;
        flush();
    }
    if (retryable) scheduleRetry();
}

// Reads through the same size limit as a pass but removes nothing: files that can't be read or
// have no numeric id are skipped. Held reports are added after the wait, from the list as it is
// then.
QCoro::Task<QList<double>> TRVFeedbackQueue::knownIds() {
    QPointer<TRVFeedbackQueue> self(this);
    const QString folder = m_folder;
    QFuture<QList<double>> listing = QtConcurrent::run(&m_io, [folder] {
        QList<double> ids;
        for (const QString &name : outboxFiles(folder)) {
            const FeedbackFileRead read = readFeedbackFile(folder, name, kOutboxEntryLimit);
            if (read.outcome != FeedbackFileRead::Outcome::read) continue;
            const QJsonValue id = QJsonDocument::fromJson(read.bytes).object().value(QStringLiteral("id"));
            if (id.isDouble()) ids.append(id.toDouble());
        }
        return ids;
    });
    QList<double> ids = co_await listing;
    if (!self) co_return ids;
    for (const HeldReport &report : m_held) ids.append(report.id);
    co_return ids;
}

// Arms the timer with the current step, then advances it: steps 0, 1, 2 wait 15, 30, 60 s, and
// step 4 repeats 300 s. Delivery, a new report or coming online sets the step back to 0. With
// nothing on disk or held, no timer is armed.
void TRVFeedbackQueue::scheduleRetry() {
    if (m_pendingCount + m_held.size() < 1) return;
    constexpr int last = int(std::size(kOutboxBackoffSeconds)) - 1;
    const int delay = kOutboxBackoffSeconds[std::min(m_backoffStep, last)];
    m_backoffStep = std::min(m_backoffStep + 1, last);
    m_retry.start(delay * 1000);
}

void TRVFeedbackQueue::refreshPendingCount() {
    startDetached([this]() -> QCoro::Task<> { co_await countOutbox(); });
}

// Counts files only, not held reports, and signals only when the number differs from the last one.
QCoro::Task<> TRVFeedbackQueue::countOutbox() {
    QPointer<TRVFeedbackQueue> self(this);
    const QString folder = m_folder;
    QFuture<int> counting = QtConcurrent::run(&m_io, [folder] { return int(outboxFiles(folder).size()); });
    const int count = co_await counting;
    if (!self || count == m_pendingCount) co_return;
    m_pendingCount = count;
    emit pendingCountChanged();
}

void TRVFeedbackQueue::publishOutcome(const TRVFeedbackDelivery &outcome, double id) {
    // take removes the callback as it is fetched, so it runs for the first outcome only, even if
    // that is just "queued"; an id without one yields an empty function.
    if (auto callback = m_firstOutcome.take(id)) callback(outcome);
    QVariantMap info{{QStringLiteral("id"), id}};
    switch (outcome.kind) {
    case TRVFeedbackDelivery::Kind::queued:
        info.insert(QStringLiteral("state"), QStringLiteral("queued"));
        info.insert(QStringLiteral("reason"), outcome.reason);
        break;
    case TRVFeedbackDelivery::Kind::failedPermanent:
        info.insert(QStringLiteral("state"), QStringLiteral("failed"));
        info.insert(QStringLiteral("reason"), outcome.reason);
        break;
    case TRVFeedbackDelivery::Kind::delivered:
        info.insert(QStringLiteral("state"), QStringLiteral("delivered"));
        break;
    }
    emit updated(info);
}
