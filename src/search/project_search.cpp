/*
 * Connects the folder walk to a window: chooses the roots, runs a search or replace on a worker,
 * and brings the result back. Both coroutines copy the open tabs' texts first, tie a cancel flag
 * to the life of the window or its tabs, await the worker, then remove that tie. The workers use
 * only those copies and the flag, not the window. After a replace, the new texts of open tabs are
 * applied back on the calling side.
 */
#include "search/project_search.h"

#include "tree/tree_paths.h"
#include "workspace/open_file.h"
#include "workspace/project_bookmark_store.h"
#include "workspace/project_folder_access.h"
#include "workspace/tabs.h"

#include <QPointer>
#include <QSet>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

QString rawValue(TRVSearchScope scope) {
    return scope == TRVSearchScope::allProjects ? QStringLiteral("allProjects") : QStringLiteral("currentProject");
}

// Comparing against rawValue keeps both directions in step, but a new scope must also be added to
// this list. Case matters: "allprojects" gives none.
std::optional<TRVSearchScope> searchScopeFromRaw(const QString &raw) {
    for (const TRVSearchScope scope : {TRVSearchScope::currentProject, TRVSearchScope::allProjects})
        if (rawValue(scope) == raw) return scope;
    return std::nullopt;
}

namespace {

// The window's own project: named after its bookmark when it has one.
std::optional<TRVSearchRoot> ownProjectRoot(const TRVSearchWindow &window) {
    if (!window.localFolder()) return std::nullopt;
    const QString path = standardizedPath(*window.localFolder());
    // The folder's own name stands unless a bookmark matches below, so "/work/site" is called
    // "site" when the active identifier is not among the projects.
    TRVSearchRoot root{lastPathComponent(path), path, QString(), true};
    if (const auto active = window.activeProjectID()) {
        for (const ProjectBookmark &bookmark : window.projects().projects()) {
            if (bookmark.id != *active) continue;
            root.name = bookmark.name;
            break;
        }
    }
    return root;
}

} // namespace

std::optional<TRVSearchRoot> TRVProjectSearch::currentProjectRoot(const TRVSearchWindow &window) {
    return ownProjectRoot(window);
}

QList<TRVSearchRoot> TRVProjectSearch::projectSearchRoots(const TRVSearchWindow &window) {
    QList<TRVSearchRoot> roots;
    QSet<QString> seen;
    // The own root claims its path first, so a later bookmark for the same folder is dropped and
    // can't replace it.
    if (const auto own = ownProjectRoot(window)) {
        seen.insert(own->path);
        roots.append(*own);
    }
    const std::optional<QUuid> active = window.activeProjectID();
    for (const ProjectBookmark &bookmark : window.projects().projects()) {
        if (active && bookmark.id == *active) continue;
        // A folder this window holds is reached through its access; any other
        // is resolved from its bookmark (access is counted, nothing to stop).
        std::optional<QUrl> folder;
        const auto held = window.folderAccess().openFolders().constFind(bookmark.id);
        if (held != window.folderAccess().openFolders().constEnd())
            folder = held.value();
        else
            folder = window.folderAccess().resolveURL(bookmark);
        if (!folder) continue;
        const QString path = standardizedPath(*folder);
        // Of two bookmarks for one folder, the earlier gives the name and key. Comparing
        // standardized paths keeps its files from being searched twice.
        if (seen.contains(path)) continue;
        seen.insert(path);
        roots.append({bookmark.name, path,
                      QStringLiteral("p:") + bookmark.id.toString(QUuid::WithoutBraces).toUpper(), false});
    }
    return roots;
}

namespace {

// A flag that is set when `object` goes (when it is a QObject), for a walk
// that should end with its window.
std::shared_ptr<std::atomic_bool> cancelledWhenGone(const QObject *object, QMetaObject::Connection *connection) {
    // The flag is shared by the connection and the worker, so it stays valid after the window is
    // gone. For a null object nothing is connected, and the flag stays false.
    auto cancel = std::make_shared<std::atomic_bool>(false);
    if (object) *connection = QObject::connect(object, &QObject::destroyed, [cancel] { *cancel = true; });
    return cancel;
}

// The headless search's walk of every root, on a worker.
TRVHeadlessResult searchRoots(const QList<TRVSearchRoot> &roots, const TRVOpenTabTexts &openTexts,
                              const QString &query, bool isRegex, bool isWholeWord, bool isCaseSensitive,
                              const std::shared_ptr<std::atomic_bool> &cancel) {
    TRVHeadlessResult found;
    // Compiled inside the worker, so walks running side by side each have their own expression.
    std::optional<Regex> expression =
        TRVProjectSearch::makeExpression(query, isRegex, isWholeWord, isCaseSensitive);
    if (!expression) return found;
    for (const TRVSearchRoot &root : roots) {
        if (*cancel) break;
        // The count goes in and comes back as a running total: a root with 40 files read and then
        // one with 10 give 0, 40, 50. The sink can therefore ignore the count it is handed.
        found.scanned = TRVProjectSearch::scanRoot(
            root, roots.size() > 1, *expression, openTexts, found.scanned,
            [&found](TRVProjectFileHits hits, qint64) { found.files.append(std::move(hits)); }, cancel.get());
    }
    return found;
}

// Holding the shared pointer for the whole call keeps the raw flag pointer given to performReplace
// valid.
TRVReplaceOutcome replaceOnWorker(const QString &folder, const TRVOpenTabTexts &openTexts, const QString &query,
                                  const QString &replacement, bool isRegex, bool isWholeWord, bool isCaseSensitive,
                                  const std::shared_ptr<std::atomic_bool> &cancel, TRVHardLinks links) {
    return TRVProjectSearch::performReplace(folder, openTexts, query, replacement, isRegex, isWholeWord,
                                            isCaseSensitive, cancel.get(), {}, links);
}

} // namespace

