#pragma once

#include "platform/observed_value.h"
#include "transfer/remote_file.h"
#include "tree/local_file_filter.h"
#include "tree/tree_row.h"
#include "tree/tree_selection.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

using RemoteListing = QHash<QString, RemoteFileList>;
using ThumbnailMap = QHash<QString, QImage>;

// The two file trees of a window: the cached listings of local and server
// folders, the one set of open folders both trees share, the local tree's
// filter and sort, the thumbnails of image files, and the rows computed from
// them; with the operations on the tree selection that need those rows.
// Main thread only. An observed field announces a change only when the
// assigned value differs; filter and sort are written to the preferences on
// every assignment. Rows are rebuilt from the fields on every read (sorted
// listings are kept per listing until it is replaced), so a read always
// reflects the latest fields. The roots are set by the window: the project
// folder's path and the connection's remote folder, none without either.
// What the trees need of the rest of the window (the selected tab) they ask
// through `hooks`; the server tree lists the server folders into them.
class ProjectTrees : public QObject {
    Q_OBJECT
    Q_PROPERTY(RemoteListing children READ children WRITE setChildren NOTIFY childrenChanged)
    Q_PROPERTY(QSet<QString> expanded READ expanded WRITE setExpanded NOTIFY expandedChanged)
    Q_PROPERTY(RemoteListing localChildren READ localChildren WRITE setLocalChildren NOTIFY localChildrenChanged)
    Q_PROPERTY(TRVLocalFileFilter localFilter READ localFilter WRITE setLocalFilter NOTIFY localFilterChanged)
    Q_PROPERTY(TRVLocalFileSort localSort READ localSort WRITE setLocalSort NOTIFY localSortChanged)
    Q_PROPERTY(ThumbnailMap thumbnails READ thumbnails WRITE setThumbnails NOTIFY thumbnailsChanged)
    Q_PROPERTY(std::optional<QString> localRoot READ localRoot WRITE setLocalRoot NOTIFY localRootChanged)
    Q_PROPERTY(std::optional<QString> remoteRoot READ remoteRoot WRITE setRemoteRoot NOTIFY remoteRootChanged)
public:
    // Where a tab's file lives, for the keyboard's current row.
    struct TabLocation {
        QString path;
        bool isLocal = true;
    };
    struct Hooks {
        // The selected tab's file, for the keyboard's current row.
        std::function<std::optional<TabLocation>()> selectedTab;
    };
    // The outcome of a thumbnail request: the picture, or none (unavailable).
    struct ThumbnailResult {
        std::optional<QImage> image;
        bool isUnavailable() const { return !image; }
    };

    explicit ProjectTrees(TreeSelection &selection, QObject *parent = nullptr);

    TreeSelection &selection() const { return m_selection; }
    Hooks hooks;

    const RemoteListing &children() const { return m_children.get(); }
    void setChildren(RemoteListing value) { m_children.set(std::move(value)); }
    const QSet<QString> &expanded() const { return m_expanded.get(); }
    void setExpanded(QSet<QString> value) { m_expanded.set(std::move(value)); }
    const RemoteListing &localChildren() const { return m_localChildren.get(); }
    void setLocalChildren(RemoteListing value) { m_localChildren.set(std::move(value)); }
    TRVLocalFileFilter localFilter() const { return m_localFilter.get(); }
    void setLocalFilter(TRVLocalFileFilter value) { m_localFilter.set(value); }
    TRVLocalFileSort localSort() const { return m_localSort.get(); }
    void setLocalSort(TRVLocalFileSort value) { m_localSort.set(value); }
    const ThumbnailMap &thumbnails() const { return m_thumbnails.get(); }
    void setThumbnails(ThumbnailMap value) { m_thumbnails.set(std::move(value)); }
    const std::optional<QString> &localRoot() const { return m_localRoot.get(); }
    void setLocalRoot(std::optional<QString> value) { m_localRoot.set(std::move(value)); }
    const std::optional<QString> &remoteRoot() const { return m_remoteRoot.get(); }
    void setRemoteRoot(std::optional<QString> value) { m_remoteRoot.set(std::move(value)); }

