/*
 * Keeps one unowned pointer to the installed window list and forwards lookups to it; without one
 * they find nothing.
 */
#include "automation/window_registry.h"

namespace automation_windows {

namespace {
const TRVProjectWindowList *installed = nullptr;
}

void setWindowList(const TRVProjectWindowList *list) { installed = list; }

AppState *state(const QString &key) { return installed ? installed->state(key) : nullptr; }

QStringList keys() { return installed ? installed->keys() : QStringList(); }

} // namespace automation_windows
