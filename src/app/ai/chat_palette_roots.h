#pragma once

#include "app/palettes/palette_roots.h"

// The "Chat" palette: the chat tab on the main window's model, or "App state
// unavailable" without one; 360 wide, at least 240 and ideally 420 high.
class TRVChatPaletteRoot : public TRVStatefulPaletteBody {
    Q_OBJECT
public:
    explicit TRVChatPaletteRoot(AppState *state, QWidget *parent = nullptr);
};

// The "Log" palette: the session log; 420 wide, at least 240 and ideally 380 high.
class TRVLogPaletteRoot : public QWidget {
    Q_OBJECT
public:
    explicit TRVLogPaletteRoot(QWidget *parent = nullptr);
    QSize sizeHint() const override { return QSize(420, 380); }
};
