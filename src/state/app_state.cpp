/*
 * Builds the model of one window: it creates the window's models, services and operations in
 * dependency order, then connects their signals. Data moves between them by direct references
 * passed at construction, by signals, and by small callbacks that read this object when they are
 * called. The project folder and the active connection drive the roots of the two trees, while the
 * selected tab is looked up through a hook. The rest answers questions about the window as a
 * whole: whether it is idle, what its title is, who answers its questions and on which thread it
 * is destroyed.
 */
#include "state/app_state.h"

#include "platform/plain_text.h"
#include "ai/ai_service.h"
#include "ai/assistant.h"
#include "platform/detached_task.h"
#include "platform/preferences.h"
#include "platform/product.h"
#include "preview/php_preview.h"
#include "preview/php_preview_staging.h"
#include "preview/preview_server.h"
#include "preview/site_preview.h"
#include "publishing/connection_store.h"
#include "publishing/publisher.h"
#include "publishing/server_session.h"
#include "publishing/server_tree.h"
#include "publishing/site_ref.h"
#include "publishing/site_settings_store.h"
#include "publishing/sync_badges.h"
#include "search/project_search.h"
#include "search/validation_state.h"
#include "state/assistant_turns.h"
#include "state/live_validation.h"
#include "state/outside_changes.h"
#include "state/project_lifecycle.h"
#include "state/project_search_window.h"
#include "state/server_operations.h"
#include "state/tree_opening.h"
#include "state/window_closing.h"
#include "state/window_sites.h"
#include "transfer/connection_config.h"
#include "tree/project_trees.h"
#include "tree/tree_selection.h"
#include "workspace/file_watcher.h"
#include "workspace/local_text_files.h"
#include "workspace/open_file.h"
#include "workspace/project_bookmark.h"
#include "workspace/project_bookmark_store.h"
#include "workspace/project_folder_access.h"
#include "workspace/session_store.h"
#include "workspace/tabs.h"
#include "workspace/window_layout.h"
#include "workspace/window_services.h"
#include "workspace/window_status.h"

#include <QCoreApplication>
#include <QThread>

