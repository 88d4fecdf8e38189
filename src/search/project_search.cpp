#include "search/project_search.h"

#include "tree/tree_paths.h"
#include "workspace/open_file.h"
#include "workspace/project_bookmark_store.h"
#include "workspace/project_folder_access.h"
#include "workspace/tabs.h"

#include <QSet>

QString rawValue(TRVSearchScope scope) {
    return scope == TRVSearchScope::allProjects ? QStringLiteral("allProjects") : QStringLiteral("currentProject");
}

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
        if (seen.contains(path)) continue;
        seen.insert(path);
        roots.append({bookmark.name, path,
                      QStringLiteral("p:") + bookmark.id.toString(QUuid::WithoutBraces).toUpper(), false});
    }
    return roots;
}

std::optional<TRVHeadlessResult> TRVProjectSearch::runHeadless(const TRVSearchWindow &window, const QString &query,
                                                               TRVSearchScope scope, bool isRegex, bool isWholeWord,
                                                               bool isCaseSensitive) {
    std::optional<Regex> expression = makeExpression(query, isRegex, isWholeWord, isCaseSensitive);
    if (!expression) return std::nullopt;
    QList<TRVSearchRoot> roots;
    if (scope == TRVSearchScope::allProjects) {
        roots = projectSearchRoots(window);
    } else if (auto own = currentProjectRoot(window)) {
        roots.append(std::move(*own));
    }
    TRVHeadlessResult result;
    if (roots.isEmpty()) return result;
    const TRVOpenTabTexts openTexts = window.tabs().openLocalTabTexts();
    for (const TRVSearchRoot &root : roots) {
        result.scanned = scanRoot(root, roots.size() > 1, *expression, openTexts, result.scanned,
                                  [&result](TRVProjectFileHits hits, qint64) { result.files.append(std::move(hits)); });
    }
    return result;
}
