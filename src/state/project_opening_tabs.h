#pragma once

#include <QUrl>
#include <QUuid>

class ProjectTrees;
class Tabs;
class TRVSessionStore;

// The tabs a project opens with: those it had open last time, else its home
// page. Main thread.
class ProjectOpeningTabs {
public:
    ProjectOpeningTabs(Tabs &tabs, TRVSessionStore &sessionStore, ProjectTrees &trees);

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
};
