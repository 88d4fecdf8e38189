#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>
#include <optional>

// File-system steps that never replace what the user already has.

// What a no-replace rename did.
enum class NoReplaceRename { renamed, targetExists, failed };

// Renames `from` to `to` only when nothing (not even a dangling link) is at
// `to`. Uses renameat2(RENAME_NOREPLACE); where the file system doesn't
// support it, a file is moved by link() and unlink() and a folder by rename()
// after an lstat() check. Sets `error` to the system's reason on failure.
NoReplaceRename renameNoReplace(const QString &from, const QString &to, QString *error = nullptr);
// The same for the entry `from` of the folder open as `fromDir` and the entry
// `to` of the folder open as `toDir`.
NoReplaceRename renameNoReplaceAt(int fromDir, const QByteArray &from, int toDir, const QByteArray &to,
                                  QString *error = nullptr);

// True when something (a dangling link counts) is at the path.
bool existsNoFollow(const QString &path);

// True when both paths name the same file (same device and inode, links not
// followed): a case-insensitive folder answering for another spelling.
bool isSameFileNoFollow(const QString &a, const QString &b);

// What a copy running on a worker tells the thread that started it, and
// hears from it: the files (and links) and bytes copied so far, and a stop.
// A stopped copy fails as any other does, its partial copy removed.
struct TRVCopyControl {
    std::atomic<qint64> files{0};
    std::atomic<qint64> bytes{0};
    std::atomic_bool stop{false};
};
// The reason a stopped copy gives.
QString copyStoppedReason();
// Runs on the copying thread before each entry is copied (tests hold a copy
// there); none to clear it.
void setBeforeCopyEntryHookForTesting(std::function<void()> hook);

// Copies the file, folder or link at `from` to the new path `to` (which must
// not exist), never following a link: links are copied as links, folders with
// everything in them; modes and modification times are kept, and each file's
// copy must come out at its original's size. On failure the partial copy is
// removed, `error` says why and false is returned.
bool copyTreeNoFollow(const QString &from, const QString &to, QString *error = nullptr);

// Copies as copyTreeNoFollow does, into a hidden name in the target's folder,
// then renames that into place without replacing anything; the hidden copy is
// removed when that fails.
NoReplaceRename copyNoReplace(const QString &from, const QString &to, QString *error = nullptr,
                              TRVCopyControl *control = nullptr);
// The same from the entry `from` of the folder open as `fromDir` to the entry
// `to` of the folder open as `toDir`; what lies inside a copied folder is
// reached from the folder's descriptor, never through a link. `fromPath`, the
// source's path, is what messages name.
NoReplaceRename copyNoReplaceAt(int fromDir, const QByteArray &from, int toDir, const QByteArray &to,
                                const QString &fromPath, QString *error = nullptr, TRVCopyControl *control = nullptr);

// Renames as renameNoReplace does; when `to` lies on another device, copies
// into place as copyNoReplace does, syncs the copy's file system, and only
// then removes `from` without following links. A failed copy keeps `from`.
NoReplaceRename moveNoReplace(const QString &from, const QString &to, QString *error = nullptr,
                              TRVCopyControl *control = nullptr);
// The same from the entry `from` of the folder open as `fromDir` to the entry
// `to` of the folder open as `toDir` (for reading, so it can be synced); the
// paths are what messages name.
NoReplaceRename moveNoReplaceAt(int fromDir, const QByteArray &from, int toDir, const QByteArray &to,
                                const QString &fromPath, const QString &toPath, QString *error = nullptr,
                                TRVCopyControl *control = nullptr);
