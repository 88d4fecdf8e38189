#include "workspace/app_state.h"

void AppState::toggleFolderExpansion(const RemoteFile &folder) {
    QSet<QString> expanded = m_expanded.get();
    if (expanded.remove(folder.path)) {
        setExpanded(std::move(expanded));
        return;
    }
    expanded.insert(folder.path);
    setExpanded(std::move(expanded));
    // A folder that can't be listed stays open and empty.
    if (!m_localChildren.get().contains(folder.path)) loadLocalFolder(folder.path);
}

QCoro::Task<> AppState::loadExpandedFolder(RemoteFile folder) {
    if (!folder.isDirectory) co_return;
    QSet<QString> expanded = m_expanded.get();
    if (expanded.remove(folder.path)) {
        setExpanded(std::move(expanded));
        co_return;
    }
    expanded.insert(folder.path);
    setExpanded(std::move(expanded));
    if (m_children.get().contains(folder.path) || !session().client()) co_return;
    // Listed with retries, and the server rows' badges follow.
    co_await loadRemoteFolder(folder.path);
}
