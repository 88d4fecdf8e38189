#include "workspace/app_state.h"

void AppState::clearTreeSelection() {
    setTreeSelectionPaths({});
    setTreeSelectionFiles({});
    setTreeSelectionAnchor(std::nullopt);
}

void AppState::selectTreeItem(const RemoteFile &file, bool isLocal) {
    setTreeSelectionIsLocal(isLocal);
    setTreeSelectionPaths({file.path});
    setTreeSelectionFiles({file});
    setTreeSelectionAnchor(file.path);
}

void AppState::toggleFolderExpansion(const RemoteFile &folder) {
    QSet<QString> expanded = m_expanded;
    if (expanded.remove(folder.path)) {
        setExpanded(std::move(expanded));
        return;
    }
    expanded.insert(folder.path);
    setExpanded(std::move(expanded));
    // A folder that can't be listed stays open and empty.
    if (!m_localChildren.contains(folder.path)) loadLocalFolder(folder.path);
}

QCoro::Task<> AppState::loadExpandedFolder(RemoteFile folder) {
    if (!folder.isDirectory) co_return;
    QSet<QString> expanded = m_expanded;
    if (expanded.remove(folder.path)) {
        setExpanded(std::move(expanded));
        co_return;
    }
    expanded.insert(folder.path);
    setExpanded(std::move(expanded));
    if (m_children.contains(folder.path) || !m_client) co_return;
    // Listed with retries, and the server rows' badges follow.
    co_await loadRemoteFolder(folder.path);
}
