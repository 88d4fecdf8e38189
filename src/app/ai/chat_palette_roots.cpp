/*
 * Builds the bodies of the two floating palettes: the chat one hands its base a factory that makes
 * a ChatTabView from the given state, and the log one holds a LogTabView directly.
 */
#include "app/ai/chat_palette_roots.h"

#include "app/ai/chat_tab_view.h"
#include "app/ai/log_tab_view.h"
#include "state/app_state.h"
#include "state/assistant_turns.h"

#include <QVBoxLayout>

TRVChatPaletteRoot::TRVChatPaletteRoot(AppState *state, QWidget *parent)
    : TRVStatefulPaletteBody(state, [](AppState &model) -> QWidget * { return new ChatTabView(model.ai(), model.assistantTurns()); },
                             TRVPaletteBodySize{360, 240, 420}, parent) {
    setObjectName(QStringLiteral("TRVChatPaletteRoot"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#TRVChatPaletteRoot { background: #141416; }"));
}

TRVLogPaletteRoot::TRVLogPaletteRoot(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("TRVLogPaletteRoot"));
    // The width is fixed while the height has just a lower bound, so the log grows downwards
    // alone.
    setFixedWidth(420);
    setMinimumHeight(240);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new LogTabView(this));
}
