#include "publishing/publisher.h"

#include "publishing/recorded_upload.h"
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
    throw TRVFileOpError::failed(QStringLiteral("%1 can't be written: %2.").arg(path, reason));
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

std::optional<QByteArray> Publisher::bytesToSave(const OpenFile &tab, bool &convertedToUTF8) {
    convertedToUTF8 = false;
    if (auto bytes = encodeText(tab.text, tab.encoding)) return bytes;
    // Cancel comes first, so it is the default.
    const TRVAlert alert{
        QStringLiteral("Convert \"%1\" to UTF-8?").arg(tab.name),
        QStringLiteral("It was opened as Latin-1, which can't hold some of the characters you typed. Saving it as UTF-8 "
                       "changes the bytes of every character outside ASCII."),
        {{QStringLiteral("Cancel"), {}, false}, {QStringLiteral("Convert to UTF-8"), {}, false}},
    };
    if (m_steps.window().runAlert(alert) != 1) {
        m_status.setStatusMessage(tab.name + QStringLiteral(" wasn't saved; your changes are still in this tab."));
        return std::nullopt;
    }
    convertedToUTF8 = true;
    return tab.text.toUtf8();
}

QCoro::Task<> Publisher::save() {
    QPointer<Publisher> self(this);
    if (const auto flush = m_steps.previewEditFlush ? m_steps.previewEditFlush() : nullptr) {
        co_await flush();
        if (!self) co_return;
    }
    const auto index = m_tabs.selectedFileIndex();
    if (!index) co_return;
    const OpenFile tab = m_tabs.openFiles().at(*index);
    if (tab.kind != TRVFileKind::text) {
        m_status.setStatusMessage(tab.name + QStringLiteral(" isn't a text file"));
        co_return;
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
                co_return;
            }
            if (disk->text != tab.savedText && (!m_steps.keepOrReload || !m_steps.keepOrReload(*index, *disk))) co_return;
        }
    }
    const QString text = tab.text;
    bool converted = false;
    const auto encoded = bytesToSave(tab, converted);
    if (!encoded) co_return;
    if (!self) co_return;
    const QByteArray bytes = *encoded;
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
    if (!self) co_return;

    if (!failure) {
        OpenFileList list = m_tabs.openFiles();
        for (OpenFile &open : list)
            if (open.id == tab.id) {
                open.savedText = text;
                if (converted) open.encoding = TRVTextEncoding::utf8;
                if (!remote) open.diskStamp = fileStamp(open.source.url());
            }
        m_tabs.setOpenFiles(list);
        if (remote) {
            m_status.setStatusMessage(QStringLiteral("Saved and uploaded ") + tab.name);
            emit serverChanged();
        } else {
            m_status.setStatusMessage(QStringLiteral("Saved ") + tab.name);
        }
    } else {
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
    }
    m_status.setIsBusy(false);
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
    const auto remembered = m_tabs.selectedFileID();
    for (const QUuid &id : std::as_const(changed)) {
        m_tabs.setSelectedFileID(id);
        co_await save();
        if (!self) co_return;
    }
    m_tabs.setSelectedFileID(remembered);
    m_status.setStatusMessage(QStringLiteral("Published %1 files").arg(changed.size()));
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
    try {
        bytes = co_await m_session.retryingDownload(path);
    } catch (...) {
        failure = std::current_exception();
    }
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
        OpenFileList list = m_tabs.openFiles();
        OpenFile &tab = list[*at];
        tab.text = decoded.text;
        tab.savedText = decoded.text;
        tab.encoding = decoded.encoding;
        const auto mirror = tab.mirrorURL;
        m_tabs.setOpenFiles(list);
        writeCreatingFolders(bytes, mirror);
        m_status.setStatusMessage(QStringLiteral("Downloaded ") + name);
    }
    m_status.setIsBusy(false);
}
