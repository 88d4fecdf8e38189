// The local file tools: every path is confined to the window's project
// folder, and every change goes through the window's own operations, so tabs,
// tree and status follow it as when the user makes it.

#include "automation/automation_file_writes.h"
#include "platform/command_error.h"
#include "automation/command_frame.h"
#include "automation/tool_groups.h"
#include "automation/tool_table.h"
#include "automation/error_text_watch.h"
#include "automation/project_text_read.h"
#include "state/app_state.h"
#include "state/item_duplicate.h"
#include "state/item_move.h"
#include "state/item_rename.h"
#include "state/project_deletes.h"

#include <QPointer>
#include "state/project_paths.h"
#include "tree/item_names.h"
#include "tree/project_trees.h"
#include "workspace/open_file.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>

using namespace ToolFrame;
using namespace Qt::StringLiterals;

namespace {

// One entry of the listing answer. A folder reports size 0 whatever the tree holds for it, so a
// caller can't take a directory's own size for its contents.
QJsonObject folderEntry(const RemoteFile &entry) {
    QJsonObject item{{QStringLiteral("name"), entry.name},
                     {QStringLiteral("path"), entry.path},
                     {QStringLiteral("isDirectory"), entry.isDirectory},
                     {QStringLiteral("size"), entry.isDirectory ? qint64(0) : entry.size}};
    // The key is left out when there is no valid date, so a caller tests for its presence instead
    // of reading an empty date.
    if (entry.modified && entry.modified->isValid())
        item.insert(QStringLiteral("modified"), dateText(*entry.modified));
    return item;
}

// The project item a rename or duplicate acts on, as the tree describes it.
// The project folder itself is refused: changing it would change its parent,
// which lies outside the project.
RemoteFile existingProjectItem(const AppState &window, const QString &path) {
    // Resolving comes first: a path outside the project is turned down before the disk is asked
    // about it.
    const QUrl url = resolveProjectPath(window, path);
    const QString itemPath = standardizedPath(url);
    // Both sides go through standardizedPath, so the project folder is recognised however the
    // caller spelled it. localFolder() is dereferenced untested, so the window passed in must have
    // a project open.
    if (itemPath == standardizedPath(*window.localFolder())) throw TRVFileOpError::outsideProject(path);
    // QFileInfo::exists() follows links, so a link whose target is gone counts as not found here,
    // while moveOrCopyItem accepts one.
    const QFileInfo info(itemPath);
    if (!info.exists()) throw TRVFileOpError::notFound(path);
    // Only name, path and kind are filled in; size and date keep their defaults, so an operation
    // given this item can't rely on them.
    RemoteFile item;
    item.name = info.fileName();
    item.path = itemPath;
    item.isDirectory = info.isDir();
    return item;
}

// Works on the text alone, without touching the disk: "/p/docs/a.txt" gives "/p/docs". That lets
// renameFile use it after the old path is gone.
QString fileFolder(const QString &path) { return QFileInfo(path).path(); }

// Handlers are coroutines that take their arguments by value, so the object lives in the coroutine
// frame and stays valid across each co_await. A failure leaves as an exception, and a returned
// object means success.
class FileTools : public TRVToolGroup {
public:
    using TRVToolGroup::TRVToolGroup;

    void addTools(TRVToolTable &table) override {
        table.add(u"files.listLocal"_s, this, &FileTools::listLocalFolder);
        table.add(u"files.read"_s, this, &FileTools::readFile);
        table.add(u"files.write"_s, this, &FileTools::writeFile);
        table.add(u"files.createFile"_s, this, &FileTools::createFile);
        table.add(u"files.createFolder"_s, this, &FileTools::createFolder);
        table.add(u"files.rename"_s, this, &FileTools::renameFile);
        table.add(u"files.duplicate"_s, this, &FileTools::duplicateFile);
        // Move and copy share one handler and differ in the flag. The lambda isn't a coroutine
        // itself: it only passes on the member's task, whose frame holds the arguments, so no
        // suspended code depends on the lambda's captures.
        table.add(u"files.move"_s, [this](QJsonObject arguments) { return moveOrCopyItem(std::move(arguments), true); });
        table.add(u"files.copy"_s, [this](QJsonObject arguments) { return moveOrCopyItem(std::move(arguments), false); });
        table.add(u"files.delete"_s, this, &FileTools::deleteFile);
    }

private:
    QCoro::Task<QJsonValue> listLocalFolder(QJsonObject arguments);
    QCoro::Task<QJsonValue> readFile(QJsonObject arguments);
    QCoro::Task<QJsonValue> writeFile(QJsonObject arguments);
    QCoro::Task<QJsonValue> createFile(QJsonObject arguments);
    QCoro::Task<QJsonValue> createFolder(QJsonObject arguments);
    QCoro::Task<QJsonValue> renameFile(QJsonObject arguments);
    QCoro::Task<QJsonValue> duplicateFile(QJsonObject arguments);
    QCoro::Task<QJsonValue> moveOrCopyItem(QJsonObject arguments, bool move);
    QCoro::Task<QJsonValue> deleteFile(QJsonObject arguments);
};

} // namespace

