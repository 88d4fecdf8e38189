// The tab and document tools: every change goes through the window's own
// operations (open, select, close, save, publish, re-indent), so the tab
// strip, editor and status follow it as when the user makes it.

#include "platform/command_error.h"
#include "automation/command_frame.h"
#include "automation/tool_groups.h"
#include "automation/tool_table.h"
#include "automation/error_text_watch.h"
#include "automation/project_text_read.h"
#include "platform/detached_task.h"
#include "publishing/publisher.h"
#include "search/xml_check.h"
#include "state/app_state.h"
#include "state/outside_changes.h"
#include "state/project_file_writes.h"
#include "state/project_paths.h"
#include "state/tree_opening.h"
#include "workspace/open_file.h"
#include "workspace/reindent_selected_file.h"
#include "workspace/tabs.h"
#include "workspace/window_status.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QPointer>

using namespace ToolFrame;
using namespace Qt::StringLiterals;

namespace {

// Turns tab and editor requests into calls on the window's tabs, publisher and status, and
// describes the tabs afterwards. A handler first settles which window and tab are meant and
// refuses what can't work, then starts the operation. Opening and saving are awaited under an
// error watch, which turns a problem into a failed call; publishing is started and left to run, so
// its errors go to the window instead. Tab details are copied before an operation, since the tab
// or the window may be gone when it ends.
QJsonObject tabInfo(const OpenFile &tab, const std::optional<QUuid> &selected) {
    return QJsonObject{{QStringLiteral("id"), identifierText(tab.id)},
                       {QStringLiteral("name"), tab.name},
                       {QStringLiteral("path"), tabPath(tab)},
                       {QStringLiteral("isDirty"), tab.isModified()},
                       {QStringLiteral("isText"), tab.kind == TRVFileKind::text},
                       {QStringLiteral("selected"), selected == tab.id},
                       {QStringLiteral("isLocal"), tab.source.isLocal()}};
}

QJsonObject tabList(const AppState &window) {
    QJsonArray tabs;
    const auto &selected = window.tabs().selectedFileID();
    for (const OpenFile &tab : window.tabs().openFiles()) tabs.append(tabInfo(tab, selected));
    return QJsonObject{{QStringLiteral("tabs"), tabs}};
}

// Shared by the two places that can find no usable tab, so a caller gets the same error from both.
TRVCommandError noEditableTab() {
    return TRVCommandError(QStringLiteral("not_found"), QStringLiteral("No editable tab is open in this window."));
}

// Gives back a copy, so a caller can go on using the name and path after the tab changes or
// closes.
OpenFile selectedTextTab(const AppState &window) {
    const std::optional<OpenFile> tab = window.tabs().selectedFile();
    if (!tab || tab->kind != TRVFileKind::text) throw noEditableTab();
    return *tab;
}

// A path that is there after trimming spaces and tabs (line breaks count).
std::optional<QString> documentPathArgument(const QJsonObject &arguments) {
    const std::optional<QString> path = optionalString(arguments, QStringLiteral("path"));
    if (!path) return std::nullopt;
    // The first character other than a space or tab settles it, and the text goes back untrimmed,
    // so " a.xml" keeps its space. Two spaces alone count as no path, which sends validation to
    // the selected tab; a lone line break counts as a path.
    for (QChar c : *path)
        if (c != QLatin1Char(' ') && c != QLatin1Char('\t')) return path;
    return std::nullopt;
}

class DocumentTools : public TRVToolGroup {
public:
    using TRVToolGroup::TRVToolGroup;

