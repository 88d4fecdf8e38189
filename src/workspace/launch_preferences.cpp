/*
 * Reads two launch switches from the standard preferences; each counts as on until a Boolean value
 * has been stored.
 */
#include "workspace/launch_preferences.h"

#include "platform/preferences.h"

namespace {
const QString kReopenLastProject = QStringLiteral("trv.reopenLastProject");
}

bool reopenLastProjectEnabled() {
    return Preferences::standard().boolValue(kReopenLastProject).value_or(true);
}

bool welcomeShowsAtLaunch() {
    return Preferences::standard().boolValue(QStringLiteral("trv.showSplashAtLaunch")).value_or(true);
}
