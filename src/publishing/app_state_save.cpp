/*
 * Turns a tab's text into bytes, stores them locally or on the server, and brings a server file
 * back into its tab. save takes the selected tab through the outside-change check and bytesToSave,
 * then to writeLocalFile or upload; publishChanges selects the modified tabs in turn and calls
 * save for them. Transfers are entered in the shared TRVTransferRegistry with a closure that can
 * repeat them. Tabs can change or close while a transfer is suspended, so results are matched to a
 * tab by id.
 */
#include "workspace/app_state.h"

#include "publishing/recorded_upload.h"
#include "publishing/transfer_registry.h"
#include "transfer/transfer_error.h"
#include "transfer/transfer_log.h"
#include "workspace/window_services.h"
#include "workspace/work_folders.h"

#include <QPointer>
#include <QSaveFile>
#include <QStringDecoder>

namespace {

// Writes a local tab's bytes over its file atomically (the file keeps its mode).
void writeLocalFile(const QString &path, const QByteArray &bytes) {
    // QSaveFile writes to a temporary file and replaces the target in commit, so a short write or
    // a failed commit leaves the old file in place.
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit()) return;
    const QString reason = file.errorString();
    file.cancelWriting();
    throw TRVFileOpError::failed(QStringLiteral("%1 can't be written: %2.").arg(path, reason));
}

