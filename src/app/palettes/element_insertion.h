#pragma once

#include <QString>

#include <optional>

class AppState;

namespace TRVElementInsertion {

// Puts the text over the selection of the window's selected text tab, as one
// undo step of its document with the caret after it (whether or not the
// editor is on screen; an editor that shows it follows and takes the focus):
// true. Without a text tab, false and nothing changes.
bool intoSelectedDocument(AppState &state, const QString &text);
// The same with the selection between the two texts.
bool wrapSelectionInSelectedDocument(AppState &state, const QString &prefix, const QString &suffix);
// The selected text of the window's selected text tab; none for an empty
// selection or without a text tab.
std::optional<QString> selectedText(const AppState &state);
// Puts the text into the selected text tab as intoSelectedDocument does:
// true. Without a text tab, clears the clipboard and puts the text on it as
// plain text: false.
bool intoEditorOrClipboard(AppState &state, const QString &text);
// Clears the clipboard, then puts the text on it as plain text.
void copyToClipboard(const QString &text);

} // namespace TRVElementInsertion
