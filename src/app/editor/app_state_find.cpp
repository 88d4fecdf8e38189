#include "app/editor/find_state.h"

#include "state/app_state.h"

TRVFindState &TRVFindState::of(const AppState &state) {
    auto &window = const_cast<AppState &>(state);
    if (auto *made = window.findChild<TRVFindState *>(QString(), Qt::FindDirectChildrenOnly)) return *made;
    return *new TRVFindState(&window);
}
