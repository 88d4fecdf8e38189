/*
 * Builds the texts of the questions asked around file operations and turns the answers into plain
 * results. The prompt and alert builders only fill in values and show nothing; the asking
 * functions pass those values to TRVDialogs, which shows them or hands them to an installed
 * handler. Typed names come back untouched, while a typed line number goes through parseLineNumber
 * first. An empty optional therefore means no usable answer: for the names a prompt not confirmed,
 * for the line number also text that doesn't parse.
 */
#include "app/dialogs/file_dialogs.h"

#include "tree/tree_paths.h"

#include <limits>

namespace {

QString quoted(const QString &name) { return QChar(0x201C) + name + QChar(0x201D); }

// Asks for the name of a new `kind` ("file", "folder") in the folder.
TRVTextPrompt newItemPrompt(const QString &kind, const QString &folderPath, const QString &suggestedName,
                            qsizetype selectionLength) {
    TRVTextPrompt prompt;
    // The folder's name is joined on after arg has run, so a "%1" inside the name is shown as it
    // is.
    prompt.message = QStringLiteral("New %1 in ").arg(kind) + quoted(lastPathComponent(folderPath));
    prompt.informativeText = QStringLiteral("Choose a name for the %1.").arg(kind);
    prompt.confirmTitle = QStringLiteral("Create");
    prompt.text = suggestedName;
    prompt.selectionLength = selectionLength;
    return prompt;
}

} // namespace

qsizetype namePreselectionLength(const QString &name, bool isFolder) {
    if (isFolder) return name.size();
    const QString extension = pathExtension(name);
    if (extension.isEmpty()) return name.size();
    // The 1 taken off is the dot: for "index.html" with the extension "html" the stem is 10 - 4 -
    // 1 = 5 units. A name that is nothing but a dot and an extension leaves a stem of 0 and is
    // selected whole.
    const qsizetype stem = name.size() - extension.size() - 1;
    return stem > 0 ? stem : name.size();
}

TRVTextPrompt renamePrompt(const RemoteFile &item) {
    TRVTextPrompt prompt;
    prompt.message = item.isDirectory ? QStringLiteral("Rename the folder ") + quoted(item.name)
                                      : QStringLiteral("Rename ") + quoted(item.name);
    prompt.informativeText = QStringLiteral("Choose a new name.");
    prompt.confirmTitle = QStringLiteral("Rename");
    prompt.text = item.name;
    prompt.selectionLength = namePreselectionLength(item.name, item.isDirectory);
    return prompt;
}

TRVTextPrompt newFilePrompt(const QString &folderPath, const QString &suggestedName) {
    return newItemPrompt(QStringLiteral("file"), folderPath, suggestedName,
                         namePreselectionLength(suggestedName, false));
}

TRVTextPrompt newFolderPrompt(const QString &parentPath, const QString &suggestedName) {
    return newItemPrompt(QStringLiteral("folder"), parentPath, suggestedName, suggestedName.size());
}

TRVTextPrompt lineNumberPrompt() {
    TRVTextPrompt prompt;
    prompt.message = QStringLiteral("Go to Line");
    prompt.informativeText = QStringLiteral("Enter a line number.");
    prompt.confirmTitle = QStringLiteral("Go");
    prompt.fieldWidth = 120;
    return prompt;
}

std::optional<TRVAlert> deleteItemsAlert(const RemoteFileList &items, bool isLocal) {
    if (items.isEmpty()) return std::nullopt;
    const QString subject = items.size() == 1 ? quoted(items.first().name) : QString::number(items.size()) + QStringLiteral(" items");
    TRVAlert alert;
    if (isLocal) {
        alert.message = QStringLiteral("Move %1 to the Trash?").arg(subject);
        alert.informativeText = QStringLiteral("You can put it back from the Trash in the File Manager. Open tabs for these files are closed without saving.");
        alert.buttons = {{QStringLiteral("Move to Trash"), QKeySequence(Qt::Key_Return), true}};
    } else {
        alert.message = QStringLiteral("Delete %1 from the server?").arg(subject);
        alert.informativeText = QStringLiteral("This can't be undone: the server has no Trash. Open tabs for these files are closed without saving.");
        alert.buttons = {{QStringLiteral("Delete"), QKeySequence(Qt::Key_Return), true}};
    }
    // Cancel goes last, so the confirming button keeps index 0, which confirmDeleteItems compares
    // with.
    alert.buttons.append({QStringLiteral("Cancel"), QKeySequence(Qt::Key_Escape), false});
    return alert;
}

std::optional<QString> promptForRename(const RemoteFile &item) { return TRVDialogs::promptText(renamePrompt(item)); }

std::optional<QString> promptForNewFileName(const QString &folderPath, const QString &suggestedName) {
    return TRVDialogs::promptText(newFilePrompt(folderPath, suggestedName));
}

std::optional<QString> promptForNewFolderName(const QString &parentPath, const QString &suggestedName) {
    return TRVDialogs::promptText(newFolderPrompt(parentPath, suggestedName));
}

bool confirmDeleteItems(const RemoteFileList &items, bool isLocal) {
    const auto alert = deleteItemsAlert(items, isLocal);
    // Only index 0, the confirming button, counts as a yes; Cancel (1), an alert that ended
    // otherwise (-1) and an empty list, which has no alert, all give false.
    return alert && TRVDialogs::runAlert(*alert) == 0;
}

std::optional<qint64> promptForLineNumber() {
    const auto typed = TRVDialogs::promptText(lineNumberPrompt());
    if (!typed) return std::nullopt;
    return parseLineNumber(*typed);
}

std::optional<qint64> parseLineNumber(const QString &text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (begin < end && blank(text[begin])) ++begin;
    while (end > begin && blank(text[end - 1])) --end;
    bool negative = false;
    if (begin < end && (text[begin] == u'+' || text[begin] == u'-')) {
        negative = text[begin] == u'-';
        ++begin;
    }
    // Blank text and a lone sign have no digits left here.
    if (begin == end) return std::nullopt;
    // Accumulated as a negative number, which reaches the int64 minimum.
    qint64 value = 0;
    constexpr qint64 lowest = std::numeric_limits<qint64>::min();
    for (qsizetype i = begin; i < end; ++i) {
        const QChar c = text[i];
        if (c < u'0' || c > u'9') return std::nullopt;
        const int digit = c.unicode() - u'0';
        // Checked before multiplying, because the multiplication itself must not overflow. With
        // value -922337203685477580 a next digit 8 passes and gives exactly the int64 minimum; for
        // a 9 the bound is -922337203685477579, so the number is refused.
        if (value < (lowest + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        // The minimum has no positive counterpart in 64 bits, so 9223372036854775808 is refused
        // without a minus sign and accepted with one.
        if (value == lowest) return std::nullopt;
        return -value;
    }
    return value;
}
