#pragma once

#include "transfer/remote_file.h"

#include <qcoro/qcorotask.h>

class ProjectTrees;
class ServerTree;
class Tabs;
class TreeSelection;

// Opening an entry of the project or server tree: a folder is selected and
// toggled (listed when first expanded); a file is opened in a tab
// (Tabs::openFile). Made and owned by the window's model; main thread.
class TreeOpening {
public:
    TreeOpening(TreeSelection &selection, ProjectTrees &trees, ServerTree &serverTree, Tabs &tabs);

    // Never throws.
    QCoro::Task<> openFile(RemoteFile file, bool isLocal, bool newTab);

private:
    TreeSelection &m_selection;
    ProjectTrees &m_trees;
    ServerTree &m_serverTree;
    Tabs &m_tabs;
};
