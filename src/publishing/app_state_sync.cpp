#include "workspace/app_state.h"

// Sync badges need a server session; without one there is nothing to compare.
QCoro::Task<> AppState::computeSyncStates(bool userInitiated) {
    Q_UNUSED(userInitiated);
    co_return;
}
