/*
 * Turns picked, pasted and dropped content into the feedback chat's pending attachments.
 * makeAttachments() does the file work: pictures become one attachment, sent as they are,
 * recompressed or converted, and other files become a zip, with a rasterized preview in front when
 * they decode as an image. addFiles() runs it on a pool thread and appends the outcome to
 * m_pending, while images that arrive as pixels go through addImages(). A dropped web link is
 * downloaded, written to a temporary file and passed to addFiles() too. Both adders end by
 * replacing the attach notice and emitting changed().
 */
#include "feedback/attachment_intake.h"

#include "platform/mime_types.h"

#include "feedback/feedback_chat_vm.h"
#include "feedback/single_file_zip.h"
#include "platform/app_paths.h"
#include "platform/byte_format.h"
#include "platform/detached_task.h"
#include "platform/image_reader.h"
#include "platform/regular_file.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QImageReader>
#include <QMimeData>
#include <QMimeDatabase>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <QUuid>

#include <fcntl.h>
#include <unistd.h>

#include <memory>

namespace {

const QChar kOpenQuote(0x201C);
const QChar kCloseQuote(0x201D);
const QString kDash = QStringLiteral(" \u2014 ");

QString quotedName(const QString &name) {
    return kOpenQuote + name + kCloseQuote;
}

QString limitText() {
    return formatByteCount(kFeedbackAttachmentLimit);
}

// Relies on fitImageForUpload() yielding JPEG or PNG: any other type would be labelled PNG here
// and named .png by fittedExtension(), so a third type needs a branch in both.
QString formatLabel(const QString &mime) {
    return mime == QLatin1String("image/jpeg") ? QStringLiteral("JPEG") : QStringLiteral("PNG");
}

QString fittedExtension(const QString &mime) {
    return mime == QLatin1String("image/jpeg") ? QStringLiteral("jpg") : QStringLiteral("png");
}

// Only the part after the last dot counts, in lower case and without the dot: "Scan.tar.GZ" gives
// "gz", and a name without a dot or ending in one gives an empty string.
QString lowerExtension(const QString &name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot + 1).toLower();
}

QString withoutExtension(const QString &name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? name : name.left(dot);
}

QString fileNameOf(const QString &path) {
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// Decoding for intake: Qt's 128 MB default refuses a 48 MP photo; the header
// check of readImage still refuses anything over 200 megapixels.
std::optional<QImage> decodeForIntake(const QByteArray &bytes, const QString &extension) {
    // The limit is global to QImageReader, so it is raised once; the static is initialized by one
    // thread while others wait, which matters as decoding runs on pool threads. At 4 bytes a
    // pixel, 48 megapixels take about 183 MiB against the default 128, and 200 megapixels about
    // 763 against 1024.
    static const bool raised = [] {
        QImageReader::setAllocationLimit(1024);
        return true;
    }();
    (void)raised;
    auto image = readImage(bytes, extension.toLatin1());
    if (!image || image->width() <= 0 || image->height() <= 0) return std::nullopt;
    return image;
}

// The whole file, when it is a regular file of at most 256 MiB.
std::variant<QByteArray, TRVAttachError> readForIntake(const QString &path) {
    // This limit bounds what is read at all; the per-attachment limit is applied later, as
    // recompressing or zipping may bring a larger file under it.
    const RegularFileRead read = readRegularFile(path, kAttachmentReadLimit);
    if (read.outcome == RegularFileRead::Outcome::tooLarge)
        return TRVAttachError{QStringLiteral("it is %1, too large to attach").arg(formatByteCount(read.size)) + kDash +
                              QStringLiteral("zip it yourself and send it another way")};
    if (read.outcome != RegularFileRead::Outcome::read || read.bytes.isEmpty())
        return TRVAttachError{QStringLiteral("couldn't be read")};
    return read.bytes;
}

QString sendableNotFormatText(const QString &extension) {
    return quotedName(QLatin1Char('.') + extension) + QStringLiteral(" isn't a sendable image format") + kDash +
           QStringLiteral("attach a PNG, a JPEG or an SVG (or paste a screenshot)");
}

// The name cut to at most `bytes` UTF-8 bytes on a character boundary,
// keeping a short extension.
QString cutToUtf8Bytes(const QString &name, int bytes) {
    if (name.toUtf8().size() <= bytes) return name;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot at index 0 starts a hidden name, not an extension, and an extension may take 16 code
    // units with its dot. A longer one is cut like the rest of the name.
    const QString extension = dot > 0 && name.size() - dot <= 16 ? name.mid(dot) : QString();
    QString base = name.left(name.size() - extension.size());
    while (!base.isEmpty() && (base + extension).toUtf8().size() > bytes) {
        // chop() removes one UTF-16 unit. If that was the low half of a surrogate pair, the high
        // half left at the end goes too, so no broken character is encoded.
        base.chop(1);
        if (!base.isEmpty() && base.back().isHighSurrogate()) base.chop(1);
    }
    return base + extension;
}

QString mimeWithoutParameters(const QString &contentType) {
    return contentType.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
}

} // namespace

