#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

// Starts a coroutine that nobody awaits, at once. Every exception that escapes
// it is caught and its text handed to `onError`; without one it goes to the
// failure sink (see setDetachedFailureSink). So no failure of a
// fire-and-forget task is lost silently or ends the program.
void startDetached(std::function<QCoro::Task<>()> body, std::function<void(const QString &)> onError = {});

// The same, on a later turn of the main thread's event loop.
void startDetachedLater(std::function<QCoro::Task<>()> body, std::function<void(const QString &)> onError = {});

// Where the failures of detached tasks started without `onError` go: the
// application's start points it at the session log. Until then (or with an
// empty sink) they go to the debug output.
void setDetachedFailureSink(std::function<void(const QString &)> sink);