std::unique_ptr<TRVToolGroup> makeFileTools(const TRVToolWindows &windows) {
    return std::make_unique<FileTools>(windows);
}

// Loads the folder into the window's tree and answers from what the tree then holds, so the caller
// and the user see the same listing.
QCoro::Task<QJsonValue> FileTools::listLocalFolder(QJsonObject arguments) {
    AppState *window = projectWindow(arguments);
    const QString path = optionalString(arguments, QStringLiteral("path")).value_or(QString());
    // This exact string is also the key looked up in localChildren() below, so the load and the
    // lookup must both use it and not the caller's spelling.
    const QString folder = standardizedPath(resolveProjectPath(*window, path));
    const QFileInfo info(folder);
    if (!info.exists()) throw TRVFileOpError::notFound(path);
    if (!info.isDir())
        throw TRVCommandError(QStringLiteral("invalid_arguments"), QStringLiteral("%1 is a file, not a folder.").arg(path));
    // The window can be closed while the load is suspended. The guarded pointer turns null then,
    // whereas `window` would dangle, so only `self` may be used after the await.
    QPointer<AppState> self(window);
    co_await window->trees().loadLocalFolder(folder);
    QJsonArray items;
    // With the window gone the items stay empty and the call still answers normally. A folder with
    // no entry in the map gives an empty list too, through value()'s default.
    if (self)
        for (const RemoteFile &entry : self->trees().localChildren().value(folder)) items.append(folderEntry(entry));
    co_return QJsonObject{{QStringLiteral("path"), folder}, {QStringLiteral("items"), items}};
}

// Never suspends; it is a coroutine only to fit the table's handler type. The answer carries the
// location the read settled on, which may differ from the path passed in.
QCoro::Task<QJsonValue> FileTools::readFile(QJsonObject arguments) {
    AppState *window = projectWindow(arguments);
    const QString path = requiredString(arguments, QStringLiteral("path"));
    const ProjectTextFile file = readProjectTextFile(*window, path);
    co_return QJsonObject{{QStringLiteral("path"), file.location},
                          {QStringLiteral("text"), file.decoded.text},
                          {QStringLiteral("bytes"), file.utf8Bytes}};
}

QCoro::Task<QJsonValue> FileTools::writeFile(QJsonObject arguments) {
    AppState *window = projectWindow(arguments);
    const QString path = requiredString(arguments, QStringLiteral("path"));
    const QString text = requiredString(arguments, QStringLiteral("text"), true);
    const QUrl written = writeProjectFile(*window, path, text);
    // The count is the UTF-8 size of the text passed in, not its number of characters: "né" counts
    // as 3.
    co_return QJsonObject{{QStringLiteral("path"), written.toLocalFile()},
                          {QStringLiteral("bytes"), qint64(text.toUtf8().size())}};
}

QCoro::Task<QJsonValue> FileTools::createFile(QJsonObject arguments) {
    AppState *window = projectWindow(arguments);
    const QString path = requiredString(arguments, QStringLiteral("path"));
    // A missing text means an empty file, unlike files.write, where the text is required.
    const QString text = optionalString(arguments, QStringLiteral("text")).value_or(QString());
    co_return QJsonObject{{QStringLiteral("path"), createProjectFile(*window, path, text).toLocalFile()}};
}

QCoro::Task<QJsonValue> FileTools::createFolder(QJsonObject arguments) {
    AppState *window = projectWindow(arguments);
    const QString path = requiredString(arguments, QStringLiteral("path"));
    co_return QJsonObject{{QStringLiteral("path"), createProjectFolder(*window, path).toLocalFile()}};
}

