#pragma once

#include "platform/observed_value.h"
#include "platform/task_handle.h"
#include "publishing/site_ref.h"
#include "publishing/sync_badges.h"
#include "publishing/sync_state.h"
#include "transfer/connection_config.h"
#include "transfer/file_transfer_client.h"
#include "transfer/remote_file.h"
#include "tree/project_trees.h"
#include "tree/tree_selection.h"
#include "workspace/local_preview_context.h"
#include "workspace/open_file.h"
#include "workspace/project_bookmark.h"
#include "workspace/window_layout.h"
#include "workspace/window_status.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class AIService;
class ConnectionStore;
class Preferences;
class ProjectBookmarkStore;
class ProjectFolderAccess;
class TRVFileWatcher;
class TRVFindState;
class TRVPHPPreviewStaging;
class TRVPreviewServer;
class TRVProjectSearch;
class TRVSessionStore;
class TRVSiteSettingsStore;
class TRVValidationState;
class TRVClock;
class WindowServices;
struct TRVReconnectLatch;

// The bytes of one upload, fetched anew for every attempt.
using TRVUploadData = std::function<QCoro::Task<QByteArray>()>;

// One local entry found by the put walk.
struct TRVPutEntry {
    QUrl url;
    bool isDirectory = false;
    qint64 size = 0;
};

// A window's link to its server.
class ConnectionState {
public:
    enum class Case { disconnected, connecting, connected, failed };

    ConnectionState() = default;
    static ConnectionState disconnected() { return ConnectionState(Case::disconnected, {}); }
    static ConnectionState connecting() { return ConnectionState(Case::connecting, {}); }
    static ConnectionState connected() { return ConnectionState(Case::connected, {}); }
    static ConnectionState failed(QString message) { return ConnectionState(Case::failed, std::move(message)); }

    Case kind() const { return m_case; }
    bool is(Case c) const { return m_case == c; }
    // The failure text of a failed state; empty otherwise.
    const QString &message() const { return m_message; }
    bool operator==(const ConnectionState &) const = default;

private:
    ConnectionState(Case c, QString message) : m_case(c), m_message(std::move(message)) {}
    Case m_case = Case::disconnected;
    QString m_message;
};

// What a folder importer gives: a folder, or an error (which may be a cancel).
struct TRVFolderImport {
    std::optional<QUrl> folder;
    QString errorText;
    bool cancelled = false;
};

using OpenFileList = QList<OpenFile>;

