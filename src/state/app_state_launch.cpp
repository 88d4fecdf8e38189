#include "state/app_state.h"

#include "state/server_operations.h"
#include "tree/project_trees.h"
#include "tree/tree_paths.h"
#include "workspace/launch_preferences.h"
#include "workspace/local_text_files.h"
#include "workspace/open_file.h"
#include "workspace/project_bookmark.h"
#include "workspace/project_bookmark_store.h"
#include "workspace/project_folder_access.h"
#include "workspace/session_store.h"
#include "workspace/tabs.h"
#include "workspace/window_status.h"
#include "workspace/work_folders.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace {

QString folderPrefix(const QUrl &folder) {
    QString root = standardizedPath(folder);
    if (!root.endsWith(QLatin1Char('/'))) root += QLatin1Char('/');
    return root;
}

// A text tab of a local file.
OpenFile makeLocalTextTab(const QString &name, const QUrl &url, const DecodedText &text) {
    OpenFile tab;
    tab.id = QUuid::createUuid();
    tab.name = name;
    tab.source = FileSource::local(url);
    tab.text = text.text;
    tab.savedText = text.text;
    tab.encoding = text.encoding;
    tab.diskStamp = fileStamp(url);
    tab.kind = TRVFileKind::text;
    return tab;
}

} // namespace

void AppState::reopenLastProject() {
    const std::optional<ProjectBookmark> recent = projects().mostRecent();
    ensureSampleSiteLinked();
    if (reopenLastProjectEnabled() && !localFolder() && recent) {
        if (const auto folder = m_folderAccess->open(*recent)) {
            // A folder found again under a new path keeps its tabs.
            sessionStore().moveProject(recent->id, recent->path, standardizedPath(*folder));
            setActiveProjectID(recent->id);
            activateProjectFolder(*folder, recent->id);
        }
    }
    if (!localFolder()) {
        const auto site = sampleSiteURL();
        const auto bookmark = site ? projects().bookmarkForPath(site->toLocalFile()) : std::nullopt;
        if (site && bookmark) {
            openLinkedProject(*bookmark);
            openSampleHomePage(*site);
        }
    }
    serverOperations().autoConnectAtLaunch();
}

bool AppState::restoreSession(const QUuid &projectID, const QUrl &folder) {
    const auto remembered = sessionStore().session(projectID);
    if (!remembered) return false;
    tabs().setIsRestoringSession(true);
    const QString root = folderPrefix(folder);
    QList<OpenFile> restored;
    for (const QString &path : remembered->openPaths) {
        const QUrl url = QUrl::fromLocalFile(path);
        if (!standardizedPath(url).startsWith(root)) continue;
        if (const auto existing = tabs().openTab(url)) {
            restored.append(*existing);
            continue;
        }
        const auto text = readLocalText(url);
        if (!text) continue;
        const OpenFile tab = makeLocalTextTab(QFileInfo(url.toLocalFile()).fileName(), url, *text);
        OpenFileList list = tabs().openFiles();
        list.append(tab);
        tabs().setOpenFiles(list);
        restored.append(tab);
    }
    if (restored.isEmpty()) {
        tabs().setIsRestoringSession(false);
        return false;
    }
    QUuid chosen = restored.constFirst().id;
    if (remembered->selectedPath) {
        for (const OpenFile &tab : std::as_const(restored))
            if (standardizedPath(tab.source.url()) == *remembered->selectedPath) {
                chosen = tab.id;
                break;
            }
    }
    tabs().setSelectedFileID(chosen);
    if (const auto selected = tabs().selectedFile(); selected && selected->source.isLocal())
        revealInLocalTree(selected->source.url(), folder);
    tabs().setIsRestoringSession(false);
    return true;
}

void AppState::openHomePage(const QUrl &folder) {
    const auto listed = m_trees->localChildren().constFind(folder.toLocalFile());
    if (listed == m_trees->localChildren().constEnd() || listed->isEmpty()) return;
    std::optional<RemoteFile> home;
    for (const char *name : {"index.html", "index.htm"}) {
        for (const RemoteFile &entry : *listed)
            if (!entry.isDirectory && entry.name.compare(QLatin1String(name), Qt::CaseInsensitive) == 0) {
                home = entry;
                break;
            }
        if (home) break;
    }
    if (!home) return;
    const QUrl url = QUrl::fromLocalFile(home->path);
    if (const auto existing = tabs().openTab(url)) {
        tabs().selectTab(existing->id);
        return;
    }
    const auto text = readLocalText(url);
    if (!text) return;
    const OpenFile tab = makeLocalTextTab(home->name, url, *text);
    OpenFileList list = tabs().openFiles();
    list.append(tab);
    tabs().setOpenFiles(list);
    tabs().setSelectedFileID(tab.id);
    tabs().recordSession();
}

void AppState::revealInLocalTree(const QUrl &file, const QUrl &folder) {
    const QString root = standardizedPath(folder);
    const QString prefix = folderPrefix(folder);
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
        if (!m_trees->localChildren().contains(path)) m_trees->loadLocalFolder(path);
    }
}
