#include "workspace/app_state.h"

#include "search/project_search.h"

TRVProjectSearch &AppState::projectSearch() const {
    if (!m_projectSearch) m_projectSearch = new TRVProjectSearch(const_cast<AppState *>(this));
    return *m_projectSearch;
}
