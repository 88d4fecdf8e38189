#pragma once

#include "platform/observed_value.h"
#include "state/project_window_services.h"
#include "tree/tree_row.h"
#include "workspace/window_project.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

// The models the window is made of, its services and what its operations take;
// callers include the headers of what they use.
class AIService;
class Assistant;
class AssistantTurns;
class ConnectionStore;
class FileTransferClient;
class LiveValidation;
class OutsideChanges;
class PHPPreview;
class ProjectBookmarkStore;
class ProjectFolderAccess;
class ProjectLifecycle;
class ProjectSearchWindow;
class ProjectTrees;
class Publisher;
class ServerOperations;
class ServerSession;
class ServerTree;
class SitePreview;
class SyncBadges;
class Tabs;
class TreeOpening;
class TreeSelection;
class TRVFileWatcher;
class TRVPHPPreviewStaging;
class TRVPreviewServer;
class TRVProjectSearch;
class TRVSessionStore;
class TRVSiteSettingsStore;
class TRVValidationState;
class WindowClosing;
class WindowLayout;
class WindowServices;
class WindowSites;
class WindowStatus;
struct ConnectionConfig;
struct TRVSiteRef;
using FileTransferClientPtr = std::shared_ptr<FileTransferClient>;

// The model of one window: its services, the operations that span it, and the
// models it is made of (status texts, layout, server session, tree selection,
// the two file trees, sync badges, the server tree's session side, tabs,
// publisher), which it makes first, in
// that order, and which know nothing of it; it wires their reactions to each other.
// Main thread only. An observed field announces a change through its signal
// only when the assigned value differs. View settings are written to the
// preferences on every assignment. What it needs
// of its window (questions, title, placing, the editor's selection) it asks
// through WindowServices or a request signal.
//
// The operations that span the window are objects of their own, named for
// what they do, which it makes after the models and services they use.
class AppState : public QObject {
    Q_OBJECT
    // Local tree
    Q_PROPERTY(std::optional<QUrl> localFolder READ localFolder WRITE setLocalFolder NOTIFY localFolderChanged)
    // Project
    Q_PROPERTY(std::optional<QUuid> activeProjectID READ activeProjectID WRITE setActiveProjectID NOTIFY activeProjectIDChanged)
    Q_PROPERTY(std::optional<TRVFolderSelection> selectedFolder READ selectedFolder WRITE setSelectedFolder NOTIFY selectedFolderChanged)
    // Window
    Q_PROPERTY(bool ownsMainWindow READ ownsMainWindow WRITE setOwnsMainWindow NOTIFY ownsMainWindowChanged)
public:
    // Makes a window model. Opens nothing, starts nothing, connects to nothing.
    AppState();
    ~AppState() override;

    // A model owned through shared pointers: when the last reference is
    // dropped on another thread, the model is torn down on the main thread.
    static std::shared_ptr<AppState> create();

    // The models the window is made of.
    WindowProject &project() const { return *m_project; }
    WindowStatus &status() const { return *m_status; }
    WindowLayout &layout() const { return *m_layout; }
    SyncBadges &badges() const { return *m_badges; }
    TreeSelection &selection() const { return *m_selection; }
    ServerSession &session() const { return *m_serverSession; }
    Tabs &tabs() const { return *m_tabs; }
    Publisher &publisher() const { return *m_publisher; }
    // The project and server trees: listings, open folders, filter, sort,
    // thumbnails, rows and the keyboard's operations.
    ProjectTrees &trees() const { return *m_trees; }
    // The server tree's side of a session: listing, reloading, connection edits.
    ServerTree &serverTree() const { return *m_serverTree; }
    // The site check, Preview in Browser and opening a site's address.
    SitePreview &sitePreview() const { return *m_sitePreview; }

    // The operations that span the window, by what they do.
    // Connecting, disconnecting and editing the window's server connection.
    ServerOperations &serverOperations() const { return *m_serverOperations; }
    // The sites the window works with: the one it shows, what a key names, the project's connections.
    WindowSites &windowSites() const { return *m_windowSites; }
    // The window as its project search sees it, and where a chosen match opens.
    ProjectSearchWindow &searchWindow() const { return *m_searchWindow; }
    // Files of the project changed on disk: listings, reloads and the keep-or-reload questions.
    OutsideChanges &outsideChanges() const { return *m_outsideChanges; }
    // Opening, closing, detaching and forgetting the window's project; the sample site.
    ProjectLifecycle &lifecycle() const { return *m_lifecycle; }
    // Saving the window's edits before it closes, and what it leaves behind.
    WindowClosing &closing() const { return *m_closing; }
    // Opening an entry of a tree: a folder is selected and toggled, a file opened in a tab.
    TreeOpening &treeOpening() const { return *m_treeOpening; }
    // Validating the document the live view holds.
    LiveValidation &liveValidation() const { return *m_liveValidation; }
    // Prompts to the window's assistant and the files of its replies.
    AssistantTurns &assistantTurns() const { return *m_assistantTurns; }

    // Services, made with the model and never replaced.
    ConnectionStore &connections() const { return *m_connections; }
    // The assistant and its service (engine, keys, conversation).
    Assistant &assistant() const { return *m_assistant; }
    AIService &ai() const;
    ProjectBookmarkStore &projects() const { return *m_projects; }
    // The linked folders this window holds access to (the store's list is the
    // process's; the access is the window's own).
    ProjectFolderAccess &folderAccess() const { return *m_folderAccess; }
    TRVSiteSettingsStore &sites() const { return *m_sites; }
    TRVPreviewServer &previewServer() const { return *m_previewServer; }
    TRVPHPPreviewStaging &phpStaging() const { return *m_phpStaging; }
    // The PHP preview of the selected tab: its switch, verdict, address, badge
    // and staging runs.
    PHPPreview &phpPreview() const { return *m_phpPreview; }
    TRVSessionStore &sessionStore() const { return *m_sessionStore; }
    TRVFileWatcher &fileWatcher() const { return *m_fileWatcher; }
    TRVValidationState &validation() const { return *m_validation; }
    // The project search, made on first use. (The editor's find state belongs
    // to the editor's view: TRVFindState::of.)
    TRVProjectSearch &projectSearch() const;