// The model of one window: its services, its link to a server, the two file
// trees and the tabs, and the models it is made of (status texts, layout, sync
// badges, tree selection), which it makes first and which know nothing of it.
// Main thread only. An observed field announces a change through its signal
// only when the assigned value differs (client: every assignment). View
// settings are written to the preferences on every assignment. What it needs
// of its window (questions, title, placing, the editor's selection) it asks
// through WindowServices or a request signal.
//
// Operations that other subsystems add to the model are declared here, grouped
// by subsystem, and defined in that subsystem's folder (app_state_<topic>.cpp).
class AppState : public QObject {
    Q_OBJECT
    // PHP preview
    Q_PROPERTY(bool phpServerPreviewEnabled READ phpServerPreviewEnabled WRITE setPhpServerPreviewEnabled NOTIFY phpServerPreviewEnabledChanged)
    Q_PROPERTY(TaskHandlePtr phpDebounceTask READ phpDebounceTask WRITE setPhpDebounceTask NOTIFY phpDebounceTaskChanged)
    // Connection
    Q_PROPERTY(ConnectionState connectionState READ connectionState WRITE setConnectionState NOTIFY connectionStateChanged)
    Q_PROPERTY(std::optional<ConnectionConfig> activeConnection READ activeConnection WRITE setActiveConnection NOTIFY activeConnectionChanged)
    Q_PROPERTY(std::optional<QUuid> pendingAutoConnectID READ pendingAutoConnectID WRITE setPendingAutoConnectID NOTIFY pendingAutoConnectIDChanged)
    Q_PROPERTY(FileTransferClientPtr client READ client WRITE setClient NOTIFY clientChanged)
    // Server tree
    Q_PROPERTY(bool isLoadingTree READ isLoadingTree WRITE setIsLoadingTree NOTIFY isLoadingTreeChanged)
    // Local tree
    Q_PROPERTY(std::optional<QUrl> localFolder READ localFolder WRITE setLocalFolder NOTIFY localFolderChanged)
    // Sync state (maintained by the publishing code)
    // Tabs
    Q_PROPERTY(std::optional<QUuid> activeProjectID READ activeProjectID WRITE setActiveProjectID NOTIFY activeProjectIDChanged)
    Q_PROPERTY(OpenFileList openFiles READ openFiles WRITE setOpenFiles NOTIFY openFilesChanged)
    Q_PROPERTY(std::optional<QUuid> selectedFileID READ selectedFileID WRITE setSelectedFileID NOTIFY selectedFileIDChanged)
    Q_PROPERTY(std::optional<TRVFolderSelection> selectedFolder READ selectedFolder WRITE setSelectedFolder NOTIFY selectedFolderChanged)
    Q_PROPERTY(int cursorOffset READ cursorOffset WRITE setCursorOffset NOTIFY cursorOffsetChanged)
    Q_PROPERTY(bool isRestoringSession READ isRestoringSession WRITE setIsRestoringSession NOTIFY isRestoringSessionChanged)
    // Tree selection
    // Window
    Q_PROPERTY(bool ownsMainWindow READ ownsMainWindow WRITE setOwnsMainWindow NOTIFY ownsMainWindowChanged)
    Q_PROPERTY(bool isResolvingConflict READ isResolvingConflict WRITE setIsResolvingConflict NOTIFY isResolvingConflictChanged)
public:
    // Makes a window model. Opens nothing, starts nothing, connects to nothing.
    AppState();
    ~AppState() override;

    // A model owned through shared pointers: when the last reference is
    // dropped on another thread, the model is torn down on the main thread.
    static std::shared_ptr<AppState> create();

    // The models the window is made of.
    WindowStatus &status() const { return *m_status; }
    WindowLayout &layout() const { return *m_layout; }
    SyncBadges &badges() const { return *m_badges; }
    TreeSelection &selection() const { return *m_selection; }
    // The project and server trees: listings, open folders, filter, sort,
    // thumbnails, rows and the keyboard's operations.
    ProjectTrees &trees() const { return *m_trees; }

    // Services, made with the model and never replaced.
    ConnectionStore &connections() const { return *m_connections; }
    AIService &ai() const { return *m_ai; }
    ProjectBookmarkStore &projects() const { return *m_projects; }
    // The linked folders this window holds access to (the store's list is the
    // process's; the access is the window's own).
    ProjectFolderAccess &folderAccess() const { return *m_folderAccess; }
    TRVSiteSettingsStore &sites() const { return *m_sites; }
    TRVPreviewServer &previewServer() const { return *m_previewServer; }
    TRVPHPPreviewStaging &phpStaging() const { return *m_phpStaging; }
    TRVSessionStore &session() const { return *m_session; }
    TRVFileWatcher &fileWatcher() const { return *m_fileWatcher; }
    TRVFindState &find() const { return *m_find; }
    TRVValidationState &validation() const { return *m_validation; }
    TRVProjectSearch &projectSearch() const { return *m_projectSearch; }

