#pragma once

#include "transfer/remote_file.h"

// A tree item with just the fields the file operations read.
inline RemoteFile remoteItem(const QString &name, const QString &path, bool isDirectory) {
    RemoteFile file;
    file.name = name;
    file.path = path;
    file.isDirectory = isDirectory;
    return file;
}
