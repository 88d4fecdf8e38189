#pragma once

#include "search/validation_message.h"

#include <QString>

#include <qcoro/qcorotask.h>

// Reads the text's UTF-8 bytes as XML (no namespaces, no external entity or
// document type loaded, entity expansion bounded) and reports the first
// problem in the reader's own words, or that the text is well-formed. Line
// and column count from 1 and are given only when known.
TRVValidationMessage xmlWellFormednessMessage(const QString &text);

// Texts up to this many UTF-16 units are checked at once, on the caller's
// thread (a few milliseconds at most); longer ones on a worker.
inline constexpr qsizetype kXMLCheckInlineLimit = 256 * 1024;
// The same message; a text longer than the limit is read off the calling thread.
QCoro::Task<TRVValidationMessage> xmlWellFormednessMessageAwaited(QString text);