// Bytes from a server as a tab's text: UTF-8, else ISO Latin-1.
DecodedText decodeDownloadedText(const QByteArray &bytes) {
    // Stateless makes a sequence cut off at the end an error, since no further chunk will come.
    // The bytes E9 74 E9 fail as UTF-8 because 74 can't follow E9, and are then read as "été";
    // Latin-1 maps every byte, so that step can't fail.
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

// Returns nothing when the user declines. convertedToUTF8 just reports the change of encoding;
// save applies it to the tab once the bytes are stored. A Latin-1 tab holds é as the byte E9, but
// € has no Latin-1 byte and brings up the question.
std::optional<QByteArray> AppState::bytesToSave(const OpenFile &tab, bool &convertedToUTF8) {
    convertedToUTF8 = false;
    if (auto bytes = encodeText(tab.text, tab.encoding)) return bytes;
    // Cancel comes first, so it is the default.
    const TRVAlert alert{
        QStringLiteral("Convert \"%1\" to UTF-8?").arg(tab.name),
        QStringLiteral("It was opened as Latin-1, which can't hold some of the characters you typed. Saving it as UTF-8 "
                       "changes the bytes of every character outside ASCII."),
        {{QStringLiteral("Cancel"), {}, false}, {QStringLiteral("Convert to UTF-8"), {}, false}},
    };
    // The answer is the button's position in the list above: 0 is Cancel, 1 is Convert to UTF-8.
    if (askingWindow().runAlert(alert) != 1) {
        status().setStatusMessage(tab.name + QStringLiteral(" wasn't saved; your changes are still in this tab."));
        return std::nullopt;
    }
    convertedToUTF8 = true;
    return tab.text.toUtf8();
}

QCoro::Task<> AppState::save() {
    QPointer<AppState> self(this);
    if (previewEditFlush) {
        // Copied first, so the running closure survives if previewEditFlush is replaced while it
        // is suspended. The tab is read after the flush, so that pending preview edits are saved
        // too.
        const auto flush = previewEditFlush;
        co_await flush();
        if (!self) co_return;
    }
    const auto index = tabs().selectedFileIndex();
    if (!index) co_return;
    const OpenFile tab = tabs().openFiles().at(*index);
    if (tab.kind != TRVFileKind::text) {
        status().setStatusMessage(tab.name + QStringLiteral(" isn't a text file"));
        co_return;
    }
    // A file changed outside since the tab last read or wrote it is never
    // overwritten without the outside-change question.
    if (tab.source.isLocal() && tab.diskStamp) {
        const auto now = fileStamp(tab.source.url());
        if (now && *now != *tab.diskStamp) {
            const auto disk = readLocalText(tab.source.url());
            if (!disk) {
                status().setErrorMessage(
                    QStringLiteral("%1 was changed by another app and can't be read as text any more, so it wasn't "
                                   "saved. Your changes are still in this tab.")
                        .arg(tab.name));
                co_return;
            }
            // A new stamp alone doesn't raise the question: if the text on disk still equals
            // savedText, no outside edit would be lost and the save goes on.
            if (disk->text != tab.savedText && !askKeepOrReload(*index, *disk)) co_return;
        }
    }
    const QString text = tab.text;
    bool converted = false;
    const auto encoded = bytesToSave(tab, converted);
    if (!encoded) co_return;
    if (!self) co_return;
    const QByteArray bytes = *encoded;
    // From here on errors are caught and kept, so that the busy state is cleared at the end.
    status().setIsBusy(true);
    const bool remote = tab.source.isRemote();

    std::exception_ptr failure;
    try {
        if (!remote) {
            writeLocalFile(tab.source.url().toLocalFile(), bytes);
        } else {
            if (!session().client()) throw TransferError::notConnected();
            // Written before the upload, so that a failed upload still leaves the new bytes in the
            // local mirror.
            writeCreatingFolders(bytes, tab.mirrorURL);
            // Holds its own copy of the bytes, so a retry sends what was saved, not what has been
            // typed since.
            const TRVUploadData data = [bytes]() -> QCoro::Task<QByteArray> { co_return bytes; };
            co_await upload(tab.name, tab.source.path(), bytes.size(), data);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;

    if (!failure) {
        OpenFileList list = tabs().openFiles();
        for (OpenFile &open : list)
            if (open.id == tab.id) {
                // The text that was written, not open.text: anything typed during an upload stays
                // an unsaved change. The fresh stamp below keeps the next save from taking this
                // write for an outside change.
                open.savedText = text;
                if (converted) open.encoding = TRVTextEncoding::utf8;
                if (!remote) open.diskStamp = fileStamp(open.source.url());
            }
        tabs().setOpenFiles(list);
        if (remote) {
            status().setStatusMessage(QStringLiteral("Saved and uploaded ") + tab.name);
            scheduleSyncRecompute(true);
        } else {
            status().setStatusMessage(QStringLiteral("Saved ") + tab.name);
        }
    } else {
        QString message = session().reportTransferError(QStringLiteral("Upload failed"), failure, true);
        if (remote) {
            // Once the server had opened the file, it may hold part of the upload.
            message += touchedServerFile(failure)
                           ? QStringLiteral(" The file on the server may be incomplete; your changes are still in this tab.")
                           : QStringLiteral(" The file on the server is unchanged and your changes are still in this tab.");
            if (const auto at = indexOfTab(tabs().openFiles(), tab.id); at && tabs().openFiles().at(*at).mirrorURL)
                TransferLog::shared().append(QStringLiteral("↺ Local copy kept at ") +
                                             tabs().openFiles().at(*at).mirrorURL->toLocalFile());
        }
        status().setErrorMessage(message);
    }
    status().setIsBusy(false);
}

QCoro::Task<> AppState::upload(QString name, QString path, qint64 bytes, TRVUploadData data) {
    TRVTransfer record = TRVTransfer::started(name, path, TRVTransfer::Direction::upload);
    record.bytes = bytes;
    // The record may outlast the window, so the closure holds a weak pointer and does nothing once
    // the window is gone. Running it makes a new record with its own id.
    record.retry = [weak = QPointer<AppState>(this), name, path, bytes, data]() -> QCoro::Task<> {
        if (!weak) co_return;
        try {
            co_await weak->upload(name, path, bytes, data);
        } catch (...) {
            // The new record tells the outcome.
        }
    };
    const QUuid id = record.id;
    TRVTransferRegistry::shared().begin(std::move(record));

    // Whether any attempt got as far as the server's file.
    auto touched = std::make_shared<bool>(false);
    // touched stays true once set. If attempt 1 loses the connection after opening the file and
    // attempt 2 is refused, the last error alone wouldn't tell that the server's file may be
    // incomplete.
    std::function<QCoro::Task<>()> attempt = [this, data, path, touched]() -> QCoro::Task<> {
        try {
            co_await session().uploadOperation(data, path);
        } catch (const TransferError &error) {
            if (error.serverFileTouched()) *touched = true;
            throw;
        }
    };
    co_await finishRecordedUpload(session(), id, std::move(attempt), touched);
}

QCoro::Task<> AppState::publishChanges() {
    // Ids, not indexes, because tabs can move or close while a save is suspended. save works on
    // the selected tab, hence the selection in the loop, which is put back afterwards.
    QList<QUuid> changed;
    for (const OpenFile &tab : std::as_const(tabs().openFiles()))
        if (tab.isModified()) changed.append(tab.id);
    if (changed.isEmpty()) {
        status().setStatusMessage(QStringLiteral("No changes to publish"));
        co_return;
    }
    QPointer<AppState> self(this);
    const auto remembered = tabs().selectedFileID();
    for (const QUuid &id : std::as_const(changed)) {
        tabs().setSelectedFileID(id);
        co_await save();
        if (!self) co_return;
    }
    tabs().setSelectedFileID(remembered);
    status().setStatusMessage(QStringLiteral("Published %1 files").arg(changed.size()));
}

QCoro::Task<> AppState::downloadSelectedFileAgain() {
    const auto index = tabs().selectedFileIndex();
    if (!index || !session().client()) co_return;
    const OpenFile &tab = tabs().openFiles().at(*index);
    if (tab.kind != TRVFileKind::text || !tab.source.isRemote()) co_return;
    co_await downloadIntoTab(tab.id, tab.name, tab.source.path());
}

QCoro::Task<> AppState::downloadIntoTab(QUuid id, QString name, QString path) {
    QPointer<AppState> self(this);
    status().setIsBusy(true);
    TRVTransfer record = TRVTransfer::started(name, path, TRVTransfer::Direction::download);
    record.retry = [weak = QPointer<AppState>(this), id, name, path]() -> QCoro::Task<> {
        if (weak) co_await weak->downloadIntoTab(id, name, path);
    };
    const QUuid recordID = record.id;
    TRVTransferRegistry::shared().begin(std::move(record));

    QByteArray bytes;
    std::exception_ptr failure;
    try {
        bytes = co_await session().retryingDownload(path);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The shared registry is updated before self is tested, so the record gets its outcome
        // even when the window has closed.
        TRVTransferRegistry::shared().markFailed(recordID, localizedDescription(failure));
        if (!self) co_return;
        status().setErrorMessage(session().reportTransferError(QStringLiteral("Download failed"), failure, true));
        status().setIsBusy(false);
        co_return;
    }
    TRVTransferRegistry::shared().markDone(recordID);
    if (!self) co_return;
    // A tab closed during the download isn't found, and the bytes are dropped.
    if (const auto at = indexOfTab(tabs().openFiles(), id)) {
        const DecodedText decoded = decodeDownloadedText(bytes);
        OpenFileList list = tabs().openFiles();
        OpenFile &tab = list[*at];
        tab.text = decoded.text;
        tab.savedText = decoded.text;
        tab.encoding = decoded.encoding;
        const auto mirror = tab.mirrorURL;
        tabs().setOpenFiles(list);
        writeCreatingFolders(bytes, mirror);
        status().setStatusMessage(QStringLiteral("Downloaded ") + name);
    }
    status().setIsBusy(false);
}