std::optional<QString> sendableImageMime(const QString &extension) {
    QString type = mimeTypeForExtension(extension, TRVMimeUse::sentPicture);
    if (type.isEmpty()) return std::nullopt;
    return type;
}

// Matches lower-case extensions without the dot, as lowerExtension() gives them. A type listed
// here goes to imageAttachment(), which sends only the converted picture; one that is neither
// listed nor sendable is zipped, so its original goes along.
bool isConvertibleImageExtension(const QString &extension) {
    static const QStringList convertible{QStringLiteral("tiff"), QStringLiteral("tif"), QStringLiteral("heic"),
                                         QStringLiteral("heif"), QStringLiteral("bmp"), QStringLiteral("ico"),
                                         QStringLiteral("jp2"),  QStringLiteral("jpe"), QStringLiteral("pict")};
    return convertible.contains(extension);
}

// Makes exactly one attachment or an error. Extension and size decide: a sendable type within the
// limit keeps its bytes, a larger one other than SVG is recompressed, and everything else must
// decode and is converted.
TRVSingleAttachResult imageAttachment(const QString &path) {
    const QString name = fileNameOf(path);
    const QString extension = lowerExtension(name);
    auto read = readForIntake(path);
    if (auto *error = std::get_if<TRVAttachError>(&read)) return *error;
    const QByteArray bytes = std::get<QByteArray>(std::move(read));
    if (const auto mime = sendableImageMime(extension)) {
        if (bytes.size() <= kFeedbackAttachmentLimit) {
            TRVFeedbackAttachment attachment;
            attachment.name = name;
            attachment.mime = *mime;
            attachment.data = bytes;
            // A failed decode only costs the preview: the file is still sent with its own bytes
            // and type.
            attachment.preview = decodeForIntake(bytes, extension);
            return attachment;
        }
        if (extension == QLatin1String("svg"))
            return TRVAttachError{QStringLiteral("the SVG is %1, over the %2 per-file limit")
                                      .arg(formatByteCount(bytes.size()), limitText())};
        const auto image = decodeForIntake(bytes, extension);
        const auto fitted = image ? fitImageForUpload(*image) : std::nullopt;
        if (!fitted)
            return TRVAttachError{QStringLiteral("it is %1, over the %2 limit, and couldn't be recompressed")
                                      .arg(formatByteCount(bytes.size()), limitText())};
        TRVFeedbackAttachment attachment;
        attachment.name = withoutExtension(name) + QLatin1Char('.') + fittedExtension(fitted->mime);
        attachment.mime = fitted->mime;
        attachment.data = fitted->data;
        attachment.preview = image;
        attachment.note = fitted->note ? *fitted->note : QStringLiteral("recompressed to fit in %1").arg(limitText());
        return attachment;
    }
    const auto image = decodeForIntake(bytes, extension);
    const auto fitted = image ? fitImageForUpload(*image) : std::nullopt;
    if (!fitted) return TRVAttachError{sendableNotFormatText(extension)};
    TRVFeedbackAttachment attachment;
    attachment.name = withoutExtension(name) + QLatin1Char('.') + fittedExtension(fitted->mime);
    attachment.mime = fitted->mime;
    attachment.data = fitted->data;
    attachment.preview = image;
    QString note = QStringLiteral("converted from .%1 to %2").arg(extension, formatLabel(fitted->mime));
    if (fitted->note) note += QStringLiteral(", ") + *fitted->note;
    attachment.note = note;
    return attachment;
}

