#pragma once

#include <QObject>
#include <QPointer>

class AppState;
class QWidget;

// The process-wide palette manager. Made on first use; main thread.
class TRVPaletteManager : public QObject {
    Q_OBJECT
public:
    static TRVPaletteManager &shared();

    // The main window's model the palettes act on.
    QPointer<AppState> app_state;

    // Shows every palette stored as visible ("TRVPaletteVisible.<name>"),
    // placed for `window`. No palette window exists yet, so nothing shows.
    void restoreVisiblePalettes(QWidget *window);

private:
    using QObject::QObject;
};
