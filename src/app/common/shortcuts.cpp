/*
 * Maps commands to key sequences and to the text that shows them. table() holds the application's
 * own keys, and secondKeys() adds keys of the desktop and of other editors where freeSecondKeys()
 * finds them unclaimed. Both lists are built once, on first use, and the second is filtered
 * against the first, so a key in table() takes precedence. sequence() and the label helpers read
 * table() alone, while sequences() joins both lists.
 */
#include "app/common/shortcuts.h"

#include <algorithm>

namespace TRVShortcuts {

// The order of rows matters only if a command is listed twice, as sequence() returns the first
// match. A key entered here is also withheld from secondKeys(): giving Ctrl+PageDown to some
// command would take it away from nextFile. On Linux, Qt::META stands for the Super key, not for
// Ctrl.
const QList<Row> &table() {
    static const QList<Row> rows{
        {TRVCommand::save, QKeySequence(Qt::CTRL | Qt::Key_S)},
        {TRVCommand::closeFile, QKeySequence(Qt::CTRL | Qt::Key_W)},
        {TRVCommand::toggleProjectsPalette, QKeySequence(Qt::Key_F8)},
        {TRVCommand::previewInBrowser, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_B)},
        {TRVCommand::toggleTransferPalette, QKeySequence(Qt::CTRL | Qt::Key_9)},
        {TRVCommand::publishChanges, QKeySequence(Qt::CTRL | Qt::Key_Return)},
        {TRVCommand::toggleBottomPanel, QKeySequence(Qt::CTRL | Qt::Key_J)},
        {TRVCommand::dontSave, QKeySequence(Qt::CTRL | Qt::Key_D)},
        {TRVCommand::newConnection, QKeySequence(Qt::CTRL | Qt::Key_N)},
        {TRVCommand::newFile, QKeySequence(Qt::META | Qt::CTRL | Qt::Key_N)},
        {TRVCommand::newFolder, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N)},
        {TRVCommand::openLocalFolder, QKeySequence(Qt::CTRL | Qt::Key_O)},
        {TRVCommand::closeLocalFolder, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_W)},
        {TRVCommand::disconnect, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K)},
        {TRVCommand::downloadFromServer, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S)},
        {TRVCommand::refreshRemoteTree, QKeySequence(Qt::CTRL | Qt::Key_R)},
        {TRVCommand::quit, QKeySequence(Qt::CTRL | Qt::Key_Q)},
        {TRVCommand::undo, QKeySequence(Qt::CTRL | Qt::Key_Z)},
        {TRVCommand::redo, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)},
        {TRVCommand::cut, QKeySequence(Qt::CTRL | Qt::Key_X)},
        {TRVCommand::copy, QKeySequence(Qt::CTRL | Qt::Key_C)},
        {TRVCommand::paste, QKeySequence(Qt::CTRL | Qt::Key_V)},
        {TRVCommand::selectAll, QKeySequence(Qt::CTRL | Qt::Key_A)},
        {TRVCommand::selectParentTag, QKeySequence(Qt::CTRL | Qt::Key_BracketLeft)},
        {TRVCommand::selectChildTag, QKeySequence(Qt::CTRL | Qt::Key_BracketRight)},
        {TRVCommand::goToLine, QKeySequence(Qt::CTRL | Qt::Key_L)},
        {TRVCommand::reindent, QKeySequence(Qt::META | Qt::Key_I)},
        {TRVCommand::settings, QKeySequence(Qt::CTRL | Qt::Key_Comma)},
        {TRVCommand::bold, QKeySequence(Qt::CTRL | Qt::Key_B)},
        {TRVCommand::italic, QKeySequence(Qt::CTRL | Qt::Key_I)},
        {TRVCommand::underline, QKeySequence(Qt::CTRL | Qt::Key_U)},
        {TRVCommand::code, QKeySequence(Qt::META | Qt::CTRL | Qt::ALT | Qt::Key_C)},
        {TRVCommand::strikethrough, QKeySequence(Qt::META | Qt::CTRL | Qt::ALT | Qt::Key_S)},
        {TRVCommand::paragraph, QKeySequence(Qt::META | Qt::CTRL | Qt::ALT | Qt::Key_P)},
        {TRVCommand::heading1, QKeySequence(Qt::META | Qt::CTRL | Qt::ALT | Qt::Key_1)},
        {TRVCommand::heading2, QKeySequence(Qt::META | Qt::CTRL | Qt::ALT | Qt::Key_2)},
        {TRVCommand::heading3, QKeySequence(Qt::META | Qt::CTRL | Qt::ALT | Qt::Key_3)},
        {TRVCommand::heading4, QKeySequence(Qt::META | Qt::CTRL | Qt::ALT | Qt::Key_4)},
        {TRVCommand::heading5, QKeySequence(Qt::META | Qt::CTRL | Qt::ALT | Qt::Key_5)},
        {TRVCommand::heading6, QKeySequence(Qt::META | Qt::CTRL | Qt::ALT | Qt::Key_6)},
        {TRVCommand::unorderedList, QKeySequence(Qt::META | Qt::CTRL | Qt::ALT | Qt::Key_U)},
        {TRVCommand::orderedList, QKeySequence(Qt::META | Qt::CTRL | Qt::ALT | Qt::Key_O)},
        {TRVCommand::findInDocument, QKeySequence(Qt::CTRL | Qt::Key_F)},
        {TRVCommand::findInFiles, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F)},
        {TRVCommand::replaceInDocument, QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_F)},
        {TRVCommand::findNext, QKeySequence(Qt::CTRL | Qt::Key_G)},
        {TRVCommand::findPrevious, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_G)},
        {TRVCommand::findAllAndSelect, QKeySequence(Qt::META | Qt::CTRL | Qt::Key_G)},
        {TRVCommand::addNextMatch, QKeySequence(Qt::META | Qt::CTRL | Qt::Key_R)},
        {TRVCommand::skipAndAddNextMatch, QKeySequence(Qt::META | Qt::CTRL | Qt::ALT | Qt::Key_R)},
        {TRVCommand::useSelectionForFind, QKeySequence(Qt::CTRL | Qt::Key_E)},
        {TRVCommand::replace, QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_R)},
        {TRVCommand::replaceAll, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R)},
        {TRVCommand::insertTable, QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_T)},
        {TRVCommand::insertDiv, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D)},
        {TRVCommand::insertImage, QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_I)},
        {TRVCommand::insertParagraph, QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_P)},
        {TRVCommand::insertUnorderedList, QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_U)},
        {TRVCommand::insertOrderedList, QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_O)},
        {TRVCommand::insertLink, QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_K)},
        {TRVCommand::showCode, QKeySequence(Qt::META | Qt::CTRL | Qt::Key_1)},
        {TRVCommand::showSplit, QKeySequence(Qt::META | Qt::CTRL | Qt::Key_2)},
        {TRVCommand::showPreview, QKeySequence(Qt::META | Qt::CTRL | Qt::Key_3)},
        {TRVCommand::splitVertically, QKeySequence(Qt::META | Qt::CTRL | Qt::Key_V)},
        {TRVCommand::splitHorizontally, QKeySequence(Qt::META | Qt::CTRL | Qt::Key_H)},
        {TRVCommand::liveViewOnTop, QKeySequence(Qt::META | Qt::CTRL | Qt::Key_T)},
        {TRVCommand::refreshLiveView, QKeySequence(Qt::Key_F5)},
        {TRVCommand::inspectElement, QKeySequence(Qt::META | Qt::CTRL | Qt::Key_I)},
        {TRVCommand::editTextInPreview, QKeySequence(Qt::META | Qt::CTRL | Qt::Key_E)},
        {TRVCommand::nextFile, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_BracketRight)},
        {TRVCommand::previousFile, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_BracketLeft)},
        {TRVCommand::enterFullScreen, QKeySequence(Qt::META | Qt::CTRL | Qt::Key_F)},
        {TRVCommand::stopResponse, QKeySequence(Qt::CTRL | Qt::Key_Period)},
        {TRVCommand::clearConversation, QKeySequence(Qt::CTRL | Qt::Key_K)},
        {TRVCommand::validateAsXML, QKeySequence(Qt::CTRL | Qt::ALT | Qt::SHIFT | Qt::Key_X)},
        {TRVCommand::validateCurrentDocument, QKeySequence(Qt::CTRL | Qt::ALT | Qt::SHIFT | Qt::Key_W)},
        {TRVCommand::extractInlineSVGs, QKeySequence(Qt::CTRL | Qt::ALT | Qt::SHIFT | Qt::Key_S)},
        {TRVCommand::minimize, QKeySequence(Qt::CTRL | Qt::Key_M)},
        {TRVCommand::showAIChat, QKeySequence(Qt::CTRL | Qt::Key_1)},
        {TRVCommand::toggleLogPalette, QKeySequence(Qt::CTRL | Qt::Key_2)},
        {TRVCommand::toggleDOMPalette, QKeySequence(Qt::CTRL | Qt::Key_3)},
        {TRVCommand::toggleSnippetsPalette, QKeySequence(Qt::CTRL | Qt::Key_4)},
        {TRVCommand::toggleElementsPalette, QKeySequence(Qt::CTRL | Qt::Key_5)},
        {TRVCommand::toggleCSSPalette, QKeySequence(Qt::CTRL | Qt::Key_6)},
        {TRVCommand::toggleInspectorPalette, QKeySequence(Qt::CTRL | Qt::Key_7)},
        {TRVCommand::toggleChatPalette, QKeySequence(Qt::CTRL | Qt::Key_8)},
        {TRVCommand::toggleFeedbackPalette, QKeySequence(Qt::Key_F7)},
        {TRVCommand::nextDocument, QKeySequence(Qt::CTRL | Qt::Key_QuoteLeft)},
        {TRVCommand::previousDocument, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_QuoteLeft)},
    };
    return rows;
}

