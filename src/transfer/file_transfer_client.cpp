/*
 * Supplies the fallback operations of a client that can only move whole files, and the helpers
 * that keep a failing local file apart from a failing connection. The streaming defaults go
 * through download and upload, so the whole file is in memory at once. The size-limited download
 * relies on the piece-wise one and stops it by refusing a piece.
 */
#include "transfer/file_transfer_client.h"

#include "transfer/transfer_error.h"

#include <QFileDevice>

TRVLocalFileError deviceError(QIODevice *device, bool writing) {
    const QString detail = device ? device->errorString() : QString();
    const auto *file = qobject_cast<const QFileDevice *>(device);
    // The name carries its own trailing space, so the sentence also reads right without one. A
    // null device is allowed and reported as "no file to use".
    const QString name = file && !file->fileName().isEmpty() ? file->fileName() + QLatin1Char(' ') : QString();
    return TRVLocalFileError(QStringLiteral("The local file %1could not be %2 (%3), so the transfer was stopped.")
                                 .arg(name, writing ? QStringLiteral("written") : QStringLiteral("read"),
                                      detail.isEmpty() ? QStringLiteral("no file to use") : detail));
}

bool isLocalFileError(const std::exception_ptr &failure) {
    if (!failure) return false;
    try {
        std::rethrow_exception(failure);
    } catch (const TRVLocalFileError &) {
        return true;
    } catch (...) {
        return false;
    }
}

void writeAllTo(QIODevice *device, const char *data, qint64 size) {
    if (!device || !device->isWritable()) throw deviceError(device, true);
    qint64 offset = 0;
    while (offset < size) {
        const qint64 n = device->write(data + offset, size - offset);
        // A write may take only part of the bytes, hence the loop; 0 counts as a failure, or it
        // would never end.
        if (n <= 0) throw deviceError(device, true);
        offset += n;
    }
}

void FileTransferClient::setHostKeyQuestion(HostKeyQuestion) {}

QCoro::Task<qint64> FileTransferClient::downloadTo(QString path, QIODevice *device) {
    const QByteArray bytes = co_await download(std::move(path));
    writeAllTo(device, bytes.constData(), bytes.size());
    co_return bytes.size();
}

QCoro::Task<> FileTransferClient::uploadFrom(QIODevice *device, QString path) {
    if (!device || !device->isReadable()) throw deviceError(device, false);
    const QByteArray bytes = device->readAll();
    // readAll can't report an error, so bytes left over are the sign of one. Uploading anyway
    // would replace the server's file with a truncated copy.
    if (device->bytesAvailable() > 0 || (!device->isSequential() && !device->atEnd())) throw deviceError(device, false);
    co_await upload(bytes, std::move(path));
}

QCoro::Task<bool> FileTransferClient::downloadInPieces(QString path, PieceTaker take) {
    const QByteArray bytes = co_await download(std::move(path));
    // An empty file counts as taken without `take` being called.
    co_return bytes.isEmpty() || take(bytes.constData(), bytes.size());
}

QCoro::Task<RemoteFile> FileTransferClient::stat(QString path) {
    throw TransferError::connectionFailed(
        QStringLiteral("this kind of server connection can't look up %1 on its own.").arg(normalizeRemotePath(path)));
    // Never reached, but it makes this a coroutine, so the error arrives through the task.
    co_return RemoteFile{};
}

QCoro::Task<QByteArray> downloadAtMost(FileTransferClientPtr client, QString path, qint64 limit) {
    QByteArray bytes;
    co_await client->downloadInPieces(std::move(path), [&bytes, limit](const char *data, qsizetype size) {
        // With a limit of 10 and pieces of 8, room is 11, then 3: the second piece adds 3 bytes
        // and is refused, leaving 11, one over the limit.
        const qint64 room = limit + 1 - bytes.size();
        bytes.append(data, qsizetype(std::min<qint64>(size, room)));
        return size < room;
    });
    co_return bytes;
}
