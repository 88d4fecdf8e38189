/*
 * Chooses what a window shows at launch: the most recent project if the preference allows it, else
 * the sample site, and then starts the automatic server connection in either case.
 */
#include "state/app_state.h"

#include "state/server_operations.h"
#include "workspace/open_file.h"
#include "workspace/launch_preferences.h"
#include "workspace/project_bookmark.h"
#include "workspace/project_bookmark_store.h"
#include "workspace/project_folder_access.h"
#include "workspace/session_store.h"
#include "workspace/work_folders.h"

void AppState::reopenLastProject() {
    // Read before the sample site is linked, since linking can add a project to the store.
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
    // Also reached when the recent folder couldn't be opened.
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