// Further keys for commands, beside those of table(). A command can have several rows here or
// none, depending on what the desktop binds and what is still free. The desktop's bindings are
// read at the first call and kept, so a later change of them has no effect until the application
// restarts. Reading them needs the application object to exist for the desktop's own bindings to
// be known.
const QList<Row> &secondKeys() {
    static const QList<Row> rows = [] {
        // Candidates in order of preference: the desktop's bindings of the
        // standard actions, then the keys other editors on Linux use.
        const std::pair<TRVCommand, QKeySequence::StandardKey> standard[] = {
            {TRVCommand::undo, QKeySequence::Undo},
            {TRVCommand::redo, QKeySequence::Redo},
            {TRVCommand::cut, QKeySequence::Cut},
            {TRVCommand::copy, QKeySequence::Copy},
            {TRVCommand::paste, QKeySequence::Paste},
            {TRVCommand::selectAll, QKeySequence::SelectAll},
            {TRVCommand::save, QKeySequence::Save},
            {TRVCommand::closeFile, QKeySequence::Close},
            {TRVCommand::quit, QKeySequence::Quit},
            {TRVCommand::findInDocument, QKeySequence::Find},
            {TRVCommand::findNext, QKeySequence::FindNext},
            {TRVCommand::findPrevious, QKeySequence::FindPrevious},
            {TRVCommand::settings, QKeySequence::Preferences},
            {TRVCommand::nextFile, QKeySequence::NextChild},
            {TRVCommand::previousFile, QKeySequence::PreviousChild},
            {TRVCommand::enterFullScreen, QKeySequence::FullScreen},
        };
        QList<Row> candidates;
        // A standard action can have several bindings or none on a desktop. Each binding becomes a
        // candidate of its own, in the order Qt lists them.
        for (const auto &[command, key] : standard)
            for (const QKeySequence &sequence : QKeySequence::keyBindings(key)) candidates.append({command, sequence});
        // These come after the desktop's bindings because an earlier candidate wins a contested
        // key. If the desktop already binds Ctrl+Y to redo, this row is dropped as a duplicate; if
        // it binds the key to another action listed above, that action keeps it.
        candidates.append({{TRVCommand::redo, QKeySequence(Qt::CTRL | Qt::Key_Y)},
                           {TRVCommand::nextFile, QKeySequence(Qt::CTRL | Qt::Key_Tab)},
                           {TRVCommand::nextFile, QKeySequence(Qt::CTRL | Qt::Key_PageDown)},
                           {TRVCommand::previousFile, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab)},
                           {TRVCommand::previousFile, QKeySequence(Qt::CTRL | Qt::Key_PageUp)}});
        // This runs while the static list is still being initialised, so nothing called from here
        // may use secondKeys() or sequences(), which would enter the initialisation again.
        return freeSecondKeys(table(), candidates);
    }();
    return rows;
}

