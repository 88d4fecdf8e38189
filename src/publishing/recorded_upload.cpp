/*
 * Runs an upload to its final outcome, closes its transfer record to match, and only then passes a
 * failure on to the caller.
 */
#include "publishing/recorded_upload.h"

#include "platform/capture_failure.h"
#include "publishing/server_session.h"
#include "transfer/transfer_error.h"
#include "transfer/transfer_registry.h"

void closeTransferRecord(const QUuid &id, const std::exception_ptr &failure) {
    if (failure)
        TRVTransferRegistry::shared().markFailed(id, localizedDescription(failure));
    else
        TRVTransferRegistry::shared().markDone(id);
}

QCoro::Task<> finishRecordedUpload(ServerSession &session, QUuid id, std::function<QCoro::Task<>()> attempt,
                                   std::shared_ptr<bool> touched) {
    std::exception_ptr failure;
    co_await captureFailure(session.withTransferRetry(std::move(attempt)), failure);
    closeTransferRecord(id, failure);
    if (!failure) co_return;
    if (*touched) {
        try {
            std::rethrow_exception(failure);
        } catch (TransferError &error) {
            // Caught by reference, so the bare throw below passes on the same exception object,
            // mark included.
            error.markServerFileTouched();
            throw;
        } catch (...) {
        }
    }
    // Reached when no attempt touched the server's file, or when the error is not a TransferError
    // and so cannot carry the mark.
    std::rethrow_exception(failure);
}
