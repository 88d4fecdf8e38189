#pragma once

#include <QObject>
#include <QUrl>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <optional>

class ProjectTrees;
class Tabs;
class TRVSessionStore;
class WindowProject;

// The tabs a project opens with: those it had open last time, else its home
// page. Main thread.
class ProjectOpeningTabs : public QObject {
    Q_OBJECT
public:
    ProjectOpeningTabs(Tabs &tabs, TRVSessionStore &sessionStore, ProjectTrees &trees, WindowProject &project,
                       QObject *parent = nullptr);

    // The project's remembered tabs, else its home page once the root's
    // listing (being read) has arrived: a tab chosen or being opened
    // meanwhile keeps its place, and a folder no longer open gets none.
    void open(const std::optional<QUuid> &projectID, const QUrl &folder, QCoro::Task<> rootListing);

    // Reopens the project's remembered tabs inside the folder, selects the one
    // that was selected and shows it in the project tree; true when at least
    // one came back.
    bool restore(const QUuid &projectID, const QUrl &folder);
    // Opens the folder's index.html (else index.htm), ignoring case.
    void openHomePage(const QUrl &folder);

private:
    // Expands the project tree down to the file's folder.
    void revealInLocalTree(const QUrl &file, const QUrl &folder);

    Tabs &m_tabs;
    TRVSessionStore &m_sessionStore;
    ProjectTrees &m_trees;
    WindowProject &m_project;
};
