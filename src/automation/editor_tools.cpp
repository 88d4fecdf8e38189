/*
 * Forwards the server's editor, find and insert operations to one TRVEditorTools object that the
 * application installs and that a function-local static owns. Each forward goes through
 * requireTools(), which turns a missing object into a "failed" error.
 */
#include "automation/editor_tools.h"

#include "automation/command_server.h"
#include "platform/command_error.h"

namespace {

std::shared_ptr<TRVEditorTools> &installedTools() {
    static std::shared_ptr<TRVEditorTools> tools;
    return tools;
}

TRVEditorTools &requireTools() {
    if (TRVEditorTools *tools = TRVEditorTools::installed()) return *tools;
    throw TRVCommandError(QStringLiteral("failed"),
                          QStringLiteral("The code editor isn't on screen in this window. Switch View to Code or "
                                         "Split (view.layout) and try again."));
}

} // namespace

TRVEditorTools *TRVEditorTools::installed() { return installedTools().get(); }

// Replaces the shared owner; after an empty pointer, later calls fail as before the first install.
void TRVEditorTools::install(std::shared_ptr<TRVEditorTools> tools) { installedTools() = std::move(tools); }

QCoro::Task<std::optional<QJsonValue>> TRVCommandServer::dispatchEditorTool(QString name, QJsonObject arguments) {
    // Inside a coroutine, the error from requireTools() travels in the task;
    // insertIntoActiveEditor throws it directly.
    co_return co_await requireTools().editorTool(*this, std::move(name), std::move(arguments));
}

QCoro::Task<std::optional<QJsonValue>> TRVCommandServer::dispatchFindTool(QString name, QJsonObject arguments) {
    co_return co_await requireTools().findTool(*this, std::move(name), std::move(arguments));
}

QJsonObject TRVCommandServer::insertIntoActiveEditor(const QJsonObject &arguments, const QString &text) const {
    return requireTools().insertIntoActiveEditor(*this, arguments, text);
}
