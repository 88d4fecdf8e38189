/*
 * Walks the folder listings from the root down through the open folders to produce flat lists of
 * visible rows, and bases selection and keyboard movement on those rows. A local folder is read
 * and sorted on a worker thread, then stored on the main thread first as a sorted list and then as
 * a listing. Storing it emits a signal that discards the cached rows, so the next read walks the
 * listings again. Selection and navigation find their rows by path, so an item under a closed
 * folder, or one the filter leaves out, counts as absent. Every coroutine checks after its wait
 * that the object still exists before touching a member.
 */
#include "tree/project_trees.h"

#include "platform/project_walk_names.h"
#include "tree/image.h"
#include "tree/image_thumbnail.h"
#include "tree/tree_paths.h"
#include "workspace/open_file.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <memory>

ProjectTrees::ProjectTrees(TreeSelection &selection, QObject *parent) : QObject(parent), m_selection(selection) {
    // Connected first, so every other listener reads rows made anew.
    const auto dropLocalRows = [this] { m_localRows.reset(); };
    // The set of open folders is shared, so its signal is in both lists below and opening a folder
    // in one tree discards the rows of both. The filter and sort signals concern the local rows
    // alone, as server rows are taken in stored order.
    const auto dropRemoteRows = [this] { m_remoteRows.reset(); };
    for (auto signal : {&ProjectTrees::localChildrenChanged, &ProjectTrees::localFilterChanged,
                        &ProjectTrees::localSortChanged, &ProjectTrees::localRootChanged, &ProjectTrees::expandedChanged})
        QObject::connect(this, signal, this, dropLocalRows);
    for (auto signal : {&ProjectTrees::childrenChanged, &ProjectTrees::remoteRootChanged, &ProjectTrees::expandedChanged})
        QObject::connect(this, signal, this, dropRemoteRows);
    // Listings read for another project are dropped when they arrive.
    QObject::connect(this, &ProjectTrees::localRootChanged, this, [this] { ++m_projectEpoch; });
    // Sorted listings of folders whose listing went are dropped with it.
    QObject::connect(this, &ProjectTrees::localChildrenChanged, this, [this] {
        const RemoteListing &listings = m_localChildren.get();
        // Only folders that no longer have a listing are erased here. A folder whose listing was
        // replaced keeps its old entry until sortedLocalListing notices that the source differs,
        // or until loadLocalFolder has overwritten it.
        for (auto it = m_sorted.begin(); it != m_sorted.end();) {
            if (listings.contains(it.key()))
                ++it;
            else
                it = m_sorted.erase(it);
        }
    });
}

bool ProjectTrees::sameThumbnails(const ThumbnailMap &a, const ThumbnailMap &b) {
    // Images compare by identity (cache key): comparing pixels of every
    // thumbnail on each assignment would cost far more than a redraw.
    if (a.size() != b.size()) return false;
    // The sizes are equal at this point, so finding every key of a in b proves that both maps have
    // the same keys; b needs no pass of its own.
    for (auto it = a.begin(); it != a.end(); ++it) {
        auto other = b.find(it.key());
        if (other == b.end() || other->cacheKey() != it->cacheKey()) return false;
    }
    return true;
}

// ---- Rows ----

TreeRowList ProjectTrees::remoteTreeRows() const {
    if (!m_remoteRows) {
        TreeRowList rows;
        // If the last list had 1000 rows, room is made for 1256, enough for one more opened folder
        // of up to 256 entries without growing.
        rows.reserve(m_remoteRowsMade + kRowsSlack);
        visitRows(false, [&rows](const RemoteFileList &listing, qsizetype index, qint64 depth) {
            rows.append(TreeRow{listing[index], depth});
        });
        m_remoteRowsMade = rows.size();
        m_remoteRows = std::move(rows);
    }
    return *m_remoteRows;
}

TreeRowList ProjectTrees::localTreeRows() const {
    if (!m_localRows) {
        TreeRowList rows;
        rows.reserve(m_localRowsMade + kRowsSlack);
        visitRows(true, [&rows](const RemoteFileList &listing, qsizetype index, qint64 depth) {
            rows.append(TreeRow{listing[index], depth});
        });
        m_localRowsMade = rows.size();
        m_localRows = std::move(rows);
    }
    return *m_localRows;
}

