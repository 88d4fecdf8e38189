#include "publishing/publisher.h"

#include "platform/capture_failure.h"
#include "publishing/recorded_upload.h"
#include "publishing/sync_badges.h"
#include "transfer/transfer_error.h"
#include "transfer/transfer_log.h"
#include "transfer/transfer_registry.h"
#include "workspace/local_text_files.h"
#include "workspace/tabs.h"
#include "workspace/window_services.h"
#include "workspace/window_status.h"
#include "workspace/work_folders.h"

#include <QPointer>
#include <QStringDecoder>

namespace {

// Writes a local tab's bytes over its file atomically (the file keeps its mode).
void writeLocalFile(const QString &path, const QByteArray &bytes) {
    QString reason;
    if (writeLocalBytes(QUrl::fromLocalFile(path), bytes, &reason)) return;
    if (!reason.endsWith(QLatin1Char('.'))) reason += QLatin1Char('.');
    throw TRVFileOpError::failed(QStringLiteral("%1 can't be written: %2").arg(path, reason));
}

// Bytes from a server as a tab's text: UTF-8, else ISO Latin-1.
DecodedText decodeDownloadedText(const QByteArray &bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError()) return {DecodedText::Outcome::text, std::move(text), TRVTextEncoding::utf8};
    return {DecodedText::Outcome::text, QString::fromLatin1(bytes), TRVTextEncoding::latin1};
}

std::optional<qsizetype> indexOfTab(const OpenFileList &list, const QUuid &id) {
    for (qsizetype i = 0; i < list.size(); ++i)
        if (list.at(i).id == id) return i;
    return std::nullopt;
}

bool touchedServerFile(const std::exception_ptr &error) {
    const auto transfer = TransferError::from(error);
    return transfer && transfer->serverFileTouched();
}

} // namespace

Publisher::Publisher(WindowStatus &status, ServerSession &session, Tabs &tabs, SyncBadges &badges, ProjectTrees &trees,
                     const WindowProject &project, PublisherSteps steps, QObject *parent)
    : QObject(parent), m_status(status), m_session(session), m_tabs(tabs), m_badges(badges), m_trees(trees),
      m_project(project), m_steps(std::move(steps)) {}

QCoro::Task<std::optional<TRVSaveBytes>> Publisher::bytesToSave(OpenFile tab) {
    if (auto bytes = encodeText(tab.text, tab.encoding)) co_return TRVSaveBytes{std::move(*bytes), false};
    // Cancel comes first, so it is the default.
    const TRVAlert alert{
        QStringLiteral("Convert \"%1\" to UTF-8?").arg(tab.name),
        QStringLiteral("It was opened as Latin-1, which can't hold some of the characters you typed. Saving it as UTF-8 "
                       "changes the bytes of every character outside ASCII."),
        {{QStringLiteral("Cancel"), {}, false}, {QStringLiteral("Convert to UTF-8"), {}, false}},
    };
    QPointer<Publisher> self(this);
    const int answer = co_await m_steps.window().askAlert(alert);
    if (!self) co_return std::nullopt;
    if (answer != 1) {
        m_status.setStatusMessage(tab.name + QStringLiteral(" wasn't saved; your changes are still in this tab."));
        co_return std::nullopt;
    }
    co_return TRVSaveBytes{tab.text.toUtf8(), true};
}

QCoro::Task<> Publisher::flushPreviewEdit() {
    if (const auto flush = m_steps.previewEditFlush ? m_steps.previewEditFlush() : nullptr) co_await flush();
}

QCoro::Task<> Publisher::save() { return saveSelected(TRVSaveTarget::disk); }

QCoro::Task<> Publisher::saveAndUpload() { return saveSelected(TRVSaveTarget::server); }

QCoro::Task<> Publisher::saveSelected(TRVSaveTarget target) {
    QPointer<Publisher> self(this);
    co_await flushPreviewEdit();
    if (!self) co_return;
    const auto selected = m_tabs.selectedFileID();
    if (!selected) co_return;
    co_await saveTab(*selected, target);
}

