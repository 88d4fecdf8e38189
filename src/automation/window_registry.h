#pragma once

// The project windows as the automation tools see them, reached from this one
// place. The windows' owner (the window controller, a view) puts itself here
// when it is made; until then no project window is open.

#include <QString>
#include <QStringList>

class AppState;

// What the tools ask of the owner of the project windows.
class TRVProjectWindowList {
public:
    // The model of the project window open under the site key, or none.
    virtual AppState *state(const QString &key) const = 0;
    // The keys with an open project window, sorted.
    virtual QStringList keys() const = 0;

protected:
    ~TRVProjectWindowList() = default;
};

namespace automation_windows {

// Installs the owner of the project windows (none: no window is open).
void setWindowList(const TRVProjectWindowList *list);

// The model of the project window open under the site key, or none.
AppState *state(const QString &key);
// The keys with an open project window, sorted.
QStringList keys();

} // namespace automation_windows