    // Observed fields
    // PHP preview
    bool phpServerPreviewEnabled() const { return m_phpServerPreviewEnabled.get(); }
    void setPhpServerPreviewEnabled(bool value) { m_phpServerPreviewEnabled.set(std::move(value)); }
    const TaskHandlePtr &phpDebounceTask() const { return m_phpDebounceTask.get(); }
    void setPhpDebounceTask(TaskHandlePtr value) { m_phpDebounceTask.set(std::move(value)); }
    // Connection
    const ConnectionState &connectionState() const { return m_connectionState.get(); }
    void setConnectionState(ConnectionState value) { m_connectionState.set(std::move(value)); }
    const std::optional<ConnectionConfig> &activeConnection() const { return m_activeConnection.get(); }
    void setActiveConnection(std::optional<ConnectionConfig> value) { m_activeConnection.set(std::move(value)); }
    const std::optional<QUuid> &pendingAutoConnectID() const { return m_pendingAutoConnectID.get(); }
    void setPendingAutoConnectID(std::optional<QUuid> value) { m_pendingAutoConnectID.set(std::move(value)); }
    const FileTransferClientPtr &client() const { return m_client.get(); }
    void setClient(FileTransferClientPtr value) { m_client.set(std::move(value)); }
    // Server tree
    bool isLoadingTree() const { return m_isLoadingTree.get(); }
    void setIsLoadingTree(bool value) { m_isLoadingTree.set(std::move(value)); }
    // Local tree
    const std::optional<QUrl> &localFolder() const { return m_localFolder.get(); }
    void setLocalFolder(std::optional<QUrl> value) { m_localFolder.set(std::move(value)); }
    // Sync state (maintained by the publishing code)
    // Tabs
    const std::optional<QUuid> &activeProjectID() const { return m_activeProjectID.get(); }
    void setActiveProjectID(std::optional<QUuid> value) { m_activeProjectID.set(std::move(value)); }
    const OpenFileList &openFiles() const { return m_openFiles.get(); }
    void setOpenFiles(OpenFileList value) { m_openFiles.set(std::move(value)); }
    const std::optional<QUuid> &selectedFileID() const { return m_selectedFileID.get(); }
    void setSelectedFileID(std::optional<QUuid> value) { m_selectedFileID.set(std::move(value)); }
    const std::optional<TRVFolderSelection> &selectedFolder() const { return m_selectedFolder.get(); }
    void setSelectedFolder(std::optional<TRVFolderSelection> value) { m_selectedFolder.set(std::move(value)); }
    int cursorOffset() const { return m_cursorOffset.get(); }
    void setCursorOffset(int value) { m_cursorOffset.set(std::move(value)); }
    bool isRestoringSession() const { return m_isRestoringSession.get(); }
    void setIsRestoringSession(bool value) { m_isRestoringSession.set(std::move(value)); }
    // Tree selection
    // Window
    bool ownsMainWindow() const { return m_ownsMainWindow.get(); }
    void setOwnsMainWindow(bool value) { m_ownsMainWindow.set(std::move(value)); }
    bool isResolvingConflict() const { return m_isResolvingConflict.get(); }
    void setIsResolvingConflict(bool value) { m_isResolvingConflict.set(std::move(value)); }
    // The window's answers to the model's questions (installed by the window,
    // which takes it back when it goes); none: the process-wide fallback.
    WindowServices *windowServices() const { return m_windowServices; }
    void setWindowServices(WindowServices *services) { m_windowServices = services; }
    // Hooks, not observed.
    // Installed by the preview pane: runs the page's pending in-page edit commit.
    std::function<QCoro::Task<>()> previewEditFlush;
    // Installed by the preview pane: the document as the page holds it now.
    std::function<QCoro::Task<std::optional<QString>>()> previewLiveDOM;


    // ---- Editor actions (editor/app_state_editor_actions.cpp) ----
    // What re-indenting the selected tab reported.
    enum class ReindentResult { reindented, alreadyIndented, unsupported, noEditableTab };
    // Re-indents the selected text tab with two spaces per level: replaces its
    // text (the tab becomes modified; the editor drops the document's undo
    // history) and writes "Re-indented <name>." or "<name> is already indented."
    // to the status line, or the unsupported-file error. No text tab selected:
    // noEditableTab and no message.
    ReindentResult reindentSelectedFile();
    // Asks the window to select a range of the shown document (clamped to its
    // text), scroll it into view and give the editor the focus; nothing happens
    // when no editor is shown. Callers that schedule it use the model as the
    // timer's context, so it never runs after the window has gone.
    void selectEditorRange(qsizetype location, qsizetype length) { emit editorRangeRequested(location, length); }

