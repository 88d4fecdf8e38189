/*
 * Hands the parent to QObject, which deletes its children with it.
 */
#include "editor/find_state.h"

TRVFindState::TRVFindState(QObject *parent) : QObject(parent) {}