// The order of the statements is the main rule here. Constructors receive dereferenced members
// such as *m_status, so a member must be assigned before the first line that dereferences it.
// Moving a line up past one it depends on would bind a reference through a null pointer. Lambdas
// that capture this are looser, since they read the member when called.
AppState::AppState() {
    m_connections = &ConnectionStore::shared();
    m_sessionStore = &TRVSessionStore::shared();

    // m_project already exists here because its member initializer runs before the constructor
    // body. Its two signals are passed on as this object's own, which the properties name as their
    // NOTIFY signals.
    QObject::connect(m_project, &WindowProject::localFolderChanged, this, &AppState::localFolderChanged);
    QObject::connect(m_project, &WindowProject::activeProjectIDChanged, this, &AppState::activeProjectIDChanged);
    // The models, each before those that use it.
    m_status = new WindowStatus(this);
    m_layout = new WindowLayout(this);
    ServerSessionSteps steps;
    // The services are looked up at each call, not now: the window installs them after
    // construction, so a reference taken here would stay on the fallback.
    steps.window = [this]() -> WindowServices & { return askingWindow(); };
    m_serverSession = new ServerSession(*m_status, *m_connections, std::move(steps), this);
    m_selection = new TreeSelection(this);
    QObject::connect(m_selection, &TreeSelection::selectedFolderChanged, this, &AppState::selectedFolderChanged);
    m_trees = new ProjectTrees(*m_selection, this);
    m_badges = new SyncBadges(*m_serverSession, *m_trees, *m_project, this);
    m_serverTree = new ServerTree(*m_status, *m_serverSession, *m_trees, *m_badges, this);
    m_tabs = new Tabs(*m_status, *m_serverSession, *m_sessionStore, *m_project, this,
                      [this]() -> WindowServices & { return askingWindow(); });
    PublisherSteps publishing;
    publishing.window = [this]() -> WindowServices & { return askingWindow(); };
    // Returns the hook as it stands at the time of the call. The preview pane sets it later, so it
    // can still be empty and the receiver has to allow for that.
    publishing.previewEditFlush = [this] { return previewEditFlush; };
    publishing.serverTree = m_serverTree;
    m_publisher =
        new Publisher(*m_status, *m_serverSession, *m_tabs, *m_badges, *m_trees, *m_project, std::move(publishing), this);
    // Runs once the trees, session and tabs exist, because the wiring reads the first two at once
    // and its hook reads the tabs.
    wireTrees();

    // Their reactions to each other.
    QObject::connect(m_serverSession, &ServerSession::sessionEnding, m_serverTree, &ServerTree::stopSessionWork);
    QObject::connect(m_serverSession, &ServerSession::sessionEnded, m_serverTree, &ServerTree::clearServerTree);
    // The retry routine's new login opens the server's folder again, as the window's connect does.
    QObject::connect(m_serverSession, &ServerSession::sessionReopened, m_serverTree,
                     [tree = QPointer<ServerTree>(m_serverTree)](const ConnectionConfig &connection,
                                                                 const FileTransferClientPtr &client) {
                         // The signal's arguments are references, so the task takes copies that
                         // outlive the emission. The QPointer turns null if the server tree is
                         // destroyed before the task starts.
                         startDetached([tree, connection, client]() -> QCoro::Task<> {
                             if (tree) co_await tree->openSession(connection, client);
                         });
                     });
    QObject::connect(m_publisher, &Publisher::serverChanged, m_badges, [this] { m_badges->scheduleSyncRecompute(true); });
    // A session opened: the PHP preview's staging folders a crashed run left behind go.
    QObject::connect(m_serverTree, &ServerTree::sessionOpened, this, [](const QString &root, FileTransferClientPtr client) {
        // The task holds its own share of the client and does not use this object, so it does not
        // depend on the window staying open.
        startDetached([root, client]() -> QCoro::Task<> { co_await TRVPHPPreviewStaging::removeOrphans(root, client); });
    });
    QObject::connect(m_tabs, &Tabs::tabChosen, this, [this] {
        setSelectedFolder(std::nullopt);
        selection().clearTreeSelection();
    });
    // Files changed on disk: listings follow, tabs' documents meet the change.
    m_outsideChanges = new OutsideChanges(*m_project, *m_tabs, *m_trees, this);

    // Services.
    m_assistant = new Assistant(*m_tabs, [this] { return localFolder(); }, this);
    m_projects = &ProjectBookmarkStore::shared();
    m_folderAccess = new ProjectFolderAccess(*m_projects, this);
    m_sites = &TRVSiteSettingsStore::shared();
    m_previewServer = new TRVPreviewServer(this);
    m_phpStaging = new TRVPHPPreviewStaging(this);
    PHPPreviewWindow php;
    // m_windowSites is still empty at this point and is filled just after PHPPreview is made.
    // These two callbacks dereference it, so PHPPreview's constructor must not call them.
    php.hasSite = [this] { return m_windowSites->currentSiteKey().has_value(); };
    php.baseURL = [this]() -> std::optional<QUrl> {
        const auto key = m_windowSites->currentSiteKey();
        if (!key) return std::nullopt;
        return TRVSiteSettings::normalizedBaseURL(sites().settings(*key).baseURL);
    };
    m_phpPreview = new PHPPreview(*m_serverSession, *m_tabs, *m_phpStaging, *m_project, std::move(php), this);
    // Held by a unique_ptr instead of a QObject parent, so it is destroyed with this object's
    // members, before the child objects are.
    m_windowSites = std::make_unique<WindowSites>(*m_project, *m_tabs, *m_serverSession, *m_connections, *m_projects);
    m_fileWatcher = new TRVFileWatcher(this);
    m_validation = new TRVValidationState(this);

    // The model that stands on the services.
    SitePreviewWindow window;
    window.currentSiteKey = [this] { return m_windowSites->currentSiteKey(); };
    window.site = [this](const QString &key) { return m_windowSites->site(key); };
    m_sitePreview = new SitePreview(*m_status, *m_tabs, *m_sites, *m_folderAccess, *m_previewServer, *m_project,
                                    std::move(window), this);

    // The operations that span the window.
    m_serverOperations = new ServerOperations(*m_serverSession, *m_serverTree, *m_phpStaging, *m_status, *m_connections,
                                              *m_project, this);
    // Objects given *this see a model that is still being built: the members assigned further down
    // are null, so their constructors must not reach for those.
    m_searchWindow = new ProjectSearchWindow(*this);
    m_lifecycle = new ProjectLifecycle(*this);
    // Takes the lifecycle by reference, so it has to come after it.
    m_closing = new WindowClosing(*m_tabs, *m_publisher, *m_status, *m_serverSession, *m_lifecycle,
                                  [this] { return previewEditFlush; }, this);
    m_treeOpening = std::make_unique<TreeOpening>(*m_selection, *m_trees, *m_serverTree, *m_tabs);
    m_liveValidation = new LiveValidation(*m_status, *m_validation, [this] { return previewLiveDOM; }, this);
    m_assistantTurns = new AssistantTurns(*this);
}

