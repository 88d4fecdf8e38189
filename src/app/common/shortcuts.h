#pragma once

#include <QKeySequence>
#include <QList>
#include <QString>

// The application's commands that have a keyboard shortcut. The menus bind
// these sequences and the tooltips and bars that name a shortcut read them
// here, so a shortcut is written down once.
enum class TRVCommand {
    save,
    closeFile,
    toggleProjectsPalette,
    previewInBrowser,
    toggleTransferPalette,
    publishChanges,
    toggleBottomPanel,
    dontSave,
    // File menu
    newConnection,
    newFile,
    newFolder,
    openLocalFolder,
    closeLocalFolder,
    disconnect,
    downloadFromServer,
    refreshRemoteTree,
    quit,
    // Edit menu
    undo,
    redo,
    cut,
    copy,
    paste,
    selectAll,
    selectParentTag,
    selectChildTag,
    goToLine,
    reindent,
    settings,
    bold,
    italic,
    underline,
    code,
    strikethrough,
    paragraph,
    heading1,
    heading2,
    heading3,
    heading4,
    heading5,
    heading6,
    unorderedList,
    orderedList,
    // Find menu
    findInDocument,
    findInFiles,
    replaceInDocument,
    findNext,
    findPrevious,
    findAllAndSelect,
    addNextMatch,
    skipAndAddNextMatch,
    useSelectionForFind,
    replace,
    replaceAll,
    // Insert menu
    insertTable,
    insertDiv,
    insertImage,
    insertParagraph,
    insertUnorderedList,
    insertOrderedList,
    insertLink,
    // View menu
    showCode,
    showSplit,
    showPreview,
    splitVertically,
    splitHorizontally,
    liveViewOnTop,
    refreshLiveView,
    inspectElement,
    editTextInPreview,
    nextFile,
    previousFile,
    enterFullScreen,
    // Assistant menu
    stopResponse,
    clearConversation,
    // Tools menu
    validateAsXML,
    validateCurrentDocument,
    extractInlineSVGs,
    // Window menu
    minimize,
    showAIChat,
    toggleLogPalette,
    toggleDOMPalette,
    toggleSnippetsPalette,
    toggleElementsPalette,
    toggleCSSPalette,
    toggleInspectorPalette,
    toggleChatPalette,
    toggleFeedbackPalette,
    nextDocument,
    previousDocument,
};

namespace TRVShortcuts {

struct Row {
    TRVCommand command;
    QKeySequence sequence;
};

// Every command with its sequence, one row each.
const QList<Row> &table();
// The command's sequence; empty for a command without one.
QKeySequence sequence(TRVCommand command);
// Second keys: the desktop's standard keys for the standard actions (Redo
// with Ctrl+Y, the next and previous tab with Ctrl+Tab and Ctrl+PgDown, …),
// each kept only where it is no command's own sequence and no other second key.
const QList<Row> &secondKeys();
// The candidates kept as second keys: each that is none of `own` and no
// candidate kept before it.
QList<Row> freeSecondKeys(const QList<Row> &own, const QList<Row> &candidates);
// Every key of the command: its own sequence first, then its second keys.
QList<QKeySequence> sequences(TRVCommand command);
// The heading command of a level from 1 to 6.
TRVCommand heading(int level);
// The sequence as the desktop writes it ("Ctrl+Shift+B", "F8").
QString text(TRVCommand command);
// "<text> (<shortcut>)", or the text alone for a command without one.
QString withShortcut(const QString &text, TRVCommand command);

} // namespace TRVShortcuts