// Zips the data under its own file name and holds the archive, not the original, against the
// limit, so a large file that compresses well passes.
TRVSingleAttachResult archiveAttachment(const QString &fileName, const QByteArray &data,
                                        const std::optional<QImage> &preview) {
    const auto archive = zipSingleFile(fileName, data);
    if (!archive) return TRVAttachError{QStringLiteral("couldn't be zipped")};
    if (archive->size() > kFeedbackAttachmentLimit)
        return TRVAttachError{QStringLiteral("zipped it is %1 (from %2), over the %3 per-attachment limit")
                                  .arg(formatByteCount(archive->size()), formatByteCount(data.size()), limitText()) +
                              kDash + QStringLiteral("zip it yourself and send it another way")};
    TRVFeedbackAttachment attachment;
    attachment.name = fileName + QStringLiteral(".zip");
    attachment.mime = QStringLiteral("image/png");
    attachment.data = *archive;
    attachment.preview = preview;
    attachment.isArchive = true;
    attachment.note = QStringLiteral("original sent zipped as %1 (%2)")
                          .arg(quotedName(attachment.name), formatByteCount(archive->size()));
    return attachment;
}

// Picks the route by extension and returns one or two attachments: a PDF that decodes gives its
// preview and then the zip, one that doesn't gives the zip alone. addFiles() calls this on a pool
// thread, so nothing in it may touch the model.
TRVAttachResult makeAttachments(const QString &path) {
    const QString name = fileNameOf(path);
    const QString extension = lowerExtension(name);
    if (sendableImageMime(extension) || isConvertibleImageExtension(extension)) {
        auto single = imageAttachment(path);
        if (auto *error = std::get_if<TRVAttachError>(&single)) return *error;
        return QList<TRVFeedbackAttachment>{std::get<TRVFeedbackAttachment>(std::move(single))};
    }
    auto read = readForIntake(path);
    if (auto *error = std::get_if<TRVAttachError>(&read)) return *error;
    const QByteArray bytes = std::get<QByteArray>(std::move(read));
    std::optional<TRVFeedbackAttachment> preview;
    const auto image = decodeForIntake(bytes, extension);
    if (image) {
        if (const auto fitted = fitImageForUpload(*image)) {
            TRVFeedbackAttachment attachment;
            attachment.name = withoutExtension(name) + QLatin1Char('.') + fittedExtension(fitted->mime);
            attachment.mime = fitted->mime;
            attachment.data = fitted->data;
            attachment.preview = image;
            attachment.note = QStringLiteral("preview rasterized to %1").arg(formatLabel(fitted->mime));
            preview = std::move(attachment);
        }
    }
    auto archive = archiveAttachment(name, bytes, preview ? image : std::nullopt);
    if (auto *error = std::get_if<TRVAttachError>(&archive)) {
        // Without a preview the archive's error is the whole result. With one, the preview goes
        // alone and its note says that the original is left out; that note was set above, so it
        // can be dereferenced.
        if (!preview) return *error;
        preview->note = *preview->note + QStringLiteral("; original NOT sent") + kDash + error->description;
        return QList<TRVFeedbackAttachment>{*preview};
    }
    QList<TRVFeedbackAttachment> result;
    if (preview) result.append(*preview);
    result.append(std::get<TRVFeedbackAttachment>(std::move(archive)));
    return result;
}

TRVAttachPanel attachPanel() {
    QMimeDatabase database;
    TRVAttachPanel panel;
    const auto add = [&panel](const QString &type) {
        if (!type.isEmpty() && !panel.mimeTypes.contains(type)) panel.mimeTypes.append(type);
    };
    for (const char *type : {"image/png", "image/jpeg", "image/gif", "image/webp", "image/svg+xml", "image/tiff",
                             "image/heic", "image/heif", "image/bmp", "image/vnd.microsoft.icon", "application/pdf",
                             "text/html", "text/plain"})
        add(QString::fromLatin1(type));
    for (const char *extension : {"eps", "ai", "psd", "css", "js", "json", "log", "zip"}) {
        // MatchExtension looks at the name only, so the made-up file needn't exist. An extension
        // the database doesn't know yields the default type, application/octet-stream, which is
        // left out because it says nothing about the file.
        const QMimeType type = database.mimeTypeForFile(QStringLiteral("file.") + QLatin1String(extension),
                                                        QMimeDatabase::MatchExtension);
        if (!type.isDefault()) add(type.name());
    }
    return panel;
}