    // ---- Workspace queries ----
    std::optional<OpenFile> selectedFile() const;
    std::optional<qsizetype> selectedFileIndex() const;
    std::optional<QString> currentSiteKey() const;
    std::optional<TRVLocalPreviewContext> previewContext() const;
    std::optional<TRVSiteRef> site(const QString &key) const;
    QList<ConnectionConfig> connectionsForActiveProject() const;
    bool hasLocalFolder() const { return m_localFolder.get().has_value(); }
    std::optional<ConnectionConfig> preferredConnection(const QUuid &projectID) const;
    bool isIdle() const;
    void assignConnection(const ConnectionConfig &connection, const std::optional<QUuid> &projectID);
    std::optional<QUuid> projectID(const QString &siteKey) const;
    void assignConnection(const QString &siteKey, const std::optional<QUuid> &projectID);

    // ---- Opening and closing projects ----
    // Asks for a folder ("Link", "Choose the project's local folder"); none on cancel.
    std::optional<QUrl> chooseLocalFolder();
    void chooseAndOpenLocalFolder();
    // Links the folder and makes it the project (without a link when linking fails).
    void openLocalFolder(const QUrl &folder);
    // The outcome of a folder importer: a folder, or an error (cancelled or not).
    void openImportedFolder(const TRVFolderImport &outcome);
    // Opens a linked project in this window.
    void openLinkedProject(const ProjectBookmark &bookmark);
    // Makes the folder the window's project: every way of opening one ends here.
    void activateProjectFolder(const QUrl &folder, const std::optional<QUuid> &projectID);
    // The one place that sets the window's title.
    void updateWindowTitle();
    void performErrorRecovery();
    // Installs and links the sample site; keeps it the oldest linked project.
    void ensureSampleSiteLinked();
    std::optional<ProjectBookmark> sampleSiteBookmark();
    void openSampleSite();
    void openSampleHomePage(const QUrl &sampleSite);
    // Ends the project without touching the tabs.
    void detachProject();
    // What detachProject does but for ending the folder access.
    void clearActiveProject();
    QList<OpenFile> localTabs() const;
    // Closes the project, asking first about unsaved local tabs.
    void closeProject();
    void closeLocalTabs();
    // Drops the tabs with these ids from `tabs`, publishes the rest and moves
    // the selection to the first tab when its tab went.
    void removeTabs(OpenFileList tabs, const QList<QUuid> &ids);
    void saveAndCloseLocalTabs();
    // Unlinks a project; its folder and files are not touched.
    void forgetProject(const QUuid &projectID);
    // Folders before files, then by name as a file manager sorts (case-insensitive, digits by value).
    static void sortLocalEntries(RemoteFileList &entries);

    // ---- Reopening at launch and restoring tabs ----
    void reopenLastProject();
    void autoConnectAtLaunch();
    void autoConnect(const std::optional<QUuid> &projectID);
    void startAutoConnect(const ConnectionConfig &connection);
    // Reopens the project's remembered tabs; true when at least one came back.
    bool restoreSession(const QUuid &projectID, const QUrl &folder);
    // Opens the root's index.html (else index.htm), ignoring case.
    void openHomePage(const QUrl &folder);
    // The first local tab whose file is this one (standardised paths).
    std::optional<OpenFile> openTab(const QUrl &localURL) const;

    // ---- Outside changes ----
    void handleOutsideChanges(const QStringList &paths);
    void refreshLocalListings(const QStringList &paths);
    void reloadTabsChangedOnDisk(const QStringList &paths);
    // True when the user kept the editor's changes.
    bool askKeepOrReload(qsizetype index, const DecodedText &disk);
    void revealInLocalTree(const QUrl &file, const QUrl &folder);
    void stopWatching();

