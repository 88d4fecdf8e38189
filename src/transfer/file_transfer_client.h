#pragma once

#include "transfer/connection_config.h"
#include "transfer/remote_file.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

// One server session. Every operation is a coroutine that runs on the caller's
// (main) thread, admits one operation at a time in first-come order, brings its
// path arguments to the normal form of normalizeRemotePath, and fails by
// throwing TransferError. The client keeps itself alive while an operation runs.
class FileTransferClient : public std::enable_shared_from_this<FileTransferClient> {
public:
    virtual ~FileTransferClient() = default;

    // Ends any session still held, opens a new one and logs in.
    virtual QCoro::Task<> connect(ConnectionConfig config, QString password) = 0;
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
};

using FileTransferClientPtr = std::shared_ptr<FileTransferClient>;
