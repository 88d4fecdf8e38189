#pragma once

#include "search/validation_message.h"

#include <QString>

// Reads the text's UTF-8 bytes as XML (no namespaces, no external entity or
// document type loaded, entity expansion bounded) and reports the first
// problem in the reader's own words, or that the text is well-formed. Line
// and column count from 1 and are given only when known.
TRVValidationMessage xmlWellFormednessMessage(const QString &text);