    void addTools(TRVToolTable &table) override {
        table.add(u"tabs.list"_s, this, &DocumentTools::listTabs);
        table.add(u"tabs.open"_s, this, &DocumentTools::openTab);
        // Lambdas here, because actOnTab needs an action besides the arguments, and the member
        // pointer form has no place for it.
        table.add(u"tabs.select"_s, [this](QJsonObject arguments) { return actOnTab(std::move(arguments), TabAction::select); });
        table.add(u"tabs.close"_s, [this](QJsonObject arguments) { return actOnTab(std::move(arguments), TabAction::close); });
        table.add(u"tabs.save"_s, this, &DocumentTools::saveTab);
        table.add(u"tabs.publishAll"_s, this, &DocumentTools::publishAllTabs);
        table.add(u"editor.reindent"_s, this, &DocumentTools::reindentTab);
        table.add(u"editor.validate"_s, this, &DocumentTools::validateTab);
    }

private:
    // What isn't select is treated as a close in actOnTab, so a third action needs a branch of its
    // own there.
    enum class TabAction { select, close };
    QCoro::Task<QJsonValue> listTabs(QJsonObject arguments);
    QCoro::Task<QJsonValue> openTab(QJsonObject arguments);
    QCoro::Task<QJsonValue> actOnTab(QJsonObject arguments, TabAction action);
    QCoro::Task<QJsonValue> saveTab(QJsonObject arguments);
    QCoro::Task<QJsonValue> publishAllTabs(QJsonObject arguments);
    QCoro::Task<QJsonValue> reindentTab(QJsonObject arguments);
    QCoro::Task<QJsonValue> validateTab(QJsonObject arguments);
};

} // namespace

std::unique_ptr<TRVToolGroup> makeDocumentTools(const TRVToolWindows &windows) {
    return std::make_unique<DocumentTools>(windows);
}

QCoro::Task<QJsonValue> DocumentTools::listTabs(QJsonObject arguments) {
    co_return tabList(*resolveWindow(arguments));
}

QCoro::Task<QJsonValue> DocumentTools::openTab(QJsonObject arguments) {
    AppState *window = resolveWindow(arguments);
    const QString path = requiredString(arguments, QStringLiteral("path"));
    const bool isLocal = optionalBool(arguments, QStringLiteral("isLocal")).value_or(true);
    RemoteFile file;
    if (isLocal) {
        // A local path is resolved against a project, so the window is chosen again by
        // projectWindow; a remote path stays with the window found above.
        window = projectWindow(arguments);
        const QString location = resolveProjectPath(*window, path).toLocalFile();
        const QFileInfo info(location);
        // Looked up before the open, so a missing file and a folder each get a clear error. The
        // messages carry the path as the caller gave it, not the resolved location.
        if (!info.exists()) throw TRVFileOpError::notFound(path);
        if (info.isDir())
            throw TRVCommandError(QStringLiteral("invalid_arguments"),
                                  QStringLiteral("%1 is a folder: only files can be opened in a tab.").arg(path));
        file.name = info.fileName();
        file.path = location;
    } else {
        requireConnected(*window);
        // Takes the text after the last slash: /www/index.html gives index.html, and a path
        // without a slash is its own name.
        file.name = path.section(QLatin1Char('/'), -1);
        file.path = path;
    }
    // The watch has to exist before the open starts. The tab list is then read from the window the
    // watch hands out, as the raw pointer may be stale after the wait.
    const TRVErrorTextWatch watch(*window);
    co_await window->treeOpening().openFile(file, isLocal, true);
    watch.check();
    co_return tabList(watch.requireWindow());
}

QCoro::Task<QJsonValue> DocumentTools::actOnTab(QJsonObject arguments, TabAction action) {
    AppState *window = resolveWindow(arguments);
    // A copy, so the id can still be reported once closeFile has removed the tab.
    const OpenFile tab = tabArgument(arguments, *window);
    if (action == TabAction::select) {
        window->tabs().selectTab(tab.id);
        co_return QJsonObject{{QStringLiteral("selected"), identifierText(tab.id)}};
    }
    window->tabs().closeFile(tab.id);
    co_return QJsonObject{{QStringLiteral("closed"), identifierText(tab.id)}};
}

