#include "state/app_state.h"

#include "app/editor/find_state.h"

TRVFindState &AppState::find() const {
    if (!m_find) m_find = new TRVFindState(const_cast<AppState *>(this));
    return *m_find;
}
