/*
 * Saves tabs, uploads them and downloads server files into them again. Every save goes through
 * saveTabReporting, which writes the document first and then, for a project file with a usable
 * connection, sends the saved bytes. A failed upload leaves the file in the pending list, which
 * publishChanges sends along with the modified tabs. Errors from awaited transfers are captured as
 * values, so cleanup and reporting can follow. Because the window may close during a wait, the
 * longer coroutines test a guarded pointer before using members again.
 */
#include "publishing/publisher.h"

#include "platform/capture_failure.h"
#include "platform/path_containment.h"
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

#include <QFileInfo>
#include <QPointer>
#include <QSet>
#include <QStringDecoder>

namespace {

// Bytes from a server as a tab's text: UTF-8, else ISO Latin-1.
DecodedText decodeDownloadedText(const QByteArray &bytes) {
    // Stateless makes a sequence cut off at the end count as an error, and ConvertInitialBom keeps
    // a leading byte order mark in the text.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError()) return {DecodedText::Outcome::text, std::move(text), TRVTextEncoding::utf8};
    // Latin-1 has a character for each byte value, so this can't fail: a lone E9 byte, invalid in
    // UTF-8, becomes "é".
    return {DecodedText::Outcome::text, QString::fromLatin1(bytes), TRVTextEncoding::latin1};
}

bool touchedServerFile(const std::exception_ptr &error) {
    const auto transfer = TransferError::from(error);
    return transfer && transfer->serverFileTouched();
}

// A reason as a list shows it: without its final full stop.
QString listedText(QString text) {
    // "Timed out.. " becomes "Timed out", so the list can add its own punctuation.
    text = text.trimmed();
    while (text.endsWith(QLatin1Char('.'))) text.chop(1);
    return text;
}

// Whether a pending upload still has a file to send: one in the project
// folder, wherever a link on the way leads.
bool isPendingUploadLeft(const QUrl &project, const QString &path) {
    return QFileInfo(path).isFile() && isInsideFolder(project.toLocalFile(), path);
}

QString filesText(qsizetype count) {
    return count == 1 ? QStringLiteral("1 file") : QStringLiteral("%1 files").arg(count);
}

} // namespace

Publisher::Publisher(WindowStatus &status, ServerSession &session, Tabs &tabs, SyncBadges &badges, ProjectTrees &trees,
                     const WindowProject &project, PublisherSteps steps, QObject *parent)
    : QObject(parent), m_status(status), m_session(session), m_tabs(tabs), m_badges(badges), m_trees(trees),
      m_project(project), m_steps(std::move(steps)) {
    // Pending uploads belong to the project they were saved in.
    connect(&m_project, &WindowProject::localFolderChanged, this, [this] { m_pendingUploads.clear(); });
}

QCoro::Task<> Publisher::flushPreviewEdit() {
    // The returned function is kept in a local, so it lives until its task has ended.
    if (const auto flush = m_steps.previewEditFlush ? m_steps.previewEditFlush() : nullptr) co_await flush();
}

QCoro::Task<> Publisher::save(TRVHardLinks links, TRVConfinedWrite confined) {
    return saveSelected(TRVSaveTarget::disk, links, std::move(confined));
}

QCoro::Task<> Publisher::saveAndUpload() { return saveSelected(TRVSaveTarget::server); }

QCoro::Task<> Publisher::saveSelected(TRVSaveTarget target, TRVHardLinks links, TRVConfinedWrite confined) {
    QPointer<Publisher> self(this);
    // Edits still held by the preview go into the document first. The selection is read
    // afterwards, as it may change during the wait.
    co_await flushPreviewEdit();
    if (!self) co_return;
    const auto selected = m_tabs.selectedFileID();
    if (!selected) co_return;
    co_await saveTab(*selected, target, links, std::move(confined));
}