QCoro::Task<QJsonValue> DocumentTools::saveTab(QJsonObject arguments) {
    AppState *window = resolveWindow(arguments);
    // The save below is given no tab and works on the selected one, so a tab named by id is
    // selected first, and this call doesn't switch back.
    if (arguments.contains(QStringLiteral("id"))) window->tabs().selectTab(tabArgument(arguments, *window).id);
    // Copied before the save, so the answer names this tab even if the user moves to another
    // meanwhile.
    const std::optional<OpenFile> tab = window->tabs().selectedFile();
    if (!tab) throw TRVCommandError(QStringLiteral("not_found"), QStringLiteral("No tab is open in this window."));
    // A save that needs the user's answer fails at once rather than wait for it.
    if (const std::optional<QString> question = window->outsideChanges().questionBeforeSaving(tab->id))
        throw TRVCommandError(QStringLiteral("failed"),
                              QStringLiteral("%1 wasn't saved: the window is asking \u201c%2\u201d, and only the user "
                                             "can answer that. Try again once it is answered.")
                                  .arg(tab->name, *question));
    const TRVErrorTextWatch watch(*window);
    // An agent's save never reaches a file outside the project, nor a hidden
    // or tool's one, through a link of either kind.
    co_await window->publisher().save(TRVHardLinks::replace, agentTabWrite(*window));
    watch.check();
    co_return QJsonObject{{QStringLiteral("saved"), tab->name}, {QStringLiteral("path"), tabPath(*tab)}};
}

QCoro::Task<QJsonValue> DocumentTools::publishAllTabs(QJsonObject arguments) {
    AppState *window = resolveWindow(arguments);
    // Modified tabs, and project files whose upload an earlier save did not finish.
    const qint64 pending = window->publisher().pendingPublishCount();
    // The answer goes out without waiting for the publish: started tells that work was begun, not
    // that it finished, and pending is the count from before. With 0 nothing is started.
    if (pending > 0) {
        const QPointer<AppState> weak(window);
        startDetachedLater([weak]() -> QCoro::Task<> {
            if (weak) co_await weak->publisher().publishChanges(TRVHardLinks::replace, agentTabWrite(*weak));
        }, [weak](const QString &error) {
            // The caller already has its answer by now, so a failure is shown in the window, if it
            // is still open.
            if (weak) weak->status().setErrorMessage(error);
        });
    }
    co_return QJsonObject{{QStringLiteral("started"), pending > 0}, {QStringLiteral("pending"), pending}};
}

QCoro::Task<QJsonValue> DocumentTools::reindentTab(QJsonObject arguments) {
    AppState *window = resolveWindow(arguments);
    // Fails before anything is changed when no text tab is selected, and keeps the name and path
    // for the error and the answer.
    const OpenFile tab = selectedTextTab(*window);
    bool changed = false;
    switch (reindentSelectedFile(window->tabs(), window->status())) {
    case ReindentResult::reindented:
        changed = true;
        break;
    // Not a failure: the call succeeds with changed false.
    case ReindentResult::alreadyIndented:
        break;
    case ReindentResult::unsupported:
        throw TRVCommandError(
            QStringLiteral("invalid_arguments"),
            QStringLiteral("%1 can't be re-indented: only HTML, CSS, JavaScript and PHP files are supported.").arg(tab.name));
    case ReindentResult::noEditableTab:
        throw noEditableTab();
    }
    co_return QJsonObject{{QStringLiteral("name"), tab.name},
                          {QStringLiteral("path"), tabPath(tab)},
                          {QStringLiteral("changed"), changed}};
}

QCoro::Task<QJsonValue> DocumentTools::validateTab(QJsonObject arguments) {
    QString name;
    QString text;
    if (const std::optional<QString> path = documentPathArgument(arguments)) {
        ProjectTextFile file = readProjectTextFile(*projectWindow(arguments), *path);
        name = QFileInfo(file.location).fileName();
        text = std::move(file.decoded.text);
    } else {
        const AppState &window = *resolveWindow(arguments);
        name = selectedTextTab(window).name;
        // Relies on selectedTextTab having run first: it throws unless a text tab is selected,
        // which is why the document is used here without a test.
        text = window.tabs().selectedDocument()->text();
    }
    // The text is moved in and the window isn't read again, so the result doesn't depend on the
    // tab staying open.
    const TRVValidationMessage message = co_await xmlWellFormednessMessageAwaited(std::move(text));
    // A severity other than error counts as well-formed, and the message goes out either way.
    QJsonObject result{{QStringLiteral("name"), name},
                       {QStringLiteral("wellFormed"), message.severity != TRVValidationSeverity::error},
                       {QStringLiteral("message"), message.text}};
    if (message.line) result.insert(QStringLiteral("line"), qint64(*message.line));
    if (message.column) result.insert(QStringLiteral("column"), qint64(*message.column));
    co_return result;
}
