/*
 * Hands out one updater, made on first use and owned by the application object if there is one.
 */
#include "app/updater.h"

#include <QCoreApplication>

TRVUpdater &TRVUpdater::shared() {
    static TRVUpdater *instance = [] {
        auto *updater = new TRVUpdater;
        if (QCoreApplication *app = QCoreApplication::instance()) updater->setParent(app);
        return updater;
    }();
    return *instance;
}

void TRVUpdater::runLaunchCheck() {}