QCoro::Task<TRVSaveOutcome> Publisher::saveTab(QUuid id, TRVSaveTarget target, TRVHardLinks links,
                                               TRVConfinedWrite confined) {
    // Without a place for the failure, an upload error goes straight to the window's status.
    return saveTabReporting(id, target, links, std::move(confined), nullptr);
}

QCoro::Task<TRVSaveOutcome> Publisher::saveTabReporting(QUuid id, TRVSaveTarget target, TRVHardLinks links,
                                                        TRVConfinedWrite confined,
                                                        std::optional<UploadFailure> *failed) {
    QPointer<Publisher> self(this);
    OpenDocument *document = m_tabs.document(id);
    if (!document) co_return TRVSaveOutcome::failed;
    // A project file goes on to its server path when asked and connected;
    // the save stands whatever the upload does.
    const bool wantsUpload = target == TRVSaveTarget::server && document->isText() && document->source().isLocal() &&
                             m_session.isConnected();
    // Never through a connection of another project: the file is saved and the upload refused.
    const bool mayUpload = wantsUpload && !otherProjectsConnection();
    // Name and path are copied before the save, because the tab may be closed while the save waits
    // and the document is not used again.
    const QString name = document->name();
    const QString localPath = document->source().isLocal() ? document->source().url().toLocalFile() : QString();
    const TRVSaveResult saved = co_await document->save(
        mayUpload ? OpenDocument::SaveFollowUp::upload : OpenDocument::SaveFollowUp::none, links, confined);
    if (!self) co_return saved.outcome;
    // The document's own save can already have reached the server; then only the signal is left to
    // send.
    if (saved.outcome == TRVSaveOutcome::uploaded) emit serverChanged();
    // Only a plain "saved" goes on to the upload. A failed save must not send anything.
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
    // The bytes come from the save result, so edits typed since then are not sent. The error is
    // kept as a value because a catch block can't await.
    co_await captureFailure(uploadSavedFile(name, *serverPath, saved.bytes), failure);
    // With the window gone there is nothing left to update, but the caller still learns whether
    // the upload got through.
    if (!self) co_return failure ? TRVSaveOutcome::saved : TRVSaveOutcome::uploaded;
    if (failure) {
        // Passing true makes a refused connection count as a lost session. The report may
        // therefore end the session, which is why the connection is tested again before the badge
        // is marked.
        QString message = m_session.reportTransferError(QStringLiteral("Upload failed"), failure, true);
        // Once the server had opened its copy, the live file may be cut short.
        if (touchedServerFile(failure)) message += QStringLiteral(" The file on the server may be incomplete.");
        if (failed)
            *failed = UploadFailure{message, listedText(userErrorText(failure))};
        else
            m_status.setErrorMessage(message);
        // Saved here, not there: the badge says so until the next walk, and the next publish sends it.
        if (m_session.isConnected()) m_badges.markLocalNewer(localPath, *serverPath);
        // Remembered even when the session was lost, so the next publish sends the file from disk
        // although its tab is no longer modified.
        addPendingUpload(localPath);
        m_status.setIsBusy(false);
        co_return TRVSaveOutcome::saved;
    }
    if (m_session.isConnected()) m_badges.markInSync(localPath, *serverPath);
    forgetPendingUploads(localPath);
    m_status.setStatusMessage(QStringLiteral("Saved and uploaded ") + name);
    emit serverChanged();
    m_status.setIsBusy(false);
    co_return TRVSaveOutcome::uploaded;
}

std::optional<QString> Publisher::otherProjectsConnection() const {
    const std::optional<ConnectionConfig> &active = m_session.activeConnection();
    // A connection without a project may be used from any project. Callers test whether a name
    // came back, not its text, so a blank name still blocks the upload.
    if (!active || !active->projectID || active->projectID == m_project.activeProjectID()) return std::nullopt;
    return active->name;
}

QCoro::Task<> Publisher::upload(QString name, QString path, qint64 bytes, TRVUploadData data) {
    co_await m_session.upload(std::move(name), std::move(path), bytes, std::move(data));
}

