/*
 * Builds the model of a window and holds the setters through which its fields change. The
 * constructor makes the window's own services with the model as parent, points at the process-wide
 * stores, and loads saved view settings straight into the fields, so loading neither emits a
 * signal nor writes a preference. An ordinary setter returns early on an equal value, otherwise
 * stores first and emits last, so a slot reads the new value. The persisted settings and the
 * client depart from that pattern. A model from create() carries a deleter that brings its
 * destruction back to its own thread.
 */
#include "workspace/app_state.h"

#include "ai/ai_service.h"
#include "editor/find_state.h"
#include "platform/preferences.h"
#include "preview/php_preview_staging.h"
#include "preview/preview_server.h"
#include "publishing/connection_store.h"
#include "publishing/site_settings_store.h"
#include "search/project_search.h"
#include "search/validation_state.h"
#include "workspace/file_watcher.h"
#include "workspace/project_bookmark_store.h"
#include "workspace/project_folder_access.h"
#include "workspace/session_store.h"
#include "workspace/window_services.h"

#include <QCoreApplication>
#include <QThread>

namespace {

const QString kPHPServerPreviewKey = QStringLiteral("TRVPHPServerPreview");
const QString kLocalFilterKey = QStringLiteral("TRVLocalTreeFilter");
const QString kLocalSortKey = QStringLiteral("TRVLocalTreeSort");

} // namespace

AppState::AppState() {
    m_status = new WindowStatus(this);
    m_layout = new WindowLayout(this);
    Preferences &prefs = Preferences::standard();
    // The shared() stores serve the whole process: the model only points at them and must not
    // delete them.
    m_connections = &ConnectionStore::shared();
    m_ai = new AIService(this);
    m_projects = &ProjectBookmarkStore::shared();
    // Dereferences m_projects, so that pointer has to be set before this line.
    m_folderAccess = new ProjectFolderAccess(*m_projects, this);
    m_sites = &TRVSiteSettingsStore::shared();
    m_previewServer = new TRVPreviewServer(this);
    m_phpStaging = new TRVPHPPreviewStaging(this);
    // A preference that was never stored counts as on.
    m_phpServerPreviewEnabled = prefs.boolValue(kPHPServerPreviewKey).value_or(true);
    m_session = &TRVSessionStore::shared();
    m_fileWatcher = new TRVFileWatcher(this);
    m_find = new TRVFindState(this);
    m_validation = new TRVValidationState(this);
    m_projectSearch = new TRVProjectSearch(this);
    // There are two fallbacks: without stored text the field keeps its initial value, and text
    // that names no known filter gives "all". The sort below works the same way with "name".
    if (auto text = prefs.stringValue(kLocalFilterKey))
        m_localFilter = localFileFilterFromRawValue(*text).value_or(TRVLocalFileFilter::all);
    if (auto text = prefs.stringValue(kLocalSortKey))
        m_localSort = localFileSortFromRawValue(*text).value_or(TRVLocalFileSort::name);
}

AppState::~AppState() = default;

// Gives callers a reference in either case, so they need no null check. Ask again for each
// question instead of keeping the result, since setWindowServices can replace or withdraw the
// pointer.
WindowServices &AppState::askingWindow() const {
    return m_windowServices ? *m_windowServices : WindowServices::fallback();
}

// Calls the shared_ptr constructor directly because make_shared can't take a custom deleter.
std::shared_ptr<AppState> AppState::create() {
    return std::shared_ptr<AppState>(new AppState, [](AppState *state) {
        // A QObject must be deleted on the thread it lives in. The queued branch captures the raw
        // pointer, as no shared reference is left to hold the model by then.
        if (QThread::currentThread() == state->thread())
            delete state;
        else // on the model's (main) thread, once its event loop runs
            QMetaObject::invokeMethod(QCoreApplication::instance(), [state] { delete state; }, Qt::QueuedConnection);
    });
}

// Writes the field, not an argument, so the setter must assign before calling this.
void AppState::persistPhpServerPreviewEnabled() {
    Preferences::standard().setBool(kPHPServerPreviewKey, m_phpServerPreviewEnabled);
}
// The stored text is what the constructor parses at the next start; if a raw value is renamed,
// choices saved under the old one fall back to the default.
void AppState::persistLocalFilter() { Preferences::standard().setString(kLocalFilterKey, rawValue(m_localFilter)); }
void AppState::persistLocalSort() { Preferences::standard().setString(kLocalSortKey, rawValue(m_localSort)); }

