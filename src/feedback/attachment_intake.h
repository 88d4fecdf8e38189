#pragma once

#include "feedback/feedback_attachment.h"

#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <optional>
#include <variant>

// Turning pasted images, files and dropped links into feedback attachments.
// The TRVFeedbackChatVM methods that add them live in attachment_intake.cpp.

// A chosen or dropped file larger than this is refused without being read.
inline constexpr qint64 kAttachmentReadLimit = qint64(256) * 1024 * 1024;
// A dropped link's download stops past this many bytes or seconds.
inline constexpr qint64 kDroppedDownloadLimit = qint64(100) * 1024 * 1024;
inline constexpr int kDroppedDownloadSeconds = 60;

// The attachments of one file, or why it can't be sent.
using TRVAttachResult = std::variant<QList<TRVFeedbackAttachment>, TRVAttachError>;
using TRVSingleAttachResult = std::variant<TRVFeedbackAttachment, TRVAttachError>;

// The MIME type of an image sent as it is, by lower-case extension.
std::optional<QString> sendableImageMime(const QString &extension);
bool isConvertibleImageExtension(const QString &extension);

TRVAttachResult makeAttachments(const QString &path);
TRVSingleAttachResult imageAttachment(const QString &path);
TRVSingleAttachResult archiveAttachment(const QString &fileName, const QByteArray &data,
                                        const std::optional<QImage> &preview);

// The file chooser: MIME types offered, several files, no folders.
struct TRVAttachPanel {
    QStringList mimeTypes;
    bool allowsMultiple = true;
};
TRVAttachPanel attachPanel();

// The view that shows the chooser; none means it was cancelled.
class TRVAttachPanelHost {
public:
    virtual ~TRVAttachPanelHost() = default;
    virtual QCoro::Task<std::optional<QList<QUrl>>> chooseFiles(TRVAttachPanel panel) = 0;
};

class TRVFeedbackChatVM;
// Shows the chooser and hands the chosen files, in its order, to the model
// (the shared one by default); a cancel adds nothing.
QCoro::Task<void> presentAttachPanel(TRVAttachPanelHost &host);
QCoro::Task<void> presentAttachPanel(TRVAttachPanelHost &host, TRVFeedbackChatVM &model);
