#include "publishing/recorded_upload.h"

#include "publishing/server_session.h"
#include "publishing/transfer_registry.h"
#include "transfer/transfer_error.h"

QCoro::Task<> finishRecordedUpload(ServerSession &session, QUuid id, std::function<QCoro::Task<>()> attempt,
                                   std::shared_ptr<bool> touched) {
    std::exception_ptr failure;
    try {
        co_await session.withTransferRetry(std::move(attempt));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        TRVTransferRegistry::shared().markDone(id);
        co_return;
    }
    TRVTransferRegistry::shared().markFailed(id, localizedDescription(failure));
    if (*touched) {
        try {
            std::rethrow_exception(failure);
        } catch (TransferError &error) {
            error.markServerFileTouched();
            throw;
        } catch (...) {
        }
    }
    std::rethrow_exception(failure);
}
