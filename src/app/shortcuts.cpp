/*
 * Holds the table of command shortcuts and derives the lookups and display texts from it, so a
 * command with no row gives an empty sequence, then an empty text, and in the end a label without
 * brackets.
 */
#include "app/shortcuts.h"

namespace TRVShortcuts {

const QList<Row> &table() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. If a command had two rows, sequence would return the first.
    static const QList<Row> rows{
        {TRVCommand::save, QKeySequence(Qt::CTRL | Qt::Key_S)},
        {TRVCommand::closeFile, QKeySequence(Qt::CTRL | Qt::Key_W)},
        {TRVCommand::toggleProjectsPalette, QKeySequence(Qt::Key_F8)},
        {TRVCommand::previewInBrowser, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_B)},
        {TRVCommand::toggleTransferPalette, QKeySequence(Qt::CTRL | Qt::Key_9)},
        {TRVCommand::publishChanges, QKeySequence(Qt::CTRL | Qt::Key_Return)},
        {TRVCommand::toggleBottomPanel, QKeySequence(Qt::CTRL | Qt::Key_J)},
        {TRVCommand::dontSave, QKeySequence(Qt::CTRL | Qt::Key_D)},
    };
    return rows;
}

QKeySequence sequence(TRVCommand command) {
    for (const Row &row : table())
        if (row.command == command) return row.sequence;
    return {};
}

QString text(TRVCommand command) { return sequence(command).toString(QKeySequence::NativeText); }

// With the label "Save" and a native text of "Ctrl+S" the result is "Save (Ctrl+S)".
QString withShortcut(const QString &label, TRVCommand command) {
    const QString shortcut = text(command);
    return shortcut.isEmpty() ? label : label + QStringLiteral(" (") + shortcut + QLatin1Char(')');
}

} // namespace TRVShortcuts
