/*
 * Decides which tabs a project shows when it opens: those of its remembered session or, if none
 * can be restored, the home page in its root folder. Restoring runs at once, reading the files
 * directly, while the home page waits for the root listing that the caller has already started.
 * After that wait the window is checked again, so a slow listing can't push a tab into another
 * project or over the user's own choice. The window's folder must be set before open() is called.
 */
#include "state/project_opening_tabs.h"

#include "platform/detached_task.h"
#include "tree/project_trees.h"
#include "tree/tree_paths.h"
#include "workspace/local_text_files.h"
#include "workspace/open_file.h"
#include "workspace/session_store.h"
#include "workspace/tabs.h"
#include "workspace/window_project.h"

#include <QFileInfo>
#include <QPointer>
#include <QSet>

#include <memory>

namespace {

// The closing slash keeps neighbours apart: "/work/site" becomes "/work/site/", which
// "/work/site2/a.html" doesn't start with. The root "/" stays as it is.
QString folderPrefix(const QUrl &folder) {
    QString root = standardizedPath(folder);
    if (!root.endsWith(QLatin1Char('/'))) root += QLatin1Char('/');
    return root;
}

// A text tab of a local file.
TRVNewTab makeLocalTextTab(const QString &name, const QUrl &url, const DecodedText &text) {
    TRVNewTab tab;
    tab.id = QUuid::createUuid();
    tab.name = name;
    tab.source = FileSource::local(url);
    // text and savedText start out equal, so the new tab holds no unsaved edits.
    tab.text = text.text;
    tab.savedText = text.text;
    tab.encoding = text.encoding;
    tab.diskStamp = fileStamp(url);
    tab.kind = TRVFileKind::text;
    return tab;
}

} // namespace

ProjectOpeningTabs::ProjectOpeningTabs(Tabs &tabs, TRVSessionStore &sessionStore, ProjectTrees &trees,
                                       WindowProject &project, QObject *parent)
    : QObject(parent), m_tabs(tabs), m_sessionStore(sessionStore), m_trees(trees), m_project(project) {}

void ProjectOpeningTabs::open(const std::optional<QUuid> &projectID, const QUrl &folder, QCoro::Task<> rootListing) {
    if (projectID && restore(*projectID, folder)) return;
    // The home page is found in the root's listing, once it has arrived.
    auto listing = std::make_shared<QCoro::Task<>>(std::move(rootListing));
    // A Task can only be moved, so it is held in a shared_ptr to let the lambda be copied. The
    // selected tab is noted now, for comparison after the wait.
    startDetached([weak = QPointer<ProjectOpeningTabs>(this), folder, listing,
                   selected = m_tabs.selectedFileID()]() -> QCoro::Task<> {
        co_await std::move(*listing);
        if (weak && weak->m_project.localFolder() == folder && weak->m_tabs.selectedFileID() == selected &&
            !weak->m_tabs.isOpeningLocalFilesIn(folder))
            weak->openHomePage(folder);
    });
}

// Returns true only if at least one remembered file has a tab; false lets open() go on to the home
// page.
bool ProjectOpeningTabs::restore(const QUuid &projectID, const QUrl &folder) {
    const auto remembered = m_sessionStore.session(projectID);
    if (!remembered) return false;
    // From here on, each way out has to set the flag back to false.
    m_tabs.setIsRestoringSession(true);
    const QString root = folderPrefix(folder);
    QList<OpenFile> restored;
    for (const QString &path : remembered->openPaths) {
        const QUrl url = QUrl::fromLocalFile(path);
        if (!standardizedPath(url).startsWith(root)) continue;
        // A file that is already open keeps its tab and any edits in it, and still counts as
        // restored.
        if (const auto existing = m_tabs.openTab(url)) {
            restored.append(*existing);
            continue;
        }
        const auto text = readLocalText(url);
        // A file that was deleted or can't be read is left out without a message.
        if (!text) continue;
        const TRVNewTab tab = makeLocalTextTab(QFileInfo(url.toLocalFile()).fileName(), url, *text);
        m_tabs.addTab(tab);
        restored.append(tab);
    }
    if (restored.isEmpty()) {
        m_tabs.setIsRestoringSession(false);
        return false;
    }
    // The first restored tab is the fallback. With a, b and c remembered and b selected, a is
    // chosen if b is gone.
    QUuid chosen = restored.constFirst().id;
    if (remembered->selectedPath) {
        for (const OpenFile &tab : std::as_const(restored))
            if (standardizedPath(tab.source.url()) == *remembered->selectedPath) {
                chosen = tab.id;
                break;
            }
    }
    m_tabs.setSelectedFileID(chosen);
    if (const auto selected = m_tabs.selectedFile(); selected && selected->source.isLocal())
        revealInLocalTree(selected->source.url(), folder);
    m_tabs.setIsRestoringSession(false);
    return true;
}

void ProjectOpeningTabs::openHomePage(const QUrl &folder) {
    const auto listed = m_trees.localChildren().constFind(folder.toLocalFile());
    // A listing that failed or is empty opens nothing.
    if (listed == m_trees.localChildren().constEnd() || listed->isEmpty()) return;
    // One pass over the listing (a folder may hold many thousands): the
    // first index.html, else the first index.htm. The lengths are compared
    // first, as most names differ in length.
    const QLatin1String html("index.html"), htm("index.htm");
    const RemoteFile *foundHtml = nullptr, *foundHtm = nullptr;
    for (const RemoteFile &entry : *listed) {
        if (entry.isDirectory) continue;
        if (entry.name.size() == html.size() && entry.name.compare(html, Qt::CaseInsensitive) == 0) {
            // Stops at once, as index.html wins even when an index.htm came earlier; a match for
            // index.htm must let the loop go on.
            foundHtml = &entry;
            break;
        }
        if (!foundHtm && entry.name.size() == htm.size() && entry.name.compare(htm, Qt::CaseInsensitive) == 0)
            foundHtm = &entry;
    }
    if (!foundHtml && !foundHtm) return;
    // Copied out of the tree's list, so the entry stays valid if the listing changes while the tab
    // is opened.
    const std::optional<RemoteFile> home = *(foundHtml ? foundHtml : foundHtm);
    const QUrl url = QUrl::fromLocalFile(home->path);
    if (const auto existing = m_tabs.openTab(url)) {
        m_tabs.selectTab(existing->id);
        return;
    }
    const auto text = readLocalText(url);
    if (!text) return;
    const TRVNewTab tab = makeLocalTextTab(home->name, url, *text);
    m_tabs.addTab(tab);
    m_tabs.setSelectedFileID(tab.id);
    m_tabs.recordSession();
}

// Expands the folders between the root and the file. For "/work/site/a/b/c.html" under
// "/work/site" the chain is "/work/site/a", then "/work/site/a/b". A file directly in the root, or
// outside it, gives an empty chain.
void ProjectOpeningTabs::revealInLocalTree(const QUrl &file, const QUrl &folder) {
    const QString root = standardizedPath(folder);
    const QString prefix = folderPrefix(folder);
    QStringList chain;
    QString current = parentPath(standardizedPath(file));
    while (current != root && current.startsWith(prefix)) {
        chain.prepend(current);
        current = parentPath(current);
    }
    for (const QString &path : std::as_const(chain)) {
        QSet<QString> expanded = m_trees.expanded();
        expanded.insert(path);
        m_trees.setExpanded(expanded);
        // Folders that are listed already aren't read again; the others load without being waited
        // for.
        if (!m_trees.localChildren().contains(path)) m_trees.loadLocalFolder(path);
    }
}
