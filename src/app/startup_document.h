#pragma once

#include <QStringList>

#include <qcoro/qcorotask.h>

class AppState;

// What the window shows first: the file named on the command line, else the
// sample site's home page (installed on first use), each in a tab of its own.
QCoro::Task<> openStartupDocument(AppState &state, QStringList arguments);
