/*
 * Turns the linked projects, saved connections and active project into palette rows, and passes
 * the palette's commands on to its window. Rows are computed on demand from the stores, so a view
 * has to read them again when the changed signal arrives. The state kept here is mainly the
 * selection, held as a site key, and the set of unreachable projects. A background check of the
 * bookmarks fills that set, and its result is taken on the main thread only if the check is the
 * newest and the project list has not changed since it started. The constructor starts no check
 * itself.
 */
#include "palettes/links_palette_model.h"

#include "platform/bookmark.h"
#include "platform/detached_task.h"
#include "platform/file_manager.h"
#include "platform/json_coding.h"
#include "publishing/server_session.h"
#include "publishing/connection_store.h"
#include "workspace/project_bookmark_store.h"
#include "workspace/project_folder_access.h"
#include "workspace/window_project.h"

#include <QFileInfo>
#include <QFutureWatcher>
#include <QVariant>
#include <QtConcurrent/QtConcurrentRun>

#include <utility>

namespace {

// The id and bookmark bytes copied out of the store, so that the worker never reads the store
// itself.
struct LinksReachabilityInput {
    QUuid id;
    QByteArray data;
};

// Runs on a worker: the projects whose bookmark no longer resolves to a folder.
QSet<QUuid> linksUnreachableOf(const QList<LinksReachabilityInput> &bookmarks) {
    QSet<QUuid> out;
    for (const LinksReachabilityInput &b : bookmarks) {
        const std::optional<Bookmark::Resolved> resolved = Bookmark::resolve(b.data);
        // Two cases count as unreachable: a bookmark that doesn't resolve, and one that resolves
        // to something other than an existing folder, such as a plain file.
        if (!resolved || !QFileInfo(resolved->url.toLocalFile()).isDir()) out.insert(b.id);
    }
    return out;
}

} // namespace

TRVLinksPaletteModel::TRVLinksPaletteModel(std::shared_ptr<TRVLinksPaletteWindow> window, QObject *parent)
    : QObject(parent), m_window(std::move(window)), m_projects(m_window->projects()),
      m_connections(m_window->connections()), m_project(m_window->project()) {
    // Goes through projectsChanged() and not straight to the changed signal, because a different
    // list of projects also calls for a new reachability check.
    if (m_projects) connect(m_projects, &ProjectBookmarkStore::projectsChanged, this, &TRVLinksPaletteModel::projectsChanged);
    if (m_connections) connect(m_connections, &ConnectionStore::connectionsChanged, this, &TRVLinksPaletteModel::changed);
    if (m_project) {
        connect(m_project, &WindowProject::activeProjectIDChanged, this, &TRVLinksPaletteModel::changed);
        connect(m_project, &WindowProject::localFolderChanged, this, &TRVLinksPaletteModel::changed);
    }
    // The list to compare with later: a first signal that leaves the ids as they are starts no
    // check.
    m_lastIDs = projectIDs();
}

TRVLinksPaletteModel::~TRVLinksPaletteModel() = default;

void TRVLinksPaletteModel::projectWindowsChanged() { emit changed(); }

QString TRVLinksPaletteModel::siteKey(const QUuid &projectID) { return QStringLiteral("p:") + json::uuidText(projectID); }

// The ids come in the store's order. The lists are compared whole, so a mere reordering counts as
// a change too.
QList<QUuid> TRVLinksPaletteModel::projectIDs() const {
    QList<QUuid> ids;
    if (!m_projects) return ids;
    ids.reserve(m_projects->projects().size());
    for (const ProjectBookmark &b : m_projects->projects()) ids.append(b.id);
    return ids;
}

QSet<QUuid> TRVLinksPaletteModel::connectedProjects() const {
    QSet<QUuid> connected;
    if (m_connections) {
        for (const ConnectionConfig &c : m_connections->connections())
            if (c.projectID) connected.insert(*c.projectID);
    }
    return connected;
}

