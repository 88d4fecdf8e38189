#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// The folders the application keeps its access token in, in the order it
// tries them: Ferrowick/ under $XDG_RUNTIME_DIR (and under /run/user/<uid>,
// where a bare environment names none), then Ferrowick-<uid> under the
// temporary folder.
QStringList runTokenFolders();

// The access token the application on `port` wrote for this run: the file
// automation-<port>.token in the first of `folders` that holds one. Taken only
// from a folder that is ours alone (a real folder, owned by us, mode 0700) and
// a regular file that is ours alone (mode 0600 or stricter). None otherwise.
std::optional<QByteArray> readRunToken(int port, const QStringList &folders = runTokenFolders());