// Filters the candidates in one pass and keeps their order. A candidate is dropped when its key is
// in the application's own list or was accepted for an earlier candidate, whichever command it
// belongs to. For example, a desktop binding of redo to Ctrl+Shift+Z is dropped, since table()
// already gives redo that key, whereas Ctrl+Y is absent from table() and can be kept. The result
// holds the accepted candidates only, without the rows of `own`.
QList<Row> freeSecondKeys(const QList<Row> &own, const QList<Row> &candidates) {
    QList<Row> kept;
    // Holds `kept` by reference, so every check sees the candidates accepted so far. With a copy,
    // two candidates could claim the same key.
    auto taken = [&](const QKeySequence &sequence) {
        // Only identical sequences collide. A sequence that merely begins with the same keys as a
        // longer one gives a partial match and does not count as taken.
        const auto same = [&](const Row &row) { return row.sequence.matches(sequence) == QKeySequence::ExactMatch; };
        return std::any_of(own.begin(), own.end(), same) || std::any_of(kept.begin(), kept.end(), same);
    };
    // An empty sequence is no key at all and is skipped before the comparison.
    for (const Row &candidate : candidates)
        if (!candidate.sequence.isEmpty() && !taken(candidate.sequence)) kept.append(candidate);
    return kept;
}

// Every key that triggers the command, the application's own first and then the second keys in
// order of preference. For redo that starts with Ctrl+Shift+Z, followed by Ctrl+Y if it was free.
// The list is empty for a command found in neither source.
QList<QKeySequence> sequences(TRVCommand command) {
    QList<QKeySequence> keys;
    // The own key is left out when the command has no row, so callers never get an empty sequence
    // as the first entry.
    if (const QKeySequence own = sequence(command); !own.isEmpty()) keys.append(own);
    for (const Row &row : secondKeys())
        if (row.command == command) keys.append(row.sequence);
    return keys;
}