    // ---- Tabs: opening, loading, adding, replacing and closing (workspace/app_state_tabs.cpp) ----
    // Opens an entry of the project tree (isLocal) or of the server tree: a
    // folder is selected and toggled; a file already in a tab selects that tab;
    // any other file is loaded into a new tab, which takes the selected tab's
    // place when newTab is false and that tab has no unsaved changes. Never
    // throws: failures end in the status or error text.
    QCoro::Task<> openFile(RemoteFile file, bool isLocal, bool newTab);
    // The identifier when it names a tab without unsaved changes, else none.
    std::optional<QUuid> replaceableTabID(const std::optional<QUuid> &id) const;
    // Loads a picture into a new tab (not added). Throws the read or download
    // error, or TransferError::notConnected for a server file without a client.
    QCoro::Task<OpenFile> loadImageTab(RemoteFile file, FileSource source);
    // Loads any other file and adds its tab (a placeholder for binary and
    // oversize files); throws like loadImageTab.
    QCoro::Task<> loadTextTab(RemoteFile file, FileSource source, bool isLocal);
    // Decodes downloaded or read bytes and adds the resulting tab. Never throws.
    void installTextTab(const RemoteFile &file, const FileSource &source, const QByteArray &bytes);
    // One server file's bytes through the window's client.
    QCoro::Task<QByteArray> downloadForTab(QString path);
    void appendAndSelectTab(OpenFile tab);
    // Puts the first tab not in `earlierIDs` at the place of `previousID`.
    void replaceTab(const QUuid &previousID, const QSet<QUuid> &earlierIDs);
    void closeFile(const QUuid &id);
    // Selects the tab and clears the tree selection; records the session when the selection changed.
    void selectTab(const QUuid &id);
    // Remembers the project's open local text tabs and the selected one.
    void recordSession();
    // The editor's way of changing a tab's text: replaces `length` units at
    // `position` in place (no copy of the rest of the text) and announces
    // openFilesChanged and tabTextEdited. Out-of-range values are clamped; an
    // unknown identifier or a tab that is not text is ignored.
    void editTabText(const QUuid &id, qsizetype position, qsizetype length, const QString &replacement);
    // True while openFilesChanged announces an edit made through editTabText
    // (views that show the edited text already have it).
    bool isApplyingTextEdit() const { return m_isApplyingTextEdit; }
    // The index of the tab with that identifier.
    std::optional<qsizetype> tabIndex(const QUuid &id) const;

    // ---- Project windows ----
    // Saves every modified text tab; true when all were saved.
    QCoro::Task<bool> saveAllBeforeClose();

    // ---- Connections, publishing and sync (publishing/app_state_*.cpp) ----
    // None of the coroutines below keeps the window alive: each one ends
    // quietly when the window has gone while it was suspended.

    // Connection lifecycle (app_state_connection.cpp). Connects the window to a
    // saved connection: reads its password, logs in, finds and lists the
    // remote root, starts the sync poll. Never throws: failures land in the
    // window's state. A newer connect or disconnect supersedes an attempt
    // still logging in, which then closes its own client and publishes nothing.
    QCoro::Task<> connect(ConnectionConfig config);
    // Ends the session: sync poll, PHP staging folder, client, server tree.
    QCoro::Task<> disconnect(bool forgetLastConnection);
    // The configured remote folder, else the server's current folder, else "/":
    // the first one that lists. Part of connect.
    QCoro::Task<QString> resolveRemoteRoot(ConnectionConfig connection, FileTransferClientPtr client);
    void startSyncPolling();
    void stopSyncPolling();
    // Forgets a saved connection (disconnecting first when it is active).
    QCoro::Task<> removeConnection(QUuid id);
    // Applies an edit of the active connection: a new login when the server,
    // the login or the password changed, a reload for a new remote folder.
    QCoro::Task<> applyConnectionEdit(ConnectionConfig edited, bool passwordChanged);
    // Lists a server folder into the server tree (with retries).
    QCoro::Task<> loadRemoteFolder(QString path);
    // Reloads the root and the expanded server folders, then the sync badges.
    QCoro::Task<> refresh();
    // Ends the session after a dropped connection ("Connection lost").
    void handleSessionLost();
    // "trv.lastConnectedConnectionID" as a UUID, or none.
    std::optional<QUuid> lastConnectedConnectionID() const;
    void storeLastConnectedConnectionID(const std::optional<QUuid> &id);

