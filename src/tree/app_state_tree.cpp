#include "workspace/app_state.h"

#include <QPointer>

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
    QPointer<AppState> self(this);
    FileTransferClientPtr client = m_client;
    setIsLoadingTree(true);
    try {
        RemoteFileList files = co_await client->list(folder.path);
        if (!self) co_return;
        sortLocalEntries(files);
        RemoteListing listing = m_children;
        listing.insert(folder.path, std::move(files));
        setChildren(std::move(listing));
    } catch (...) {
        if (!self) co_return;
        setErrorMessage(
            reportTransferError(QStringLiteral("Can't read %1").arg(folder.path), std::current_exception(), true));
    }
    setIsLoadingTree(false);
}
