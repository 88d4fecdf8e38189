#pragma once

#include "transfer/remote_file.h"

#include <QFile>
#include <QTemporaryDir>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

// A tree item with just the fields the file operations read.
inline RemoteFile remoteItem(const QString &name, const QString &path, bool isDirectory) {
    RemoteFile file;
    file.name = name;
    file.path = path;
    file.isDirectory = isDirectory;
    return file;
}

// A fresh folder on the tmpfs /dev/shm when that lies on another device than
// `than`, or none.
inline std::unique_ptr<QTemporaryDir> otherDeviceFolder(const QString &than) {
    struct stat disk {}, shm {};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(QFile::encodeName(than).constData(), &disk) != 0 ||
        shm.st_dev == disk.st_dev || ::access("/dev/shm", W_OK) != 0)
        return nullptr;
    auto folder = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/corvallo-test-XXXXXX"));
    if (!folder->isValid()) return nullptr;
    return folder;
}
