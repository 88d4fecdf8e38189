#pragma once

#include <QPointer>
#include <QString>

class AppState;
class QWidget;

// The content of a palette's window, made once when the window is made: for
// Snippets has its own; the other palettes show their placeholder (the name, centred).
QWidget *makePaletteRoot(const QString &name, QPointer<AppState> state);

// A palette without content of its own: its name in small grey text, centred
// in at least 200 × 140.
QWidget *makePalettePlaceholder(const QString &name);
