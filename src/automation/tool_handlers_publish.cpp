// The publishing tools: the window's own put, get and pull, answered with the
// status text they leave.

#include "automation/command_frame.h"
#include "automation/error_text_watch.h"
#include "automation/tool_groups.h"
#include "automation/tool_table.h"
#include "platform/command_error.h"
#include "preview/php_preview_staging.h"
#include "publishing/publisher.h"
#include "publishing/server_session.h"
#include "publishing/sync_badges.h"
#include "state/app_state.h"
#include "state/project_paths.h"
#include "state/remote_file_ops.h"
#include "transfer/file_transfer_client.h"
#include "tree/item_names.h"
#include "workspace/window_status.h"

#include <QFileInfo>

using namespace ToolFrame;
using namespace Qt::StringLiterals;

namespace {

// The status rule: the status text is cleared with the error text before the
// operation; afterwards an error text fails the call, else the status text
// it left is the answer ("Done." when none).
void clearStatusText(AppState &window) { window.status().setStatusMessage(std::nullopt); }

// Expects clearStatusText to have run before the operation; otherwise an older message would come
// back as this call's result. The window is taken from the watch because the caller's pointer may
// be stale after its await. A missing status and an empty one are treated alike.
QJsonObject statusAnswer(const TRVErrorTextWatch &watch) {
    watch.check();
    const QString status = watch.requireWindow().status().statusMessage().value_or(QString());
    return QJsonObject{{QStringLiteral("result"), status.isEmpty() ? QStringLiteral("Done.") : status}};
}

TRVFileOpError noMirroredPlace(const QString &message) { return TRVFileOpError::failed(message); }

// The handlers share one order: find the connected window, check the arguments and the mapping,
// clear the status, start the watch, await the operation, and answer through statusAnswer.
class PublishTools : public TRVToolGroup {
public:
    using TRVToolGroup::TRVToolGroup;

    void addTools(TRVToolTable &table) override {
        table.add(u"remote.uploadProject"_s, this, &PublishTools::uploadProjectTool);
        // Put and get differ only in the flag, which also decides whether the local item has to
        // exist.
        table.add(u"remote.put"_s, [this](QJsonObject arguments) { return putOrGetTool(std::move(arguments), true); });
        table.add(u"remote.get"_s, [this](QJsonObject arguments) { return putOrGetTool(std::move(arguments), false); });
        table.add(u"remote.pull"_s, this, &PublishTools::pullTool);
        table.add(u"preview.clearPHPStaging"_s, this, &PublishTools::clearPHPStagingTool);
    }

private:
    QCoro::Task<QJsonValue> uploadProjectTool(QJsonObject arguments);
    QCoro::Task<QJsonValue> putOrGetTool(QJsonObject arguments, bool put);
    QCoro::Task<QJsonValue> pullTool(QJsonObject arguments);
    QCoro::Task<QJsonValue> clearPHPStagingTool(QJsonObject arguments);
};

} // namespace

std::unique_ptr<TRVToolGroup> makePublishTools(const TRVToolWindows &windows) {
    return std::make_unique<PublishTools>(windows);
}

QCoro::Task<QJsonValue> PublishTools::uploadProjectTool(QJsonObject arguments) {
    AppState *window = connectedWindow(arguments);
    // A window can be connected with no project open, so the folder is tested separately.
    if (!window->localFolder()) throw TRVFileOpError::noProject();
    if (!window->publisher().canPutProject())
        throw noMirroredPlace(QStringLiteral(
            "The connection's remote root doesn't mirror this project, so there is nowhere to put it."));
    // Cleared only once the checks have passed, so a refused call leaves the user's status text as
    // it was.
    clearStatusText(*window);
    const TRVErrorTextWatch watch(*window);
    // The window may close during this await, so from here on it is reached through the watch, not
    // through `window`.
    co_await window->publisher().putProject();
    co_return statusAnswer(watch);
}

QCoro::Task<QJsonValue> PublishTools::putOrGetTool(QJsonObject arguments, bool put) {
    AppState *window = connectedWindow(arguments);
    const QString path = requiredString(arguments, QStringLiteral("path"));
    if (!window->localFolder()) throw TRVFileOpError::noProject();
    // Both directions name the item by its project path, so a get is confined to the project just
    // as a put is.
    const QString local = resolveProjectPath(*window, path).toLocalFile();
    const QFileInfo info(local);
    // Only a put needs the file on disk; a get may bring one that isn't there yet.
    if (put && !info.exists()) throw TRVFileOpError::notFound(path);
    RemoteFile item;
    item.name = info.fileName();
    item.path = local;
    item.isDirectory = info.isDir();
    // Asked before the transfer so that an unmapped path gets a clear refusal with the caller's
    // own spelling in it.
    if (!window->badges().remotePathForLocal(local))
        throw noMirroredPlace(QStringLiteral("%1 has no mirrored place on the server for this connection.").arg(path));
    clearStatusText(*window);
    const TRVErrorTextWatch watch(*window);
    if (put)
        co_await window->publisher().put(item);
    else
        co_await window->publisher().get(item);
    co_return statusAnswer(watch);
}

// Takes a server path, so the mapping runs the other way from putOrGetTool: from the server to the
// project.
QCoro::Task<QJsonValue> PublishTools::pullTool(QJsonObject arguments) {
    AppState *window = connectedWindow(arguments);
    const QString path = requiredString(arguments, QStringLiteral("path"));
    RemoteFile item;
    item.name = remoteItemName(path);
    item.path = path;
    // The caller states the kind, since nothing here asks the server; without the argument the
    // item is treated as a file.
    item.isDirectory = optionalBool(arguments, QStringLiteral("isDirectory")).value_or(false);
    // The mapped place must lie in the project with links resolved, as any project path.
    const std::optional<QString> local = window->badges().localPathForRemote(path);
    // Stays false when the path has no mapping, when no project is open, or when the mapped place
    // is refused, so all three end in the same answer.
    bool inside = false;
    if (local && window->localFolder()) {
        try {
            // Called only for its exception; the resolved path is dropped. Errors of other types
            // aren't caught below and end the call as they are.
            resolveProjectPath(*window, *local);
            inside = true;
        } catch (const TRVFileOpError &) {
        }
    }
    if (!inside)
        throw noMirroredPlace(
            QStringLiteral("%1 has no mirrored place in the project: open the project the connection belongs to.").arg(path));
    clearStatusText(*window);
    const TRVErrorTextWatch watch(*window);
    co_await window->publisher().pull(item);
    co_return statusAnswer(watch);
}

QCoro::Task<QJsonValue> PublishTools::clearPHPStagingTool(QJsonObject arguments) {
    AppState *window = connectedWindow(arguments);
    clearStatusText(*window);
    const TRVErrorTextWatch watch(*window);
    co_await window->phpStaging().teardown(window->session().client());
    // This handler sets the status itself, so statusAnswer has a text to return. The window is
    // tested first because it may have closed during the teardown. An error text still wins, since
    // statusAnswer checks it before reading the status.
    if (AppState *still = watch.window()) still->status().setStatusMessage(QStringLiteral("PHP preview staging cleared"));
    co_return statusAnswer(watch);
}
