/*
 * Makes one network manager on the first call, with the application object as the parent that
 * deletes it.
 */
#include "platform/network_access.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QThread>

QNetworkAccessManager &sharedNetworkAccess() {
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    static QNetworkAccessManager *network = new QNetworkAccessManager(QCoreApplication::instance());
    return *network;
}