int Publisher::pendingPublishCount() const {
    QSet<QString> modified;
    int count = 0;
    for (const OpenFile &tab : std::as_const(m_tabs.openFiles())) {
        if (!tab.isModified()) continue;
        ++count;
        if (tab.source.isLocal()) modified.insert(tab.source.url().toLocalFile());
    }
    const std::optional<QUrl> project = projectFolder();
    if (!project) return count;
    // A file that is both modified in a tab and pending counts once: with a.html and b.html
    // modified, and a.html and c.css pending, the count is 3.
    for (const QString &path : m_pendingUploads)
        if (!modified.contains(path) && isPendingUploadLeft(*project, path)) ++count;
    return count;
}

void Publisher::addPendingUpload(const QString &localPath) {
    if (!m_pendingUploads.contains(localPath)) m_pendingUploads.append(localPath);
}

void Publisher::forgetPendingUploads(const QString &localPath) {
    if (m_pendingUploads.isEmpty()) return;
    // The path may also be a folder, which clears everything below it. The slash makes /site/css
    // cover /site/css/a.css but not /site/css-old/a.css.
    const QString prefix = localPath.endsWith(QLatin1Char('/')) ? localPath : localPath + QLatin1Char('/');
    m_pendingUploads.removeIf([&](const QString &path) { return path == localPath || path.startsWith(prefix); });
}

QString Publisher::publishLabel(const QString &path, bool isServerPath) const {
    if (isServerPath) return path;
    const std::optional<QUrl> project = projectFolder();
    if (!project) return QFileInfo(path).fileName();
    return projectRelativePath(QUrl::fromLocalFile(path), *project);
}

