/*
 * Routes a click on a tree entry: a folder becomes the selected folder and is expanded, while a
 * file clears that selection and opens in a tab.
 */
#include "state/app_state.h"

#include "publishing/server_tree.h"
#include "tree/project_trees.h"
#include "workspace/tabs.h"

QCoro::Task<> AppState::openFile(RemoteFile file, bool isLocal, bool newTab) {
    if (file.isDirectory) {
        setSelectedFolder(TRVFolderSelection{file.path, isLocal});
        if (isLocal)
            m_trees->toggleFolderExpansion(file);
        else
            co_await m_serverTree->loadExpandedFolder(file);
        co_return;
    }
    setSelectedFolder(std::nullopt);
    co_await tabs().openFile(std::move(file), isLocal, newTab);
}
