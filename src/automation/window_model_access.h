#pragma once

// The fields and operations of a window that the project file operations use,
// reached from this one place: when the window's fields move to the models of
// their concern, only these lines change.

#include "publishing/server_session.h"
#include "publishing/server_tree.h"
#include "state/app_state.h"
#include "transfer/connection_config.h"
#include "transfer/file_transfer_client.h"
#include "tree/project_trees.h"
#include "workspace/tabs.h"
#include "workspace/window_status.h"

#include <QSet>

namespace window_access {

// Project folder and tabs.
inline const std::optional<QUrl> &projectFolder(const AppState &w) { return w.localFolder(); }
inline const OpenFileList &tabs(const AppState &w) { return w.tabs().openFiles(); }
inline void setTabs(AppState &w, OpenFileList tabs) { w.tabs().setOpenFiles(std::move(tabs)); }
inline const std::optional<QUuid> &selectedTab(const AppState &w) { return w.tabs().selectedFileID(); }
inline void setSelectedTab(AppState &w, std::optional<QUuid> id) { w.tabs().setSelectedFileID(std::move(id)); }
inline void recordSession(AppState &w) { w.tabs().recordSession(); }

// Local tree.
inline const RemoteListing &localListings(const AppState &w) { return w.trees().localChildren(); }
inline void setLocalListings(AppState &w, RemoteListing v) { w.trees().setLocalChildren(std::move(v)); }
inline const ThumbnailMap &thumbnails(const AppState &w) { return w.trees().thumbnails(); }
inline void setThumbnails(AppState &w, ThumbnailMap v) { w.trees().setThumbnails(std::move(v)); }
inline void listLocalFolderIntoTree(AppState &w, const QString &path) { w.trees().loadLocalFolder(path); }
inline void refreshLocalTreeEntry(AppState &w, const QString &folder, const QString &item) {
    w.trees().refreshLocalEntry(folder, item);
}
inline void sortLikeTheTree(RemoteFileList &entries) { sortFoldersFirstByName(entries); }

// Expansion marks of both trees.
inline const QSet<QString> &expanded(const AppState &w) { return w.trees().expanded(); }
inline void setExpanded(AppState &w, QSet<QString> v) { w.trees().setExpanded(std::move(v)); }

// Server session and tree.
inline FileTransferClientPtr client(const AppState &w) { return w.session().client(); }
inline const std::optional<ConnectionConfig> &activeConnection(const AppState &w) { return w.session().activeConnection(); }
inline const RemoteListing &serverListings(const AppState &w) { return w.trees().children(); }
inline void setServerListings(AppState &w, RemoteListing v) { w.trees().setChildren(std::move(v)); }
inline QCoro::Task<> listServerFolderIntoTree(AppState &w, const QString &path) { return w.serverTree().loadRemoteFolder(path); }

// Status line.
inline void setStatusText(AppState &w, const QString &text) { w.status().setStatusMessage(text); }

} // namespace window_access
