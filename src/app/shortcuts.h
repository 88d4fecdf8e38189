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
// The sequence as the desktop writes it ("Ctrl+Shift+B", "F8").
QString text(TRVCommand command);
// "<text> (<shortcut>)", or the text alone for a command without one.
QString withShortcut(const QString &text, TRVCommand command);

} // namespace TRVShortcuts