    // Failure reports (app_state_transfer_errors.cpp). Logs "✗ <title>:
    // <error>", ends the session when the error means it dropped (a refused
    // connection too when refusedMeansLost), and returns "<title>. <text>".
    QString reportTransferError(const QString &title, const std::exception_ptr &error, bool refusedMeansLost);

    // Retries (app_state_retry.cpp). Runs the attempt; repeats it up to three
    // times after a dropped session (logging in again first) or a time-out,
    // 0.5 s, 1 s and 2 s apart; throws the last attempt's error. Concurrent
    // loops of one window share one reconnect.
    QCoro::Task<> withTransferRetry(std::function<QCoro::Task<>()> attempt);
    QCoro::Task<RemoteFileList> retryingList(QString path);
    QCoro::Task<> retryingMakeDirectory(QString path);
    QCoro::Task<> retryingUpload(TRVUploadData data, QString path);
    QCoro::Task<QByteArray> retryingDownload(QString path);
    QCoro::Task<QByteArray> retryingGetDownload(QString path);
    // One listing on the current client (notConnected without one).
    QCoro::Task<RemoteFileList> listOperation(QString path);
    // Drops the current client and connects again with the connection.
    QCoro::Task<> reconnectForRetry(ConnectionConfig connection);

    // Save, upload and publish (app_state_save.cpp). Never throw, except upload.
    QCoro::Task<> save();
    // One recorded, retried upload; the data closure runs once per attempt.
    // Throws the last attempt's error (marked serverFileTouched when any
    // attempt got as far as the server's file).
    QCoro::Task<> upload(QString name, QString path, qint64 bytes, TRVUploadData data);
    QCoro::Task<> publishChanges();
    QCoro::Task<> downloadSelectedFileAgain();
    QCoro::Task<> downloadIntoTab(QUuid id, QString name, QString path);
    QCoro::Task<> uploadOperation(TRVUploadData data, QString path);
    QCoro::Task<QByteArray> downloadOperation(QString path);

    // Put, get and pull (app_state_put_get.cpp). Never throw, except the walks
    // and downloadToFile.
    QCoro::Task<> put(RemoteFile item);
    QCoro::Task<> get(RemoteFile item);
    QCoro::Task<> pull(RemoteFile item);
    QCoro::Task<> putItems(RemoteFileList items);
    QCoro::Task<> getItems(RemoteFileList items);
    QCoro::Task<> pullItems(RemoteFileList items);
    QCoro::Task<> putProject();
    bool canPutProject() const;
    void markInSync(const QString &localPath, const QString &serverPath);
    // Uploads a local folder's files; the number of files uploaded.
    QCoro::Task<int> putFolder(QString localPath, QString serverPath, FileTransferClientPtr client);
    // The entries below a local folder, a folder before its contents; hidden
    // entries and links to folders are left out.
    static QList<TRVPutEntry> collectPutEntries(const QString &localPath);
    QCoro::Task<> ensureRemoteFolders(QString serverPath, FileTransferClientPtr client);
    // Downloads a server folder's files into a local folder inside the
    // project; the number of files written. Names that could leave the folder
    // are skipped; deeper than 64 levels the walk stops with an error. An
    // entry the server can't send (a link to a folder or to nothing, a name
    // it can't carry exactly, a file it refuses) is added to `skipped` as its
    // server path and the reason, and the walk goes on; a lost session stops it.
    QCoro::Task<int> getFolder(QString serverPath, QString localPath, FileTransferClientPtr client, int depth = 0,
                               QList<std::pair<QString, QString>> *skipped = nullptr);
    QCoro::Task<> downloadToFile(QString name, QString serverPath, QString localPath);
    void refreshAfterDownload(const QString &localPath, bool isFolder);
    static QCoro::Task<QByteArray> readEntryDataTask(QUrl url);