QCoro::Task<void> presentAttachPanel(TRVAttachPanelHost &host) {
    co_await presentAttachPanel(host, TRVFeedbackChatVM::shared());
}

QCoro::Task<void> presentAttachPanel(TRVAttachPanelHost &host, TRVFeedbackChatVM &model) {
    // The model may be destroyed while the panel is open, so it is checked again after the wait. A
    // missing answer leaves the notice alone, while an empty list still goes to addFiles(), which
    // clears it.
    QPointer<TRVFeedbackChatVM> target(&model);
    const std::optional<QList<QUrl>> chosen = co_await host.chooseFiles(attachPanel());
    if (!chosen || !target) co_return;
    co_await target->addFiles(*chosen);
}

// --- The model's intake operations

void TRVFeedbackChatVM::setAttachNotice(const QStringList &notices) {
    // Replaces the previous notice, and an empty list removes it. This doesn't emit changed(); the
    // callers do so afterwards.
    if (notices.isEmpty())
        m_attachNotice.reset();
    else
        m_attachNotice = notices.join(QLatin1Char('\n'));
}

void TRVFeedbackChatVM::addImages(const QList<QImage> &images) {
    QStringList notices;
    for (const QImage &image : images) {
        if (m_pending.size() >= kMaxAttachments) {
            notices.append(QStringLiteral("Maximum %1 attachments per message").arg(kMaxAttachments) + kDash +
                           QStringLiteral("the extra images weren't added."));
            break;
        }
        const auto fitted = image.isNull() ? std::nullopt : fitImageForUpload(image);
        if (!fitted) {
            notices.append(QStringLiteral("A pasted image couldn't be encoded."));
            continue;
        }
        TRVFeedbackAttachment attachment;
        attachment.name =
            QStringLiteral("screenshot-%1.%2").arg(m_pending.size() + 1).arg(fittedExtension(fitted->mime));
        attachment.mime = fitted->mime;
        attachment.data = fitted->data;
        attachment.preview = image;
        attachment.note = fitted->note;
        m_pending.append(std::move(attachment));
    }
    setAttachNotice(notices);
    emit changed();
}

QCoro::Task<void> TRVFeedbackChatVM::addFiles(QList<QUrl> files) {
    QPointer<TRVFeedbackChatVM> self(this);
    ++m_activeIntakes;
    QStringList notices;
    for (const QUrl &file : files) {
        const QString path = file.isLocalFile() ? file.toLocalFile() : file.path();
        const QString name = fileNameOf(path);
        if (m_pending.size() >= kMaxAttachments) {
            notices.append(QStringLiteral("Maximum %1 attachments per message").arg(kMaxAttachments) + kDash +
                           quotedName(name) + QStringLiteral(" wasn't added."));
            break;
        }
        TRVAttachResult result = TRVAttachError{QStringLiteral("couldn't be read")};
        if (file.isLocalFile()) {
            // The work gets its own copy of the path. During the wait the model may be destroyed
            // or gain attachments from another call, hence the checks on self and on the free
            // slots after it.
            QFuture<TRVAttachResult> making = QtConcurrent::run([path] { return makeAttachments(path); });
            result = co_await making;
            if (!self) co_return;
        }
        if (const auto *error = std::get_if<TRVAttachError>(&result)) {
            notices.append(quotedName(name) + QStringLiteral(": ") + error->description + QLatin1Char('.'));
            continue;
        }
        const QList<TRVFeedbackAttachment> made = std::get<QList<TRVFeedbackAttachment>>(std::move(result));
        // All or nothing, so a preview and its archive are not split. With one slot left, a file
        // that makes two attachments is refused with a notice, and the loop goes on, since a later
        // file may need only one.
        if (m_pending.size() + made.size() <= kMaxAttachments) {
            QStringList notes;
            for (const TRVFeedbackAttachment &attachment : made) {
                if (attachment.note) notes.append(*attachment.note);
                m_pending.append(attachment);
            }
            if (!notes.isEmpty())
                notices.append(quotedName(name) + QStringLiteral(": ") + notes.join(QStringLiteral("; ")) + QLatin1Char('.'));
            continue;
        }
        notices.append(quotedName(name) +
                       QStringLiteral(" needs %1 slots and only %2 are left").arg(made.size()).arg(kMaxAttachments - m_pending.size()) +
                       kDash + QStringLiteral("send it in a separate message."));
    }
    --m_activeIntakes;
    setAttachNotice(notices);
    emit changed();
}

