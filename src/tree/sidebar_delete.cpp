/*
 * Decides whether a sidebar selection may be deleted, then carries the deletion out. The check
 * answers with a sentence for the user, or with nullopt when nothing stands in the way. The
 * deletion first drops items that another selected item already covers, then takes the rest in
 * order and stops at the first TRVFileOpError.
 */
#include "tree/sidebar_delete.h"

#include "automation/project_deletes.h"
#include "workspace/open_file.h"
#include "workspace/app_state.h"

#include <QPointer>

#include <exception>

namespace {

// True when the item lies inside another item of the list.
bool liesInsideAnotherItem(const RemoteFile &item, const RemoteFileList &items) {
    for (const RemoteFile &other : items) {
        // Equal paths don't count as containers, or every item would cover itself and nothing
        // would be deleted.
        if (other.path == item.path) continue;
        // The added slash keeps "/a/bc" from passing as a child of "/a/b".
        const QString prefix = other.path.endsWith('/') ? other.path : other.path + '/';
        if (item.path.startsWith(prefix)) return true;
    }
    return false;
}

} // namespace

std::optional<QString> sidebarDeleteBlockedReason(const AppState &window, const RemoteFileList &items, bool isLocal) {
    if (items.isEmpty()) return QStringLiteral("Select a file or folder to delete.");
    if (isLocal) return std::nullopt;
    if (!window.session().isConnected()) return QStringLiteral("Connect to the server to delete files on it.");
    const RemoteListing &children = window.trees().children();
    for (const RemoteFile &item : items) {
        if (!item.isDirectory) continue;
        // A folder with no listing yet is refused like a full one, because its contents are
        // unknown.
        const auto listing = children.constFind(item.path);
        if (listing == children.cend() || !listing->isEmpty())
            return QStringLiteral("Only empty folders can be deleted from the server: expand the folder and delete "
                                  "its contents first.");
    }
    return std::nullopt;
}

QCoro::Task<> sidebarDeleteItems(AppState &window, RemoteFileList items, bool isLocal) {
    // The window can be destroyed while a server delete is awaited, so it is tested again after
    // each resumption.
    QPointer<AppState> weak(&window);
    window.status().setErrorMessage(std::nullopt);
    RemoteFileList kept;
    for (const RemoteFile &item : items)
        if (!liesInsideAnotherItem(item, items)) kept.append(item);
    for (const RemoteFile &item : kept) {
        if (!weak) co_return;
        try {
            if (isLocal)
                deleteProjectItem(*weak, item.path);
            else
                co_await deleteRemoteItem(*weak, item.path, item.isDirectory);
        } catch (const TRVFileOpError &error) {
            if (weak) weak->status().setErrorMessage(error.userText());
            co_return;
        }
    }
    // Reached only when no item failed.
    if (weak) weak->trees().clearTreeSelection();
}