// The root folder gets no row itself: its entries start at depth 0. Without a root nothing is
// visited, and the row list comes out empty.
void ProjectTrees::visitRows(bool isLocal, const RowVisitor &visit) const {
    if (const auto &root = isLocal ? m_localRoot.get() : m_remoteRoot.get())
        visitFolderRows(isLocal, *root, 0, visit);
}

// Visits depth first: each entry comes directly before the contents of its folder, one level
// deeper. expandOrSelectFirstChild relies on this order to find a first child in the next row.
void ProjectTrees::visitFolderRows(bool isLocal, const QString &folder, qint64 depth, const RowVisitor &visit) const {
    const RemoteListing &listings = isLocal ? m_localChildren.get() : m_children.get();
    const auto it = listings.constFind(folder);
    // A folder can be open before its listing has arrived, or when it could not be read; it then
    // adds no rows below its own.
    if (it == listings.cend()) return;
    const QSet<QString> &open = m_expanded.get();
    // A copy: listing a subfolder below may move the cached lists.
    const RemoteFileList entries = isLocal ? sortedLocalListing(folder, *it) : *it;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        visit(entries, i, depth);
        const RemoteFile &entry = entries[i];
        // Only open folders are entered, so a folder left open inside a closed one stays hidden
        // but appears open again once its parent is reopened.
        if (entry.isDirectory && open.contains(entry.path)) visitFolderRows(isLocal, entry.path, depth + 1, visit);
    }
}

// Returns a reference into m_sorted, valid only until that hash next changes. Two things are
// cached separately: the sort keys last as long as the listing, while the ordered entries last as
// long as the filter and sort they were made for.
const RemoteFileList &ProjectTrees::sortedLocalListing(const QString &folder, const RemoteFileList &listing) const {
    const std::pair made{m_localFilter.get(), m_localSort.get()};
    // Sharing a buffer with the source shows cheaply that the listing is the same one, without
    // comparing entries. Because the source holds on to that buffer, an edit to the listing
    // elsewhere must detach into a new one, which is then seen as different. The emplace replaces
    // an existing entry for the folder.
    auto it = m_sorted.find(folder);
    if (it == m_sorted.end() || !it->source.isSharedWith(listing) || it->source.size() != listing.size())
        it = m_sorted.emplace(folder, SortedListing{listing, localSortKeys(listing), std::nullopt, {}});
    // A new entry has no madeFor value, which differs from every pair, so it is always filled
    // here. Changing only the sort from name to size reuses the keys and redoes just the order.
    if (it->madeFor != made) {
        if (made.second == TRVLocalFileSort::kind) makeKindKeys(it->keys);
        it->entries.clear();
        it->entries.reserve(listing.size());
        for (qsizetype i : filteredOrder(made.first, made.second, listing, it->keys)) it->entries.append(listing[i]);
        it->madeFor = made;
    }
    return it->entries;
}

bool ProjectTrees::localTreeSortPrecedes(const RemoteFile &a, const RemoteFile &b) const {
    return areInIncreasingOrder(m_localSort.get(), a, b);
}

// ---- Listings and expansion ----

namespace {

// A folder's entries, folders first and then by name, with what the rows
// need of them for a filter and a sort; none when it can't be read.
struct ReadListing {
    RemoteFileList entries;
    TRVLocalSortKeys keys;
    RemoteFileList shown; // filtered and sorted
};

// Handed over in a shared pointer: the future's result is a copy, and copying
// a large folder's keys would take the main thread a while.
std::shared_ptr<ReadListing> readLocalListing(const QString &path, TRVLocalFileFilter filter, TRVLocalFileSort sort) {
    // Runs on a worker and touches no member of the trees. A null result means the folder could
    // not be read, which is distinct from an empty folder, whose result has empty lists.
    auto shared = std::make_shared<ReadListing>();
    ReadListing &read = *shared;
    try {
        read.entries = listLocalFolder(path);
    } catch (const TRVFileOpError &) {
        return nullptr;
    }
    // This must come before filteredOrder, which settles ties by the position in the listing.
    sortFoldersFirstByName(read.entries);
    read.keys = localSortKeys(read.entries);
    if (sort == TRVLocalFileSort::kind) makeKindKeys(read.keys);
    const std::vector<qsizetype> order = filteredOrder(filter, sort, read.entries, read.keys);
    read.shown.reserve(qsizetype(order.size()));
    for (qsizetype i : order) read.shown.append(read.entries[i]);
    return shared;
}

// Folders are read on threads of their own: a long task elsewhere (a search,
// thumbnails) never holds a listing back.
QThreadPool &listingThreads() {
    static QThreadPool *pool = [] {
        auto *threads = new QThreadPool;
        // At most two folders are read at a time; further reads wait in the pool's queue.
        threads->setMaxThreadCount(2);
        threads->setObjectName(QStringLiteral("it.ferrowick.local-listings"));
        return threads;
    }();
    return *pool;
}

} // namespace

