#include "state/app_state.h"

#include "platform/file_manager.h"
#include "platform/regular_file.h"
#include "publishing/site_ref.h"
#include "search/project_search.h"
#include "state/window_sites.h"
#include "tree/tree_paths.h"
#include "workspace/open_file.h"
#include "workspace/tabs.h"
#include "workspace/window_services.h"
#include "workspace/window_status.h"

#include <QPointer>
#include <QTimer>

TRVProjectSearch &AppState::projectSearch() const {
    if (!m_projectSearch) m_projectSearch = new TRVProjectSearch(const_cast<AppState *>(this));
    return *m_projectSearch;
}

void AppState::openSearchMatch(const QString &path, qsizetype location, qsizetype length) {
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
            status().setErrorMessage(QStringLiteral("Couldn't open %1.").arg(lastPathComponent(path)));
            return;
        }
        QByteArray bytes;
        if (!file.read(kMaxTextFileBytes + 1, bytes)) {
            status().setErrorMessage(QStringLiteral("Couldn't open %1.").arg(lastPathComponent(path)));
            return;
        }
        tabs().installTextTab(*entry, FileSource::local(url), bytes);
    }
    QTimer::singleShot(50, this, [this, location, length] { selectEditorRange(location, length); });
}

void AppState::openSearchResult(const QString &siteKey, const QString &path, qsizetype location, qsizetype length) {
    if (!siteKey.isEmpty() && windowSites().site(siteKey)) {
        const bool wasOpen = projectWindows().projectWindowState(siteKey) != nullptr;
        openSiteInNewWindow(siteKey);
        QPointer<AppState> target = projectWindows().projectWindowState(siteKey);
        if (!target) return;
        const auto open = [target, path, location, length] {
            if (target) target->openSearchMatch(path, location, length);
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
