#include "workspace/app_state.h"

#include <algorithm>

namespace {

// Folders first, then by name as a file browser orders them.
void sortListing(RemoteFileList &files) {
    std::stable_sort(files.begin(), files.end(), [](const RemoteFile &a, const RemoteFile &b) {
        if (a.isDirectory != b.isDirectory) return a.isDirectory;
        return QString::localeAwareCompare(a.name, b.name) < 0;
    });
}

} // namespace

void AppState::clearTreeSelection() {
    setTreeSelectionPaths({});
    setTreeSelectionFiles({});
    setTreeSelectionAnchor(std::nullopt);
}

void AppState::toggleFolderExpansion(const RemoteFile &folder) {
    QSet<QString> open = m_expanded;
    if (open.remove(folder.path)) {
        setExpanded(std::move(open));
        return;
    }
    open.insert(folder.path);
    setExpanded(std::move(open));
    if (m_localChildren.contains(folder.path)) return;
    try {
        RemoteFileList files = listLocalFolder(folder.path);
        sortListing(files);
        RemoteListing listing = m_localChildren;
        listing.insert(folder.path, std::move(files));
        setLocalChildren(std::move(listing));
    } catch (const TRVFileOpError &) {
        // A folder that can't be listed stays open and empty.
    }
}

QCoro::Task<> AppState::loadExpandedFolder(RemoteFile folder) {
    if (!folder.isDirectory) co_return;
    QSet<QString> open = m_expanded;
    if (open.remove(folder.path)) {
        setExpanded(std::move(open));
        co_return;
    }
    open.insert(folder.path);
    setExpanded(std::move(open));
    if (m_children.contains(folder.path) || !m_client) co_return;
    QPointer<AppState> self(this);
    FileTransferClientPtr client = m_client;
    setIsLoadingTree(true);
    try {
        RemoteFileList files = co_await client->list(folder.path);
        if (!self) co_return;
        sortListing(files);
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
