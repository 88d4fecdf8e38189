/*
 * Keeps the feedback conversation and moves each message from the composer to the report queue.
 * send() gives a message its own ts, which ties together the history entry, the outbox record and
 * the in-flight mark. dispatch() builds the report and hands it over, and the queue's updates come
 * back through applyDeliveryUpdate() to set the entry's state. The history is kept in the
 * preferences, but outbox records live in memory only, so retry() and sendTextOnly() work just for
 * messages sent in this run. settleOrphans() closes entries of earlier runs that have no report
 * left.
 */
#include "feedback/feedback_chat_vm.h"

#include "feedback/feedback_payload.h"
#include "feedback/feedback_queue.h"
#include "platform/byte_format.h"
#include "platform/preferences.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <QPointer>

#include <chrono>
#include <cmath>

const QString kQuitBeforeStoredReason = QStringLiteral("Corvallo quit before the report was stored");

namespace {

double systemClockMsecs() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double, std::milli>(now).count();
}

QString attachmentRejectedText() {
    return QStringLiteral("attachment rejected: unsupported type or over ") + formatByteCount(kFeedbackAttachmentLimit);
}

std::optional<TRVFeedbackEntry> decodeChatEntry(const QJsonValue &value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue text = object.value(QLatin1String("text"));
    const QJsonValue count = object.value(QLatin1String("imageCount"));
    const QJsonValue ts = object.value(QLatin1String("ts"));
    if (!text.isString() || !count.isDouble() || !ts.isDouble()) return std::nullopt;
    const double countValue = count.toDouble();
    // Only whole counts pass, so 2.5 is refused. Up to this bound a double holds whole numbers
    // exactly, and the cast to qint64 below can't overflow.
    if (std::floor(countValue) != countValue || std::abs(countValue) > 9.0e15) return std::nullopt;
    TRVFeedbackEntry entry;
    entry.text = text.toString();
    entry.imageCount = qint64(countValue);
    entry.ts = ts.toDouble();
    // A missing member leaves the field unset, but one that is there with another type, null
    // included, refuses the entry.
    if (object.contains(QLatin1String("ok"))) {
        const QJsonValue ok = object.value(QLatin1String("ok"));
        if (!ok.isBool()) return std::nullopt;
        entry.ok = ok.toBool();
    }
    if (object.contains(QLatin1String("err"))) {
        const QJsonValue err = object.value(QLatin1String("err"));
        if (!err.isString()) return std::nullopt;
        entry.err = err.toString();
    }
    if (object.contains(QLatin1String("queued"))) {
        const QJsonValue queued = object.value(QLatin1String("queued"));
        if (!queued.isBool()) return std::nullopt;
        entry.queued = queued.toBool();
    }
    return entry;
}

} // namespace

QJsonObject feedbackEntryJson(const TRVFeedbackEntry &entry) {
    QJsonObject object{{QStringLiteral("text"), entry.text},
                       {QStringLiteral("imageCount"), entry.imageCount},
                       {QStringLiteral("ts"), entry.ts}};
    // Unset fields are left out and not written as null, which decodeChatEntry() would refuse.
    if (entry.ok) object.insert(QStringLiteral("ok"), *entry.ok);
    if (entry.err) object.insert(QStringLiteral("err"), *entry.err);
    if (entry.queued) object.insert(QStringLiteral("queued"), *entry.queued);
    return object;
}

std::optional<QList<TRVFeedbackEntry>> decodeFeedbackHistory(const QByteArray &json) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) return std::nullopt;
    QList<TRVFeedbackEntry> entries;
    for (const QJsonValue &value : document.array()) {
        auto entry = decodeChatEntry(value);
        if (!entry) return std::nullopt;
        entries.append(*entry);
    }
    return entries;
}

TRVFeedbackChatVM::TRVFeedbackChatVM(Preferences &preferences, TRVFeedbackQueue *queue, QObject *parent)
    : QObject(parent), m_preferences(preferences), m_clock(systemClockMsecs) {
    if (const auto stored = m_preferences.dataValue(QString::fromLatin1(kHistoryKey))) {
        // A stored history that doesn't decode is passed over: the model starts empty, and the
        // next saveHistory() replaces what was stored.
        if (auto decoded = decodeFeedbackHistory(*stored)) m_history = std::move(*decoded);
    }
    if (queue) {
        connect(queue, &TRVFeedbackQueue::updated, this, &TRVFeedbackChatVM::receiveQueueUpdate);
        // The lambda holds a plain pointer, so the queue has to live as long as this model can
        // dispatch.
        m_enqueue = [queue](const QJsonObject &report, double ts) { queue->enqueue(report, ts); };
    }
}