bool AppState::sameThumbnails(const ThumbnailMap &a, const ThumbnailMap &b) {
    // Images compare by identity (cache key): comparing pixels of every
    // thumbnail on each assignment would cost far more than a redraw.
    if (a.size() != b.size()) return false;
    // With equal sizes and unique keys, looking up the keys of a in b is enough: b has no room for
    // an extra one.
    for (auto it = a.begin(); it != a.end(); ++it) {
        auto other = b.find(it.key());
        // Copies sharing one image have the same key, while the same picture decoded again gets a
        // new key and counts as changed.
        if (other == b.end() || other->cacheKey() != it->cacheKey()) return false;
    }
    return true;
}

// ---- Observed fields ----

void AppState::setPhpServerPreviewEnabled(bool value) {
    // Compared before the assignment overwrites the old value. The preference is written either
    // way and before the signal, so setting true over true saves again but emits nothing, and a
    // slot that reads the preferences finds the new value.
    const bool changed = !(m_phpServerPreviewEnabled == value);
    m_phpServerPreviewEnabled = std::move(value);
    persistPhpServerPreviewEnabled();
    if (changed) emit phpServerPreviewEnabledChanged();
}

// Makes no cancel call on the handle it replaces.
void AppState::setPhpDebounceTask(TaskHandlePtr value) {
    if (m_phpDebounceTask == value) return;
    m_phpDebounceTask = std::move(value);
    emit phpDebounceTaskChanged();
}

// Equality includes the message: a failure with a different text is announced, a repeat of the
// same one is not.
void AppState::setConnectionState(ConnectionState value) {
    if (m_connectionState == value) return;
    m_connectionState = std::move(value);
    emit connectionStateChanged();
}

// Two empty optionals are equal, so clearing a connection that is already cleared stays silent.
void AppState::setActiveConnection(std::optional<ConnectionConfig> value) {
    if (m_activeConnection == value) return;
    m_activeConnection = std::move(value);
    emit activeConnectionChanged();
}

void AppState::setPendingAutoConnectID(std::optional<QUuid> value) {
    if (m_pendingAutoConnectID == value) return;
    m_pendingAutoConnectID = std::move(value);
    emit pendingAutoConnectIDChanged();
}

// Has no equality check, so slots must cope with being told about the same client again, or about
// a null one.
void AppState::setClient(FileTransferClientPtr value) {
    m_client = std::move(value);
    emit clientChanged();
}

void AppState::setChildren(RemoteListing value) {
    if (m_children == value) return;
    m_children = std::move(value);
    emit childrenChanged();
}

void AppState::setExpanded(QSet<QString> value) {
    if (m_expanded == value) return;
    m_expanded = std::move(value);
    emit expandedChanged();
}

void AppState::setIsLoadingTree(bool value) {
    if (m_isLoadingTree == value) return;
    m_isLoadingTree = std::move(value);
    emit isLoadingTreeChanged();
}

// Changes the folder field alone; the active project ID has its own setter and stays as it was.
void AppState::setLocalFolder(std::optional<QUrl> value) {
    if (m_localFolder == value) return;
    m_localFolder = std::move(value);
    emit localFolderChanged();
}

void AppState::setLocalChildren(RemoteListing value) {
    if (m_localChildren == value) return;
    m_localChildren = std::move(value);
    emit localChildrenChanged();
}

void AppState::setLocalFilter(TRVLocalFileFilter value) {
    const bool changed = !(m_localFilter == value);
    m_localFilter = std::move(value);
    persistLocalFilter();
    if (changed) emit localFilterChanged();
}

// persistLocalSort reads the field, so it has to follow the assignment; the other way round, the
// preference would keep the previous sort.
void AppState::setLocalSort(TRVLocalFileSort value) {
    const bool changed = !(m_localSort == value);
    m_localSort = std::move(value);
    persistLocalSort();
    if (changed) emit localSortChanged();
}

// The local, remote and folder maps are announced separately, so a slot run from here may still
// read the other two from before the update.
void AppState::setSyncStates(SyncStateMap value) {
    if (m_syncStates == value) return;
    m_syncStates = std::move(value);
    emit syncStatesChanged();
}

void AppState::setRemoteSyncStates(SyncStateMap value) {
    if (m_remoteSyncStates == value) return;
    m_remoteSyncStates = std::move(value);
    emit remoteSyncStatesChanged();
}

void AppState::setFolderSyncStates(SyncStateMap value) {
    if (m_folderSyncStates == value) return;
    m_folderSyncStates = std::move(value);
    emit folderSyncStatesChanged();
}

