#pragma once

#include <QObject>
#include <QString>

#include <optional>

// Opening the settings window on a pane. A requester sets the pane's name
// ("Account", "General", "AI", "Projects" or "Automation") as the pending
// pane and asks `TRVSettingsRequests`; the application opens the window or
// brings it forward, and the window takes and clears the pending name when it
// comes on screen and on every request. Main thread only.

// The one owner of the requests to open the settings window.
class TRVSettingsRequests : public QObject {
    Q_OBJECT
public:
    static TRVSettingsRequests &shared();

    // Opens the settings window, or brings it forward, on the pending pane if any.
    void requestOpen() { emit openRequested(); }

signals:
    void openRequested();

private:
    using QObject::QObject;
};

// The process-wide pending pane name; none when nothing is pending.
std::optional<QString> &pendingSettingsPane();

// Sets the pending pane and asks for the window.
void requestSettingsPane(const QString &name);
