#pragma once

#include "palettes/palette_window.h"

#include <QList>
#include <QPointer>
#include <QPoint>
#include <QWidget>

#include <optional>

class AppState;
class QAction;

// The floating window of a palette: a frameless tool window that stays above
// the application's windows, shows without taking the keyboard and keeps it
// only while one of its text fields is edited. Ctrl+Z and Ctrl+Shift+Z undo
// the focused field while it can, else the main window's document; a click
// away from the field being edited ends the editing. Main thread only.
class TRVPalettePanel : public QWidget, public TRVPaletteWindow {
    Q_OBJECT
public:
    TRVPalettePanel(const QString &name, QWidget *content);
    ~TRVPalettePanel() override;

    QString name() const { return m_name; }
    QWidget *content() const { return m_content; }

    QObject *object() override { return this; }
    QRectF frame() const override;
    void setFrame(const QRectF &frame) override;
    QScreen *screen() const override;
    QSizeF contentHint() const override;
    void setSizeLimits(const QSizeF &minimum, const QSizeF &maximum) override;
    bool isShown() const override { return isVisible(); }
    void orderFront() override;
    void orderOut() override;
    void returnKeyToMainWindow() override;

    // Ends the editing of a focused text field (it commits); the window
    // keeps the focus itself.
    void endTextEditing();

    // The main window's commands that work in every window (save, refresh,
    // the palette toggles), taken from the application's main window.
    void adoptMainWindowActions();

    // Whether the widget is a text field or text view that can be typed in.
    static bool isEditableText(const QWidget *widget);
    // The text field (or web page, whose fields are out of sight) under a
    // point of the screen, none elsewhere.
    QWidget *textFieldAt(const QPoint &global) const;
    // The height the content needs at the current width, wrapped texts whole.
    int contentMinimumHeight() const;

protected:
    bool event(QEvent *event) override;
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // The size limits hold the content's whole height as it changes.
    void keepContentWhole();

    QString m_name;
    QWidget *m_content;
    bool m_limited = false;
    QSize m_minimum;
    // Where the palette was put before it was shown again: a window manager
    // that places it elsewhere as it maps it is put right.
    std::optional<QPoint> m_placeOnShow;
    // Where the application last put it.
    QPoint m_placedAt;
    QList<QPointer<QAction>> m_adopted;
};

// Routes Ctrl+Z / Ctrl+Shift+Z in a palette: true when the document of the
// main window `window` took it (or will, for a shortcut override).
bool routePaletteUndoKey(QWidget *focused, QWidget *mainWindow, bool redo, bool perform);

// Gives the palette manager its windows, the main window and the reset
// question. Called once at start-up.
void installPaletteWindows();
