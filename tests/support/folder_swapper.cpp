/*
 * Makes a folder's name flicker between the real folder and a link to another one while a test
 * works on it, then reports what the other folder gained or lost. The swapping thread and its
 * owner share an atomic stop flag and an atomic counter; the link names are filled in before the
 * thread starts and don't change afterwards.
 */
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
    m_links[0] = QFile::encodeName(parent + "/" + name + "-link-absolute");
    m_links[1] = QFile::encodeName(parent + "/" + name + "-link-relative");
    if (::symlink(QFile::encodeName(outside).constData(), m_links[0].constData()) != 0) return;
    // A relative link resolves from the folder that holds it, so the target is worked out from
    // `parent`: for /t/a and /t/out it is "out". It still resolves after a swap, which keeps the
    // link in the same parent.
    if (::symlink(QFile::encodeName(QDir(parent).relativeFilePath(outside)).constData(), m_links[1].constData()) != 0)
        return;
    m_thread = std::thread([this, path] {
        // The flag is read only between rounds, so a round whose first exchange worked goes on to
        // the second before the thread ends. Even rounds use the absolute link, odd ones the
        // relative.
        for (int n = 0; !m_stop; ++n) {
            const QByteArray &link = m_links[n % 2];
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
    // Joining comes before unlinking: in the middle of a round the link's name holds the real
    // folder, which unlink can't remove.
    if (m_thread.joinable()) m_thread.join();
    for (const QByteArray &link : m_links)
        if (!link.isEmpty()) ::unlink(link.constData());
}

QStringList folderEntries(const QString &folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// Compares names only, so an entry rewritten under the same name doesn't show.
FolderChanges folderChangesSince(const QStringList &before, const QString &folder) {
    const QStringList after = folderEntries(folder);
    FolderChanges changes;
    for (const QString &name : after)
        if (!before.contains(name)) changes.added.append(name);
    for (const QString &name : before)
        if (!after.contains(name)) changes.removed.append(name);
    return changes;
}

SwapRace raceWithSwappedFolder(const QString &folder, const QString &outside, int rounds,
                               const std::function<void(int)> &step, int swaps) {
    const QStringList before = folderEntries(outside);
    FolderSwapper swapper(folder, outside);
    if (!swapper.running()) return {};
    for (int i = 0; i < rounds && swapper.swaps() < swaps; ++i) step(i);
    // The thread must have ended before the count and the entries are read, or both could still
    // change. The count may exceed `swaps`, as swapping goes on during the last step.
    swapper.stop();
    return {swapper.swaps(), folderChangesSince(before, outside)};
}