// The code up to the wait runs at once in the caller; the rest runs when the read is done. The
// path is taken by value because the caller's string may be gone by then.
QCoro::Task<> ProjectTrees::loadLocalFolder(QString path) {
    QPointer<ProjectTrees> self(this);
    // Numbers start at 1, so a path missing from m_pendingListings, which gives 0, never matches a
    // request. If a folder is asked for as request 7 and again as 8, the map holds 8: the result
    // of 7 is dropped without clearing the entry, and 8 is stored whichever arrives first.
    const quint64 request = ++m_listingRequests;
    m_pendingListings.insert(path, request);
    const quint64 project = m_projectEpoch;
    // Remembered so that a folder closed during the read can be told from one that was not open to
    // begin with, such as the root, whose listing is still wanted.
    const bool wasOpen = m_expanded.get().contains(path);
    // The rows' order is made there too, for the filter and sort of now.
    const std::pair made{m_localFilter.get(), m_localSort.get()};
    // The worker gets copies of the path, filter, sort and hook rather than the object, so the
    // trees may be destroyed while the read goes on.
    QFuture<std::shared_ptr<ReadListing>> reading =
        QtConcurrent::run(&listingThreads(), [path, made, hook = m_listingHook] {
            if (hook) hook(path);
            return readLocalListing(path, made.first, made.second);
        });
    const std::shared_ptr<ReadListing> read = co_await reading;
    // The object is tested first, since the other half of the condition reads a member.
    if (!self || m_pendingListings.value(path) != request) co_return;
    // Cleared before the remaining checks, so isLoadingLocalFolder turns false even when the
    // result is then dropped.
    m_pendingListings.remove(path);
    if (project != m_projectEpoch) co_return;
    if (wasOpen && !m_expanded.get().contains(path)) {
        if (m_localChildren.get().contains(path)) {
            RemoteListing listings = m_localChildren.get();
            listings.remove(path);
            setLocalChildren(std::move(listings));
        }
        co_return;
    }
    if (!read) co_return; // the earlier listing, if any, stays
    // Moved or deleted while it was read (the tree has let go of it by then).
    if (!QFileInfo(path).isDir()) co_return;
    // Stored with the order made for it (the list shared with the one stored),
    // so the rows are made without sorting here.
    // Moved in: a large folder's keys are not copied.
    m_sorted.emplace(path, SortedListing{read->entries, std::move(read->keys), made, std::move(read->shown)});
    // The sorted list is stored before this assignment because the assignment emits
    // localChildrenChanged, and a listener may read the rows at once. The listing moved in here
    // shares its buffer with the stored source, which is how sortedLocalListing recognises it. If
    // the filter or sort changed during the read, the order is made again there from the same
    // keys.
    RemoteListing listings = m_localChildren.get();
    listings.insert(path, std::move(read->entries));
    setLocalChildren(std::move(listings));
}

QCoro::Task<> ProjectTrees::loadLocalFolders(QStringList paths) {
    std::vector<QCoro::Task<>> loads;
    loads.reserve(paths.size());
    // A task starts when its function is called, so all reads are queued before the first is
    // awaited, and the loop below merely waits for them to end.
    for (const QString &path : std::as_const(paths)) loads.push_back(loadLocalFolder(path));
    for (QCoro::Task<> &load : loads) co_await std::move(load);
}

