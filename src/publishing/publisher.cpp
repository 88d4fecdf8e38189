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

// Bytes from a server as a tab's text: UTF-8, else ISO Latin-1.
DecodedText decodeDownloadedText(const QByteArray &bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError()) return {DecodedText::Outcome::text, std::move(text), TRVTextEncoding::utf8};
    return {DecodedText::Outcome::text, QString::fromLatin1(bytes), TRVTextEncoding::latin1};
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

QCoro::Task<> Publisher::flushPreviewEdit() {
    if (const auto flush = m_steps.previewEditFlush ? m_steps.previewEditFlush() : nullptr) co_await flush();
}

QCoro::Task<> Publisher::save(TRVHardLinks links, TRVConfinedWrite confined) {
    return saveSelected(TRVSaveTarget::disk, links, std::move(confined));
}

QCoro::Task<> Publisher::saveAndUpload() { return saveSelected(TRVSaveTarget::server); }

QCoro::Task<> Publisher::saveSelected(TRVSaveTarget target, TRVHardLinks links, TRVConfinedWrite confined) {
    QPointer<Publisher> self(this);
    co_await flushPreviewEdit();
    if (!self) co_return;
    const auto selected = m_tabs.selectedFileID();
    if (!selected) co_return;
    co_await saveTab(*selected, target, links, std::move(confined));
}

QCoro::Task<TRVSaveOutcome> Publisher::saveTab(QUuid id, TRVSaveTarget target, TRVHardLinks links,
                                               TRVConfinedWrite confined) {
    QPointer<Publisher> self(this);
    OpenDocument *document = m_tabs.document(id);
    if (!document) co_return TRVSaveOutcome::failed;
    // A project file goes on to its server path when asked and connected;
    // the save stands whatever the upload does.
    const bool wantsUpload = target == TRVSaveTarget::server && document->isText() && document->source().isLocal() &&
                             m_session.isConnected();
    // Never through a connection of another project: the file is saved and the upload refused.
    const bool mayUpload = wantsUpload && !otherProjectsConnection();
    const QString name = document->name();
    const QString localPath = document->source().isLocal() ? document->source().url().toLocalFile() : QString();
    const TRVSaveResult saved = co_await document->save(
        mayUpload ? OpenDocument::SaveFollowUp::upload : OpenDocument::SaveFollowUp::none, links, confined);
    if (!self) co_return saved.outcome;
    if (saved.outcome == TRVSaveOutcome::uploaded) emit serverChanged();
    if (!wantsUpload || saved.outcome != TRVSaveOutcome::saved) co_return saved.outcome;
    // Asked again after the save, which may have waited for an answer.
    if (const std::optional<QString> other = otherProjectsConnection()) {
        m_status.setErrorMessage(QStringLiteral("Saved %1, but it wasn't uploaded: the connection %2 belongs to "
                                                "another project. Connect to this project's server to upload it.")
                                     .arg(name, *other));
        m_status.setIsBusy(false);
        co_return TRVSaveOutcome::saved;
    }

    const std::optional<QString> serverPath =
        m_session.isConnected() ? m_badges.remotePathForLocal(localPath) : std::nullopt;
    if (!serverPath) {
        m_status.setStatusMessage(QStringLiteral("Saved ") + name);
        m_status.setIsBusy(false);
        co_return TRVSaveOutcome::saved;
    }
    std::exception_ptr failure;
    co_await captureFailure(uploadSavedFile(name, *serverPath, saved.bytes), failure);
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
    m_status.setStatusMessage(QStringLiteral("Saved and uploaded ") + name);
    emit serverChanged();
    m_status.setIsBusy(false);
    co_return TRVSaveOutcome::uploaded;
}

std::optional<QString> Publisher::otherProjectsConnection() const {
    const std::optional<ConnectionConfig> &active = m_session.activeConnection();
    if (!active || !active->projectID || active->projectID == m_project.activeProjectID()) return std::nullopt;
    return active->name;
}

QCoro::Task<> Publisher::upload(QString name, QString path, qint64 bytes, TRVUploadData data) {
    co_await m_session.upload(std::move(name), std::move(path), bytes, std::move(data));
}

QCoro::Task<> Publisher::publishChanges(TRVHardLinks links, TRVConfinedWrite confined) {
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
        const TRVSaveOutcome outcome = co_await saveTab(id, TRVSaveTarget::server, links, confined);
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
    if (OpenDocument *document = m_tabs.document(id)) {
        // The tab's text before the download stays one undo away.
        document->reload(decodeDownloadedText(bytes), std::nullopt);
        writeCreatingFolders(bytes, document->mirrorURL());
        m_status.setStatusMessage(QStringLiteral("Downloaded ") + name);
    }
    m_status.setIsBusy(false);
}
