/*
 * Gives each request a default that does nothing or finds no window, so none() can lend one
 * shared, stateless object to models without a window.
 */
#include "state/project_window_services.h"

void ProjectWindowServices::openProjectConfiguration(AppState &, const QString &, bool) {}

AppState *ProjectWindowServices::projectWindowState(const QString &) { return nullptr; }

void ProjectWindowServices::focusProjectWindow(const QString &) {}

void ProjectWindowServices::openProjectWindow(std::shared_ptr<AppState>, const QString &, const QString &) {}

ProjectWindowServices &ProjectWindowServices::none() {
    static ProjectWindowServices services;
    return services;
}