QCoro::Task<QJsonValue> FileTools::renameFile(QJsonObject arguments) {
    AppState *window = projectWindow(arguments);
    const QString path = requiredString(arguments, QStringLiteral("path"));
    const QString newName = requiredString(arguments, QStringLiteral("newName"));
    // The item is taken before the rename, so its path is still the old one when the answer is
    // built from its folder.
    const RemoteFile item = existingProjectItem(*window, path);
    // renameItem reports trouble through the window's error text. The watch has to exist before
    // the operation starts, and check() after it turns such a text into a failed call.
    const TRVErrorTextWatch watch(*window);
    // `true` selects the local side; remote.rename calls the same operation with false.
    co_await renameItem(*window, item, true, newName);
    watch.check();
    // Built from the trimmed name, not the raw argument: "/p/docs/a.txt" renamed to "b.txt"
    // answers "/p/docs/b.txt".
    co_return QJsonObject{{QStringLiteral("path"), fileFolder(item.path) + QLatin1Char('/') + trimmedItemName(newName)}};
}

QCoro::Task<QJsonValue> FileTools::duplicateFile(QJsonObject arguments) {
    AppState *window = projectWindow(arguments);
    const QString path = requiredString(arguments, QStringLiteral("path"));
    const RemoteFile item = existingProjectItem(*window, path);
    const TRVErrorTextWatch watch(*window);
    co_await duplicateItem(*window, item, true);
    watch.check();
    // Names the item that was duplicated, not the new copy; a caller finds the copy's name by
    // listing the folder.
    co_return QJsonObject{{QStringLiteral("duplicated"), item.path}};
}

// Shared body of files.move and files.copy. Source and destination are both resolved inside the
// project and checked before the watch starts, so a refused call changes nothing.
QCoro::Task<QJsonValue> FileTools::moveOrCopyItem(QJsonObject arguments, bool move) {
    AppState *window = projectWindow(arguments);
    const QString path = requiredString(arguments, QStringLiteral("path"));
    const QString source = standardizedPath(resolveProjectPath(*window, path));
    // The project folder itself would leave the project.
    if (source == standardizedPath(*window->localFolder())) throw TRVFileOpError::outsideProject(path);
    const QString into = requiredString(arguments, QStringLiteral("into"));
    // Unlike the source, the destination may be the project folder itself, which is how an item
    // gets to the top level.
    const QString destination = standardizedPath(resolveProjectPath(*window, into));
    // isDir() is false for a missing path and for a plain file alike, so both get this answer.
    if (!QFileInfo(destination).isDir())
        throw TRVCommandError(QStringLiteral("not_found"), QStringLiteral("The destination folder doesn't exist."));
    // A dangling link is still an item that can be moved.
    if (!QFileInfo(source).exists() && !QFileInfo(source).isSymLink()) throw TRVFileOpError::notFound(source);
    const TRVErrorTextWatch watch(*window);
    if (move) {
        moveItems(*window, source, destination);
    } else {
        // The flag lives in the coroutine frame, so its address stays valid while copyItems is
        // suspended.
        bool stopped = false;
        co_await copyItems(*window, source, destination, &stopped);
        // The copy may outlast the window, so that is settled before the stop flag is read. The
        // move branch has no await and needs no such step.
        watch.requireWindow();
        if (stopped)
            throw TRVCommandError(QStringLiteral("failed"), QStringLiteral("The copy was stopped; nothing was copied."));
    }
    watch.check();
    // Into itself is left in place.
    const QString placed = source == destination ? source : destination + QLatin1Char('/') + QFileInfo(source).fileName();
    // Worked out from the names, not reported by the operation: "/p/a.txt" into "/p/docs" answers
    // "/p/docs/a.txt".
    co_return QJsonObject{{QStringLiteral("path"), placed}};
}

// Leaves resolving and every refusal to deleteProjectItem, and answers with the path as the caller
// wrote it.
QCoro::Task<QJsonValue> FileTools::deleteFile(QJsonObject arguments) {
    AppState *window = projectWindow(arguments);
    const QString path = requiredString(arguments, QStringLiteral("path"));
    deleteProjectItem(*window, path);
    co_return QJsonObject{{QStringLiteral("deleted"), path}};
}
