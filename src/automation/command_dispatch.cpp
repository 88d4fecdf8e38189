// Tool dispatch: the core tools by name, then the tool groups, and the few
// tools the dispatcher serves itself.

#include "automation/command_error.h"
#include "automation/command_server.h"
#include "automation/window_registry.h"
#include "publishing/connection_store.h"
#include "publishing/server_session.h"
#include "state/app_state.h"
#include "workspace/open_file.h"

#include <QThread>
#include <QUuid>

#include <algorithm>
#include <iterator>

namespace {

using CoreHandler = QCoro::Task<QJsonValue> (*)(TRVCommandServer &, const QJsonObject &);

QCoro::Task<QJsonValue> deleteConnection(TRVCommandServer &, const QJsonObject &arguments) {
    const ConnectionConfig config = TRVCommandServer::connectionArgument(arguments);
    ConnectionStore::shared().remove(config.id);
    const QJsonObject result{{QStringLiteral("deleted"), config.id.toString(QUuid::WithoutBraces).toUpper()}};
    co_return result;
}

QCoro::Task<QJsonValue> disconnectWindow(TRVCommandServer &server, const QJsonObject &arguments) {
    QPointer<AppState> window = server.resolveWindow(arguments);
    co_await window->session().disconnect(true);
    if (!window)
        throw TRVCommandError(QStringLiteral("failed"), QStringLiteral("The window closed before the operation finished."));
    const QJsonObject result{{QStringLiteral("connected"), false}};
    co_return result;
}

QCoro::Task<QJsonValue> detachProject(TRVCommandServer &server, const QJsonObject &arguments) {
    AppState *window = server.resolveWindow(arguments);
    window->detachProject();
    const QJsonObject result{{QStringLiteral("project"), QJsonValue::Null}};
    co_return result;
}

// The handlers that are the server's own operations.
template <QCoro::Task<QJsonValue> (TRVCommandServer::*handler)(QJsonObject)>
QCoro::Task<QJsonValue> serverHandler(TRVCommandServer &server, const QJsonObject &arguments) {
    return (server.*handler)(arguments);
}

template <TRVCommandServer::TabAction action>
QCoro::Task<QJsonValue> tabAction(TRVCommandServer &server, const QJsonObject &arguments) {
    return server.actOnTab(arguments, action);
}

// The tools that write their whole answer themselves: a long one is written once.
struct WrittenTool {
    const char *name;
    QCoro::Task<QByteArray> (TRVCommandServer::*handler)(QJsonObject);
};

const WrittenTool kWrittenTools[] = {
    {"remote.download", &TRVCommandServer::writeDownloadAnswer},
};

// A tool that decodes "contentBase64" straight from the request's body when
// the call left it there (see readCallBody), and from its arguments otherwise.
using RawTextHandler = QCoro::Task<QJsonValue> (TRVCommandServer::*)(QJsonObject, std::optional<QByteArrayView>);

const QLatin1String kRawTextMember("contentBase64");

template <RawTextHandler handler>
QCoro::Task<QJsonValue> parsedTextHandler(TRVCommandServer &server, const QJsonObject &arguments) {
    return (server.*handler)(arguments, std::nullopt);
}

struct CoreTool {
    const char *name;
    CoreHandler handler;             // null until the tool's handler lands
    RawTextHandler rawText = nullptr; // set for a tool that takes "contentBase64" raw
};

template <RawTextHandler handler>
constexpr CoreTool rawTextTool(const char *name) {
    return {name, parsedTextHandler<handler>, handler};
}

// The core tools in dispatch order.
const CoreTool kCoreTools[] = {
    {"windows.list", serverHandler<&TRVCommandServer::listWindows>},
    {"windows.openProject", serverHandler<&TRVCommandServer::openProjectWindow>},
    {"connections.list", serverHandler<&TRVCommandServer::listConnections>},
    {"connections.create", serverHandler<&TRVCommandServer::createConnection>},
    {"connections.update", serverHandler<&TRVCommandServer::updateConnection>},
    {"connections.delete", deleteConnection},
    {"connections.setPassword", serverHandler<&TRVCommandServer::setConnectionPassword>},
    {"connections.connect", serverHandler<&TRVCommandServer::connectWindow>},
    {"connections.disconnect", disconnectWindow},
    {"connections.status", serverHandler<&TRVCommandServer::connectionStatus>},
    {"remote.list", serverHandler<&TRVCommandServer::listRemoteFolder>},
    {"remote.refresh", serverHandler<&TRVCommandServer::refreshRemote>},
    {"remote.download", serverHandler<&TRVCommandServer::downloadRemote>},
    rawTextTool<&TRVCommandServer::uploadRemote>("remote.upload"),
    rawTextTool<&TRVCommandServer::createRemote>("remote.createFile"),
    {"remote.mkdir", serverHandler<&TRVCommandServer::makeRemoteFolder>},
    {"remote.rmdir", serverHandler<&TRVCommandServer::removeRemoteFolder>},
    {"remote.delete", serverHandler<&TRVCommandServer::deleteRemoteFile>},
    {"remote.rename", serverHandler<&TRVCommandServer::renameRemote>},
    {"project.list", serverHandler<&TRVCommandServer::listProjects>},
    {"project.attach", serverHandler<&TRVCommandServer::attachProject>},
    {"project.open", serverHandler<&TRVCommandServer::openProject>},
    {"project.detach", detachProject},
    {"project.forget", serverHandler<&TRVCommandServer::forgetProject>},
    {"project.current", serverHandler<&TRVCommandServer::currentProject>},
    {"files.listLocal", serverHandler<&TRVCommandServer::listLocalFolder>},
    {"files.read", serverHandler<&TRVCommandServer::readFile>},
    {"files.write", serverHandler<&TRVCommandServer::writeFile>},
    {"files.createFile", serverHandler<&TRVCommandServer::createFile>},
    {"files.createFolder", serverHandler<&TRVCommandServer::createFolder>},
    {"files.rename", serverHandler<&TRVCommandServer::renameFile>},
    {"files.duplicate", serverHandler<&TRVCommandServer::duplicateFile>},
    {"files.move", serverHandler<&TRVCommandServer::moveFile>},
    {"files.copy", serverHandler<&TRVCommandServer::copyFile>},
    {"files.delete", serverHandler<&TRVCommandServer::deleteFile>},
    {"tabs.list", serverHandler<&TRVCommandServer::listTabs>},
    {"tabs.open", serverHandler<&TRVCommandServer::openTab>},
    {"tabs.select", tabAction<TRVCommandServer::TabAction::select>},
    {"tabs.close", tabAction<TRVCommandServer::TabAction::close>},
    {"tabs.save", serverHandler<&TRVCommandServer::saveTab>},
    {"tabs.publishAll", serverHandler<&TRVCommandServer::publishAllTabs>},
    {"editor.reindent", serverHandler<&TRVCommandServer::reindentTab>},
    {"editor.validate", serverHandler<&TRVCommandServer::validateTab>},
    {"find.inProject", serverHandler<&TRVCommandServer::findInProject>},
    {"find.replaceInProject", serverHandler<&TRVCommandServer::replaceInProject>},
    {"site.get", serverHandler<&TRVCommandServer::getSite>},
    {"site.set", serverHandler<&TRVCommandServer::setSite>},
    {"preview.start", serverHandler<&TRVCommandServer::startPreview>},
    {"preview.stop", serverHandler<&TRVCommandServer::stopPreview>},
    {"preview.status", serverHandler<&TRVCommandServer::previewStatus>},
    {"preview.openInBrowser", serverHandler<&TRVCommandServer::openPreviewInBrowser>},
    {"prefs.get", serverHandler<&TRVCommandServer::getPrefs>},
    {"prefs.set", serverHandler<&TRVCommandServer::setPrefs>},
    {"prefs.hasAIKey", serverHandler<&TRVCommandServer::hasAIKey>},
    {"prefs.setAIKey", serverHandler<&TRVCommandServer::setAIKey>},
    {"prefs.clearAIKey", serverHandler<&TRVCommandServer::clearAIKey>},
    {"log.read", serverHandler<&TRVCommandServer::readLog>},
};

// The raw-text handler of the tool of that name; null for every other tool.
RawTextHandler rawTextHandler(QStringView name) {
    for (const CoreTool &tool : kCoreTools)
        if (tool.rawText && name == QLatin1String(tool.name)) return tool.rawText;
    return nullptr;
}

using ServerGroupHandler = QCoro::Task<std::optional<QJsonValue>> (TRVCommandServer::*)(QString, QJsonObject);

struct ToolGroup {
    QStringList names;
    ServerGroupHandler handler; // null until the group's handlers land
    QStringList pending = {};   // names of the group its handler doesn't serve yet
};

// The tool groups in the order they are offered a name.
const QList<ToolGroup> &toolGroups() {
    static const QList<ToolGroup> groups{
        {{"editor.undo", "editor.redo", "editor.selectParent", "editor.selectChild", "editor.goToLine",
          "editor.format", "editor.paragraph", "editor.list"},
         &TRVCommandServer::dispatchEditorTool},
        {{"editor.find", "editor.replace"}, &TRVCommandServer::dispatchFindTool},
        {{"snippets.list", "editor.insertSnippet", "snippets.add"}, nullptr},
        {{"assistant.send", "assistant.status", "assistant.stop", "assistant.clear"}, nullptr},
        {{"windows.panel", "view.layout", "view.livePreview", "editor.validateW3C", "editor.extractInlineSVGs",
          "project.openSample"},
         &TRVCommandServer::dispatchViewTool,
         {"editor.validateW3C", "editor.extractInlineSVGs"}},
        {{"remote.uploadProject", "remote.put", "remote.get", "remote.pull", "preview.clearPHPStaging"},
         &TRVCommandServer::dispatchRemoteTool},
        {{"account.status", "account.openSettings", "account.showAccountCard"}, nullptr},
    };
    return groups;
}

TRVCommandError notYetAvailable(const QString &name) {
    return TRVCommandError(QStringLiteral("failed"),
                           QStringLiteral("The tool \"%1\" isn't available in this version yet.").arg(name));
}

QString fileOpCode(TRVFileOpError::Case kind) {
    using C = TRVFileOpError::Case;
    switch (kind) {
    case C::outsideProject: return QStringLiteral("outside_project");
    case C::notFound: return QStringLiteral("not_found");
    case C::alreadyExists: return QStringLiteral("already_exists");
    case C::notText: return QStringLiteral("not_text");
    case C::tooLarge: return QStringLiteral("too_large");
    case C::failed: return QStringLiteral("failed");
    case C::noProject: return QStringLiteral("no_project");
    case C::notConnected: return QStringLiteral("not_connected");
    }
    return QStringLiteral("failed");
}

bool isWhiteSpaceOrNewline(const QString &text) {
    for (QChar c : text)
        if (!c.isSpace()) return false;
    return true;
}

} // namespace