TRVFeedbackChatVM &TRVFeedbackChatVM::shared() {
    // Made on first use and never deleted, so it takes no part in the destruction order at exit.
    static TRVFeedbackChatVM *instance = new TRVFeedbackChatVM(Preferences::standard(), &TRVFeedbackQueue::shared());
    return *instance;
}

void TRVFeedbackChatVM::setDraft(const QString &draft) {
    // No signal for an equal text, so a view that writes the draft back on changed() doesn't loop.
    if (draft == m_draft) return;
    m_draft = draft;
    emit changed();
}

void TRVFeedbackChatVM::dismissAttachNotice() {
    if (!m_attachNotice) return;
    m_attachNotice.reset();
    emit changed();
}

void TRVFeedbackChatVM::clearHistory() {
    m_history.clear();
    saveHistory();
    emit changed();
}

// The pointer leads into m_history and holds only until that list is changed.
TRVFeedbackEntry *TRVFeedbackChatVM::entryFor(double ts) {
    for (TRVFeedbackEntry &entry : m_history)
        if (entry.ts == ts) return &entry;
    return nullptr;
}

bool TRVFeedbackChatVM::hasImages(double ts) const {
    const auto record = m_outbox.find(ts);
    return record != m_outbox.end() && !record->second.images.isEmpty();
}

void TRVFeedbackChatVM::send() {
    QString text = m_draft.trimmed();
    if (text.isEmpty()) {
        if (m_pending.isEmpty()) return;
        // restoreToComposer() recognises this text and turns it back into an empty draft.
        text = QString::fromLatin1(kAttachmentOnlyText);
    }
    m_attachNotice.reset();
    const QList<TRVFeedbackAttachment> images = m_pending;
    // Keeps ts rising even when the clock stands still or goes back, since it is the key of the
    // outbox and the in-flight set. With a last value of 1000 and a clock at 1000, the message
    // gets 1000.001.
    const double ts = std::max(m_clock(), m_lastTs + 0.001);
    m_lastTs = ts;
    m_history.append(TRVFeedbackEntry{text, qint64(images.size()), std::nullopt, ts, std::nullopt, std::nullopt});
    saveHistory();
    // The record has to be in place before dispatch(), which looks it up and does nothing without
    // one.
    m_outbox[ts] = TRVFeedbackOutboxRecord{text, images};
    m_draft.clear();
    m_pending.clear();
    emit changed();
    dispatch(ts);
}

void TRVFeedbackChatVM::dispatch(double ts) {
    const auto record = m_outbox.find(ts);
    if (record == m_outbox.end()) return;
    const auto report = feedbackPayload(record->second.message, record->second.images);
    if (report) {
        // The queue already has this report, so it isn't handed over twice.
        if (m_inFlight.count(ts)) return;
        // Marked before the call, so an outcome reported from inside it clears the mark instead of
        // leaving it behind.
        m_inFlight.insert(ts);
        if (m_enqueue) m_enqueue(*report, ts);
        return;
    }
    // No report could be built, so the message fails here without reaching the queue. Its record
    // stays, which lets sendTextOnly() send the words alone.
    if (TRVFeedbackEntry *entry = entryFor(ts)) {
        entry->ok = false;
        entry->queued = false;
        entry->err = attachmentRejectedText();
    }
    saveHistory();
    emit changed();
}

void TRVFeedbackChatVM::receiveQueueUpdate(const QVariantMap &userInfo) {
    const QVariant id = userInfo.value(QStringLiteral("id"));
    const QVariant state = userInfo.value(QStringLiteral("state"));
    // The id must be stored as a double; an integer is ignored too.
    if (id.typeId() != QMetaType::Double || state.typeId() != QMetaType::QString) return;
    std::optional<QString> reason;
    const QVariant reasonValue = userInfo.value(QStringLiteral("reason"));
    if (reasonValue.typeId() == QMetaType::QString) reason = reasonValue.toString();
    applyDeliveryUpdate(id.toDouble(), state.toString(), reason);
}

