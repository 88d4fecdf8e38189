#include "workspace/window_status.h"

std::optional<TRVErrorRecovery> WindowStatus::errorRecovery() const {
    const auto &pair = errorRecoveryPair();
    const auto &error = errorMessage();
    if (!pair || !error || pair->message != *error) return std::nullopt;
    return pair->recovery;
}
