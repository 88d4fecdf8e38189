/*
 * Connects search with the window's editor tabs: it hands out the text of open local files, puts
 * changed text back, and opens a match with its range selected. A result belonging to a known site
 * is opened in that site's own window; other results are shown in the file manager.
 */
#include "workspace/app_state.h"

#include "platform/detached_task.h"
#include "platform/file_manager.h"
#include "tree/tree_paths.h"
#include "workspace/window_services.h"
#include "workspace/tabs.h"
#include "workspace/window_status.h"

#include <QTimer>

QHash<QString, QString> AppState::openLocalTabTexts() const {
    QHash<QString, QString> texts;
    for (const OpenFile &tab : tabs().openFiles()) {
        if (!tab.source.isLocal() || tab.kind != TRVFileKind::text) continue;
        const QString path = standardizedPath(tab.source.url());
        // When several tabs show one path, the first tab's text is used; setOpenTabText() likewise
        // changes the first match.
        if (!texts.contains(path)) texts.insert(path, tab.text);
    }
    return texts;
}

void AppState::setOpenTabText(const QString &path, const QString &text) {
    const OpenFileList &list = tabs().openFiles();
    for (qsizetype i = 0; i < list.size(); ++i) {
        const OpenFile &tab = list.at(i);
        if (!tab.source.isLocal() || tab.kind != TRVFileKind::text || standardizedPath(tab.source.url()) != path)
            continue;
        if (tab.text == text) return;
        // The change is made on a copy, and the loop ends right after it is set, as `list` may no
        // longer describe the current tabs.
        OpenFileList changed = list;
        changed[i].text = text;
        tabs().setOpenFiles(std::move(changed));
        return;
    }
}

// Path and range are taken by value because the coroutine can outlive its caller's variables
// across the wait.
QCoro::Task<> AppState::openSearchMatch(QString path, qsizetype location, qsizetype length) {
    QPointer<AppState> self(this);
    const QUrl url = QUrl::fromLocalFile(path);
    if (const std::optional<OpenFile> tab = openTab(url)) {
        tabs().selectTab(tab->id);
    } else {
        const std::optional<RemoteFile> entry = localFolderEntry(path);
        if (!entry || entry->isDirectory) {
            status().setErrorMessage(QStringLiteral("Couldn't open %1.").arg(lastPathComponent(path)));
            co_return;
        }
        co_await tabs().openFile(*entry, true, true);
        // The open reports its own failures.
        if (!self || !openTab(url)) co_return;
    }
    // The selection waits briefly for the editor to show the tab. With `this` as context, the
    // timer doesn't fire once the window state is gone.
    QTimer::singleShot(50, this, [this, location, length] { selectEditorRange(location, length); });
}

void AppState::openSearchResult(const QString &siteKey, const QString &path, qsizetype location, qsizetype length) {
    if (!siteKey.isEmpty() && site(siteKey)) {
        // Has to be read before the window is opened, since afterwards a state exists in either
        // case.
        const bool wasOpen = askingWindow().projectWindowState(siteKey) != nullptr;
        openSiteInNewWindow(siteKey);
        QPointer<AppState> target = askingWindow().projectWindowState(siteKey);
        if (!target) return;
        const auto open = [target, path, location, length] {
            if (!target) return;
            startDetached([target, path, location, length]() -> QCoro::Task<> {
                co_await target->openSearchMatch(path, location, length);
            });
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