bool TRVFeedbackChatVM::pasteImages() {
    const qsizetype before = m_pending.size();
    QList<QImage> images;
    if (auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        const QMimeData *data = application->clipboard()->mimeData();
        if (data && data->hasImage()) {
            const QImage image = qvariant_cast<QImage>(data->imageData());
            if (!image.isNull()) images.append(image);
        }
    }
    // Runs with an empty list too, which clears an old notice. The result tells whether an
    // attachment was added, so a full list or an image that can't be encoded gives false.
    addImages(images);
    return m_pending.size() > before;
}

void TRVFeedbackChatVM::removeAttachment(qsizetype index) {
    if (index < 0 || index >= m_pending.size()) return;
    m_pending.removeAt(index);
    emit changed();
}

// Local files win over image data, and image data over web links, so a picture dragged with both
// its pixels and its address isn't downloaded. For files and links, true means the drop was taken,
// not that an attachment was added: the work may still be under way or fail.
bool TRVFeedbackChatVM::acceptItemProviders(const QMimeData &data) {
    QList<QUrl> files;
    QList<QUrl> links;
    for (const QUrl &url : data.urls()) {
        if (url.isLocalFile())
            files.append(url);
        else if (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))
            links.append(url);
    }
    if (!files.isEmpty()) {
        // One call per file, one after another in the order dropped: the
        // attachments keep that order, and the last file's call has the last
        // word, however long each takes.
        QPointer<TRVFeedbackChatVM> self(this);
        // Held over the whole drop on top of the count each addFiles() call keeps, so
        // m_activeIntakes doesn't fall to 0 between two files.
        ++m_activeIntakes;
        // The coroutine reads self and files from the lambda object, which has to live until the
        // last file is done.
        startDetached([self, files]() -> QCoro::Task<> {
            for (qsizetype i = 0; i < files.size(); ++i) {
                if (!self) co_return;
                QList<QUrl> one{files.at(i)};
                co_await self->addFiles(std::move(one));
            }
            if (self) {
                --self->m_activeIntakes;
                emit self->changed();
            }
        });
        return true;
    }
    if (data.hasImage()) {
        const QImage image = qvariant_cast<QImage>(data.imageData());
        if (image.isNull()) return false;
        addImages({image});
        return true;
    }
    for (const QUrl &link : links) fetchDroppedURL(link);
    return !links.isEmpty();
}

// Gives an empty string when there is no temp folder or a private one can't be made;
// addDroppedData() then drops the data.
QString TRVFeedbackChatVM::dropsFolder() {
    const QString temp = appTempFolder();
    if (temp.isEmpty()) return {};
    const QString folder = temp + QStringLiteral("/feedback-drops");
    return makePrivateFolder(folder) ? folder : QString();
}

