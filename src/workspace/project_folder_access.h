#pragma once

#include "workspace/project_bookmark.h"

#include <QHash>
#include <QObject>
#include <QUrl>
#include <QUuid>

#include <optional>

class ProjectBookmarkStore;

using OpenFolderMap = QHash<QUuid, QUrl>;

// The linked folders one window holds access to, by bookmark identifier. Each
// window has its own: a folder open in two windows is accessed twice, and each
// window stops its own access. Bookmark changes found while opening (a renamed
// folder, stale data) go to the process-wide store. Main thread only.
class ProjectFolderAccess : public QObject {
    Q_OBJECT
    Q_PROPERTY(OpenFolderMap openFolders READ openFolders NOTIFY openFoldersChanged)
public:
    explicit ProjectFolderAccess(ProjectBookmarkStore &store, QObject *parent = nullptr);

    ProjectBookmarkStore &store() const { return m_store; }
    // Exactly the folders whose access this window started and has not stopped.
    const OpenFolderMap &openFolders() const { return m_open; }

    // The bookmark's folder with access held here, or none when its data no
    // longer resolves. Opening an open bookmark gives the same URL again.
    std::optional<QUrl> open(const ProjectBookmark &bookmark);
    // Stops the access held for the identifier, if any.
    void close(const QUuid &id);
    // A one-off resolution whose access the caller must stop; none for a
    // bookmark open here or one that no longer resolves.
    std::optional<QUrl> resolveURL(const ProjectBookmark &bookmark) const;
    // Open here, or its data resolves. Starts no access.
    bool isReachable(const ProjectBookmark &bookmark) const;

signals:
    void openFoldersChanged();

private:
    ProjectBookmarkStore &m_store;
    OpenFolderMap m_open;
};
