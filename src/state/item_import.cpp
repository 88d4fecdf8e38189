/*
 * Copies or moves files dropped from outside the tree view's own model into a folder of the
 * project, without replacing anything there. The destination is checked and opened first, then
 * each URL is sorted into items to place, skipped names, refused items or unusable URLs. A worker
 * places the items in order and records each outcome in a shared structure. Back in the coroutine,
 * the outcomes are tallied, the folder is expanded and listed, and one text sums up the run. A
 * stop keeps what was already placed.
 */
#include "state/item_import.h"

#include "platform/detached_task.h"
#include "platform/fs_ops.h"
#include "publishing/server_session.h"
#include "state/app_state.h"
#include "state/item_move.h"
#include "state/file_copy_work.h"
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
    // The last part is cut from the encoded path and decoded afterwards, so an encoded slash can't
    // pass for a separator: "a%20b.txt" becomes "a b.txt", while "a%2Fb" becomes "a/b" and is
    // refused below. A path that ends in a slash gives an empty name, also refused.
    const QString encoded = url.path(QUrl::FullyEncoded);
    const QString name = QUrl::fromPercentEncoding(encoded.mid(encoded.lastIndexOf(u'/') + 1).toUtf8());
    if (name.isEmpty() || name == u"." || name == u".." || name.contains(u'/') || name.contains(QChar(0)))
        return std::nullopt;
    return name;
}

// several needs a %1 for the count. one is returned untouched, so an item name inside it may
// itself contain "%1".
QString countedText(qsizetype n, const QString &one, const QString &several) {
    return n == 1 ? one : several.arg(n);
}

} // namespace

