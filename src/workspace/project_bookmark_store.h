#pragma once

#include "workspace/project_bookmark.h"

#include <QList>
#include <QObject>

class Preferences;

// The linked project folders, saved as JSON in "projectBookmarks". One list for
// the whole process, so no window's save can drop another window's links.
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

    static QList<ProjectBookmark> load(const Preferences &defaults);

signals:
    void projectsChanged();

private:
    Preferences &m_defaults;
    QList<ProjectBookmark> m_projects;
};