const QStringList &TRVCommandServer::coreToolNames() {
    static const QStringList names = [] {
        QStringList list;
        for (const CoreTool &tool : kCoreTools) list.append(QString::fromLatin1(tool.name));
        return list;
    }();
    return names;
}

const QStringList &TRVCommandServer::groupToolNames() {
    static const QStringList names = [] {
        QStringList list;
        for (const ToolGroup &group : toolGroups()) list.append(group.names);
        return list;
    }();
    return names;
}

// Each tools issue takes its own names out of this list as its handlers land.
const QStringList &TRVCommandServer::toolsNotYetAvailable() {
    static const QStringList names = [] {
        QStringList list;
        for (const CoreTool &tool : kCoreTools)
            if (!tool.handler) list.append(QString::fromLatin1(tool.name));
        for (const ToolGroup &group : toolGroups()) list.append(group.handler ? group.pending : group.names);
        return list;
    }();
    return names;
}

QCoro::Task<QJsonValue> TRVCommandServer::runTool(QString name, QJsonObject arguments) {
    // Requests are answered on the main thread already; the tool runs there too.
    Q_ASSERT(QThread::currentThread() == thread());
    co_return co_await dispatchTool(std::move(name), std::move(arguments));
}

bool TRVCommandServer::takesRawArgument(QStringView tool, QStringView member) {
    return member == kRawTextMember && rawTextHandler(tool);
}