// The application's own key, found by a linear search; an empty sequence when the command has no
// row. Second keys are not considered, so a command that has only those counts as having no key
// here and in text().
QKeySequence sequence(TRVCommand command) {
    for (const Row &row : table())
        if (row.command == command) return row.sequence;
    return {};
}

// Turns a heading level into its command. Levels outside 1 to 6 go to the nearest end: 0 gives
// heading1 and 9 gives heading6.
TRVCommand heading(int level) {
    static const TRVCommand levels[] = {TRVCommand::heading1, TRVCommand::heading2, TRVCommand::heading3,
                                        TRVCommand::heading4, TRVCommand::heading5, TRVCommand::heading6};
    // Clamping comes before the subtraction, which keeps the index between 0 and 5; level 3 reads
    // index 2.
    return levels[std::clamp(level, 1, 6) - 1];
}

// The native form is meant for display and follows the platform's and the translation's key names,
// so it should not be stored or compared. It is empty for a command without a key of its own.
QString text(TRVCommand command) { return sequence(command).toString(QKeySequence::NativeText); }

// Adds the key in brackets, so that "Save" with the save command reads "Save (Ctrl+S)" on an
// English Linux desktop. A command without an own key leaves the label unchanged, with no empty
// brackets.
QString withShortcut(const QString &label, TRVCommand command) {
    const QString shortcut = text(command);
    return shortcut.isEmpty() ? label : label + QStringLiteral(" (") + shortcut + QLatin1Char(')');
}

} // namespace TRVShortcuts
