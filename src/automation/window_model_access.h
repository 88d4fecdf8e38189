#pragma once

// The fields and operations of a window that the project file operations use,
// reached from this one place: when the window's fields move to the models of
// their concern, only these lines change.

#include "workspace/app_state.h"

namespace window_access {

// Project folder and tabs.
inline const std::optional<QUrl> &projectFolder(const AppState &w) { return w.localFolder(); }
inline const OpenFileList &tabs(const AppState &w) { return w.openFiles(); }
inline void setTabs(AppState &w, OpenFileList tabs) { w.setOpenFiles(std::move(tabs)); }
inline const std::optional<QUuid> &selectedTab(const AppState &w) { return w.selectedFileID(); }
inline void setSelectedTab(AppState &w, std::optional<QUuid> id) { w.setSelectedFileID(std::move(id)); }
inline void recordSession(AppState &w) { w.recordSession(); }

// Local tree.
inline const RemoteListing &localListings(const AppState &w) { return w.localChildren(); }
inline void setLocalListings(AppState &w, RemoteListing v) { w.setLocalChildren(std::move(v)); }
inline const ThumbnailMap &thumbnails(const AppState &w) { return w.thumbnails(); }
inline void setThumbnails(AppState &w, ThumbnailMap v) { w.setThumbnails(std::move(v)); }
inline void listLocalFolderIntoTree(AppState &w, const QString &path) { w.loadLocalFolder(path); }
inline void sortLikeTheTree(RemoteFileList &entries) { AppState::sortLocalEntries(entries); }

// Expansion marks of both trees.
inline const QSet<QString> &expanded(const AppState &w) { return w.expanded(); }
inline void setExpanded(AppState &w, QSet<QString> v) { w.setExpanded(std::move(v)); }

// Server session and tree.
inline FileTransferClientPtr client(const AppState &w) { return w.client(); }
inline const std::optional<ConnectionConfig> &activeConnection(const AppState &w) { return w.activeConnection(); }
inline const RemoteListing &serverListings(const AppState &w) { return w.children(); }
inline void setServerListings(AppState &w, RemoteListing v) { w.setChildren(std::move(v)); }
inline QCoro::Task<> listServerFolderIntoTree(AppState &w, const QString &path) { return w.loadRemoteFolder(path); }

// Status line.
inline void setStatusText(AppState &w, const QString &text) { w.status().setStatusMessage(text); }

} // namespace window_access
