#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

// One entry of a folder, on a server or in the local project tree.
struct RemoteFile {
    QString name;
    QString path;
    bool isDirectory = false;
    qint64 size = 0;
    std::optional<QDateTime> modified;
    // False when the server's name could not be read as text exactly (an FTP
    // listing line that is not UTF-8, read as Latin-1): the entry is shown,
    // but the client refuses to transfer it rather than ask for another name.
    bool nameIsExact = true;
    // A symbolic link, as the listing shows it (the link itself, not its
    // target: isDirectory is false). FileTransferClient::stat resolves it.
    bool isLink = false;

    // Identity for list views.
    const QString &id() const { return path; }
    bool operator==(const RemoteFile &) const = default;
};

size_t qHash(const RemoteFile &file, size_t seed = 0);

using RemoteFileList = QList<RemoteFile>;

// Orders a listing as both trees receive it: folders first, then by name in
// natural order (stable; see platform/natural_order.h).
void sortFoldersFirstByName(RemoteFileList &files);

// Puts `file` into a listing in that order, in place of an entry of the same
// path if there is one.
void insertFoldersFirstByName(RemoteFileList &files, RemoteFile file);
