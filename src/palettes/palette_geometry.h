#pragma once

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <optional>

// Where palettes stand: pure functions over rectangles in the desktop's
// global coordinates (origin at the top left, y grows downward). A screen is
// given by its available area (less panels and docks); screens come in the
// desktop's order.

enum class TRVPaletteSide : quint8 { left, right };

namespace TRVPaletteGeometry {

// The ten palettes in their fixed order (restore, dialog snapshot, reset).
const QStringList &paletteNames();
// The ten palettes; a name outside them is not resizable.
bool isResizable(const QString &name);
// "Links" shows as "Projects"; every other name as itself.
QString displayName(const QString &name);
// Left for "Feedback", "DOM" and "Snippets"; right for every other name.
TRVPaletteSide defaultSide(const QString &name);

// Preference keys of a palette.
QString frameKey(const QString &name);
QString visibleKey(const QString &name);
// Whether the stored frame is one the user chose (moved it there), not one
// the application placed it at.
QString chosenKey(const QString &name);

// "x,y,w,h" with whole pixels; a frame read back only when both sides are
// more than 10 px, anything else means "no usable frame".
QString frameText(const QRectF &frame);
std::optional<QRectF> parseFrame(const QString &text);

// The area of the screen that shows the largest part of `rect` (equal parts:
// the earlier screen); else `fallback` (the window's screen, else the main
// screen's), which may be none.
std::optional<QRectF> bestVisibleFrame(const QRectF &rect, const QList<QRectF> &screens,
                                       const std::optional<QRectF> &fallback);

// The origin that keeps a frame inside `area`: a frame wider than the area
// keeps its left edge on the area's left edge, one taller keeps its top on the
// area's top.
QPointF clampOrigin(const QRectF &frame, const QRectF &area);

// After a drag: the frame may hang 16 px over the left, right and bottom edges
// of the best screen's area, but its top never rises above the area's top.
// The new origin, or none when the frame may stay (a move under 1 px is none).
std::optional<QPointF> clampAfterDrag(const QRectF &frame, const QList<QRectF> &screens,
                                      const std::optional<QRectF> &mainScreen);

// Where a palette without a frame of its own goes in `area`. First the free
// places along the screen's sides, its own side first: a column 12 px from
// that edge, filled from the top, each place 12 px clear of every frame in
// `taken` (the other palettes, shown or remembered) and of `keepClear` (the
// windows' menu and tool bars) and 8 px above the area's bottom; then the
// columns further in, a palette's width and 12 px apart; then the room just
// beside any of them. With no room left: a cascade from the top of its own side (below `keepClear`
// when there is room), in steps of 26 px down and then inwards, on the first
// place whose top is a step below the top of every frame it covers: every
// palette's title stays in sight, and none lands on another.
QPointF findPlace(const QRectF &area, const QSizeF &size, TRVPaletteSide side, const QList<QRectF> &taken,
                  const QList<QRectF> &keepClear);

// Keeps a palette 8 px inside the best screen's area; the new origin, or
// none when it moves less than 1 px or there is no screen.
std::optional<QPointF> keepOnScreen(const QRectF &frame, const QList<QRectF> &screens,
                                    const std::optional<QRectF> &fallback);

// A palette's window fitted to its content's size hint.
struct Fit {
    QSizeF size;          // the window's new size
    bool resize = false;  // whether the frame changes by more than 2 px
    QSizeF minimum;       // size limits from now on
    QSizeF maximum;
    bool limits = false;  // whether limits are set (resizable palettes)
};
// None when the content is not laid out yet (44 wide or 24 high or less).
std::optional<Fit> fitToContent(const QString &name, const QSizeF &frameSize, const QSizeF &contentHint);

// The resize grip in a palette's lower right corner changes the height only:
// the top edge stays where it was at the press and the bottom follows the
// mouse, down to 8 px above the bottom of the screen's area (no floor, and at
// most 4000 high, off every screen), never under 280 high.
struct GripPress {
    qreal fixedTop = 0;
    qreal grabOffsetToBottom = 0; // the mouse's height below the bottom edge
};
GripPress gripPress(const QRectF &frame, qreal mouseY);
// The frame for the mouse at `mouseY`, or none when it changes by less than 1 px.
std::optional<QRectF> gripDrag(const QRectF &frame, const GripPress &press, qreal mouseY,
                               const std::optional<QRectF> &area);

} // namespace TRVPaletteGeometry