QCoro::Task<TRVSaveOutcome> Publisher::saveTab(QUuid id, TRVSaveTarget target) {
    QPointer<Publisher> self(this);
    const auto index = m_tabs.tabIndex(id);
    if (!index) co_return TRVSaveOutcome::failed;
    OpenFile tab = m_tabs.openFiles().at(*index);
    if (tab.kind != TRVFileKind::text) {
        m_status.setStatusMessage(tab.name + QStringLiteral(" isn't a text file"));
        co_return TRVSaveOutcome::failed;
    }
    // A file changed outside since the tab last read or wrote it is never
    // overwritten without the outside-change question.
    if (tab.source.isLocal() && tab.diskStamp) {
        const auto now = fileStamp(tab.source.url());
        if (now && *now != *tab.diskStamp) {
            const auto disk = m_steps.readDiskText ? m_steps.readDiskText(tab.source.url()) : std::nullopt;
            if (!disk) {
                m_status.setErrorMessage(
                    QStringLiteral("%1 was changed by another app and can't be read as text any more, so it wasn't "
                                   "saved. Your changes are still in this tab.")
                        .arg(tab.name));
                co_return TRVSaveOutcome::failed;
            }
            if (disk->text != tab.savedText) {
                if (!m_steps.keepOrReload) co_return TRVSaveOutcome::failed;
                const bool kept = co_await m_steps.keepOrReload(id, *disk);
                if (!self || !kept) co_return TRVSaveOutcome::failed;
                // The answer came later: the tab as it is now.
                const auto again = m_tabs.tabIndex(id);
                if (!again) co_return TRVSaveOutcome::failed;
                tab = m_tabs.openFiles().at(*again);
            }
        }
    }
    const QString text = tab.text;
    const std::optional<TRVSaveBytes> encoded = co_await bytesToSave(tab);
    if (!self || !encoded) co_return TRVSaveOutcome::failed;
    const QByteArray bytes = encoded->bytes;
    const bool converted = encoded->convertedToUTF8;
    m_status.setIsBusy(true);
    const bool remote = tab.source.isRemote();

    std::exception_ptr failure;
    try {
        if (!remote) {
            writeLocalFile(tab.source.url().toLocalFile(), bytes);
        } else {
            if (!m_session.client()) throw TransferError::notConnected();
            writeCreatingFolders(bytes, tab.mirrorURL);
            const TRVUploadData data = [bytes]() -> QCoro::Task<QByteArray> { co_return bytes; };
            co_await upload(tab.name, tab.source.path(), bytes.size(), data);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return TRVSaveOutcome::failed;

    if (failure) {
        QString message = m_session.reportTransferError(QStringLiteral("Upload failed"), failure, true);
        if (remote) {
            // Once the server had opened the file, it may hold part of the upload.
            message += touchedServerFile(failure)
                           ? QStringLiteral(" The file on the server may be incomplete; your changes are still in this tab.")
                           : QStringLiteral(" The file on the server is unchanged and your changes are still in this tab.");
            if (const auto at = indexOfTab(m_tabs.openFiles(), tab.id); at && m_tabs.openFiles().at(*at).mirrorURL)
                TransferLog::shared().append(QStringLiteral("↺ Local copy kept at ") +
                                             m_tabs.openFiles().at(*at).mirrorURL->toLocalFile());
        }
        m_status.setErrorMessage(message);
        m_status.setIsBusy(false);
        co_return TRVSaveOutcome::failed;
    }

    std::optional<std::optional<TRVFileStamp>> stamp;
    if (!remote) stamp = fileStamp(tab.source.url());
    m_tabs.markTabSaved(tab.id, text, converted ? std::optional(TRVTextEncoding::utf8) : std::nullopt, stamp);
    if (remote) {
        m_status.setStatusMessage(QStringLiteral("Saved and uploaded ") + tab.name);
        emit serverChanged();
        m_status.setIsBusy(false);
        co_return TRVSaveOutcome::uploaded;
    }

    // A project file goes on to its server path when asked and connected;
    // the save above stands whatever the upload does.
    const QString localPath = tab.source.url().toLocalFile();
    const std::optional<QString> serverPath = target == TRVSaveTarget::server && m_session.isConnected()
                                                  ? m_badges.remotePathForLocal(localPath)
                                                  : std::nullopt;
    if (!serverPath) {
        m_status.setStatusMessage(QStringLiteral("Saved ") + tab.name);
        m_status.setIsBusy(false);
        co_return TRVSaveOutcome::saved;
    }
    co_await captureFailure(uploadSavedFile(tab.name, *serverPath, bytes), failure);
    if (!self) co_return failure ? TRVSaveOutcome::saved : TRVSaveOutcome::uploaded;
    if (failure) {
        QString message = m_session.reportTransferError(QStringLiteral("Upload failed"), failure, true);
        // Once the server had opened its copy, the live file may be cut short.
        if (touchedServerFile(failure)) message += QStringLiteral(" The file on the server may be incomplete.");
        m_status.setErrorMessage(message);
        // Saved here, not there: the badge says so until the next walk.
        if (m_session.isConnected()) m_badges.markLocalNewer(localPath, *serverPath);
        m_status.setIsBusy(false);
        co_return TRVSaveOutcome::saved;
    }
    if (m_session.isConnected()) m_badges.markInSync(localPath, *serverPath);
    m_status.setStatusMessage(QStringLiteral("Saved and uploaded ") + tab.name);
    emit serverChanged();
    m_status.setIsBusy(false);
    co_return TRVSaveOutcome::uploaded;
}

QCoro::Task<> Publisher::upload(QString name, QString path, qint64 bytes, TRVUploadData data) {
    TRVTransfer record = TRVTransfer::started(name, path, TRVTransfer::Direction::upload);
    record.bytes = bytes;
    record.retry = [weak = QPointer<Publisher>(this), name, path, bytes, data]() -> QCoro::Task<> {
        if (!weak) co_return;
        try {
            co_await weak->upload(name, path, bytes, data);
        } catch (...) {
            // The new record tells the outcome.
        }
    };
    const QUuid id = record.id;
    m_session.beginTransfer(std::move(record));

    // Whether any attempt got as far as the server's file.
    auto touched = std::make_shared<bool>(false);
    std::function<QCoro::Task<>()> attempt = [this, data, path, touched]() -> QCoro::Task<> {
        try {
            co_await m_session.uploadOperation(data, path);
        } catch (const TransferError &error) {
            if (error.serverFileTouched()) *touched = true;
            throw;
        }
    };
    co_await finishRecordedUpload(m_session, id, std::move(attempt), touched);
}

QCoro::Task<> Publisher::publishChanges() {
    QList<QUuid> changed;
    for (const OpenFile &tab : std::as_const(m_tabs.openFiles()))
        if (tab.isModified()) changed.append(tab.id);
    if (changed.isEmpty()) {
        m_status.setStatusMessage(QStringLiteral("No changes to publish"));
        co_return;
    }
    QPointer<Publisher> self(this);
    // Document by document: the selection, the editor and the preview stay where they are.
    co_await flushPreviewEdit();
    if (!self) co_return;
    int published = 0;
    for (const QUuid &id : std::as_const(changed)) {
        const TRVSaveOutcome outcome = co_await saveTab(id, TRVSaveTarget::server);
        if (!self) co_return;
        if (outcome == TRVSaveOutcome::uploaded) ++published;
    }
    m_status.setStatusMessage(QStringLiteral("Published %1 files").arg(published));
}

QCoro::Task<> Publisher::downloadSelectedFileAgain() {
    const auto index = m_tabs.selectedFileIndex();
    if (!index || !m_session.client()) co_return;
    const OpenFile &tab = m_tabs.openFiles().at(*index);
    if (tab.kind != TRVFileKind::text || !tab.source.isRemote()) co_return;
    co_await downloadIntoTab(tab.id, tab.name, tab.source.path());
}

QCoro::Task<> Publisher::downloadIntoTab(QUuid id, QString name, QString path) {
    QPointer<Publisher> self(this);
    m_status.setIsBusy(true);
    TRVTransfer record = TRVTransfer::started(name, path, TRVTransfer::Direction::download);
    record.retry = [weak = QPointer<Publisher>(this), id, name, path]() -> QCoro::Task<> {
        if (weak) co_await weak->downloadIntoTab(id, name, path);
    };
    const QUuid recordID = record.id;
    m_session.beginTransfer(std::move(record));

    QByteArray bytes;
    std::exception_ptr failure;
    co_await captureFailure(m_session.retryingDownload(path), bytes, failure);
    if (failure) {
        TRVTransferRegistry::shared().markFailed(recordID, localizedDescription(failure));
        if (!self) co_return;
        m_status.setErrorMessage(m_session.reportTransferError(QStringLiteral("Download failed"), failure, true));
        m_status.setIsBusy(false);
        co_return;
    }
    TRVTransferRegistry::shared().markDone(recordID);
    if (!self) co_return;
    if (const auto at = indexOfTab(m_tabs.openFiles(), id)) {
        const DecodedText decoded = decodeDownloadedText(bytes);
        const auto mirror = m_tabs.openFiles().at(*at).mirrorURL;
        // The tab's text before the download stays one undo away.
        m_tabs.writeTabText(id, decoded.text, TRVSavedText::follows, decoded.encoding);
        writeCreatingFolders(bytes, mirror);
        m_status.setStatusMessage(QStringLiteral("Downloaded ") + name);
    }
    m_status.setIsBusy(false);
}
