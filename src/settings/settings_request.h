#pragma once

#include <QString>

#include <optional>

// Opening the settings window on a pane. A requester sets the pane's name
// ("Account", "General", "AI", "Projects" or "Automation") as the pending
// pane and posts "trvOpenSettingsRequested"; the application opens the window
// or brings it forward, and the window takes and clears the pending name when
// it comes on screen and on every post. Main thread only.

inline constexpr const char *kOpenSettingsRequested = "trvOpenSettingsRequested";

// The process-wide pending pane name; none when nothing is pending.
std::optional<QString> &pendingSettingsPane();

// Sets the pending pane and posts the request.
void requestSettingsPane(const QString &name);
