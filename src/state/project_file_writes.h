#pragma once

#include "transfer/remote_file.h"
#include "workspace/open_document.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QUrl>

class AppState;

// Writing into a window's project folder, shared by automation, the
// assistant's replies and the extraction of inline pictures.

// Writes the bytes to `target` (a file URL that the project's paths resolved
// into `projectFolder`) atomically. The target, with its links resolved, and
// every folder on the way must lie inside the project folder (also resolved):
// otherwise TRVFileOpError outsideProject (`givenPath`) and nothing is made.
// Missing folders are made beneath the project folder, so a folder swapped
// for a link meanwhile can't lead the write out. An existing file keeps its
// mode, a new one gets 0644; a read-only file is refused; a hard link is
// replaced, never written through. Any other failure throws
// std::runtime_error with the system's reason.
void writeBytesInProject(const QUrl &projectFolder, const QUrl &target, const QByteArray &bytes,
                         const QString &givenPath);

// Where a write by an agent or the assistant would land, with its links
// resolved as they are now.
enum class TRVAgentPlace {
    allowed,
    // Out of the project folder (its links resolved too), or nowhere.
    outside,
    // Into a hidden name, a folder the project walks leave out (".git",
    // "node_modules", ...), or a name with a control character.
    leftOut,
};
// Whether a path relative to the project folder, links resolved, is one an
// agent or the assistant may write: no folder on the way that the project
// walks leave out, no hidden name, no control character. A file may bear a
// tool folder's name ("build").
bool mayAgentWriteRelativePath(QStringView relative);
TRVAgentPlace agentWritePlace(const QUrl &projectFolder, const QUrl &target);
// writeBytesInProject for an agent or the assistant: the place is looked at
// right before the write, and nothing is written unless it is allowed; the
// place is given (outside too when a link swapped in meanwhile leads out).
// Failures throw as writeBytesInProject's do.
TRVAgentPlace writeAgentBytesInProject(const QUrl &projectFolder, const QUrl &target, const QByteArray &bytes,
                                       const QString &givenPath);
// An agent's save of the window's tabs (OpenDocument::save): written with
// writeAgentBytesInProject into the window's project folder as it is at the
// moment of the write, or refused with "<name> wasn't saved: …".
TRVConfinedWrite agentTabWrite(AppState &window);

// Drops the tree's thumbnail of the file, so that the tree draws it again.
void dropThumbnail(AppState &window, const QUrl &file);

// Expands and lists again every folder from the project folder down to the
// item's folder, in the tree's order. Nothing for an item outside the
// project folder. Never fails.
void revealWrittenFile(AppState &window, const QUrl &item, const QUrl &projectFolder);

// The folders from the project folder down to each of many items, and each
// one's listing as the tree shows it (sorted, folders first); a folder that
// can't be listed has none. Reads the disk: meant for a worker thread.
struct TRVRevealedFolders {
    QStringList folders;
    QHash<QString, RemoteFileList> listings;
};
TRVRevealedFolders listFoldersToReveal(const QList<QUrl> &items, const QUrl &projectFolder);

// revealWrittenFile for many items at once, from listings made beforehand:
// every folder is expanded and takes its listing, in one change of each.
void revealListedFolders(AppState &window, const TRVRevealedFolders &revealed);
