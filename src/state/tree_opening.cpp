/*
 * Opens a tree entry as a folder or a file and keeps the folder selection in step: a folder
 * becomes the selection, a file clears it.
 */
#include "state/tree_opening.h"

#include "publishing/server_tree.h"
#include "tree/project_trees.h"
#include "tree/tree_selection.h"
#include "workspace/tabs.h"

TreeOpening::TreeOpening(TreeSelection &selection, ProjectTrees &trees, ServerTree &serverTree, Tabs &tabs)
    : m_selection(selection), m_trees(trees), m_serverTree(serverTree), m_tabs(tabs) {}

QCoro::Task<> TreeOpening::openFile(RemoteFile file, bool isLocal, bool newTab) {
    if (file.isDirectory) {
        // Set before the server folder loads, so the selection doesn't wait for the listing.
        m_selection.setSelectedFolder(TRVFolderSelection{file.path, isLocal});
        if (isLocal)
            m_trees.toggleFolderExpansion(file);
        else
            co_await m_serverTree.loadExpandedFolder(file);
        co_return;
    }
    m_selection.setSelectedFolder(std::nullopt);
    co_await m_tabs.openFile(std::move(file), isLocal, newTab);
}
