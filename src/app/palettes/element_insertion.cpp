#include "app/palettes/element_insertion.h"
#include "app/editor/find_state.h"

#include <QClipboard>
#include <QGuiApplication>

namespace TRVElementInsertion {

void copyToClipboard(const QString &text) {
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

bool intoEditorOrClipboard(AppState &state, const QString &text) {
    if (TRVFindState::of(state).insertAtSelection(text)) return true;
    copyToClipboard(text);
    return false;
}

} // namespace TRVElementInsertion
