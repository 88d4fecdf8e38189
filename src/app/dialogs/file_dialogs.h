#pragma once

#include "app/dialogs/dialogs.h"
#include "transfer/remote_file.h"

#include <QString>

#include <optional>

// The questions of the file operations. The name prompts return the text as
// typed (the operations judge it); every other way out than the confirming
// button gives none.

// How many UTF-16 units of a name the prompt selects: a file's name without
// its extension (the whole name when that leaves nothing), a folder's whole name.
qsizetype namePreselectionLength(const QString &name, bool isFolder);

TRVTextPrompt renamePrompt(const RemoteFile &item);
TRVTextPrompt newFilePrompt(const QString &folderPath, const QString &suggestedName);
TRVTextPrompt newFolderPrompt(const QString &parentPath, const QString &suggestedName);
TRVTextPrompt lineNumberPrompt();
// The confirmation before items are deleted (none for no items).
std::optional<TRVAlert> deleteItemsAlert(const RemoteFileList &items, bool isLocal);

std::optional<QString> promptForRename(const RemoteFile &item);
std::optional<QString> promptForNewFileName(const QString &folderPath, const QString &suggestedName);
std::optional<QString> promptForNewFolderName(const QString &parentPath, const QString &suggestedName);
bool confirmDeleteItems(const RemoteFileList &items, bool isLocal);
std::optional<qint64> promptForLineNumber();

// A typed line number: spaces and tabs around it, an optional sign and ASCII
// digits within 64 bits; none for anything else.
std::optional<qint64> parseLineNumber(const QString &text);