    // Sync walk (app_state_sync.cpp).
    QCoro::Task<> computeSyncStates(bool userInitiated);
    void recomputeRemoteSyncStates();
    void reportSyncWalkStop(bool allMissing);
    void logSyncCheckOnce(bool &checkingLogged);

    // Sync polling, path mapping and row states (app_state_sync_polling.cpp).
    // The sync walk 0.4 s after the last of a burst of requests.
    void scheduleSyncRecompute(bool userInitiated);
    // The server path of a path inside the project, or none.
    std::optional<QString> remotePathForLocal(const QString &localPath) const;
    // The project path of a server path under the connection's folder, or none.
    std::optional<QString> localPathForRemote(const QString &serverPath) const;
    TRVSyncState localFolderSyncState(const QString &path) const;
    TRVSyncState remoteFolderSyncState(const QString &path) const;
    int pendingUploadCount() const;
    int pendingDownloadCount() const;

    // The clock of the back-offs, the poll and the debounce (tests move their own).
    std::shared_ptr<TRVClock> clock() const;
    void setClock(std::shared_ptr<TRVClock> clock);
    // Makes the client of a new session; the FTP or SFTP client when unset.
    std::function<FileTransferClientPtr(TransferProtocol)> transferClientFactory;

signals:
    // PHP preview
    void phpServerPreviewEnabledChanged();
    void phpDebounceTaskChanged();
    // Connection
    void connectionStateChanged();
    void activeConnectionChanged();
    void pendingAutoConnectIDChanged();
    void clientChanged();
    // Server tree
    void isLoadingTreeChanged();
    // Local tree
    void localFolderChanged();
    // Sync state (maintained by the publishing code)
    // Tabs
    void activeProjectIDChanged();
    void openFilesChanged();
    void selectedFileIDChanged();
    void selectedFolderChanged();
    void cursorOffsetChanged();
    void isRestoringSessionChanged();
    // Tree selection
    // Window
    void ownsMainWindowChanged();
    void isResolvingConflictChanged();
    // A tab's text was changed by editTabText (also announced as openFilesChanged).
    void tabTextEdited(const QUuid &id);
    // Requests to the window: its title (only while the model owns the main
    // window), a project that became the window's, the welcome window, and
    // the selection of a range in the shown editor.
    void windowTitleChanged(const QString &title);
    void projectActivated();
    void welcomeRequested();
    void editorRangeRequested(qsizetype location, qsizetype length);
private:
    // Sets the trees' roots and hooks and keeps the roots current.
    void wireTrees();
    WindowServices &askingWindow() const;
    WindowServices *m_windowServices = nullptr;

    // "The app can't open "<name>" any more: …" with the choose-folder recovery.
    void showCantOpenProject(const QString &name);
    // An existing folder whose entries can't be read.
    static bool folderIsUnreadable(const QUrl &folder);
    // Writes bytes over a local file atomically; false when it can't.
    static bool writeLocalBytes(const QUrl &url, const QByteArray &bytes);
    // A tab's text as the bytes to save: in the encoding it was read with, or,
    // when Latin-1 can't hold what was typed, UTF-8 once the user agrees
    // (`convertedToUTF8` says so). None when the user said no.
    std::optional<QByteArray> bytesToSave(const OpenFile &tab, bool &convertedToUTF8);
    // The text of a local file, or none when it can't be read or is binary or over 4 MiB.
    static std::optional<DecodedText> readLocalText(const QUrl &url);
    // A text tab of a local file.
    static OpenFile makeLocalTextTab(const QString &name, const QUrl &url, const DecodedText &text);


    bool m_isApplyingTextEdit = false;
    // Local files being read for a tab by an open that has not ended yet.
    QList<QUrl> m_localFilesBeingOpened;

