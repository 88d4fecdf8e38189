#include "support/folder_swapper.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <chrono>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

FolderSwapper::FolderSwapper(const QString &folder, const QString &outside) {
    const QString parent = QFileInfo(folder).path();
    const QString name = QFileInfo(folder).fileName();
    const QByteArray path = QFile::encodeName(folder);
    const QByteArray links[] = {QFile::encodeName(parent + "/" + name + "-link-absolute"),
                                QFile::encodeName(parent + "/" + name + "-link-relative")};
    if (::symlink(QFile::encodeName(outside).constData(), links[0].constData()) != 0) return;
    if (::symlink(QFile::encodeName(QDir(parent).relativeFilePath(outside)).constData(), links[1].constData()) != 0)
        return;
    m_thread = std::thread([this, path, links0 = links[0], links1 = links[1]] {
        for (int n = 0; !m_stop; ++n) {
            const QByteArray &link = n % 2 ? links1 : links0;
            if (::renameat2(AT_FDCWD, path.constData(), AT_FDCWD, link.constData(), RENAME_EXCHANGE) != 0) continue;
            std::this_thread::sleep_for(std::chrono::microseconds(20));
            ::renameat2(AT_FDCWD, path.constData(), AT_FDCWD, link.constData(), RENAME_EXCHANGE);
            ++m_swaps;
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    });
}

void FolderSwapper::stop() {
    m_stop = true;
    if (m_thread.joinable()) m_thread.join();
}

QStringList folderEntries(const QString &folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

FolderChanges folderChangesSince(const QStringList &before, const QString &folder) {
    const QStringList after = folderEntries(folder);
    FolderChanges changes;
    for (const QString &name : after)
        if (!before.contains(name)) changes.added.append(name);
    for (const QString &name : before)
        if (!after.contains(name)) changes.removed.append(name);
    return changes;
}
