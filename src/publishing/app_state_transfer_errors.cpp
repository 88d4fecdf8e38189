#include "workspace/app_state.h"

#include "transfer/transfer_error.h"
#include "transfer/transfer_log.h"

namespace {

QString withException(const std::exception_ptr &error, QString (*describe)(const std::exception &)) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return describe(e);
    } catch (...) {
    }
    return QStringLiteral("An unknown error occurred.");
}

} // namespace

QString AppState::reportTransferError(const QString &title, const std::exception_ptr &error, bool refusedIsLost) {
    TransferLog::shared().append(QStringLiteral("✗ %1: %2").arg(title, withException(error, &errorDescription)));
    if (const auto transfer = TransferError::from(error)) {
        const auto kind = transfer->errorCase();
        const bool lost = kind == TransferError::Case::connectionLost || kind == TransferError::Case::notConnected ||
                          (refusedIsLost && kind == TransferError::Case::connectionRefused);
        if (lost && (m_client || m_activeConnection)) {
            // The session is gone: drop it and its tree.
            setClient(nullptr);
            setActiveConnection(std::nullopt);
            setConnectionState(ConnectionState::disconnected());
            setChildren({});
            setStatusMessage(QStringLiteral("Connection lost"));
        }
    }
    return title + QStringLiteral(". ") + withException(error, &localizedDescription);
}
