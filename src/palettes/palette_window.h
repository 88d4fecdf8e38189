#pragma once

#include <QRectF>
#include <QSizeF>

#include <functional>

class QObject;
class QScreen;

// What the palette manager needs of a palette's window; the views implement
// it (a frameless tool window). Frames are in global coordinates, top left.
class TRVPaletteWindow {
public:
    virtual ~TRVPaletteWindow() = default;

    // The window as an object, for weak references; deleted on a reset.
    virtual QObject *object() = 0;
    virtual QRectF frame() const = 0;
    virtual void setFrame(const QRectF &frame) = 0;
    virtual QScreen *screen() const = 0;
    // The size its content asks for.
    virtual QSizeF contentHint() const = 0;
    virtual void setSizeLimits(const QSizeF &minimum, const QSizeF &maximum) = 0;
    virtual bool isShown() const = 0;
    // On screen and raised, without taking the keyboard.
    virtual void orderFront() = 0;
    // Off screen; a field being edited commits first.
    virtual void orderOut() = 0;
    // Gives the keyboard back to the application's main window unless one of
    // the window's text fields is being edited.
    virtual void returnKeyToMainWindow() = 0;
    // Whether the user is resizing it right now.
    virtual bool isLiveResizing() const { return false; }

    // Set by the manager: the window moved, was resized, became active.
    std::function<void()> moved;
    // The user moved it (not the application): its place is the user's choice.
    std::function<void()> movedByUser;
    std::function<void()> resized;
    std::function<void()> becameKey;
};
