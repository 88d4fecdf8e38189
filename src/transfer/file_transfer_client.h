#pragma once

#include "transfer/connection_config.h"
#include "transfer/remote_file.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <string>

// A server's host key that the known-hosts file does not hold yet: the host
// as the file names it, the key's type and its SHA-256 fingerprint as `ssh`
// shows them ("ED25519", "SHA256:…").
struct TRVHostKey {
    QString host;
    QString type;
    QString fingerprint;
    bool operator==(const TRVHostKey &) const = default;
};

// Asked before logging in to a server whose host key is unknown; true trusts
// and records the key, false ends the attempt before anything is sent.
using HostKeyQuestion = std::function<QCoro::Task<bool>(TRVHostKey key)>;

// One server session. Every operation is a coroutine that runs on the caller's
// (main) thread, admits one operation at a time in first-come order, brings its
// path arguments to the normal form of normalizeRemotePath, and fails by
// throwing TransferError. The client keeps itself alive while an operation runs.
class FileTransferClient : public std::enable_shared_from_this<FileTransferClient> {
public:
    virtual ~FileTransferClient() = default;

    // Ends any session still held, opens a new one and logs in.
    virtual QCoro::Task<> connect(ConnectionConfig config, QString password) = 0;
    // The question connect asks about an unknown host key (SFTP only; FTP has
    // none). Without one, an unknown key ends the attempt as a refusal would.
    virtual void setHostKeyQuestion(HostKeyQuestion question);
    // Ends the session; never fails; harmless when nothing is open.
    virtual QCoro::Task<> disconnect() = 0;
    // The server's current folder after login, in normal form.
    virtual QCoro::Task<QString> currentDirectory() = 0;
    // The folder's entries, folders first, then by name as a file browser orders them.
    virtual QCoro::Task<RemoteFileList> list(QString path) = 0;
    virtual QCoro::Task<QByteArray> download(QString path) = 0;
    // Creates the file, or replaces its whole content, with exactly `data`.
    virtual QCoro::Task<> upload(QByteArray data, QString path) = 0;
    // Removes one file ("delete" in the interface's own words; a C++ keyword).
    virtual QCoro::Task<> deleteFile(QString path) = 0;
    virtual QCoro::Task<> makeDirectory(QString path) = 0;
    virtual QCoro::Task<> removeDirectory(QString path) = 0;
    virtual QCoro::Task<> rename(QString from, QString to) = 0;

    // Streaming forms of download and upload, for files too large to hold in
    // memory: bytes move between the network and `device` in bounded pieces.
    // The device stays open, and nobody else may use it while the operation
    // runs (the SFTP client works on it from its session thread). A download
    // that fails may have written part of the file: write to a temporary file
    // and put it in place only on success. A device that refuses bytes fails
    // the transfer with connectionFailed naming the device's error.
    // The defaults hold the whole file in memory; the clients stream.
    // Returns the number of bytes written to the device.
    virtual QCoro::Task<qint64> downloadTo(QString path, QIODevice *device);
    // Sends everything `device` yields from its current position to its end.
    virtual QCoro::Task<> uploadFrom(QIODevice *device, QString path);

    // Takes one piece of a download; false refuses it and everything after it.
    using PieceTaker = std::function<bool(const char *data, qsizetype size)>;
    // Hands the file to `take` piece by piece as it arrives, in order. A
    // refused piece stops the transfer (the session goes on) and gives false;
    // true when the whole file was taken. Failures are those of download().
    // The default takes the whole file from download() as one piece; the FTP
    // and SFTP clients stream (SFTP calls `take` on its session thread).
    virtual QCoro::Task<bool> downloadInPieces(QString path, PieceTaker take);

    // The entry at `path` with links followed once by the server: whether the
    // target is a folder, its size and time. A dangling link fails as a
    // missing file. SFTP only; the default fails with connectionFailed.
    virtual QCoro::Task<RemoteFile> stat(QString path);
};

using FileTransferClientPtr = std::shared_ptr<FileTransferClient>;

// A local file that a transfer reads from or writes into failed (a full disk,
// a file that can't be read): the connection had no part in it. The clients
// pass it on as it is, never as a TransferError.
class TRVLocalFileError : public std::exception {
public:
    explicit TRVLocalFileError(QString text) : m_text(std::move(text)), m_what(m_text.toStdString()) {}
    // The whole sentence the user reads.
    const QString &userText() const { return m_text; }
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    QString m_text;
    std::string m_what;
};

// Whether the failure is a TRVLocalFileError.
bool isLocalFileError(const std::exception_ptr &failure);

// The error of a local device that refused to give or take bytes.
TRVLocalFileError deviceError(QIODevice *device, bool writing);
// Writes all of `data` to the device, or throws deviceError.
void writeAllTo(QIODevice *device, const char *data, qint64 size);
// The file's bytes, but never more than limit + 1 of them: a result longer
// than `limit` tells a file too large, and the rest is not fetched (the
// session goes on). Fails as downloadInPieces does.
QCoro::Task<QByteArray> downloadAtMost(FileTransferClientPtr client, QString path, qint64 limit);
