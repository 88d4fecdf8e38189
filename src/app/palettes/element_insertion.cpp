/*
 * Puts text into the selected text tab's document, or on the clipboard when that cannot be done.
 * Each editing call first looks up the selected open text document, changes the document rather
 * than an editor widget, and then has the state select the document's new range. Nothing is kept
 * between calls.
 */
#include "app/palettes/element_insertion.h"

#include "state/app_state.h"
#include "workspace/open_document.h"
#include "workspace/tabs.h"

#include <QClipboard>
#include <QGuiApplication>

namespace TRVElementInsertion {

namespace {

OpenDocument *selectedTextDocument(const AppState &state) {
    OpenDocument *document = state.tabs().selectedDocument();
    // Null with no tab selected, for a tab that is not text and for a closed document, so callers
    // need only one null test.
    return document && document->isText() && !document->isClosed() ? document : nullptr;
}

// The editor that shows the document follows its caret and takes the focus.
void focusEditor(AppState &state, const OpenDocument &document) {
    // Read after the change, so the range is the one the edit left behind.
    const TRVTextRange caret = document.selection();
    state.selectEditorRange(caret.location, caret.length);
}

} // namespace

void copyToClipboard(const QString &text) {
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

bool intoSelectedDocument(AppState &state, const QString &text) {
    OpenDocument *document = selectedTextDocument(state);
    if (!document || !document->insertAtSelection(text)) return false;
    focusEditor(state, *document);
    return true;
}

bool wrapSelectionInSelectedDocument(AppState &state, const QString &prefix, const QString &suffix) {
    OpenDocument *document = selectedTextDocument(state);
    if (!document || !document->wrapSelection(prefix, suffix)) return false;
    focusEditor(state, *document);
    return true;
}

std::optional<QString> selectedText(const AppState &state) {
    const OpenDocument *document = selectedTextDocument(state);
    return document ? document->selectedText() : std::nullopt;
}

bool intoEditorOrClipboard(AppState &state, const QString &text) {
    if (intoSelectedDocument(state, text)) return true;
    copyToClipboard(text);
    return false;
}

} // namespace TRVElementInsertion