void ProjectTrees::refreshLocalEntry(const QString &folder, const QString &itemPath) {
    const auto listed = m_localChildren.get().constFind(folder);
    if (listed == m_localChildren.get().cend()) {
        loadLocalFolder(folder);
        return;
    }
    RemoteFileList entries = *listed;
    // An item that is gone and one that is hidden are treated alike: both leave the listing.
    if (const std::optional<RemoteFile> entry = localFolderEntry(itemPath);
        entry && !ProjectWalkNames::isHidden(entry->name)) {
        insertFoldersFirstByName(entries, *entry);
    } else {
        // The path is cleaned for the comparison, so "/site/css/" still matches an entry stored as
        // "/site/css".
        entries.removeIf([&](const RemoteFile &f) { return f.path == QDir::cleanPath(itemPath); });
    }
    RemoteListing listings = m_localChildren.get();
    listings.insert(folder, std::move(entries));
    setLocalChildren(std::move(listings));
}

void ProjectTrees::toggleFolderExpansion(const RemoteFile &folder) {
    if (!folder.isDirectory) return;
    QSet<QString> open = m_expanded.get();
    // The removal succeeds only if the folder was open, so this one call both tests and closes.
    // The listing stays cached, and reopening the folder normally needs no read.
    if (open.remove(folder.path)) {
        setExpanded(std::move(open));
        return;
    }
    open.insert(folder.path);
    // The folder must be marked open before loadLocalFolder starts, because that notes whether it
    // was open in order to detect a closing during the read.
    setExpanded(std::move(open));
    // A folder that can't be listed stays open and empty.
    if (!m_localChildren.get().contains(folder.path)) loadLocalFolder(folder.path);
}

bool ProjectTrees::toggleServerFolderExpansion(const RemoteFile &folder) {
    if (!folder.isDirectory) return false;
    QSet<QString> open = m_expanded.get();
    if (open.remove(folder.path)) {
        setExpanded(std::move(open));
        return false;
    }
    open.insert(folder.path);
    setExpanded(std::move(open));
    // False also covers a folder that was just closed, so the result tells the caller only whether
    // a listing is needed, not whether the folder is open.
    return !m_children.get().contains(folder.path);
}

// ---- Selection ----

void ProjectTrees::toggleTreeSelection(const RemoteFile &file, bool isLocal) {
    // A selection belongs to one tree at a time, so a click in the other tree starts a new one.
    if (isLocal != m_selection.treeSelectionIsLocal()) {
        selectTreeItem(file, isLocal);
        return;
    }
    QSet<QString> paths = m_selection.treeSelectionPaths();
    if (paths.remove(file.path)) {
        m_selection.setTreeSelectionPaths(std::move(paths));
    } else {
        paths.insert(file.path);
        m_selection.setTreeSelectionPaths(std::move(paths));
        m_selection.setTreeSelectionAnchor(file.path);
    }
    // Only the paths were changed above. This rebuilds the list of files from them and replaces
    // the anchor if its item was the one removed.
    reconcileTreeSelection();
}

void ProjectTrees::reconcileTreeSelection() {
    const QSet<QString> &selected = m_selection.treeSelectionPaths();
    RemoteFileList files;
    QSet<QString> paths;
    for (const TreeRow &row : rows(m_selection.treeSelectionIsLocal())) {
        // The second test keeps a path that occurs in more than one row from being added twice.
        if (selected.contains(row.file.path) && !paths.contains(row.file.path)) {
            files.append(row.file);
            paths.insert(row.file.path);
        }
    }
    std::optional<QString> anchor = m_selection.treeSelectionAnchor();
    // A lost anchor moves to the lowest selected row. With a and c selected and the anchor on c,
    // removing c leaves the anchor on a; with nothing left it becomes empty. An anchor that was
    // not set stays unset.
    if (anchor && !paths.contains(*anchor))
        anchor = files.isEmpty() ? std::nullopt : std::optional<QString>(files.last().path);
    m_selection.setTreeSelectionFiles(std::move(files));
    m_selection.setTreeSelectionPaths(std::move(paths));
    m_selection.setTreeSelectionAnchor(std::move(anchor));
}

namespace {
qsizetype firstTreeRowWithPath(const TreeRowList &rows, const QString &path) {
    for (qsizetype i = 0; i < rows.size(); ++i)
        if (rows[i].file.path == path) return i;
    return -1;
}
} // namespace

