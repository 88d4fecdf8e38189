/*
 * Brings the window in line with changes other programs make to the project folder. The tree
 * listings are refreshed first, then a detached task goes through the open text tabs: unmodified
 * ones take the new text, modified ones lead to a question. A flag is set while that question is
 * open, and a reload that finds it set ends at once. The tree can also be expanded down to a given
 * file.
 */
#include "state/app_state.h"
#include "platform/detached_task.h"

#include "tree/project_trees.h"
#include "workspace/file_watcher.h"
#include "workspace/local_text_files.h"
#include "workspace/open_file.h"
#include "workspace/tabs.h"
#include "workspace/window_services.h"
#include "workspace/window_status.h"

#include <QFileInfo>
#include <QPointer>
#include <QSet>

namespace {

// The path without its last component ("/" for a path directly below the root).
QString parentPath(const QString &path) {
    // "/site/a.txt" gives "/site". For "/a.txt" the slash is at 0, and for a name without a slash
    // the index is -1; both give "/".
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0) return QStringLiteral("/");
    return path.left(slash);
}

// Used for prefix tests: with the slash, "/site" matches "/site/a.txt" but not "/site2/a.txt".
QString withSlash(QString path) {
    if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
    return path;
}

} // namespace

void AppState::handleOutsideChanges(const QStringList &paths) {
    if (!localFolder()) return;
    refreshLocalListings(paths);
    // A question about a tab leaves the event loop running: the reload goes on when it is answered.
    startDetached([weak = QPointer<AppState>(this), paths]() -> QCoro::Task<> {
        if (weak) co_await weak->reloadTabsChangedOnDisk(paths);
    });
}

// Works on copies of the listings and the expanded set, drops folders that no longer exist, and
// puts both back before asking for new reads.
void AppState::refreshLocalListings(const QStringList &paths) {
    if (!localFolder()) return;
    const QString root = localFolder()->toLocalFile();
    RemoteListing children = m_trees->localChildren();
    QSet<QString> expanded = m_trees->expanded();

    QStringList vanished;
    // The root keeps its entry even when it is missing from disk.
    for (auto it = children.constBegin(); it != children.constEnd(); ++it)
        if (it.key() != root && !QFileInfo::exists(it.key())) vanished.append(it.key());
    for (const QString &key : std::as_const(vanished)) {
        children.remove(key);
        expanded.remove(key);
    }

    // A changed path may be an entry of its parent or a listed folder itself, so both are
    // candidates: "/site/css" gives "/site" and "/site/css". Only those that already have a
    // listing are read again.
    QSet<QString> candidates;
    for (const QString &path : paths) {
        candidates.insert(parentPath(path));
        candidates.insert(path);
    }
    QStringList listed;
    for (const QString &folder : std::as_const(candidates))
        if (children.contains(folder)) listed.append(folder);
    m_trees->setLocalChildren(children);
    m_trees->setExpanded(expanded);
    // Read again off the main thread; a folder that can't be read keeps its listing.
    m_trees->loadLocalFolders(std::move(listed));
}

QCoro::Task<> AppState::reloadTabsChangedOnDisk(QStringList paths) {
    if (m_isResolvingConflict.get()) co_return;
    QPointer<AppState> self(this);
    const OpenFileList snapshot = tabs().openFiles();
    for (const OpenFile &tab : snapshot) {
        // Pictures and placeholders show no text to reload.
        if (!tab.source.isLocal() || tab.kind != TRVFileKind::text) continue;
        const QString path = standardizedPath(tab.source.url());
        // A change to a folder touches the tabs below it: "/site" affects "/site/css/a.css".
        const bool affected = std::any_of(paths.begin(), paths.end(), [&](const QString &changed) {
            return changed == path || path.startsWith(withSlash(changed));
        });
        if (!affected) continue;
        const auto disk = readLocalText(tab.source.url());
        // A file that can't be read, for instance because it was deleted, leaves its tab as it is.
        if (!disk) continue;
        // Same text: nothing to do; a save then finds nothing lost either.
        if (disk->text == tab.savedText) continue;
        // Looked up again because the question for an earlier tab may have taken a while, and this
        // one may be closed or edited by now.
        const auto index = tabs().tabIndex(tab.id);
        if (!index) continue;
        if (!tabs().openFiles().at(*index).isModified()) {
            // The saved text follows the new text, so the tab remains unmodified.
            tabs().writeTabText(tab.id, disk->text, TRVSavedText::follows, disk->encoding, fileStamp(tab.source.url()));
            status().setStatusMessage(tab.name + QStringLiteral(" changed outside the app: reloaded"));
        } else {
            co_await askKeepOrReload(tab.id, *disk);
            if (!self) co_return;
        }
    }
}

