/*
 * Runs single server calls for automation and turns their failures into TRVFileOpError with the
 * path in the text. Each operation takes its client before the first suspension and watches the
 * window through a QPointer, as the window may go while the server works. captureFailure stores
 * the error so that it can be rethrown with its context after the wait. A stored failure is
 * checked before the window, so a failed call is reported as such even when the window has closed
 * too.
 */
#include "state/remote_file_ops.h"

#include "platform/capture_failure.h"
#include "publishing/server_session.h"
#include "publishing/server_tree.h"
#include "state/app_state.h"
#include "transfer/transfer_error.h"
#include "tree/project_trees.h"
#include "workspace/open_file.h"

#include <QPointer>
#include <QSet>

#include <exception>

namespace {

TRVFileOpError serverFailure(const char *verb, const QString &path, const std::exception_ptr &error) {
    return TRVFileOpError::failed(
        QStringLiteral("Couldn't %1 %2. %3").arg(QLatin1String(verb), path, remoteFailureReason(error)));
}

TRVFileOpError windowClosed() {
    return TRVFileOpError::failed(QStringLiteral("The window closed before the operation finished."));
}

// Callers keep the result in a local, so a reconnect during the transfer doesn't move them to
// another client.
FileTransferClientPtr requireClient(const AppState &window) {
    FileTransferClientPtr client = window.session().client();
    if (!client) throw TRVFileOpError::notConnected();
    return client;
}

} // namespace

QString remoteFailureReason(const std::exception_ptr &error) {
    if (const auto transfer = TransferError::from(error)) return transfer->userText();
    try {
        // Rethrowing is how the stored exception's type is found. The pointer must not be null,
        // which callers ensure by testing it first.
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("An unknown error occurred.");
}

QString remoteParentFolder(const QString &path) {
    const QString normal = normalizeRemotePath(path);
    const qsizetype slash = normal.lastIndexOf(QLatin1Char('/'));
    // "/a.html" has its slash at 0, where left(0) would give an empty path instead of "/".
    return slash <= 0 ? QStringLiteral("/") : normal.left(slash);
}

QString remoteItemName(const QString &path) {
    const QString normal = normalizeRemotePath(path);
    // Without a slash lastIndexOf gives -1, so mid(0) keeps the whole text.
    return normal.mid(normal.lastIndexOf(QLatin1Char('/')) + 1);
}

QCoro::Task<> createRemoteFile(AppState &window, QString path, QByteArray bytes) {
    const FileTransferClientPtr client = requireClient(window);
    const QString parent = remoteParentFolder(path);
    const QString name = remoteItemName(path);
    const RemoteListing &listings = window.trees().children();
    // A folder of the same name counts as well. The loop ends before the first suspension, so the
    // listing can't change under it.
    if (const auto cached = listings.constFind(parent); cached != listings.cend())
        for (const RemoteFile &entry : *cached)
            if (entry.name == name) throw TRVFileOpError::alreadyExists(path);

    QPointer<AppState> self(&window);
    std::exception_ptr failure;
    co_await captureFailure(client->upload(std::move(bytes), path), failure);
    if (failure) throw serverFailure("create", path, failure);
    if (!self) throw windowClosed();
    QSet<QString> expanded = self->trees().expanded();
    expanded.insert(parent);
    self->trees().setExpanded(std::move(expanded));
    co_await self->serverTree().loadRemoteFolder(parent);
}

QCoro::Task<bool> downloadRemoteFileInPieces(AppState &window, QString path, FileTransferClient::PieceTaker take) {
    const FileTransferClientPtr client = requireClient(window);
    QPointer<AppState> self(&window);
    // Stays false unless the call delivers its result; false without a failure means the taker
    // stopped the transfer.
    bool whole = false;
    std::exception_ptr failure;
    co_await captureFailure(client->downloadInPieces(path, std::move(take)), whole, failure);
    if (failure) throw serverFailure("download", path, failure);
    if (!self) throw windowClosed();
    co_return whole;
}

QCoro::Task<> writeRemoteFile(AppState &window, QByteArray bytes, QString path) {
    const FileTransferClientPtr client = requireClient(window);
    QPointer<AppState> self(&window);
    std::exception_ptr failure;
    co_await captureFailure(client->upload(std::move(bytes), path), failure);
    if (failure) throw serverFailure("upload", path, failure);
    if (!self) throw windowClosed();
    const QString parent = remoteParentFolder(path);
    if (self->trees().children().contains(parent))
        co_await self->serverTree().loadRemoteFolder(parent);
}
