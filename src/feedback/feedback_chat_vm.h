#pragma once

#include "feedback/attachment_intake.h"
#include "feedback/feedback_attachment.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <optional>
#include <set>

class Preferences;
class QImage;
class QMimeData;
class QNetworkAccessManager;
class TRVFeedbackQueue;

// One sent message of the feedback conversation.
struct TRVFeedbackEntry {
    QString text;
    qint64 imageCount = 0;
    std::optional<bool> ok;      // none while on its way or queued
    double ts = 0;               // ms since 1970, fractional; the report's id
    std::optional<QString> err;
    std::optional<bool> queued;
    bool operator==(const TRVFeedbackEntry &) const = default;
};

// The message and attachments of a report sent in this run.
struct TRVFeedbackOutboxRecord {
    QString message;
    QList<TRVFeedbackAttachment> images;
};

// The JSON form of entries; decoding is strict: any entry missing a member or
// holding one of the wrong type gives none.
QJsonObject feedbackEntryJson(const TRVFeedbackEntry &entry);
std::optional<QList<TRVFeedbackEntry>> decodeFeedbackHistory(const QByteArray &json);

// The feedback conversation: the sent messages with their delivery states,
// the composer's draft and the attachments waiting to go with it. Main thread.
class TRVFeedbackChatVM : public QObject {
    Q_OBJECT
public:
    static constexpr const char *kHistoryKey = "TRVFeedbackChatHistory";
    static constexpr int kStoredEntries = 50;
    static constexpr int kMaxAttachments = 6;

    // Loads the stored history and follows the queue's outcomes. Without a
    // queue nothing is followed and dispatches go to the enqueuer alone.
    TRVFeedbackChatVM(Preferences &preferences, TRVFeedbackQueue *queue, QObject *parent = nullptr);

    // The process-wide model over the standard preferences and queue.
    static TRVFeedbackChatVM &shared();

    // Tests: the clock (ms since 1970) and where reports are handed.
    void setClock(std::function<double()> msecsSinceEpoch) { m_clock = std::move(msecsSinceEpoch); }
    void setEnqueuer(std::function<void(const QJsonObject &, double)> enqueue) { m_enqueue = std::move(enqueue); }

    const QList<TRVFeedbackEntry> &history() const { return m_history; }
    const QList<TRVFeedbackAttachment> &pending() const { return m_pending; }
    // Tests: attachments the intake never makes (another type, over the limit).
    void setPendingForTesting(QList<TRVFeedbackAttachment> pending) { m_pending = std::move(pending); }
    const QString &draft() const { return m_draft; }
    const std::optional<QString> &attachNotice() const { return m_attachNotice; }
    const std::set<double> &inFlight() const { return m_inFlight; }
    double lastTs() const { return m_lastTs; }
    const std::map<double, TRVFeedbackOutboxRecord> &outbox() const { return m_outbox; }

    void setDraft(const QString &draft);
    // The notice closed by the user.
    void dismissAttachNotice();
    // Clearing the conversation: outbox and in-flight reports stay.
    void clearHistory();

    void send();
    void dispatch(double ts);
    void applyDeliveryUpdate(double ts, const QString &state, const std::optional<QString> &reason);
    // One `updated` notification of the queue; one without a numeric id or a
    // text state is ignored.
    void receiveQueueUpdate(const QVariantMap &userInfo);
    void saveHistory();
    bool canRetry(double ts) const { return m_outbox.count(ts) > 0; }
    bool hasImages(double ts) const;
    void retry(double ts);
    void sendTextOnly(double ts);
    void restoreToComposer(double ts);
    // Entries left on their way by an earlier run whose report is neither in
    // `knownIds` (the queue's outbox and memory) nor in flight: failed with
    // kQuitBeforeStoredReason.
    void settleOrphans(const std::set<double> &knownIds);
    // The same with the ids the queue knows (at launch).
    QCoro::Task<void> settleOrphans(TRVFeedbackQueue &queue);

    // Attachment intake (attachment_intake.cpp).
    void addImages(const QList<QImage> &images);
    // Reads, decodes and packs the files on a worker, one after another; the
    // pending list and the notice change on the main thread once it ends.
    QCoro::Task<void> addFiles(QList<QUrl> files);
    bool pasteImages();
    void removeAttachment(qsizetype index);
    // A drop's data: local files, else an image, else web links. True when
    // something was taken.
    bool acceptItemProviders(const QMimeData &data);
    // Downloads a dropped http(s) link (at most 100 MiB and 60 s) and adds it.
    void fetchDroppedURL(const QUrl &url);
    int activeDownloads() const { return m_activeDownloads; }
    QCoro::Task<void> addDroppedData(QString suggestedName, std::optional<QString> mime, QByteArray data);
    // Files being added and links being downloaded.
    int activeIntakes() const { return m_activeIntakes + m_activeDownloads; }
    // Tests: how long a dropped link's download may take.
    void setDroppedDownloadTimeout(int milliseconds) { m_droppedDownloadMs = milliseconds; }
    static QString dropsFolder();

signals:
    void changed();

private:
    TRVFeedbackEntry *entryFor(double ts);
    void setAttachNotice(const QStringList &notices);

    Preferences &m_preferences;
    QList<TRVFeedbackEntry> m_history;
    QList<TRVFeedbackAttachment> m_pending;
    QString m_draft;
    std::optional<QString> m_attachNotice;
    std::set<double> m_inFlight;
    double m_lastTs = 0;
    std::map<double, TRVFeedbackOutboxRecord> m_outbox;
    std::function<double()> m_clock;
    std::function<void(const QJsonObject &, double)> m_enqueue;
    QNetworkAccessManager *m_network = nullptr;
    int m_droppedDownloadMs = kDroppedDownloadSeconds * 1000;
    int m_activeDownloads = 0;
    int m_activeIntakes = 0;
};

// The text of an entry sent without words.
inline constexpr const char *kAttachmentOnlyText = "(attachment only)";
extern const QString kQuitBeforeStoredReason;
