/*
 * Tracks the folder access one window holds, in a map from bookmark identifier to the URL that
 * access was started on. Opening adds an entry and closing removes it, each emitting
 * openFoldersChanged, while one-off resolutions leave the map alone.
 */
#include "workspace/project_folder_access.h"

#include "platform/bookmark.h"
#include "workspace/project_bookmark_store.h"

ProjectFolderAccess::ProjectFolderAccess(ProjectBookmarkStore &store, QObject *parent)
    : QObject(parent), m_store(store) {}

std::optional<QUrl> ProjectFolderAccess::open(const ProjectBookmark &bookmark) {
    if (const auto it = m_open.constFind(bookmark.id); it != m_open.constEnd()) return *it;
    const auto resolved = Bookmark::resolve(bookmark.data);
    if (!resolved) return std::nullopt;
    if (!Bookmark::startAccessing(resolved->url)) return std::nullopt;
    // Entered before the signal and the store's update, so code run by either already sees the
    // folder as open.
    m_open.insert(bookmark.id, resolved->url);
    emit openFoldersChanged();
    m_store.recordOpened(bookmark.id, resolved->url, resolved->isStale);
    return resolved->url;
}

void ProjectFolderAccess::close(const QUuid &id) {
    const auto it = m_open.find(id);
    if (it == m_open.end()) return;
    // Copied because erasing destroys the entry, and the access must be stopped on the same URL it
    // was started on.
    const QUrl url = *it;
    m_open.erase(it);
    Bookmark::stopAccessing(url);
    emit openFoldersChanged();
}

std::optional<QUrl> ProjectFolderAccess::resolveURL(const ProjectBookmark &bookmark) const {
    if (m_open.contains(bookmark.id)) return std::nullopt;
    const auto resolved = Bookmark::resolve(bookmark.data);
    if (!resolved) return std::nullopt;
    if (!Bookmark::startAccessing(resolved->url)) return std::nullopt;
    return resolved->url;
}

bool ProjectFolderAccess::isReachable(const ProjectBookmark &bookmark) const {
    if (m_open.contains(bookmark.id)) return true;
    return Bookmark::resolve(bookmark.data).has_value();
}
