#pragma once

#include <QUuid>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>

class ServerSession;

// Closes transfer record `id`: done when there is no failure, else failed
// with the failure's text.
void closeTransferRecord(const QUuid &id, const std::exception_ptr &failure);

// Runs an upload's attempts under the window's transfer retry and closes its
// transfer record `id`: done, or failed with the last error, which is thrown
// again, marked serverFileTouched when `touched` says an attempt got as far
// as the server's file.
QCoro::Task<> finishRecordedUpload(ServerSession &session, QUuid id, std::function<QCoro::Task<>()> attempt,
                                   std::shared_ptr<bool> touched);