QCoro::Task<TRVCommandServer::ToolAnswer> TRVCommandServer::answerTool(QString name, QJsonObject arguments,
                                                                      QList<TRVRawArgument> raw) {
    Q_ASSERT(QThread::currentThread() == thread());
    ToolAnswer answer;
    // readCallBody leaves raw only what takesRawArgument allows: the tool's one contentBase64.
    if (!raw.isEmpty()) {
        Q_ASSERT(raw.size() == 1 && takesRawArgument(name, raw.front().name));
        answer.value = co_await (this->*rawTextHandler(name))(std::move(arguments), raw.front().text);
        co_return answer;
    }
    const auto written = std::find_if(std::begin(kWrittenTools), std::end(kWrittenTools),
                                      [&](const WrittenTool &tool) { return name == QLatin1String(tool.name); });
    // Each awaited into a local: a co_await inside a braced initializer isn't safe with GCC.
    if (written != std::end(kWrittenTools))
        answer.body = co_await (this->*written->handler)(std::move(arguments));
    else
        answer.value = co_await dispatchTool(std::move(name), std::move(arguments));
    co_return answer;
}

QCoro::Task<QJsonValue> TRVCommandServer::dispatchTool(QString name, QJsonObject arguments) {
    for (const CoreTool &tool : kCoreTools) {
        if (name != QLatin1String(tool.name)) continue;
        if (!tool.handler) throw notYetAvailable(name);
        co_return co_await tool.handler(*this, arguments);
    }
    if (std::optional<QJsonValue> value = co_await dispatchGroupTool(name, arguments)) co_return *value;
    throw TRVCommandError(QStringLiteral("unknown_tool"), QStringLiteral("There is no tool named \"%1\".").arg(name));
}