void TRVFeedbackChatVM::fetchDroppedURL(const QUrl &url) {
    if (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")) return;
    if (!m_network) m_network = new QNetworkAccessManager(this);
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply *reply = m_network->get(request);
    // Qt holds at most 1 MiB unread, so the body moves into download->data piece by piece, and an
    // oversized one is stopped before it is all in memory.
    reply->setReadBufferSize(1024 * 1024);
    ++m_activeDownloads;
    struct Download {
        QByteArray data;
        bool overLimit = false;
    };
    auto download = std::make_shared<Download>();
    auto *timer = new QTimer(reply);
    timer->setSingleShot(true);
    // The timer is started once and arriving data doesn't restart it, so it limits the whole
    // download. overLimit also marks a timeout, and is set before abort(), as abort() emits
    // finished() and that handler reads it.
    connect(timer, &QTimer::timeout, reply, [reply, download] {
        download->overLimit = true;
        reply->abort();
    });
    timer->start(m_droppedDownloadMs);
    connect(reply, &QNetworkReply::readyRead, reply, [reply, download] {
        if (download->overLimit) return;
        const QByteArray chunk = reply->readAll();
        // Checked before appending: a body of exactly kDroppedDownloadLimit bytes passes, and one
        // byte more ends the download.
        if (download->data.size() + chunk.size() > kDroppedDownloadLimit) {
            download->overLimit = true;
            download->data = QByteArray();
            reply->abort();
            return;
        }
        download->data.append(chunk);
    });
    QPointer<TRVFeedbackChatVM> self(this);
    connect(reply, &QNetworkReply::finished, this, [self, reply, download, url] {
        reply->deleteLater();
        if (!self) return;
        // Ends the download once what it got is added (or at once).
        auto done = qScopeGuard([self] {
            if (self) --self->m_activeDownloads;
        });
        QString name = url.fileName();
        // Bytes can still be waiting when finished() arrives, so they are taken and measured here
        // too.
        if (!download->overLimit && reply->error() == QNetworkReply::NoError && reply->bytesAvailable() > 0) {
            download->data.append(reply->readAll());
            download->overLimit = download->data.size() > kDroppedDownloadLimit;
        }
        if (download->overLimit) {
            self->setAttachNotice({quotedName(name.isEmpty() ? url.host() : name) + QStringLiteral(": couldn't be downloaded.")});
            emit self->changed();
            return;
        }
        // An error page is no picture: a failed request adds nothing.
        if (reply->error() != QNetworkReply::NoError || download->data.isEmpty()) return;
        const QVariant contentType = reply->header(QNetworkRequest::ContentTypeHeader);
        std::optional<QString> mime;
        if (contentType.isValid()) mime = mimeWithoutParameters(contentType.toString());
        // A name with a dot keeps its own extension whatever the server said. Otherwise the
        // content type decides, and if that gives no extension, addDroppedData() settles the name.
        if (name.isEmpty() || !name.contains(QLatin1Char('.'))) {
            if (const auto extension = mime ? fileExtensionForMime(*mime) : std::nullopt)
                name = QStringLiteral("dropped-image.") + *extension;
        }
        // From here the task below owns the decrement. Without the dismissal m_activeDownloads
        // would drop twice, the first time possibly before the picture is added.
        done.dismiss();
        startDetached([self, name, mime, data = download->data]() -> QCoro::Task<> {
            if (self) co_await self->addDroppedData(name, mime, data);
            if (self) --self->m_activeDownloads;
        });
    });
}

QCoro::Task<void> TRVFeedbackChatVM::addDroppedData(QString suggestedName, std::optional<QString> mime,
                                                    QByteArray data) {
    if (data.isEmpty()) co_return;
    // Keeps what follows the last slash, so the suggested name can't lead into another folder.
    QString name = suggestedName.section(QLatin1Char('/'), -1);
    if (name.isEmpty()) name = QStringLiteral("dropped-file");
    if (!name.contains(QLatin1Char('.'))) {
        if (const auto extension = mime ? fileExtensionForMime(*mime) : std::nullopt)
            name += QLatin1Char('.') + *extension;
    }
    // The UUID and hyphen below add 37 bytes, making 237 at most, under the 255 bytes common file
    // systems allow for a name.
    name = cutToUtf8Bytes(name, 200);
    const QString folder = dropsFolder();
    if (folder.isEmpty()) co_return;
    const QString path =
        folder + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper() + QLatin1Char('-') + name;
    const QByteArray encoded = QFile::encodeName(path);
    // O_EXCL makes the call fail if anything already has that name, so an existing file is not
    // overwritten, and 0600 keeps other users out.
    const int fd = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) co_return;
    qint64 written = 0;
    // write() may take only part of the data, so the loop goes on from where it stopped; an error
    // or 0 leaves written short, and the file isn't added.
    while (written < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + written, size_t(data.size() - written));
        if (n <= 0) break;
        written += n;
    }
    // The result of close() counts as well, as a write error may be reported only there.
    const bool complete = ::close(fd) == 0 && written == data.size();
    data = QByteArray();
    // Deleted once read, whatever happens to this model meanwhile.
    auto removeFile = qScopeGuard([encoded] { ::unlink(encoded.constData()); });
    QList<QUrl> savedFile{QUrl::fromLocalFile(path)};
    // makeAttachments() reads the file into memory, so it can be deleted once this wait ends.
    // Nothing after the wait touches the model, which may be gone by then. A partial file is
    // deleted without being added.
    if (complete) co_await addFiles(std::move(savedFile));
}