// Defined here because the unique_ptr members need the complete WindowSites and TreeOpening types,
// which the header merely declares. Members go first, then QObject deletes the children, so a
// child's destructor must not use the window sites, the tree opening or the preview hooks.
AppState::~AppState() = default;

AIService &AppState::ai() const { return m_assistant->service(); }

TRVProjectSearch &AppState::projectSearch() const {
    if (!m_projectSearch) {
        // The const_cast is needed because a const getter has to pass this object as a non-const
        // parent. Creation and connection share this branch, so repeated calls neither make a
        // second search nor connect the signal twice.
        m_projectSearch = new TRVProjectSearch(const_cast<AppState *>(this));
        // The files a Replace All wrote are compared with the server's at once.
        QObject::connect(m_projectSearch, &TRVProjectSearch::filesReplaced, m_badges,
                         [badges = m_badges] { badges->scheduleSyncRecompute(false); });
    }
    return *m_projectSearch;
}

// A session that is still connecting also counts as busy, since any state other than disconnected
// fails the last test.
bool AppState::isIdle() const {
    return !localFolder() && tabs().openFiles().isEmpty() &&
           session().connectionState().is(ConnectionState::Case::disconnected);
}

void AppState::wireTrees() {
    // The trees' roots follow the project folder and the connection.
    const auto localRoot = [this] {
        const auto &folder = localFolder();
        m_trees->setLocalRoot(folder ? std::optional<QString>(folder->toLocalFile()) : std::nullopt);
    };
    const auto remoteRoot = [this] {
        const auto &connection = m_serverSession->activeConnection();
        m_trees->setRemoteRoot(connection ? std::optional<QString>(connection->remotePath) : std::nullopt);
    };
    QObject::connect(this, &AppState::localFolderChanged, m_trees, localRoot);
    QObject::connect(m_serverSession, &ServerSession::activeConnectionChanged, m_trees, remoteRoot);
    // The signals report later changes, so both roots are set once by hand to match the present
    // state.
    localRoot();
    remoteRoot();
    ProjectTrees::Hooks &hooks = m_trees->hooks;
    hooks.selectedTab = [this]() -> std::optional<ProjectTrees::TabLocation> {
        const auto tab = m_tabs->selectedFile();
        if (!tab) return std::nullopt;
        // The flag tells the trees which side the path belongs to: false for a server path, true
        // for a path on disk.
        if (tab->source.isRemote()) return ProjectTrees::TabLocation{tab->source.path(), false};
        return ProjectTrees::TabLocation{tab->source.url().toLocalFile(), true};
    };
}

const std::optional<TRVFolderSelection> &AppState::selectedFolder() const { return m_selection->selectedFolder(); }

void AppState::setSelectedFolder(std::optional<TRVFolderSelection> value) { m_selection->setSelectedFolder(std::move(value)); }

void AppState::updateWindowTitle() {
    if (!m_ownsMainWindow.get()) return;
    std::optional<QString> name;
    // An identifier with no matching bookmark leaves the name unset, and the folder's name is used
    // below. A bookmark found with an empty name still counts as a name, so the title is then the
    // product name alone.
    if (activeProjectID()) {
        for (const ProjectBookmark &b : projects().projects())
            if (b.id == *activeProjectID()) {
                name = b.name;
                break;
            }
    }
    if (!name && localFolder()) name = ProjectBookmarkStore::lastPathComponent(*localFolder());
    emit windowTitleChanged(windowTitle(name));
}

// Chosen afresh at each call. Don't keep the reference, because the window can take its services
// back.
WindowServices &AppState::askingWindow() const {
    return m_windowServices ? *m_windowServices : WindowServices::fallback();
}

std::shared_ptr<AppState> AppState::create() {
    // The deleter compares the releasing thread with the one the model was made on. Call this on
    // the main thread, so that the direct and the queued deletion both happen there.
    return std::shared_ptr<AppState>(new AppState, [](AppState *state) {
        if (QThread::currentThread() == state->thread())
            delete state;
        else // on the model's (main) thread, once its event loop runs
            QMetaObject::invokeMethod(QCoreApplication::instance(), [state] { delete state; }, Qt::QueuedConnection);
    });
}

// A project named "shop" gives "shop — " followed by the product name; a missing or empty name
// gives the product name with no dash.
QString windowTitle(const std::optional<QString> &projectName) {
    const QString app = productName();
    if (!projectName || projectName->isEmpty()) return app;
    return visibleName(*projectName) + QStringLiteral(" — ") + app;
}