    // ---- Rows ----
    // The server tree's rows in stored order; empty without a remote root.
    TreeRowList remoteTreeRows() const;
    // The project tree's rows, filtered and sorted; empty without a local root.
    TreeRowList localTreeRows() const;
    // Calls `visit` for each visible row of a tree, in order, with the list
    // holding the row's entry, the entry's index in it and the row's depth.
    // A caller may keep the list (a shared copy): its entries stay as they are.
    using RowVisitor = std::function<void(const RemoteFileList &listing, qsizetype index, qint64 depth)>;
    void visitRows(bool isLocal, const RowVisitor &visit) const;
    bool localTreeSortPrecedes(const RemoteFile &a, const RemoteFile &b) const;
    TreeRowList rows(bool isLocal) const { return isLocal ? localTreeRows() : remoteTreeRows(); }

    // ---- Listings and expansion ----
    // Lists a local folder (hidden entries left out) off the main thread and
    // stores the listing in localChildren when it arrives; a folder that
    // can't be listed keeps its earlier listing. The listing is dropped when,
    // by then, the project has changed, a newer listing of the folder was
    // asked for, the folder has gone from its path, or it was closed while
    // it was read (its cached listing goes too, so it is read again when it
    // opens). The task ends
    // when the listing has been stored or dropped; nobody needs to await it.
    QCoro::Task<> loadLocalFolder(QString path);
    // Lists several folders at once; the task ends when all have arrived.
    QCoro::Task<> loadLocalFolders(QStringList paths);
    // Whether a listing of the folder, or of any folder, is being read.
    bool isLoadingLocalFolder(const QString &path) const { return m_pendingListings.contains(path); }
    bool isLoadingLocalFolders() const { return !m_pendingListings.isEmpty(); }
    // Runs on the worker before each folder is read, with its path (tests
    // hold a read back with it, or count the reads).
    void setListingHookForTesting(std::function<void(const QString &)> hook) { m_listingHook = std::move(hook); }
    // Brings one item of a listed folder up to date with the disk (added,
    // changed or gone); lists the folder when it isn't listed yet.
    void refreshLocalEntry(const QString &folder, const QString &itemPath);
    // Opens or closes a local folder, listing it the first time it opens.
    void toggleFolderExpansion(const RemoteFile &folder);
    // Opens or closes a server folder; true when it opened one that has no
    // listing yet (the server tree lists it).
    bool toggleServerFolderExpansion(const RemoteFile &folder);

    // ---- Selection ----
    void selectTreeItem(const RemoteFile &file, bool isLocal) { m_selection.selectTreeItem(file, isLocal); }
    void clearTreeSelection() { m_selection.clearTreeSelection(); }
    // Ctrl-click: adds or removes the item (another tree: selects it alone).
    void toggleTreeSelection(const RemoteFile &file, bool isLocal);
    // Shift-click: the rows between the anchor and the item.
    void extendTreeSelection(const RemoteFile &file, bool isLocal);
    // Keeps only the visible selected items, in row order, and a visible anchor.
    void reconcileTreeSelection();
    // The items an action on the row applies to: the whole selection when it
    // holds more than one item and this one, else the item alone.
    RemoteFileList treeActionTargets(const RemoteFile &file, bool isLocal) const;

    // ---- Keyboard ----
    TRVTreeNavigation treeNavigationRows() const;
    // Up (-1) and down (+1): selects the row that far away; nothing past the ends.
    std::optional<TRVTreeMove> moveTreeSelection(int delta);
    // Left: closes the current open folder, else selects the parent folder.
    std::optional<TRVTreeMove> selectParentOrCollapse();
    // Right: opens the current closed folder (a local one is listed), else
    // selects the first child of an open one. A server folder opened without
    // a listing is named in `unlisted` (the server tree's right lists it).
    std::optional<TRVTreeMove> expandOrSelectFirstChild(std::optional<QString> *unlisted = nullptr);

