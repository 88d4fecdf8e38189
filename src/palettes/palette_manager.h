#pragma once

#include "palettes/element_library.h"
#include "palettes/palette_dialog_hiding.h"
#include "palettes/palette_geometry.h"
#include "workspace/window_layout.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QTimer;
class QWindow;
class TRVPaletteWindow;

// What the views give the palette manager (the application installs it once).
class TRVPaletteHost {
public:
    virtual ~TRVPaletteHost() = default;
    // A new window for the palette, showing the window model (read once).
    virtual TRVPaletteWindow *createWindow(const QString &name, QObject *model) = 0;
    // The application's main window (the last active one that is not a
    // palette or a dialog), none when there is none.
    virtual QWindow *mainWindow() = 0;
    // The layout of the window model.
    virtual WindowLayout *layoutOf(QObject *model) = 0;
    // Asks "Reset all palettes?"; true for "Reset".
    virtual QCoro::Task<bool> askReset() = 0;
    // What a palette keeps clear of: every window's menu and tool bars (the
    // preview's too), in global coordinates.
    virtual QList<QRectF> keepClear() = 0;
};

// The process-wide keeper of the floating palettes: makes a palette's window
// on its first show and keeps it until a reset, shows, hides and places it,
// remembers its frame and visibility in the preferences, steps the palettes
// aside while a file dialog is up or the application is inactive, and keeps
// the main window's "bottom panel fully detached" flag. Main thread only.
class TRVPaletteManager : public QObject {
    Q_OBJECT
public:
    // Until a host is installed no palette window is made and nothing is asked.
    static void installHost(std::unique_ptr<TRVPaletteHost> host);

    static TRVPaletteManager &shared();

    // The main window's model the palettes act on (the views know its type).
    QPointer<QObject> app_state;

    static const QStringList &paletteNames() { return TRVPaletteGeometry::paletteNames(); }

    bool isVisible(const QString &name) const;
    // Makes the palette's window if needed, keeps it on screen and shows it
    // without taking the keyboard; stores it as visible and announces a
    // detach change. `window` anchors a new palette's default place.
    void show(const QString &name, QWindow *window);
    // Closes a visible palette: saves its frame, stores it as hidden, announces
    // a detach change. A palette not on screen is left alone.
    void hide(const QString &name);
    // Shows every palette stored as visible, in the fixed order; nothing
    // while a dialog hiding is in force.
    void restoreVisiblePalettes(QWindow *window);
    // Asks, then closes and forgets every palette and its two preferences.
    QCoro::Task<> resetAll();
    void performReset();
    void updateBottomPanelDetached();

    // The application's main window, from the views; may be none.
    QWindow *mainWindow() const;

    // The dialog hiding: a file dialog came to the front or went.
    void dialogBecameKey();
    void dialogClosed();
    // A window-modal question or alert came or went: the palettes step aside
    // while any is up.
    void modalWindowShown();
    void modalWindowClosed();
    void beginDialogHiding();
    void endDialogHiding(QWindow *window);
    const TRVPaletteDialogHiding &dialogHiding() const { return m_hiding; }

    // Asks a window for its table builder or its sheet for the element:
    // `window` is the window's model, none for the main window.
    void requestInsertTable(QObject *window) { emit insertTableRequested(window); }
    void requestInsertElement(QObject *window, const TRVElement &element) { emit insertElementRequested(window, element); }

    // The palette's window, none before its first show or after a reset.
    TRVPaletteWindow *window(const QString &name) const;

    // The window of a palette, made when missing, placed at its saved frame
    // or by its side of the screen.
    TRVPaletteWindow *makePanel(const QString &name, QWindow *window);
    void keepOnScreen(TRVPaletteWindow &panel, QWindow *window);
    void fitToContent(const QString &name, TRVPaletteWindow &panel, QWindow *window);
    void saveFrame(const QString &name);
    // After the user dragged a palette: back to at most 16 px over the left,
    // right and bottom edges of its screen, never above the top; the frame
    // is saved.
    void clampPaletteToScreen(TRVPaletteWindow &panel);
    // The area of the screen showing most of the frame; none off every screen.
    static std::optional<QRectF> screenAreaOf(const QRectF &frame);

signals:
    // The Chat or Log palette was shown or hidden: the bottom panels follow.
    void detachChanged(BottomTab tab);
    void insertTableRequested(QObject *window);
    void insertElementRequested(QObject *window, const TRVElement &element);

private:
    TRVPaletteManager();

    std::optional<QRectF> fallbackArea(QWindow *window) const;
    // The frames of every other palette shown, and of those whose place the
    // user chose.
    QList<QRectF> otherFrames(const QString &name) const;
    void showPanel(const QString &name, QWindow *window, bool findFreePlace);
    // Whether the frame lies over another palette shown or a window's bar.
    bool isCovered(const QString &name, const QRectF &frame) const;
    // Places the palette where the screen has room, as the application's choice.
    void placeFreely(const QString &name, TRVPaletteWindow &panel, QWindow *window);
    void applicationStateChanged(Qt::ApplicationState state);
    void postDetachChange(const QString &name);

    QHash<QString, QPointer<QObject>> m_objects;
    QHash<QString, TRVPaletteWindow *> panels;
    TRVPaletteDialogHiding m_hiding;
    // The palettes hidden while the application is inactive.
    QStringList m_inactiveHidden;
    QTimer *m_inactiveDelay = nullptr;
    int m_modalWindows = 0;
};
