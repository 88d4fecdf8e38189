/*
 * Passes each post on as a signal of one shared object, which the application owns if it exists at
 * the first call.
 */
#include "platform/notification_center.h"

#include <QCoreApplication>

NotificationCenter &NotificationCenter::shared() {
    static NotificationCenter *instance = [] {
        auto *centre = new NotificationCenter;
        if (QCoreApplication *app = QCoreApplication::instance()) centre->setParent(app);
        return centre;
    }();
    return *instance;
}

void NotificationCenter::post(const QString &name, const QVariant &object, const QVariantMap &userInfo) {
    emit posted(name, object, userInfo);
}