// The connected set is passed in so that items() gathers it once for the whole list and not again
// for each row.
TRVLinkItem TRVLinksPaletteModel::itemFor(const ProjectBookmark &bookmark, const QSet<QUuid> &connected) const {
    TRVLinkItem item;
    item.id = siteKey(bookmark.id);
    item.project = bookmark;
    item.name = bookmark.name;
    item.path = bookmark.path;
    item.warning = m_unreachable.contains(bookmark.id);
    item.status = item.warning ? QStringLiteral("Folder no longer reachable") : QStringLiteral("Local folder");
    item.hasConnection = connected.contains(bookmark.id);
    const bool active = m_project && m_project->activeProjectID() == bookmark.id;
    // Either is enough: being this window's active project, or having a project window of its own.
    item.isOpen = active || m_window->hasProjectWindow(item.id);
    if (item.isOpen) item.badge = QStringLiteral("open");
    return item;
}

QList<TRVLinkItem> TRVLinksPaletteModel::items() const {
    QList<TRVLinkItem> out;
    if (!m_projects) return out;
    const QSet<QUuid> connected = connectedProjects();
    const QList<ProjectBookmark> &projects = m_projects->projects();
    out.reserve(projects.size());
    for (const ProjectBookmark &b : projects) out.append(itemFor(b, connected));
    return out;
}

QString TRVLinksPaletteModel::countText() const {
    const qsizetype n = m_projects ? m_projects->projects().size() : 0;
    return n == 1 ? QStringLiteral("1 project") : QString::number(n) + QStringLiteral(" projects");
}

// Looks the key up among the current projects, so a selection whose project was removed gives no
// item, although m_selectedID still holds the key.
std::optional<TRVLinkItem> TRVLinksPaletteModel::selectedItem() const {
    if (!m_selectedID || !m_projects) return std::nullopt;
    for (const ProjectBookmark &b : m_projects->projects())
        if (siteKey(b.id) == *m_selectedID) return itemFor(b, connectedProjects());
    return std::nullopt;
}

void TRVLinksPaletteModel::projectsChanged() {
    const QList<QUuid> ids = projectIDs();
    // Only ids are compared. New details under the same ids refresh the rows but start no check.
    const bool listChanged = ids != m_lastIDs;
    m_lastIDs = ids;
    // Sent before the check, so the rows follow at once with the old unreachable set; a differing
    // outcome sends the signal again.
    emit changed();
    if (listChanged) refreshReachability();
}

void TRVLinksPaletteModel::refreshReachability() {
    if (!m_projects) return;
    // Both lists are taken on the main thread: the bookmarks move to the worker, while the ids
    // stay behind to show whether the list is still the same at the end.
    QList<LinksReachabilityInput> bookmarks;
    QList<QUuid> ids;
    for (const ProjectBookmark &b : m_projects->projects()) {
        bookmarks.append({b.id, b.data});
        ids.append(b.id);
    }
    // Owned by the model: if the model is destroyed during a check, the watcher goes too and the
    // handler below doesn't run.
    auto *watcher = new QFutureWatcher<QSet<QUuid>>(this);
    ++m_checksRunning;
    // Checks may end in any order: only the newest one's outcome is taken, so
    // an older check never puts back what a newer one found.
    const quint64 check = ++m_lastCheckStarted;
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, ids, check] {
        --m_checksRunning;
        // With checks 1 and 2 running, the newest number is 2. When 1 finishes, the comparison
        // fails and its result isn't read, but it is still counted down and reported as not taken.
        const bool taken = check == m_lastCheckStarted && applyReachability(ids, watcher->result());
        // Deleted later because this handler runs inside the watcher's own signal.
        watcher->deleteLater();
        emit reachabilityChecked(taken);
    });
    // Set only after the handler is connected, so a check that ends at once is not missed.
    watcher->setFuture(QtConcurrent::run(&linksUnreachableOf, std::move(bookmarks)));
}

bool TRVLinksPaletteModel::applyReachability(const QList<QUuid> &checkedIDs, const QSet<QUuid> &unreachable) {
    if (checkedIDs != projectIDs()) return false;
    // An unchanged set still counts as taken; only the signal is held back.
    if (unreachable != m_unreachable) {
        m_unreachable = unreachable;
        emit changed();
    }
    return true;
}