// Returns true when the editor's version was kept, and false after a reload or when the tab or the
// window is gone.
QCoro::Task<bool> AppState::askKeepOrReload(QUuid id, DecodedText disk) {
    const auto asked = tabs().tabIndex(id);
    if (!asked) co_return false;
    // Name and source are copied now, because the tab may be closed before the answer comes.
    const QString name = tabs().openFiles().at(*asked).name;
    const FileSource source = tabs().openFiles().at(*asked).source;
    QPointer<AppState> self(this);
    // Stays set until the answer has been applied; the one early return before the reset is for a
    // window that no longer exists.
    setIsResolvingConflict(true);
    const TRVAlert alert{
        QStringLiteral("\"%1\" was modified by another app").arg(name),
        QStringLiteral("There are unsaved changes in the editor. The version on disk and yours can't be merged: choose "
                       "which one to keep."),
        {{QStringLiteral("Keep My Changes"), {}, false}, {QStringLiteral("Reload and Discard Mine"), {}, true}},
    };
    // The answer is the button's position: 0 is "Keep My Changes", and any other value takes the
    // reload branch.
    const int answer = co_await askingWindow().askAlert(alert);
    if (!self) co_return false;
    // The answer meets the window as it is now: the tab found again, the disk read again.
    if (source.isLocal())
        if (auto now = readLocalText(source.url())) disk = std::move(*now);
    const auto stamp = source.isLocal() ? fileStamp(source.url()) : std::nullopt;
    const bool open = tabs().tabIndex(id).has_value();
    if (answer == 0) {
        if (OpenDocument *document = open ? tabs().document(id) : nullptr) {
            // The disk's text becomes the saved text, so the tab still counts as modified against
            // it, and reloadTabsChangedOnDisk doesn't ask about the same version again.
            document->setSavedText(disk.text);
            tabs().writeTabText(id, document->text(), TRVSavedText::stays, std::nullopt, stamp);
        }
        status().setStatusMessage(name + QStringLiteral(": kept the editor's changes"));
    } else {
        // The discarded edits stay one undo away.
        if (open) tabs().writeTabText(id, disk.text, TRVSavedText::follows, disk.encoding, stamp);
        status().setStatusMessage(QStringLiteral("Reloaded ") + name + QStringLiteral(" from disk"));
    }
    setIsResolvingConflict(false);
    co_return answer == 0;
}

// Climbs from the file's folder to the root, then expands from the outermost folder inwards. With
// root "/site" and file "/site/a/b/c.html" the chain is "/site/a", "/site/a/b". A file outside the
// root fails the prefix test at once and expands nothing.
void AppState::revealInLocalTree(const QUrl &file, const QUrl &folder) {
    const QString root = standardizedPath(folder);
    const QString prefix = withSlash(root);
    QStringList chain;
    QString current = parentPath(standardizedPath(file));
    while (current != root && current.startsWith(prefix)) {
        chain.prepend(current);
        current = parentPath(current);
    }
    for (const QString &path : std::as_const(chain)) {
        QSet<QString> expanded = m_trees->expanded();
        expanded.insert(path);
        m_trees->setExpanded(expanded);
        // Folders that already have a listing are not read again.
        if (!m_trees->localChildren().contains(path)) m_trees->loadLocalFolder(path);
    }
}

void AppState::stopWatching() { fileWatcher().stop(); }