QCoro::Task<std::optional<QJsonValue>> TRVCommandServer::dispatchGroupTool(QString name, QJsonObject arguments) {
    for (const ToolGroup &group : toolGroups()) {
        if (!group.names.contains(name)) continue;
        if (!group.handler || group.pending.contains(name)) throw notYetAvailable(name);
        co_return co_await (this->*group.handler)(name, arguments);
    }
    if (m_testGroup) co_return co_await m_testGroup(name, arguments);
    co_return std::nullopt;
}

QJsonObject TRVCommandServer::errorObject(std::exception_ptr error) {
    auto make = [](const QString &code, const QString &message) {
        return QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}};
    };
    try {
        std::rethrow_exception(error);
    } catch (const TRVCommandError &e) {
        return make(e.code(), e.message());
    } catch (const TRVFileOpError &e) {
        const QString text = e.userText();
        return make(fileOpCode(e.kind()), text.isEmpty() ? QString::fromUtf8(e.what()) : text);
    } catch (const std::exception &e) {
        return make(QStringLiteral("failed"), QString::fromUtf8(e.what()));
    } catch (...) {
        return make(QStringLiteral("failed"), QStringLiteral("The tool failed for an unknown reason."));
    }
}

QString TRVCommandServer::requiredString(const QJsonObject &arguments, const QString &key, bool allowEmpty) {
    const QJsonValue value = arguments.value(key);
    if (!value.isString())
        throw TRVCommandError(QStringLiteral("invalid_arguments"),
                              QStringLiteral("\"%1\" is required and must be a string.").arg(key));
    const QString text = value.toString();
    if (!allowEmpty && isWhiteSpaceOrNewline(text))
        throw TRVCommandError(QStringLiteral("invalid_arguments"), QStringLiteral("\"%1\" can't be empty.").arg(key));
    return text;
}

AppState *TRVCommandServer::resolveWindow(const QJsonObject &arguments) const {
    const QJsonValue value = arguments.value(QStringLiteral("window"));
    const QString key = value.isString() ? value.toString() : QString();
    if (key.isEmpty() || key == QLatin1String("main")) {
        if (!m_mainState)
            throw TRVCommandError(QStringLiteral("not_found"), QStringLiteral("The app's main window isn't ready yet."));
        return m_mainState;
    }
    if (AppState *state = automation_windows::state(key)) return state;
    throw TRVCommandError(QStringLiteral("not_found"), QStringLiteral("There is no open window with key \"%1\".").arg(key));
}

ConnectionConfig TRVCommandServer::connectionArgument(const QJsonObject &arguments) {
    const QString id = requiredString(arguments, QStringLiteral("id"));
    if (const std::optional<QUuid> uuid = parseIdentifier(id)) {
        for (const ConnectionConfig &config : ConnectionStore::shared().connections())
            if (config.id == *uuid) return config;
    }
    throw TRVCommandError(QStringLiteral("not_found"), QStringLiteral("There is no saved connection with id %1.").arg(id));
}