    // ---- Thumbnails ----
    // The cached thumbnail, else one made off the main thread from an image
    // file (by extension), scaled to fit 128 and cached; failures are not cached.
    QCoro::Task<ThumbnailResult> loadThumbnail(RemoteFile file);
    // The 11 lower-case extensions a thumbnail is made for.
    static const QSet<QString> &thumbnailExtensions();

signals:
    void childrenChanged();
    void expandedChanged();
    void localChildrenChanged();
    void localFilterChanged();
    void localSortChanged();
    void thumbnailsChanged();
    void localRootChanged();
    void remoteRootChanged();

private:
    static bool sameThumbnails(const ThumbnailMap &a, const ThumbnailMap &b);
    struct SameThumbnails {
        bool operator()(const ThumbnailMap &a, const ThumbnailMap &b) const { return sameThumbnails(a, b); }
    };
    // One local folder's listing with its sort keys (kept while the listing
    // is), and the listing filtered and sorted (kept while the filter and the
    // sort are the ones it was made with).
    struct SortedListing {
        RemoteFileList source;
        TRVLocalSortKeys keys;
        std::optional<std::pair<TRVLocalFileFilter, TRVLocalFileSort>> madeFor;
        RemoteFileList entries;
    };
    const RemoteFileList &sortedLocalListing(const QString &folder, const RemoteFileList &listing) const;
    void visitFolderRows(bool isLocal, const QString &folder, qint64 depth, const RowVisitor &visit) const;
    void setSelectedFolderFor(const RemoteFile &file, bool isLocal);

    TreeSelection &m_selection;
    ObservedValue<RemoteListing> m_children{RemoteListing{}, [this] { emit childrenChanged(); }};
    ObservedValue<QSet<QString>> m_expanded{QSet<QString>{}, [this] { emit expandedChanged(); }};
    ObservedValue<RemoteListing> m_localChildren{RemoteListing{}, [this] { emit localChildrenChanged(); }};
    PersistedValue<TRVLocalFileFilter> m_localFilter = persistedRawValue(
        QStringLiteral("TRVLocalTreeFilter"), TRVLocalFileFilter::all, &localFileFilterFromRawValue, [this] { emit localFilterChanged(); });
    PersistedValue<TRVLocalFileSort> m_localSort = persistedRawValue(
        QStringLiteral("TRVLocalTreeSort"), TRVLocalFileSort::name, &localFileSortFromRawValue, [this] { emit localSortChanged(); });
    ObservedValue<ThumbnailMap, SameThumbnails> m_thumbnails{ThumbnailMap{}, [this] { emit thumbnailsChanged(); }};
    ObservedValue<std::optional<QString>> m_localRoot{std::nullopt, [this] { emit localRootChanged(); }};
    ObservedValue<std::optional<QString>> m_remoteRoot{std::nullopt, [this] { emit remoteRootChanged(); }};
    mutable QHash<QString, SortedListing> m_sorted;
    // The latest listing asked for, per folder, while it is read; and the
    // project the listings belong to (it changes with the local root).
    QHash<QString, quint64> m_pendingListings;
    std::function<void(const QString &)> m_listingHook;
    quint64 m_listingRequests = 0;
    quint64 m_projectEpoch = 0;
    // The rows of each tree as last made; dropped by every change they are made from.
    mutable std::optional<TreeRowList> m_localRows;
    mutable std::optional<TreeRowList> m_remoteRows;
    // How many rows each tree had when last made: the next list is reserved
    // that large and a little more (one folder opened), so it rarely grows by
    // moving every row.
    mutable qsizetype m_localRowsMade = 0;
    mutable qsizetype m_remoteRowsMade = 0;
    static constexpr qsizetype kRowsSlack = 256;
};