void AppState::setSyncPollTask(TaskHandlePtr value) {
    if (m_syncPollTask == value) return;
    m_syncPollTask = std::move(value);
    emit syncPollTaskChanged();
}

void AppState::setIsComputingSync(bool value) {
    if (m_isComputingSync == value) return;
    m_isComputingSync = std::move(value);
    emit isComputingSyncChanged();
}

void AppState::setIsSyncPollSuspended(bool value) {
    if (m_isSyncPollSuspended == value) return;
    m_isSyncPollSuspended = std::move(value);
    emit isSyncPollSuspendedChanged();
}

void AppState::setSyncRecomputeTask(TaskHandlePtr value) {
    if (m_syncRecomputeTask == value) return;
    m_syncRecomputeTask = std::move(value);
    emit syncRecomputeTaskChanged();
}

void AppState::setSyncRecomputePending(bool value) {
    if (m_syncRecomputePending == value) return;
    m_syncRecomputePending = std::move(value);
    emit syncRecomputePendingChanged();
}

// Independent of setSyncRecomputePending: neither call resets the other flag.
void AppState::setSyncRecomputePendingUserInitiated(bool value) {
    if (m_syncRecomputePendingUserInitiated == value) return;
    m_syncRecomputePendingUserInitiated = std::move(value);
    emit syncRecomputePendingUserInitiatedChanged();
}

void AppState::setActiveProjectID(std::optional<QUuid> value) {
    if (m_activeProjectID == value) return;
    m_activeProjectID = std::move(value);
    emit activeProjectIDChanged();
}

// Leaves the selection alone. If the selected tab is missing from the new list, m_selectedFileID
// names no open tab until setSelectedFileID is called, and slots of openFilesChanged can meet that
// state.
void AppState::setOpenFiles(OpenFileList value) {
    if (m_openFiles == value) return;
    m_openFiles = std::move(value);
    emit openFilesChanged();
}

// Takes the ID as given, without looking it up among the open tabs.
void AppState::setSelectedFileID(std::optional<QUuid> value) {
    if (m_selectedFileID == value) return;
    m_selectedFileID = std::move(value);
    emit selectedFileIDChanged();
}

void AppState::setSelectedFolder(std::optional<TRVFolderSelection> value) {
    if (m_selectedFolder == value) return;
    m_selectedFolder = std::move(value);
    emit selectedFolderChanged();
}

// The offset is not clamped to any text, so readers have to check it against the text they use.
void AppState::setCursorOffset(int value) {
    if (m_cursorOffset == value) return;
    m_cursorOffset = std::move(value);
    emit cursorOffsetChanged();
}

// A plain flag, not a counter: after two calls with true, a single false ends the restoring state.
void AppState::setIsRestoringSession(bool value) {
    if (m_isRestoringSession == value) return;
    m_isRestoringSession = std::move(value);
    emit isRestoringSessionChanged();
}

void AppState::setTreeSelectionIsLocal(bool value) {
    if (m_treeSelectionIsLocal == value) return;
    m_treeSelectionIsLocal = std::move(value);
    emit treeSelectionIsLocalChanged();
}

// Paths, files and anchor are set one by one, so between the calls a slot can see new paths beside
// the old files.
void AppState::setTreeSelectionPaths(QSet<QString> value) {
    if (m_treeSelectionPaths == value) return;
    m_treeSelectionPaths = std::move(value);
    emit treeSelectionPathsChanged();
}

void AppState::setTreeSelectionFiles(RemoteFileList value) {
    if (m_treeSelectionFiles == value) return;
    m_treeSelectionFiles = std::move(value);
    emit treeSelectionFilesChanged();
}

// No anchor is an empty optional, which differs from an anchor that holds an empty string.
void AppState::setTreeSelectionAnchor(std::optional<QString> value) {
    if (m_treeSelectionAnchor == value) return;
    m_treeSelectionAnchor = std::move(value);
    emit treeSelectionAnchorChanged();
}

void AppState::setOwnsMainWindow(bool value) {
    if (m_ownsMainWindow == value) return;
    m_ownsMainWindow = std::move(value);
    emit ownsMainWindowChanged();
}

void AppState::setIsResolvingConflict(bool value) {
    if (m_isResolvingConflict == value) return;
    m_isResolvingConflict = std::move(value);
    emit isResolvingConflictChanged();
}

// Handing back an unchanged copy of the map is silent, while one freshly decoded image among a
// hundred entries is enough to replace the map and emit.
void AppState::setThumbnails(ThumbnailMap value) {
    if (sameThumbnails(m_thumbnails, value)) return;
    m_thumbnails = std::move(value);
    emit thumbnailsChanged();
}
