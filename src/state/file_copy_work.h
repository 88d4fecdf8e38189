#pragma once

#include <QPointer>

#include <qcoro/qcorotask.h>

#include <functional>

struct TRVCopyControl;
class WindowStatus;

// Runs file copying on a worker thread while the window goes on: the window's
// status shows how far it got and offers Stop (which `work` hears through the
// control it is given) until it ends. Ends when the work has ended, even when
// the window went meanwhile.
QCoro::Task<> runCopyWork(QPointer<WindowStatus> status, std::function<void(TRVCopyControl &)> work);
