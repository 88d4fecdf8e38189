#pragma once

#include "workspace/project_bookmark.h"

#include <QList>
#include <QObject>
#include <QUrl>

#include <optional>

class Preferences;
class ProjectFolderAccess;

// The linked project folders, saved as JSON in "projectBookmarks". One list for
// the whole process, so no window's save can drop another window's links. The
// folders a window holds access to are that window's own: its
// ProjectFolderAccess (open, close, resolveURL, isReachable) keeps them.
class ProjectBookmarkStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<ProjectBookmark> projects READ projects WRITE setProjects NOTIFY projectsChanged)
public:
    static constexpr const char *preferenceKey = "projectBookmarks";

    // A store over the given preferences, with the bookmarks loaded from them.
    explicit ProjectBookmarkStore(Preferences &defaults, QObject *parent = nullptr);

    static ProjectBookmarkStore &shared();
    static void resetShared();

    const QList<ProjectBookmark> &projects() const { return m_projects; }
    // Stores the list; notifies only when it differs.
    void setProjects(const QList<ProjectBookmark> &projects);

    // Links a folder: a folder linked before (under any equivalent path) keeps
    // its identifier and place and gets a new name, path, data and date; a new
    // one is appended. Saves. Throws BookmarkError when no bookmark can be made
    // and no reachable earlier bookmark can be refreshed instead. `access`, when
    // given, is the caller's window's open folders, which name the current place
    // of a folder that moved while open.
    ProjectBookmark add(const QUrl &folderURL, const ProjectFolderAccess *access = nullptr);
    // Closes the folder in `access` (when given), removes every bookmark with
    // the identifier, then saves (also when nothing was removed).
    void remove(const QUuid &id, ProjectFolderAccess *access = nullptr);
    // The first bookmark whose path is exactly the text.
    std::optional<ProjectBookmark> bookmarkForPath(const QString &path) const;
    // The bookmark with the latest date; the earlier one in the list wins a tie.
    std::optional<ProjectBookmark> mostRecent() const;
    // Gives the bookmark the distant-past date and saves; an unknown identifier does nothing.
    void markOldest(const QUuid &id);

    void save();
    static QList<ProjectBookmark> load(const Preferences &defaults);

    // The bookmark already linked to the folder, by standardised, link-resolved path.
    std::optional<ProjectBookmark> existingBookmark(const QUrl &folderURL, const ProjectFolderAccess *access) const;
    // Gives the bookmark the URL's name and path and the current date, keeps its
    // data and place, saves, and returns the new record.
    ProjectBookmark refresh(const ProjectBookmark &bookmark, const QUrl &folderURL);
    // The standardised, link-resolved path the bookmark stands for now, or none.
    std::optional<QString> resolvedPath(const ProjectBookmark &bookmark, const ProjectFolderAccess *access) const;

    // After a folder was opened at `resolvedURL`: a new place updates the
    // bookmark's path and name, stale data is made again; saves when the
    // bookmark changed.
    void recordOpened(const QUuid &id, const QUrl &resolvedURL, bool isStale);

    // The last component of a URL's path, trailing slashes ignored ("/" for the root).
    static QString lastPathComponent(const QUrl &url);

signals:
    void projectsChanged();

private:
    Preferences &m_defaults;
    QList<ProjectBookmark> m_projects;
};