void TRVFeedbackChatVM::applyDeliveryUpdate(double ts, const QString &state, const std::optional<QString> &reason) {
    // Done before the entry is looked up: clearHistory() may have removed the entry while its
    // report was on the way, and the mark has to go all the same.
    if (state == QLatin1String("delivered") || state == QLatin1String("failed")) m_inFlight.erase(ts);
    TRVFeedbackEntry *entry = entryFor(ts);
    if (!entry) return;
    if (state == QLatin1String("delivered")) {
        entry->ok = true;
        entry->queued = false;
        entry->err.reset();
        m_outbox.erase(ts);
    } else if (state == QLatin1String("queued")) {
        // The in-flight mark stays while the report is queued, so retry() and sendTextOnly() do
        // nothing until it is delivered or fails.
        entry->ok.reset();
        entry->queued = true;
        entry->err = reason;
    } else if (state == QLatin1String("failed")) {
        // The outbox record is kept, as retry() needs it.
        entry->ok = false;
        entry->queued = false;
        entry->err = reason;
    }
    saveHistory();
    emit changed();
}

void TRVFeedbackChatVM::saveHistory() {
    QJsonArray array;
    // Only the newest entries are stored: of 53, numbering starts at index 3 and 50 are written.
    // The list in memory isn't shortened.
    const qsizetype first = std::max<qsizetype>(0, m_history.size() - kStoredEntries);
    for (qsizetype i = first; i < m_history.size(); ++i) array.append(feedbackEntryJson(m_history.at(i)));
    m_preferences.setData(QString::fromLatin1(kHistoryKey), QJsonDocument(array).toJson(QJsonDocument::Compact));
}

void TRVFeedbackChatVM::retry(double ts) {
    // Without a record there is nothing to build the report from, as for entries loaded from an
    // earlier run.
    if (!m_outbox.count(ts) || m_inFlight.count(ts)) return;
    if (TRVFeedbackEntry *entry = entryFor(ts)) {
        entry->ok.reset();
        entry->err.reset();
        entry->queued.reset();
    }
    saveHistory();
    emit changed();
    dispatch(ts);
}

void TRVFeedbackChatVM::sendTextOnly(double ts) {
    const auto record = m_outbox.find(ts);
    if (record == m_outbox.end() || record->second.images.isEmpty() || m_inFlight.count(ts)) return;
    // The images leave the record for good, so a later retry() or restoreToComposer() gives the
    // text alone.
    record->second.images.clear();
    if (TRVFeedbackEntry *entry = entryFor(ts)) {
        entry->ok.reset();
        entry->err.reset();
        entry->queued.reset();
        entry->imageCount = 0;
    }
    saveHistory();
    emit changed();
    dispatch(ts);
}

void TRVFeedbackChatVM::restoreToComposer(double ts) {
    const auto record = m_outbox.find(ts);
    if (record == m_outbox.end()) return;
    const QString text =
        record->second.message == QLatin1String(kAttachmentOnlyText) ? QString() : record->second.message;
    // A draft already being written is kept, with the old text on a new line below it.
    m_draft = m_draft.isEmpty() ? text : m_draft + QLatin1Char('\n') + text;
    for (const TRVFeedbackAttachment &attachment : record->second.images) {
        // With 4 attachments pending and 3 in the record, 2 are added and the third is left out.
        // The record itself stays unchanged.
        if (m_pending.size() >= kMaxAttachments) continue;
        m_pending.append(attachment);
    }
    emit changed();
}

void TRVFeedbackChatVM::settleOrphans(const std::set<double> &knownIds) {
    bool changedAny = false;
    for (TRVFeedbackEntry &entry : m_history) {
        // An entry with ok set already has its outcome, success or failure.
        if (entry.ok || knownIds.count(entry.ts) || m_inFlight.count(entry.ts)) continue;
        entry.ok = false;
        entry.queued = false;
        entry.err = kQuitBeforeStoredReason;
        changedAny = true;
    }
    if (!changedAny) return;
    saveHistory();
    emit changed();
}

QCoro::Task<void> TRVFeedbackChatVM::settleOrphans(TRVFeedbackQueue &queue) {
    // The model may be destroyed while the queue gathers its ids, so it is checked before any
    // member is touched.
    QPointer<TRVFeedbackChatVM> self(this);
    const QList<double> ids = co_await queue.knownIds();
    if (!self) co_return;
    settleOrphans(std::set<double>(ids.begin(), ids.end()));
}