QCoro::Task<> importDroppedFiles(AppState &window, QList<QUrl> urls, QString destinationPath, bool copy) {
    const auto &project = window.localFolder();
    if (!project) co_return;
    // Cleaned before the checks so that ".." parts are resolved in the text that is compared and
    // later joined with names.
    const QString destination = QDir::cleanPath(destinationPath);
    WindowStatus &status = window.status();
    if (!isInProjectFolder(window, destination)) {
        status.setErrorMessage(QStringLiteral("The destination is outside the project folder."));
        co_return;
    }
    if (!QFileInfo(destination).isDir()) {
        status.setErrorMessage(QStringLiteral("The destination folder is no longer there."));
        co_return;
    }

    // The items arrive by name in the destination opened beneath the project.
    std::optional<UniqueFd> into;
    try {
        into = openTreeFolderBeneath(project, destination);
    } catch (const TRVFileOpError &) {
        status.setErrorMessage(QStringLiteral("The destination is outside the project folder."));
        co_return;
    }

    const QString title = copy ? QStringLiteral("Import failed") : QStringLiteral("Move failed");
    QStringList skipped;
    QStringList outside;
    // What each item to place did, in order; an item a stop came before is not begun.
    struct Item {
        QString name;
        QString source;
        QString target;
        bool begun = false;
        NoReplaceRename outcome = NoReplaceRename::failed;
        QString reason;
    };
    struct Placing {
        std::optional<UniqueFd> into;
        QList<Item> items;
        bool stopped = false;
    };
    // Held by both the worker and this coroutine, so the worker's results can be read after the
    // wait, and the state outlives this frame if need be.
    auto placing = std::make_shared<Placing>();
    // Failures found before anything is placed, reported in order with the others.
    QList<std::pair<qsizetype, QString>> refused;
    for (const QUrl &url : std::as_const(urls)) {
        const auto name = droppedItemName(url);
        if (!name) {
            outside.append(lastPathComponent(url.path()));
            continue;
        }
        const QString source = QDir::cleanPath(url.toLocalFile());
        const QString target = childPath(destination, *name);
        // An item dropped on the folder it already lies in ends here too, because its target is
        // itself.
        if (existsNoFollow(target)) {
            skipped.append(*name);
            continue;
        }
        // Placing a folder inside itself can't work. The number stored is how many items were
        // accepted before it: with A, B and C dropped and B refused, B is stored with 1, and C is
        // item 1.
        if (isInsideItem(source, destination)) {
            refused.append({placing->items.size(), QStringLiteral("%1 holds the destination folder.").arg(*name)});
            continue;
        }
        // Two dropped items with the same name can both get this far. The second then finds its
        // target taken on the worker and is counted as skipped.
        placing->items.append({*name, source, target, false, NoReplaceRename::failed, QString()});
    }
    placing->into = std::move(into);

    // The copies and moves run on a worker; the window shows their progress and can stop them.
    QPointer<AppState> self(&window);
    if (!placing->items.isEmpty()) {
        std::function<void(TRVCopyControl &)> work = [placing, copy](TRVCopyControl &control) {
            for (Item &item : placing->items) {
                // Checked before each item, so a stop between two items leaves the later ones with
                // begun false.
                if (control.stop) {
                    placing->stopped = true;
                    break;
                }
                item.begun = true;
                if (!placing->into) {
                    item.outcome = copy ? copyNoReplace(item.source, item.target, &item.reason, &control)
                                        : moveNoReplace(item.source, item.target, &item.reason, &control);
                } else {
                    // The source's parent is opened only as a starting point for names, which is
                    // what O_PATH allows, so the item itself is addressed by its last name within
                    // it.
                    const UniqueFd from(::open(QFile::encodeName(parentPath(item.source)).constData(),
                                               O_PATH | O_DIRECTORY | O_CLOEXEC));
                    const QByteArray sourceName = QFile::encodeName(lastPathComponent(item.source));
                    if (!from || !*placing->into)
                        item.reason = QString::fromLocal8Bit(std::strerror(errno));
                    else if (copy)
                        item.outcome = copyNoReplaceAt(from.get(), sourceName, placing->into->get(),
                                                       QFile::encodeName(item.name), item.source, &item.reason, &control);
                    else
                        item.outcome = moveNoReplaceAt(from.get(), sourceName, placing->into->get(),
                                                       QFile::encodeName(item.name), item.source, item.target,
                                                       &item.reason, &control);
                }
                // An item cut short by the stop is marked as not begun, which keeps it out of the
                // failures. An item that finished despite the stop still counts as placed.
                if (item.outcome != NoReplaceRename::renamed && control.stop) {
                    placing->stopped = true;
                    item.begun = false;
                    break;
                }
            }
            // Closes the destination descriptor as soon as the work is over, even if the coroutine
            // goes on later.
            placing->into.reset();
        };
        const QPointer<WindowStatus> copyStatus(&window.status());
        co_await runCopyWork(copyStatus, std::move(work));
        if (!self) co_return;
    }

    QStringList imported;
    std::optional<QString> lastError;
    const auto fail = [&](const QString &reason) {
        const auto error = std::make_exception_ptr(TRVFileOpError::failed(reason));
        // Each failure is reported, but only the latest text is kept for the window.
        lastError = self->session().reportTransferError(title, error, false);
    };
    qsizetype nextRefused = 0;
    qsizetype begun = 0;
    // Runs one step past the last item, so that refusals recorded after it are reported as well.
    // With 2 items, a refusal stored with 2 is handled in that extra step.
    for (qsizetype i = 0; i <= placing->items.size(); ++i) {
        while (nextRefused < refused.size() && refused[nextRefused].first == i) fail(refused[nextRefused++].second);
        if (i == placing->items.size() || !placing->items[i].begun) continue;
        const Item &item = placing->items[i];
        ++begun;
        switch (item.outcome) {
        case NoReplaceRename::renamed: imported.append(item.name); break;
        // The name was free during sorting but taken by the time the item was placed, so it joins
        // the names skipped earlier.
        case NoReplaceRename::targetExists: skipped.append(item.name); break;
        case NoReplaceRename::failed: fail(item.reason); break;
        }
    }
    WindowStatus &shown = self->status();
    const QString folderName = lastPathComponent(destination);
    if (placing->stopped) {
        // The total counts the items handed to the worker, without those skipped or refused
        // beforehand: "Stopped: copied 2 of 5 items to img".
        shown.setStatusMessage(QStringLiteral("Stopped: %1 %2 of %3 items to %4")
                                   .arg(copy ? QStringLiteral("copied") : QStringLiteral("moved"))
                                   .arg(imported.size())
                                   .arg(placing->items.size())
                                   .arg(folderName));
    } else if (imported.isEmpty()) {
        if (lastError)
            shown.setErrorMessage(*lastError);
        else if (!outside.isEmpty())
            shown.setErrorMessage(countedText(outside.size(), outside.first() + QStringLiteral(" is outside the project folder."),
                                              QStringLiteral("%1 items are outside the project folder.")));
        co_return;
    }
    // Only a stopped run can get here with nothing placed, and it has no new entry to show.
    if (imported.isEmpty()) co_return;
    ProjectTrees &trees = self->trees();
    QSet<QString> expanded = trees.expanded();
    expanded.insert(destination);
    trees.setExpanded(std::move(expanded));
    trees.loadLocalFolder(destination);
    // Counts what arrived, not what was dropped: one file placed and one skipped still opens the
    // placed file. A folder isn't opened.
    if (imported.size() == 1 && !placing->stopped && QFileInfo(childPath(destination, imported.first())).isFile()) {
        RemoteFile file;
        file.name = imported.first();
        file.path = childPath(destination, file.name);
        // Runs detached, so it takes its own copy of file and checks the window again when it
        // starts.
        startDetachedLater([self, file]() -> QCoro::Task<> {
            if (self) co_await self->treeOpening().openFile(file, true, false);
        });
    }
    // The text about the stop is already set and must not be replaced by the summary below.
    if (placing->stopped) co_return;
    // Three moved and one skipped give "Moved 3 files to img. Skipped a.png (already exists)".
    QString text = (copy ? QStringLiteral("Copied ") : QStringLiteral("Moved ")) +
                   countedText(imported.size(), imported.first(), QStringLiteral("%1 files")) + QStringLiteral(" to ") + folderName;
    if (!skipped.isEmpty())
        text += countedText(skipped.size(), QStringLiteral(". Skipped %1 (already exists)").arg(skipped.first()),
                            QStringLiteral(". Skipped %1 files (already exist)"));
    shown.setStatusMessage(text);
}