// The anchor is left in place, so successive calls pivot on the same row: with the anchor at row
// 5, choosing row 2 selects 2 to 5, and choosing row 8 next selects 5 to 8. If there is no anchor
// in this tree, or either row is not visible, the item is selected alone.
void ProjectTrees::extendTreeSelection(const RemoteFile &file, bool isLocal) {
    const auto &anchor = m_selection.treeSelectionAnchor();
    if (isLocal == m_selection.treeSelectionIsLocal() && anchor) {
        const TreeRowList visible = rows(isLocal);
        const qsizetype i = firstTreeRowWithPath(visible, *anchor);
        const qsizetype j = firstTreeRowWithPath(visible, file.path);
        if (i >= 0 && j >= 0) {
            RemoteFileList files;
            QSet<QString> paths;
            for (qsizetype k = std::min(i, j); k <= std::max(i, j); ++k) {
                files.append(visible[k].file);
                paths.insert(visible[k].file.path);
            }
            m_selection.setTreeSelectionFiles(std::move(files));
            m_selection.setTreeSelectionPaths(std::move(paths));
            return;
        }
    }
    selectTreeItem(file, isLocal);
}

RemoteFileList ProjectTrees::treeActionTargets(const RemoteFile &file, bool isLocal) const {
    const QSet<QString> &paths = m_selection.treeSelectionPaths();
    // A row outside the selection is acted on alone, leaving the selected items out of it.
    if (isLocal == m_selection.treeSelectionIsLocal() && paths.size() > 1 && paths.contains(file.path))
        return m_selection.treeSelectionFiles();
    return {file};
}

// ---- Keyboard ----

TRVTreeNavigation ProjectTrees::treeNavigationRows() const {
    // The current item is the first found of the selection's anchor, its last file, the selected
    // folder and the selected tab, and it also decides which tree is used. The initial choice of
    // tree matters only when none of them gives an item.
    std::optional<QString> current;
    bool isLocal = m_localRoot.get().has_value();
    if (!m_selection.treeSelectionPaths().isEmpty()) {
        const auto &anchor = m_selection.treeSelectionAnchor();
        const RemoteFileList &files = m_selection.treeSelectionFiles();
        if (anchor)
            current = *anchor;
        else if (!files.isEmpty())
            current = files.last().path;
        if (current) isLocal = m_selection.treeSelectionIsLocal();
    }
    if (!current) {
        if (const auto &folder = m_selection.selectedFolder()) {
            current = folder->path;
            isLocal = folder->isLocal;
        }
    }
    if (!current && hooks.selectedTab) {
        if (const auto tab = hooks.selectedTab()) {
            current = tab->path;
            isLocal = tab->isLocal;
        }
    }
    TRVTreeNavigation context;
    context.isLocal = isLocal;
    context.rows = rows(isLocal);
    if (current) {
        const qsizetype index = firstTreeRowWithPath(context.rows, *current);
        // An item that has no visible row does not lead to the next candidate; the context then
        // keeps its initial state, without a current row.
        if (index >= 0) {
            context.index = index;
            context.hasNoCurrentRow = false;
        }
    }
    return context;
}

void ProjectTrees::setSelectedFolderFor(const RemoteFile &file, bool isLocal) {
    if (file.isDirectory)
        m_selection.setSelectedFolder(TRVFolderSelection{file.path, isLocal});
    else
        m_selection.setSelectedFolder(std::nullopt);
}

std::optional<TRVTreeMove> ProjectTrees::moveTreeSelection(int delta) {
    const TRVTreeNavigation context = treeNavigationRows();
    if (context.rows.isEmpty()) return std::nullopt;
    qsizetype target;
    // Without a current row, moving up enters at the bottom and moving down at the top: among 10
    // rows, -1 gives row 9 and +1 gives row 0.
    if (context.hasNoCurrentRow)
        target = delta <= 0 ? context.rows.size() - 1 : 0;
    else
        target = context.index + delta;
    // From row 9 of 10, +1 gives 10, so nothing is returned and the selection stays as it was.
    if (target < 0 || target >= context.rows.size()) return std::nullopt;
    const RemoteFile file = context.rows[target].file;
    selectTreeItem(file, context.isLocal);
    setSelectedFolderFor(file, context.isLocal);
    return TRVTreeMove{file, context.isLocal};
}

