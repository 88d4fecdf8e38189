/*
 * Looks through the dropped URLs for folders and opens a single item. A folder goes to the project
 * lifecycle at once; with none, the first URL is opened as a file by a detached task, whose
 * failure becomes the window's error text.
 */
#include "state/open_dropped_folders.h"

#include "platform/detached_task.h"
#include "state/app_state.h"
#include "state/project_lifecycle.h"
#include "state/tree_opening.h"
#include "workspace/window_status.h"

#include <QFileInfo>
#include <QPointer>

void openDroppedFolders(const QList<QUrl> &urls, AppState &state) {
    QList<QUrl> folders;
    for (const QUrl &url : urls)
        if (url.isLocalFile() && QFileInfo(url.toLocalFile()).isDir()) folders.append(url);
    if (folders.isEmpty()) {
        if (urls.isEmpty()) return;
        const QString name = urls.first().fileName();
        if (urls.size() > 1)
            state.status().setStatusMessage(QStringLiteral("Dropped %1 files: opened %2").arg(urls.size()).arg(name));
        const RemoteFile file{name, urls.first().toLocalFile(), false, 0, std::nullopt};
        // Both lambdas hold the window weakly, as it may close before they run. The file is copied
        // because `urls` belongs to the caller.
        startDetachedLater([weak = QPointer<AppState>(&state), file]() -> QCoro::Task<> {
            if (weak) co_await weak->treeOpening().openFile(file, true, true);
        }, [weak = QPointer<AppState>(&state)](const QString &error) {
            if (weak) weak->status().setErrorMessage(error);
        });
        return;
    }
    const QUrl &first = folders.first();
    const QString name = QFileInfo(first.toLocalFile()).fileName();
    state.lifecycle().openLocalFolder(first);
    // Counts the folders only: two folders dropped with three files give "Dropped 2 folders".
    state.status().setStatusMessage(folders.size() == 1
                                        ? QStringLiteral("Project %1").arg(name)
                                        : QStringLiteral("Dropped %1 folders: opened %2").arg(folders.size()).arg(name));
}