QCoro::Task<> Publisher::publishChanges(TRVHardLinks links, TRVConfinedWrite confined) {
    QList<QUuid> changed;
    QSet<QString> changedPaths;
    // The tabs with a place on the server, as the publish begins: server
    // files, and project files while connected.
    QSet<QUuid> publishable;
    // Remembered because a connection made later, during the publish, must not start uploads: the
    // set of publishable tabs was worked out without it.
    const bool connectedAtStart = m_session.isConnected();
    for (const OpenFile &tab : std::as_const(m_tabs.openFiles())) {
        if (!tab.isModified()) continue;
        changed.append(tab.id);
        if (tab.source.isLocal()) changedPaths.insert(tab.source.url().toLocalFile());
        if (tab.kind == TRVFileKind::text &&
            (tab.source.isRemote() || (connectedAtStart && m_badges.remotePathForLocal(tab.source.url().toLocalFile()))))
            publishable.insert(tab.id);
    }
    // Pending files that are gone, or no longer in the project (a link that
    // leads out of it included), have nothing left to send.
    const std::optional<QUrl> project = projectFolder();
    m_pendingUploads.removeIf([&](const QString &path) { return !project || !isPendingUploadLeft(*project, path); });
    // A separate list, as m_pendingUploads can change during the waits below: failed saves add to
    // it and a project change clears it. Files with a modified tab are left out, since saving the
    // tab sends them.
    QStringList pendingFiles;
    for (const QString &path : std::as_const(m_pendingUploads))
        if (!changedPaths.contains(path)) pendingFiles.append(path);
    if (changed.isEmpty() && pendingFiles.isEmpty()) {
        QString text = QStringLiteral("No changes to publish");
        // Files the sync walk found newer here than there are Put's to send.
        if (const int waiting = m_badges.pendingUploadCount(); waiting > 0)
            text += QStringLiteral(" \u00b7 %1 to upload: Put Project on Server sends %2")
                        .arg(filesText(waiting), waiting == 1 ? QStringLiteral("it") : QStringLiteral("them"));
        m_status.setStatusMessage(text);
        co_return;
    }
    QPointer<Publisher> self(this);
    // Document by document: the selection, the editor and the preview stay where they are.
    co_await flushPreviewEdit();
    if (!self) co_return;

    // Uploads go on only in the session the publish began in, while it lasts.
    const quint64 session = m_session.sessionIdentity();
    // A reconnect during the publish gives a different identity, so uploads stop even though a
    // connection exists again.
    const auto canSend = [&] {
        return connectedAtStart && m_session.isConnected() && m_session.sessionIdentity() == session;
    };
    SendOutcome outcome;
    outcome.namesFiles = true;
    // The error text of the last failure, shown above the summary.
    QString lastFailure;
    const auto failedWith = [&](const QString &label, const QString &message, const QString &reason) {
        lastFailure = message;
        // Two kinds of failure: if the session still stands, only this file was refused and the
        // publish goes on. Otherwise this is where it stopped, and the files that follow are
        // counted as not tried.
        if (canSend()) {
            outcome.refused.append({label, reason, 0, false});
            return;
        }
        outcome.stoppedAt = label;
        outcome.stopReason = reason;
        ++outcome.notTried;
    };
    const auto notTried = [&](const QString &label) {
        ++outcome.notTried;
        outcome.notTriedNames.append(label);
    };

    for (const QUuid &id : std::as_const(changed)) {
        OpenDocument *document = m_tabs.document(id);
        // The tab was closed during an earlier wait, so there is nothing left to save.
        if (!document) continue;
        const bool isServerFile = document->source().isRemote();
        const QString path = isServerFile ? document->source().path() : document->source().url().toLocalFile();
        const QString label = publishLabel(path, isServerFile);
        const bool hasServerPlace = publishable.contains(id);
        if (hasServerPlace && !canSend()) {
            // Saved here only; sent by the next publish.
            if (!isServerFile) {
                // The edits still reach the disk when the server is out of reach, and the file
                // joins the pending list only if that save worked.
                const TRVSaveOutcome saved = co_await saveTab(id, TRVSaveTarget::disk, links, confined);
                if (!self) co_return;
                if (saved == TRVSaveOutcome::saved) addPendingUpload(path);
            }
            notTried(label);
            continue;
        }
        std::optional<UploadFailure> uploadFailure;
        // The failure is collected here instead of being shown, so that one message at the end can
        // cover the whole publish.
        const TRVSaveOutcome saved = co_await saveTabReporting(id, TRVSaveTarget::server, links, confined, &uploadFailure);
        if (!self) co_return;
        if (saved == TRVSaveOutcome::uploaded) {
            ++outcome.sent;
            outcome.sentNames.append(label);
        } else if (!hasServerPlace) {
            // A tab with no place on the server when the publish began is saved only, and is left
            // out of the summary.
            continue;
        } else if (uploadFailure) {
            failedWith(label, uploadFailure->message, uploadFailure->reason);
        } else if (saved == TRVSaveOutcome::failed) {
            // The tab keeps its edits; its save said why in the error text.
            QString message = m_status.errorMessage().value_or(QStringLiteral("Upload failed."));
            QString reason = message;
            // The prefix has 15 characters, counting the final space. It goes because the summary
            // lists the reason alone: "Upload failed. Disk full." becomes "Disk full".
            if (reason.startsWith(QStringLiteral("Upload failed. "))) reason = reason.mid(15);
            failedWith(label, message, listedText(reason));
        } else {
            // Saved while the session went away: not tried.
            if (!isServerFile) addPendingUpload(path);
            notTried(label);
        }
    }

    // Files saved earlier whose upload did not finish, sent from disk.
    if (!pendingFiles.isEmpty()) m_status.setIsBusy(true);
    for (const QString &path : std::as_const(pendingFiles)) {
        const QString label = publishLabel(path, false);
        // Never through a connection of another project.
        const std::optional<QString> serverPath =
            canSend() && !otherProjectsConnection() ? m_badges.remotePathForLocal(path) : std::nullopt;
        if (!serverPath) {
            notTried(label);
            continue;
        }
        std::exception_ptr failure;
        co_await captureFailure(uploadPendingFile(path, *serverPath), failure);
        if (!self) co_return;
        if (!failure) {
            ++outcome.sent;
            outcome.sentNames.append(label);
            emit serverChanged();
            continue;
        }
        // Reported before failedWith runs, so that canSend there already sees a session ended by
        // this error.
        QString message = m_session.reportTransferError(QStringLiteral("Upload failed"), failure, true);
        if (touchedServerFile(failure)) message += QStringLiteral(" The file on the server may be incomplete.");
        if (m_session.isConnected()) m_badges.markLocalNewer(path, *serverPath);
        failedWith(label, message, listedText(userErrorText(failure)));
    }
    if (!pendingFiles.isEmpty()) {
        m_status.setIsBusy(false);
        if (m_session.isConnected()) m_badges.scheduleSyncRecompute(true);
    }

    m_status.setStatusMessage(QStringLiteral("Published %1 files").arg(outcome.sent));
    if (outcome.notSent() > 0) {
        const QString summary = sendSummary(QStringLiteral("Published %1 files").arg(outcome.sent),
                                            QStringLiteral("publish"), outcome);
        TransferLog::shared().append(QStringLiteral("\u2717 ") + summary);
        // The last error comes first on its own line, followed by the summary of all files not
        // sent.
        QString message = lastFailure.isEmpty() ? QString() : lastFailure + QLatin1Char('\n');
        message += summary + QStringLiteral(". The next Publish sends the %1 not sent.").arg(filesText(outcome.notSent()));
        m_status.setErrorMessage(message);
    }
}

