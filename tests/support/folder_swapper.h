#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <thread>

// Trades a folder and a link to a folder outside places again and again on a
// thread of its own, atomically (RENAME_EXCHANGE), so the folder's name always
// names something: the folder or the link. The links, one absolute and one
// relative, are made beside the folder, used in turn and removed at the end.
// Stops when destroyed.
class FolderSwapper {
public:
    FolderSwapper(const QString &folder, const QString &outside);
    ~FolderSwapper() { stop(); }
    FolderSwapper(const FolderSwapper &) = delete;
    FolderSwapper &operator=(const FolderSwapper &) = delete;

    // Whether both links were made and the thread runs.
    bool running() const { return m_thread.joinable(); }
    // Ends the swapping, leaves the folder in its place and removes the links.
    void stop();
    // How many times the folder was away and back.
    int swaps() const { return m_swaps; }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_swaps{0};
    QByteArray m_links[2];
    std::thread m_thread;
};

// The entries of a folder, hidden ones included, "." and ".." left out.
QStringList folderEntries(const QString &folder);

// What a folder's entries gained and lost since `before`.
struct FolderChanges {
    QStringList added;
    QStringList removed;
};
FolderChanges folderChangesSince(const QStringList &before, const QString &folder);

// Runs step(0), step(1), … (at most `rounds` of them) while `folder` and a
// link to `outside` trade places, until they did so `swaps` times.
struct SwapRace {
    // How many times the folder was away and back.
    int swaps = 0;
    // What `outside` gained and lost meanwhile.
    FolderChanges outside;
};
SwapRace raceWithSwappedFolder(const QString &folder, const QString &outside, int rounds,
                               const std::function<void(int)> &step, int swaps = 200);
