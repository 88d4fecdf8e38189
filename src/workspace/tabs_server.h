#pragma once

#include "transfer/file_transfer_client.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>

struct TRVTransfer;

// The bytes of one upload, fetched anew for every attempt.
using TRVUploadData = std::function<QCoro::Task<QByteArray>()>;

// What the tabs and their documents need of the window's server session
// (ServerSession is it): its client, its transfer records, its recorded
// uploads and its error reports.
class TabsServer {
public:
    virtual const FileTransferClientPtr &client() const = 0;
    // Logs the error, ends the session when the error means it dropped, and
    // returns "<title>. <text>".
    virtual QString reportTransferError(const QString &title, const std::exception_ptr &error, bool refusedMeansLost) = 0;
    // Enters a transfer the window starts in the process-wide registry.
    virtual void beginTransfer(TRVTransfer record) = 0;
    // One recorded upload under the window's transfer retry; the data closure
    // runs once per attempt. Throws the last attempt's error (marked
    // serverFileTouched when any attempt got as far as the server's file).
    virtual QCoro::Task<> upload(QString name, QString path, qint64 bytes, TRVUploadData data) = 0;

protected:
    ~TabsServer() = default;
};
