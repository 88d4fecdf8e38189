#include "settings/settings_request.h"

#include "platform/notification_center.h"

std::optional<QString> &pendingSettingsPane() {
    static std::optional<QString> pending;
    return pending;
}

void requestSettingsPane(const QString &name) {
    pendingSettingsPane() = name;
    NotificationCenter::shared().post(QString::fromLatin1(kOpenSettingsRequested));
}
