#include "palettes/palette_manager.h"

#include <QCoreApplication>

TRVPaletteManager &TRVPaletteManager::shared() {
    static TRVPaletteManager *instance = [] {
        auto *manager = new TRVPaletteManager;
        if (QCoreApplication *app = QCoreApplication::instance()) manager->setParent(app);
        return manager;
    }();
    return *instance;
}

void TRVPaletteManager::restoreVisiblePalettes(QWidget *) {}
