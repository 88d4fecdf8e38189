#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// The desktop's installed applications, as freedesktop desktop entries and
// MIME associations describe them, and their launching. Main thread only.
//
// Entries are read from $XDG_DATA_HOME/applications, then each folder of
// $XDG_DATA_DIRS (/usr/local/share:/usr/share when unset); the first entry of
// an ID wins. Only Type=Application entries that are neither Hidden nor
// NoDisplay, and whose TryExec (when given) is found, are kept. The parsed
// entries are cached until a scanned folder's modification time changes.
namespace DesktopApps {

struct Entry {
    // The desktop-file ID: the path under applications/ with "/" made "-".
    QString id;
    // The absolute path of the .desktop file.
    QString path;
    // The localised Name, else the file's base name.
    QString name;
    // The Exec value with the key-file escapes undone (its quoting kept).
    QString exec;
    QString icon;
    QStringList mimeTypes;
    bool operator==(const Entry &) const = default;
};

// A program and its arguments, ready for QProcess (never a shell line).
struct Command {
    QString program;
    QStringList arguments;
    bool operator==(const Command &) const = default;
};

// The folders entries are read from, the user's first.
QStringList applicationFolders();
// The mimeapps.list files in the order they are consulted (existing or not).
QStringList mimeAppsFiles();

// Every visible entry, in scan order.
QList<Entry> entries();
// The visible entry with this ID.
std::optional<Entry> entry(const QString &id);
// The entry described by a .desktop file, visible or not; none when the file
// can't be read or is no application. `localeName` as "de_DE" picks Name[de_DE],
// then Name[de]; empty means the system's.
std::optional<Entry> entryAtPath(const QString &path, const QString &localeName = {});
// The desktop-file ID of a path inside one of the application folders; none elsewhere.
std::optional<QString> idForPath(const QString &path);

// The visible entries that handle a MIME type: the added associations of the
// mimeapps.list files, then the entries listing the type, less the removed ones.
QList<Entry> handlers(const QString &mimeType);
// The first installed default application named for the type; none when none is.
std::optional<Entry> defaultHandler(const QString &mimeType);

// Splits an Exec value into words by the desktop entry quoting rules; none
// when the quoting is broken.
std::optional<QStringList> splitExec(const QString &exec);
// The command that opens `url` with the entry: %u/%U give the URL as one
// argument, %f/%F the local path of a file URL (the URL itself otherwise),
// %i "--icon <Icon>", %c the name, %k the entry's path, %% a "%"; other codes
// are dropped. Without a URL code the URL is appended. Sets `error` and gives
// none when the Exec value is empty or broken.
std::optional<Command> command(const Entry &entry, const QUrl &url, QString *error = nullptr);
// Starts the command detached, without a shell. On failure sets `error` to a
// sentence and returns false.
bool launch(const Entry &entry, const QUrl &url, QString *error = nullptr);

// Forgets the cached entries (tests that edit an entry in place).
void clearCache();

} // namespace DesktopApps