std::optional<TRVTreeMove> ProjectTrees::selectParentOrCollapse() {
    const TRVTreeNavigation context = treeNavigationRows();
    if (context.hasNoCurrentRow) return std::nullopt;
    const RemoteFile current = context.rows[context.index].file;
    // Closing a folder leaves the selection on it, so a second call moves on to its parent.
    if (current.isDirectory && m_expanded.get().contains(current.path)) {
        QSet<QString> open = m_expanded.get();
        open.remove(current.path);
        setExpanded(std::move(open));
        return TRVTreeMove{current, context.isLocal};
    }
    // An item at depth 0 lies directly in the root, which has no row, so the search gives -1 and
    // nothing happens.
    const qsizetype parent = firstTreeRowWithPath(context.rows, parentPath(current.path));
    if (parent < 0) return std::nullopt;
    const RemoteFile folder = context.rows[parent].file;
    selectTreeItem(folder, context.isLocal);
    m_selection.setSelectedFolder(TRVFolderSelection{folder.path, context.isLocal});
    return TRVTreeMove{folder, context.isLocal};
}

std::optional<TRVTreeMove> ProjectTrees::expandOrSelectFirstChild(std::optional<QString> *unlisted) {
    const TRVTreeNavigation context = treeNavigationRows();
    if (context.hasNoCurrentRow) return std::nullopt;
    const TreeRow current = context.rows[context.index];
    if (!current.file.isDirectory) return std::nullopt;
    if (m_expanded.get().contains(current.file.path)) {
        const qsizetype next = context.index + 1;
        // The next row is a child only if it is deeper. For a folder at depth 1, a next row at
        // depth 2 is its first child, while one at depth 1 or 0 means the folder shows no
        // children.
        if (next >= context.rows.size() || context.rows[next].depth <= current.depth) return std::nullopt;
        const RemoteFile child = context.rows[next].file;
        selectTreeItem(child, context.isLocal);
        setSelectedFolderFor(child, context.isLocal);
        return TRVTreeMove{child, context.isLocal};
    }
    // Opening does not move the selection; the returned row is the folder itself. The optional is
    // written only when a server listing is needed, so a caller should pass it in empty.
    if (context.isLocal)
        toggleFolderExpansion(current.file);
    else if (toggleServerFolderExpansion(current.file) && unlisted)
        *unlisted = current.file.path;
    return TRVTreeMove{current.file, context.isLocal};
}

// ---- Thumbnails ----

const QSet<QString> &ProjectTrees::thumbnailExtensions() {
    static const QSet<QString> extensions{"png", "jpg", "jpeg", "gif", "webp", "bmp",
                                          "tiff", "tif", "heic", "ico", "svg"};
    return extensions;
}

QCoro::Task<ProjectTrees::ThumbnailResult> ProjectTrees::loadThumbnail(RemoteFile file) {
    // The cache is keyed by path alone, and a hit returns without starting any work.
    if (const auto it = m_thumbnails.get().constFind(file.path); it != m_thumbnails.get().cend())
        co_return ThumbnailResult{*it};
    if (file.isDirectory) co_return ThumbnailResult{};
    // The extension is lower-cased because the set holds lower-case text: "Photo.JPG" is looked up
    // as "jpg".
    if (!thumbnailExtensions().contains(pathExtension(file.name).toLower())) co_return ThumbnailResult{};
    QPointer<ProjectTrees> self(this);
    const QString path = file.path;
    // (Awaited as a named future: GCC 12 destroys a lambda temporary twice
    // inside a co_await expression.)
    QFuture<std::optional<QImage>> decoding =
        QtConcurrent::run(QThreadPool::globalInstance(), [path] { return makeImageThumbnail(path, 128); });
    const std::optional<QImage> made = co_await decoding;
    if (!self) co_return ThumbnailResult{};
    // A null image has width 0, so it is reported as unavailable just like a failed decode, and
    // neither enters the cache.
    if (!made || made->width() <= 0) co_return ThumbnailResult{};
    const QImage thumbnail = TRVImage::downscaled(*made, 128);
    // The map is copied after the wait, not before it, so thumbnails that other requests stored in
    // the meantime are kept when it is assigned back.
    ThumbnailMap cached = m_thumbnails.get();
    cached.insert(path, thumbnail);
    setThumbnails(std::move(cached));
    co_return ThumbnailResult{thumbnail};
}
