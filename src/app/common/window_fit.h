#pragma once

#include <QMargins>
#include <QRect>
#include <QSize>

class QWidget;

// Keeps top-level windows on their screen: a window's frame, title bar
// included, lies inside the screen's available area, and its minimum size
// gives way to a screen too small for it (the wanted minimum holds wherever
// it fits).
namespace TRVWindowFit {

// The wanted minimum, bounded by the room the screen leaves for the window's inside.
QSize minimumWithin(QSize wanted, QSize room);
// The frame moved, and shrunk where it is larger, to lie inside `available`.
QRect frameWithin(const QRect &frame, const QRect &available);

// The frame of `size` whose centre lies on the centre of `over`, moved into
// `available` where it would stick out.
QRect centredFrame(const QRect &over, QSize size, const QRect &available);
// Places a window that is about to show over the window it was opened from,
// centred on it, inside that window's screen. The new window's decorations
// are taken to be those of `over` (one window manager frames both).
void centreOver(QWidget *window, const QWidget *over);

// Gives the window the wanted minimum size as far as its screen allows, keeps
// its frame inside the screen's available area when it shows, and does both
// again whenever it moves to another screen.
void keep(QWidget *window, QSize minimum);
// Fills the available area of the window's screen with its frame; the
// decorations are known once the window manager framed it, so the frame is
// fitted again then.
void fillScreen(QWidget *window);
// Moves and shrinks the frame into the screen's available area now.
void fitNow(QWidget *window);
// Whether the window still follows the window manager's framing after it
// showed or filled the screen: its moves and resizes are fitted until then.
// It settles as long as a fit is still to come, however late the event loop runs it.
bool isSettling(const QWidget *window);

} // namespace TRVWindowFit
