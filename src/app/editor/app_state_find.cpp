/*
 * Maps each registered window model's address to its find state, held weakly, so a lookup gives
 * null for an unregistered model and for a destroyed find state alike.
 */
#include "app/editor/find_state.h"

#include <QHash>
#include <QPointer>

namespace {

// The find state of each window model's editor pane.
QHash<const AppState *, QPointer<TRVFindState>> &findStates() {
    static QHash<const AppState *, QPointer<TRVFindState>> states;
    return states;
}

} // namespace

TRVFindState *TRVFindState::of(const AppState &state) { return findStates().value(&state); }

void TRVFindState::registerFor(const AppState &state, TRVFindState *find) {
    if (find)
        findStates().insert(&state, find);
    else
        findStates().remove(&state);
}
