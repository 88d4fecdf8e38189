#pragma once

#include "transfer/file_transfer_client.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>

class AppState;

// Single server files for automation: each operation makes exactly one call
// on the window's client as it was when the operation began (no retry, no
// reconnect, no transfer record, no log line of its own), then lists the
// affected folder again. Failures throw TRVFileOpError: notConnected without a
// client, failed with "Couldn't <verb> <path>. <reason>" when the server call
// fails, and failed "The window closed before the operation finished." when
// the window went while the server worked. None sets a status text.

// Uploads a new file; alreadyExists when the folder's cached listing holds
// the name (the server isn't asked then). Afterwards the folder is expanded
// and listed again.
QCoro::Task<> createRemoteFile(AppState &window, QString path, QByteArray bytes);
// The file handed to `take` piece by piece as it arrives, as the server sent
// it; false when `take` refused a piece, which stopped the transfer (not a
// failure). Nothing of the window changes.
QCoro::Task<bool> downloadRemoteFileInPieces(AppState &window, QString path, FileTransferClient::PieceTaker take);
// Uploads the bytes over the file or as a new one; lists the folder again
// only when the window holds a listing of it.
QCoro::Task<> writeRemoteFile(AppState &window, QByteArray bytes, QString path);

// The reason of a failed server call: the transfer error's user text, else
// the error's own description.
QString remoteFailureReason(const std::exception_ptr &error);
// The parent folder and the name of a server path ("/www/a.html": "/www",
// "a.html"; "/a.html": "/", "a.html").
QString remoteParentFolder(const QString &path);
QString remoteItemName(const QString &path);