    // Observed fields
    // Local tree
    const std::optional<QUrl> &localFolder() const { return m_project->localFolder(); }
    void setLocalFolder(std::optional<QUrl> value) { m_project->setLocalFolder(std::move(value)); }
    // Project
    const std::optional<QUuid> &activeProjectID() const { return m_project->activeProjectID(); }
    void setActiveProjectID(std::optional<QUuid> value) { m_project->setActiveProjectID(std::move(value)); }
    const std::optional<TRVFolderSelection> &selectedFolder() const;
    void setSelectedFolder(std::optional<TRVFolderSelection> value);
    // Window
    bool ownsMainWindow() const { return m_ownsMainWindow.get(); }
    void setOwnsMainWindow(bool value) { m_ownsMainWindow.set(std::move(value)); }
    // The window's answers to the model's questions (installed by the window,
    // which takes it back when it goes); none: the process-wide fallback.
    WindowServices *windowServices() const { return m_windowServices; }
    void setWindowServices(WindowServices *services) { m_windowServices = services; }
    // The window's services, else the process-wide fallback.
    WindowServices &askingWindow() const;
    // The window's way to the application's project windows (installed and
    // taken back with the window's services); none: no such windows.
    ProjectWindowServices &projectWindows() const {
        return m_projectWindows ? *m_projectWindows : ProjectWindowServices::none();
    }
    void setProjectWindows(ProjectWindowServices *services) { m_projectWindows = services; }
    // Hooks, not observed.
    // Installed by the preview pane: runs the page's pending in-page edit commit.
    std::function<QCoro::Task<>()> previewEditFlush;
    // Installed by the preview pane: the document as the page holds it now.
    std::function<QCoro::Task<std::optional<QString>>()> previewLiveDOM;

    // ---- Editor ----
    // Asks the window to select a range of the shown document (clamped to its
    // text), scroll it into view and give the editor the focus; nothing happens
    // when no editor is shown. Callers that schedule it use the model as the
    // timer's context, so it never runs after the window has gone.
    void selectEditorRange(qsizetype location, qsizetype length) { emit editorRangeRequested(location, length); }

    // ---- Workspace queries ----
    bool hasLocalFolder() const { return localFolder().has_value(); }
    // No project, no tab, no connection.
    bool isIdle() const;

    // ---- Window ----
    // The one place that sets the window's title.
    void updateWindowTitle();

signals:
    // Local tree
    void localFolderChanged();
    // Project
    void activeProjectIDChanged();
    void selectedFolderChanged();
    // Window
    void ownsMainWindowChanged();
    // Requests to the window: its title (only while the model owns the main
    // window) and the selection of a range in the shown editor.
    void windowTitleChanged(const QString &title);
    void editorRangeRequested(qsizetype location, qsizetype length);
private:
    // Sets the trees' roots and hooks and keeps the roots current.
    void wireTrees();
    WindowServices *m_windowServices = nullptr;
    ProjectWindowServices *m_projectWindows = nullptr;

    // The project folder and identifier, which the models read; made first.
    WindowProject *m_project = new WindowProject(this);
    WindowStatus *m_status = nullptr;
    WindowLayout *m_layout = nullptr;
    SyncBadges *m_badges = nullptr;
    TreeSelection *m_selection = nullptr;
    ServerSession *m_serverSession = nullptr;
    Tabs *m_tabs = nullptr;
    Publisher *m_publisher = nullptr;
    ProjectTrees *m_trees = nullptr;
    ServerTree *m_serverTree = nullptr;
    SitePreview *m_sitePreview = nullptr;
    ServerOperations *m_serverOperations = nullptr;
    std::unique_ptr<WindowSites> m_windowSites;
    ProjectSearchWindow *m_searchWindow = nullptr;
    OutsideChanges *m_outsideChanges = nullptr;
    ProjectLifecycle *m_lifecycle = nullptr;
    WindowClosing *m_closing = nullptr;
    std::unique_ptr<TreeOpening> m_treeOpening;
    LiveValidation *m_liveValidation = nullptr;
    AssistantTurns *m_assistantTurns = nullptr;
    // Services
    ConnectionStore *m_connections = nullptr;
    Assistant *m_assistant = nullptr;
    ProjectBookmarkStore *m_projects = nullptr;
    ProjectFolderAccess *m_folderAccess = nullptr;
    TRVSiteSettingsStore *m_sites = nullptr;
    TRVPreviewServer *m_previewServer = nullptr;
    TRVPHPPreviewStaging *m_phpStaging = nullptr;
    PHPPreview *m_phpPreview = nullptr;
    TRVSessionStore *m_sessionStore = nullptr;
    TRVFileWatcher *m_fileWatcher = nullptr;
    TRVValidationState *m_validation = nullptr;
    mutable TRVProjectSearch *m_projectSearch = nullptr;

    // Project
    // Window
    ObservedValue<bool> m_ownsMainWindow{true, [this] { emit ownsMainWindowChanged(); }};
};

// The main window's title: "Corvallo Pro", or "<name> — Corvallo Pro".
QString windowTitle(const std::optional<QString> &projectName);
