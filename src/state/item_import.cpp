#include "state/item_import.h"

#include "platform/detached_task.h"
#include "platform/fs_ops.h"
#include "publishing/server_session.h"
#include "state/app_state.h"
#include "state/item_move.h"
#include "state/project_paths.h"
#include "state/tree_opening.h"
#include "tree/project_trees.h"
#include "tree/tree_paths.h"
#include "workspace/open_file.h"
#include "workspace/window_status.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <optional>

#include <fcntl.h>

namespace {

// The single item a dropped URL names, or none.
std::optional<QString> droppedItemName(const QUrl &url) {
    if (!url.isLocalFile()) return std::nullopt;
    const QString encoded = url.path(QUrl::FullyEncoded);
    const QString name = QUrl::fromPercentEncoding(encoded.mid(encoded.lastIndexOf(u'/') + 1).toUtf8());
    if (name.isEmpty() || name == u"." || name == u".." || name.contains(u'/') || name.contains(QChar(0)))
        return std::nullopt;
    return name;
}

QString countedText(qsizetype n, const QString &one, const QString &several) {
    return n == 1 ? one : several.arg(n);
}

} // namespace

void importDroppedFiles(AppState &window, const QList<QUrl> &urls, const QString &destinationPath, bool copy) {
    const auto &project = window.localFolder();
    if (!project) return;
    const QString destination = QDir::cleanPath(destinationPath);
    WindowStatus &status = window.status();
    if (!isInProjectFolder(window, destination)) {
        status.setErrorMessage(QStringLiteral("The destination is outside the project folder."));
        return;
    }
    if (!QFileInfo(destination).isDir()) {
        status.setErrorMessage(QStringLiteral("The destination folder is no longer there."));
        return;
    }

    // The items arrive by name in the destination opened beneath the project.
    std::optional<UniqueFd> into;
    try {
        into = openTreeFolderBeneath(project, destination);
    } catch (const TRVFileOpError &) {
        status.setErrorMessage(QStringLiteral("The destination is outside the project folder."));
        return;
    }

    const QString title = copy ? QStringLiteral("Import failed") : QStringLiteral("Move failed");
    QStringList imported;
    QStringList skipped;
    QStringList outside;
    std::optional<QString> lastError;
    const auto fail = [&](const QString &reason) {
        const auto error = std::make_exception_ptr(TRVFileOpError::failed(reason));
        lastError = window.session().reportTransferError(title, error, false);
    };
    for (const QUrl &url : urls) {
        const auto name = droppedItemName(url);
        if (!name) {
            outside.append(lastPathComponent(url.path()));
            continue;
        }
        const QString source = QDir::cleanPath(url.toLocalFile());
        const QString target = childPath(destination, *name);
        if (existsNoFollow(target)) {
            skipped.append(*name);
            continue;
        }
        if (isInsideItem(source, destination)) {
            fail(QStringLiteral("%1 holds the destination folder.").arg(*name));
            continue;
        }
        QString reason;
        NoReplaceRename outcome = NoReplaceRename::failed;
        if (!into) {
            outcome = copy ? copyNoReplace(source, target, &reason) : moveNoReplace(source, target, &reason);
        } else {
            const UniqueFd from(::open(QFile::encodeName(parentPath(source)).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            const QByteArray sourceName = QFile::encodeName(lastPathComponent(source));
            if (!from || !*into)
                reason = QString::fromLocal8Bit(std::strerror(errno));
            else if (copy)
                outcome = copyNoReplaceAt(from.get(), sourceName, into->get(), QFile::encodeName(*name), source, &reason);
            else
                outcome = moveNoReplaceAt(from.get(), sourceName, into->get(), QFile::encodeName(*name), source, target,
                                          &reason);
        }
        switch (outcome) {
        case NoReplaceRename::renamed: imported.append(*name); break;
        case NoReplaceRename::targetExists: skipped.append(*name); break;
        case NoReplaceRename::failed: fail(reason); break;
        }
    }

    if (imported.isEmpty()) {
        if (lastError)
            status.setErrorMessage(*lastError);
        else if (!outside.isEmpty())
            status.setErrorMessage(countedText(outside.size(), outside.first() + QStringLiteral(" is outside the project folder."),
                                               QStringLiteral("%1 items are outside the project folder.")));
        return;
    }
    ProjectTrees &trees = window.trees();
    QSet<QString> expanded = trees.expanded();
    expanded.insert(destination);
    trees.setExpanded(std::move(expanded));
    trees.loadLocalFolder(destination);
    if (imported.size() == 1 && QFileInfo(childPath(destination, imported.first())).isFile()) {
        RemoteFile file;
        file.name = imported.first();
        file.path = childPath(destination, file.name);
        QPointer<AppState> self(&window);
        startDetachedLater([self, file]() -> QCoro::Task<> {
            if (self) co_await self->treeOpening().openFile(file, true, false);
        });
    }
    const QString folderName = lastPathComponent(destination);
    QString text = (copy ? QStringLiteral("Copied ") : QStringLiteral("Moved ")) +
                   countedText(imported.size(), imported.first(), QStringLiteral("%1 files")) + QStringLiteral(" to ") + folderName;
    if (!skipped.isEmpty())
        text += countedText(skipped.size(), QStringLiteral(". Skipped %1 (already exists)").arg(skipped.first()),
                            QStringLiteral(". Skipped %1 files (already exist)"));
    status.setStatusMessage(text);
}
