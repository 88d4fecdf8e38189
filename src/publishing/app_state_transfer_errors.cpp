/*
 * Logs a transfer error, ends the session when the error shows that the connection is gone, and
 * returns the sentence to show the user.
 */
#include "workspace/app_state.h"

#include "transfer/transfer_error.h"
#include "transfer/transfer_log.h"

namespace {

// The plain description of an error: a TransferError's case with its values.
QString plainDescription(const std::exception_ptr &error) {
    try {
        // Rethrowing is how the type inside the pointer is found; a null pointer falls through to
        // the general text.
        if (error) std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return errorDescription(e);
    } catch (...) {
    }
    return QStringLiteral("An unknown error occurred.");
}

} // namespace

QString AppState::reportTransferError(const QString &title, const std::exception_ptr &error, bool refusedMeansLost) {
    TransferLog::shared().append(QStringLiteral("✗ %1: %2").arg(title, plainDescription(error)));
    const auto classified = TransferError::from(error);
    if (classified) {
        const auto kind = classified->errorCase();
        // A refused connection ends the session only when the caller says it means that.
        if (kind == TransferError::Case::connectionLost || kind == TransferError::Case::notConnected ||
            (refusedMeansLost && kind == TransferError::Case::connectionRefused))
            handleSessionLost();
        return title + QStringLiteral(". ") + classified->userText();
    }
    return title + QStringLiteral(". ") + localizedDescription(error);
}