bool TRVLinksPaletteModel::hasLocalFolder() const { return m_project && m_project->localFolder().has_value(); }

// Allowed when there is a preferred connection to edit, or when the project is the window's active
// one, for which a new connection can be made. connectionHelp() tests the same cases in the same
// order, so the two must change together.
bool TRVLinksPaletteModel::canEditConnection() const {
    const std::optional<TRVLinkItem> item = selectedItem();
    if (!item) return false;
    if (m_window->preferredConnection(item->project.id)) return true;
    return m_project && m_project->activeProjectID() == item->project.id;
}

QString TRVLinksPaletteModel::connectionHelp() const {
    const std::optional<TRVLinkItem> item = selectedItem();
    if (!item) return QStringLiteral("Select a project first.");
    if (m_window->preferredConnection(item->project.id)) return QStringLiteral("Edit FTP Connection…");
    if (m_project && m_project->activeProjectID() == item->project.id) return QStringLiteral("New FTP Connection…");
    return QStringLiteral("Open this project first: a connection belongs to a project.");
}

void TRVLinksPaletteModel::setSelectedID(const QString &id) {
    if (m_selectedID == id) return;
    m_selectedID = id;
    emit changed();
}

void TRVLinksPaletteModel::select(const TRVLinkItem &item) { setSelectedID(item.id); }

void TRVLinksPaletteModel::openInNewWindow(const TRVLinkItem &item) {
    setSelectedID(item.id);
    m_window->openSiteInNewWindow(item.id);
}

void TRVLinksPaletteModel::openSite(const TRVLinkItem &item) {
    setSelectedID(item.id);
    // The lambda holds a share of the window and a copy of the key, and nothing of the model,
    // which may go before the command ends.
    startDetached([window = m_window, key = item.id]() -> QCoro::Task<> { co_await window->openSiteInWindow(key); });
}

void TRVLinksPaletteModel::openInBrowser(const TRVLinkItem &item) {
    setSelectedID(item.id);
    startDetached([window = m_window, key = item.id]() -> QCoro::Task<> { co_await window->openSiteInBrowser(key); });
}

void TRVLinksPaletteModel::configureProject(const TRVLinkItem &item) {
    setSelectedID(item.id);
    m_window->openProjectConfiguration(item.id);
}

void TRVLinksPaletteModel::openProject(const TRVLinkItem &item) {
    setSelectedID(item.id);
    m_window->openLinkedProject(item.project);
}

void TRVLinksPaletteModel::showInFinder(const TRVLinkItem &item) {
    std::optional<QUrl> folder;
    // The bookmark is tried first; the row's plain path serves when there is no access object or
    // it opens nothing.
    if (ProjectFolderAccess *access = m_window->folderAccess()) folder = access->open(item.project);
    if (!folder) folder = QUrl::fromLocalFile(item.path);
    TRVFileManager::showItems({*folder});
}

void TRVLinksPaletteModel::removeProject(const TRVLinkItem &item) {
    m_window->forgetProject(item.project.id);
}

void TRVLinksPaletteModel::linkFolder() {
    // The folder panel can stay up while the palette goes away, so the model is held weakly and
    // the window is shared.
    startDetached([weak = QPointer<TRVLinksPaletteModel>(this), window = m_window]() -> QCoro::Task<> {
        const std::optional<QUrl> folder = co_await window->chooseLocalFolder();
        if (!weak || !folder) co_return;
        window->openLocalFolder(*folder);
        // Tested again because the model may have gone while the folder was opened. The check is
        // asked for here since projectsChanged() starts none when the ids stay the same.
        if (weak) weak->refreshReachability();
    });
}

void TRVLinksPaletteModel::requestNewConnection() {
    if (ServerSession *session = m_window->session()) session->requestConnectionSheet();
}

void TRVLinksPaletteModel::editSelectedConnection() {
    const std::optional<TRVLinkItem> item = selectedItem();
    if (!item) return;
    std::optional<ConnectionConfig> connection;
    connection = m_window->preferredConnection(item->project.id);
    // Without a preferred connection the sheet is still requested, with an empty optional.
    if (ServerSession *session = m_window->session()) session->requestConnectionSheet(connection);
}