QCoro::Task<> Publisher::downloadSelectedFileAgain() {
    const auto index = m_tabs.selectedFileIndex();
    if (!index || !m_session.client()) co_return;
    // The reference into the tab list is used only to fill the arguments, which are taken by
    // value, so closing the tab during the download does no harm.
    const OpenFile &tab = m_tabs.openFiles().at(*index);
    if (tab.kind != TRVFileKind::text || !tab.source.isRemote()) co_return;
    co_await downloadIntoTab(tab.id, tab.name, tab.source.path());
}

QCoro::Task<> Publisher::downloadIntoTab(QUuid id, QString name, QString path) {
    QPointer<Publisher> self(this);
    m_status.setIsBusy(true);
    TRVTransfer record = TRVTransfer::started(name, path, TRVTransfer::Direction::download);
    // The record can outlive the window, so the retry holds copies and a weak pointer. A retry
    // runs the whole method again and starts a new record.
    record.retry = [weak = QPointer<Publisher>(this), id, name, path]() -> QCoro::Task<> {
        if (weak) co_await weak->downloadIntoTab(id, name, path);
    };
    const QUuid recordID = record.id;
    m_session.beginTransfer(std::move(record));

    QByteArray bytes;
    std::exception_ptr failure;
    co_await captureFailure(m_session.retryingDownload(path), bytes, failure);
    if (failure) {
        // The registry is shared by the process, so the record is closed before the window is
        // tested; otherwise it would stay open after the window is gone.
        TRVTransferRegistry::shared().markFailed(recordID, localizedDescription(failure));
        if (!self) co_return;
        m_status.setErrorMessage(m_session.reportTransferError(QStringLiteral("Download failed"), failure, true));
        m_status.setIsBusy(false);
        co_return;
    }
    TRVTransferRegistry::shared().markDone(recordID);
    if (!self) co_return;
    // If the tab was closed meanwhile, the bytes are dropped, though the transfer still counts as
    // done.
    if (OpenDocument *document = m_tabs.document(id)) {
        // The tab's text before the download stays one undo away.
        document->reload(decodeDownloadedText(bytes), std::nullopt);
        // The local mirror gets the bytes as they came from the server, not the decoded text, so a
        // Latin-1 file keeps its encoding.
        writeCreatingFolders(bytes, document->mirrorURL());
        m_status.setStatusMessage(QStringLiteral("Downloaded ") + name);
    }
    m_status.setIsBusy(false);
}
