#include "state/project_search_window.h"

#include "platform/file_manager.h"
#include "platform/regular_file.h"
#include "publishing/site_ref.h"
#include "state/app_state.h"
#include "state/project_lifecycle.h"
#include "state/window_sites.h"
#include "tree/tree_paths.h"
#include "workspace/open_file.h"
#include "workspace/tabs.h"
#include "workspace/window_services.h"
#include "workspace/window_status.h"

#include <QPointer>
#include <QTimer>

ProjectSearchWindow::ProjectSearchWindow(AppState &window) : QObject(&window), m_window(window) {}

const std::optional<QUrl> &ProjectSearchWindow::localFolder() const { return m_window.localFolder(); }
const std::optional<QUuid> &ProjectSearchWindow::activeProjectID() const { return m_window.activeProjectID(); }
ProjectBookmarkStore &ProjectSearchWindow::projects() const { return m_window.projects(); }
ProjectFolderAccess &ProjectSearchWindow::folderAccess() const { return m_window.folderAccess(); }
Tabs &ProjectSearchWindow::tabs() const { return m_window.tabs(); }

void ProjectSearchWindow::openSearchMatch(const QString &path, qsizetype location, qsizetype length) {
    const QUrl url = QUrl::fromLocalFile(path);
    if (const std::optional<OpenFile> tab = tabs().openTab(url)) {
        tabs().selectTab(tab->id);
    } else {
        // Read here and now, so matches chosen one after another open in the
        // order they were chosen. A file over the editor's limit is read only
        // far enough to know it: it becomes a placeholder tab.
        const std::optional<RemoteFile> entry = localFolderEntry(path);
        RegularFile file(path);
        if (!entry || entry->isDirectory || !file.isOpen()) {
            m_window.status().setErrorMessage(QStringLiteral("Couldn't open %1.").arg(lastPathComponent(path)));
            return;
        }
        QByteArray bytes;
        if (!file.read(kMaxTextFileBytes + 1, bytes)) {
            m_window.status().setErrorMessage(QStringLiteral("Couldn't open %1.").arg(lastPathComponent(path)));
            return;
        }
        tabs().installTextTab(*entry, FileSource::local(url), bytes);
    }
    // The timer goes with this object, which goes with its window.
    QTimer::singleShot(50, this, [this, location, length] { m_window.selectEditorRange(location, length); });
}

void ProjectSearchWindow::openSearchResult(const QString &siteKey, const QString &path, qsizetype location,
                                           qsizetype length) {
    if (!siteKey.isEmpty() && m_window.windowSites().site(siteKey)) {
        const bool wasOpen = m_window.projectWindows().projectWindowState(siteKey) != nullptr;
        m_window.lifecycle().openSiteInNewWindow(siteKey);
        QPointer<AppState> target = m_window.projectWindows().projectWindowState(siteKey);
        if (!target) return;
        const auto open = [target, path, location, length] {
            if (target) target->searchWindow().openSearchMatch(path, location, length);
        };
        // A new window's project is still settling: open the match a moment later.
        if (wasOpen)
            open();
        else
            QTimer::singleShot(150, target, open);
        return;
    }
    TRVFileManager::showItems({QUrl::fromLocalFile(path)});
}