QThreadPool &TRVProjectSearch::walkPool() {
    static QThreadPool *const pool = [] {
        static QThreadPool walks;
        walks.setObjectName(QStringLiteral("it.ferrowick.projectsearch"));
        // At most eight walks run at once; a further one waits in the pool's queue.
        walks.setMaxThreadCount(8);
        return &walks;
    }();
    return *pool;
}

QCoro::Task<std::optional<TRVHeadlessResult>>
TRVProjectSearch::runHeadless(const TRVSearchWindow &window, QString query, TRVSearchScope scope, bool isRegex,
                              bool isWholeWord, bool isCaseSensitive) {
    // Tested before the walk because searchRoots answers a bad pattern with an empty result, which
    // would look like a search without matches.
    if (!makeExpression(query, isRegex, isWholeWord, isCaseSensitive)) co_return std::nullopt;
    QList<TRVSearchRoot> roots;
    if (scope == TRVSearchScope::allProjects) {
        roots = projectSearchRoots(window);
    } else if (auto own = currentProjectRoot(window)) {
        roots.append(std::move(*own));
    }
    // Having no folder to walk is an empty result, distinct from the none of an invalid pattern.
    if (roots.isEmpty()) co_return TRVHeadlessResult{};
    const TRVOpenTabTexts openTexts = window.tabs().openLocalTabTexts();
    QMetaObject::Connection gone;
    // The window interface is not a QObject, so the cast finds out whether the actual window is
    // one. If it isn't, the walk is not cancelled and runs to its end.
    const std::shared_ptr<std::atomic_bool> cancel = cancelledWhenGone(dynamic_cast<const QObject *>(&window), &gone);
    // `window` is not used past this point: it may go while the walk runs.
    QFuture<TRVHeadlessResult> walking =
        QtConcurrent::run(&walkPool(), searchRoots, roots, openTexts, query, isRegex, isWholeWord, isCaseSensitive,
                          cancel);
    TRVHeadlessResult result = co_await walking;
    // Without this, each finished search would leave a connection on the window. If the window is
    // already gone, there is nothing left to disconnect.
    QObject::disconnect(gone);
    co_return result;
}

QCoro::Task<TRVReplaceOutcome> TRVProjectSearch::replaceInFolder(Tabs &tabs, QString folder, QString query,
                                                                 QString replacement, bool isRegex, bool isWholeWord,
                                                                 bool isCaseSensitive, QStringList *unsavedTabs,
                                                                 TRVHardLinks links) {
    // This copy serves twice: the worker replaces in these texts, and applyOpenChanges later
    // compares them with the tabs to notice edits made meanwhile.
    const TRVOpenTabTexts captured = tabs.openLocalTabTexts();
    // The tabs may be destroyed during the wait, so after it they are reached through this pointer
    // and not through the reference.
    const QPointer<Tabs> guard(&tabs);
    QMetaObject::Connection gone;
    const std::shared_ptr<std::atomic_bool> cancel = cancelledWhenGone(&tabs, &gone);
    QFuture<TRVReplaceOutcome> replacing = QtConcurrent::run(&walkPool(), replaceOnWorker, folder, captured, query,
                                                             replacement, isRegex, isWholeWord, isCaseSensitive,
                                                             cancel, links);
    TRVReplaceOutcome outcome = co_await replacing;
    QObject::disconnect(gone);
    // With the tabs gone, files already written stay written and the outcome is returned as the
    // worker left it; unsavedTabs is not touched.
    if (!guard) co_return outcome;
    // Must come before the return, since it also corrects the outcome for tabs that were left
    // alone.
    const QStringList applied = applyOpenChanges(*guard, captured, folder, outcome);
    // Written after the wait, so the caller's list must live until the task has finished.
    if (unsavedTabs) *unsavedTabs = applied;
    co_return outcome;
}
