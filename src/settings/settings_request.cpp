#include "settings/settings_request.h"

#include <QCoreApplication>

TRVSettingsRequests &TRVSettingsRequests::shared() {
    static TRVSettingsRequests *instance = new TRVSettingsRequests(QCoreApplication::instance());
    return *instance;
}

std::optional<QString> &pendingSettingsPane() {
    static std::optional<QString> pending;
    return pending;
}

void requestSettingsPane(const QString &name) {
    pendingSettingsPane() = name;
    TRVSettingsRequests::shared().requestOpen();
}
