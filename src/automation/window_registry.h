#pragma once

// The project windows as the automation tools see them, reached from this one
// place: the tools never include the window code themselves.

#include <QString>
#include <QStringList>

class AppState;

namespace automation_windows {

// The model of the project window open under the site key, or none.
AppState *state(const QString &key);
// The keys with an open project window, sorted.
QStringList keys();

} // namespace automation_windows
