#include "search/validation_state.h"

TRVValidationState::TRVValidationState(QObject *parent) : QObject(parent) {}
