#include "automation/window_registry.h"

#include "app/project_window_controller.h"

namespace automation_windows {

AppState *state(const QString &key) { return TRVProjectWindowController::shared().state(key); }

QStringList keys() { return TRVProjectWindowController::shared().keys(); }

} // namespace automation_windows