    WindowStatus *m_status = nullptr;
    WindowLayout *m_layout = nullptr;
    SyncBadges *m_badges = nullptr;
    TreeSelection *m_selection = nullptr;
    ProjectTrees *m_trees = nullptr;
    // Services
    ConnectionStore *m_connections = nullptr;
    AIService *m_ai = nullptr;
    ProjectBookmarkStore *m_projects = nullptr;
    ProjectFolderAccess *m_folderAccess = nullptr;
    TRVSiteSettingsStore *m_sites = nullptr;
    TRVPreviewServer *m_previewServer = nullptr;
    TRVPHPPreviewStaging *m_phpStaging = nullptr;
    TRVSessionStore *m_session = nullptr;
    TRVFileWatcher *m_fileWatcher = nullptr;
    TRVFindState *m_find = nullptr;
    TRVValidationState *m_validation = nullptr;
    TRVProjectSearch *m_projectSearch = nullptr;

    // PHP preview
    PersistedValue<bool> m_phpServerPreviewEnabled = persistedBool(QStringLiteral("TRVPHPServerPreview"), true, [this] { emit phpServerPreviewEnabledChanged(); });
    ObservedValue<TaskHandlePtr> m_phpDebounceTask{TaskHandlePtr{}, [this] { emit phpDebounceTaskChanged(); }};
    // Connection
    ObservedValue<ConnectionState> m_connectionState{ConnectionState{}, [this] { emit connectionStateChanged(); }};
    ObservedValue<std::optional<ConnectionConfig>> m_activeConnection{std::optional<ConnectionConfig>{}, [this] { emit activeConnectionChanged(); }};
    ObservedValue<std::optional<QUuid>> m_pendingAutoConnectID{std::optional<QUuid>{}, [this] { emit pendingAutoConnectIDChanged(); }};
    ObservedValue<FileTransferClientPtr, AlwaysChanged> m_client{FileTransferClientPtr{}, [this] { emit clientChanged(); }};
    // Server tree
    ObservedValue<bool> m_isLoadingTree{false, [this] { emit isLoadingTreeChanged(); }};
    // Local tree
    ObservedValue<std::optional<QUrl>> m_localFolder{std::optional<QUrl>{}, [this] { emit localFolderChanged(); }};
    // Sync state (maintained by the publishing code)
    // Tabs
    ObservedValue<std::optional<QUuid>> m_activeProjectID{std::optional<QUuid>{}, [this] { emit activeProjectIDChanged(); }};
    ObservedValue<OpenFileList> m_openFiles{OpenFileList{}, [this] { emit openFilesChanged(); }};
    ObservedValue<std::optional<QUuid>> m_selectedFileID{std::optional<QUuid>{}, [this] { emit selectedFileIDChanged(); }};
    ObservedValue<std::optional<TRVFolderSelection>> m_selectedFolder{std::optional<TRVFolderSelection>{}, [this] { emit selectedFolderChanged(); }};
    ObservedValue<int> m_cursorOffset{0, [this] { emit cursorOffsetChanged(); }};
    ObservedValue<bool> m_isRestoringSession{false, [this] { emit isRestoringSessionChanged(); }};
    // Tree selection
    // Window
    ObservedValue<bool> m_ownsMainWindow{true, [this] { emit ownsMainWindowChanged(); }};
    ObservedValue<bool> m_isResolvingConflict{false, [this] { emit isResolvingConflictChanged(); }};
    // Connections, publishing and sync
    std::shared_ptr<TRVClock> m_clock;
    // Counts connects and disconnects: an attempt that finds it changed has been superseded.
    quint64 m_sessionGeneration = 0;
    // The reconnect of a retry loop while it runs; other loops wait for it.
    std::shared_ptr<TRVReconnectLatch> m_reconnect;
    FileTransferClientPtr makeTransferClient(TransferProtocol protocol) const;
    QCoro::Task<> syncPollLoop(TaskHandlePtr handle);
    QCoro::Task<> syncRecomputeDebounceTask(TaskHandlePtr handle, bool userInitiated);
};

// The main window's title: "Corvallo Pro", or "<name> — Corvallo Pro".
QString windowTitle(const std::optional<QString> &projectName);
