#pragma once

#include "search/validation_state.h"

#include <QString>

// Parses the text's UTF-8 bytes as XML (no namespaces, no external entities,
// no document type checks) and reports the first problem, or that the text is
// well-formed. Line and column count from 1 and are given only when known.
TRVValidationMessage xmlWellFormednessMessage(const QString &text);
