#pragma once

#include <QString>

class AppState;

namespace TRVElementInsertion {

// Puts the text over the selection of the window's editable editor, as typed
// text (one undo step), and gives the editor the focus: true. Without an
// editable editor, clears the clipboard and puts the text on it as plain text: false.
bool intoEditorOrClipboard(AppState &state, const QString &text);
// Clears the clipboard, then puts the text on it as plain text.
void copyToClipboard(const QString &text);

} // namespace TRVElementInsertion
