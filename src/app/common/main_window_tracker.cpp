/*
 * Remembers which top-level window last had the focus and qualifies as a main window, so that
 * palettes can be placed beside it. Focus changes arrive from the application object, pass the
 * test in counts() and end in one weak pointer. Reading falls back to the registry of main windows
 * while that pointer is empty.
 */
#include "app/common/main_window_tracker.h"

#include "app/common/main_windows.h"
#include "palettes/palette_manager.h"

#include <QApplication>
#include <QDialog>
#include <QWidget>
#include <QWindow>

TRVMainWindowTracker &TRVMainWindowTracker::shared() {
    static TRVMainWindowTracker *instance = [] {
        auto *tracker = new TRVMainWindowTracker;
        if (QCoreApplication *app = QCoreApplication::instance()) tracker->setParent(app);
        return tracker;
    }();
    return *instance;
}

TRVMainWindowTracker::TRVMainWindowTracker() {
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::focusWindowChanged, this, &TRVMainWindowTracker::focusWindowChanged);
    // The signal reports later changes only, so the window focused right now is taken in by hand.
    focusWindowChanged(QGuiApplication::focusWindow());
}

bool TRVMainWindowTracker::counts(const QWidget *window) {
    if (!window || !window->isWindow()) return false;
    // Palettes by their class name: their views sit above this folder.
    if (window->inherits("TRVPalettePanel") || qobject_cast<const QDialog *>(window)) return false;
    const Qt::WindowType type = window->windowType();
    return type != Qt::Tool && type != Qt::Dialog && type != Qt::Popup && type != Qt::ToolTip &&
           type != Qt::SplashScreen && type != Qt::Sheet && type != Qt::Drawer;
}

void TRVMainWindowTracker::focusWindowChanged(QWindow *focused) {
    // No window has the focus when the user switches to another application; the last main window
    // stays remembered.
    if (!focused) return;
    for (QWidget *candidate : QApplication::topLevelWidgets()) {
        if (candidate->windowHandle() != focused) continue;
        // A focused palette or dialog ends the search without replacing the remembered window.
        if (counts(candidate)) m_window = candidate;
        return;
    }
}

QWidget *TRVMainWindowTracker::window() const {
    // The weak pointer clears itself when the window is destroyed, which leads to the fallback.
    if (m_window) return m_window;
    return frontmostMainWindow();
}

QWindow *TRVMainWindowTracker::windowHandle() const {
    QWidget *main = window();
    return main ? main->windowHandle() : nullptr;
}

void togglePalette(const QString &name) {
    TRVPaletteManager &palettes = TRVPaletteManager::shared();
    if (palettes.isVisible(name)) palettes.hide(name);
    else palettes.show(name, TRVMainWindowTracker::shared().windowHandle());
}
