#include "search/project_search.h"

#include "workspace/app_state.h"

TRVProjectSearch::TRVProjectSearch(QObject *parent) : QObject(parent) {}
