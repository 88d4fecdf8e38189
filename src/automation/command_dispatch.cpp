// Tool dispatch: the tool table's rows by name, then the test group; the
// argument readers the handlers share.

#include "platform/command_error.h"
#include "automation/command_server.h"
#include "automation/tool_catalog_entry.h"
#include "automation/window_registry.h"
#include "publishing/connection_store.h"
#include "publishing/server_session.h"
#include "state/app_state.h"
#include "workspace/open_file.h"

#include <QThread>
#include <QUuid>


namespace {

// The member a tool with a raw-text handler may take straight from the body.
const QLatin1String kRawTextMember("contentBase64");

TRVCommandError notYetAvailable(const QString &name) {
    // For a name that is in the table but has no handler; a name that isn't there gets
    // unknownTool() instead.
    return TRVCommandError(QStringLiteral("failed"),
                           QStringLiteral("The tool \"%1\" isn't available in this version yet.").arg(quotedExcerpt(name)));
}

QString fileOpCode(TRVFileOpError::Case kind) {
    using C = TRVFileOpError::Case;
    // The switch has no default, so a compiler can warn when a new case lacks a code. The return
    // after it covers a value outside the enum.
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
    // An empty text gives true as well, which lets requiredString() turn down "" and " \n" with
    // one test.
    for (QChar c : text)
        if (!c.isSpace()) return false;
    return true;
}

} // namespace

// The names of the rows that pass the filter, in table order.
template <typename Filter>
QStringList toolNames(Filter keep) {
    QStringList list;
    for (const TRVToolCatalog::Tool &tool : TRVToolCatalog::tools())
        if (keep(tool)) list.append(tool.name);
    return list;
}

const QStringList &TRVCommandServer::coreToolNames() {
    // Built from the table on the first call and kept for the life of the process, so the returned
    // reference stays valid.
    static const QStringList names = toolNames([](const TRVToolCatalog::Tool &t) { return t.group == TRVToolCatalog::Group::core; });
    return names;
}

const QStringList &TRVCommandServer::groupToolNames() {
    // The complement of coreToolNames(): a row is in exactly one of the two lists.
    static const QStringList names = toolNames([](const TRVToolCatalog::Tool &t) { return t.group != TRVToolCatalog::Group::core; });
    return names;
}

// The catalogued rows whose handlers have not landed yet.
const QStringList &TRVCommandServer::toolsNotYetAvailable() {
    // Goes by the handler member alone; rawText and written are not looked at.
    static const QStringList names = toolNames([](const TRVToolCatalog::Tool &t) { return !t.handler; });
    return names;
}

QJsonArray TRVCommandServer::toolCatalog() const { return TRVToolCatalog::entries(TRVToolCatalog::Group::core); }
QJsonArray TRVCommandServer::editorToolCatalog() { return TRVToolCatalog::entries(TRVToolCatalog::Group::editor); }
QJsonArray TRVCommandServer::findToolCatalog() { return TRVToolCatalog::entries(TRVToolCatalog::Group::find); }
QJsonArray TRVCommandServer::snippetToolCatalog() { return TRVToolCatalog::entries(TRVToolCatalog::Group::snippets); }
QJsonArray TRVCommandServer::assistantToolCatalog() { return TRVToolCatalog::entries(TRVToolCatalog::Group::assistant); }
QJsonArray TRVCommandServer::viewToolCatalog() { return TRVToolCatalog::entries(TRVToolCatalog::Group::view); }
QJsonArray TRVCommandServer::remoteToolCatalog() { return TRVToolCatalog::entries(TRVToolCatalog::Group::remote); }
QJsonArray TRVCommandServer::accountToolCatalog() { return TRVToolCatalog::entries(TRVToolCatalog::Group::account); }

QJsonArray TRVCommandServer::extraToolCatalogs() const {
    // Rows come in table order, not gathered by group.
    QJsonArray list;
    for (const TRVToolCatalog::Tool &tool : TRVToolCatalog::tools())
        if (tool.group != TRVToolCatalog::Group::core) list.append(TRVToolCatalog::entry(tool));
    return list;
}

QCoro::Task<QJsonValue> TRVCommandServer::runTool(QString name, QJsonObject arguments) {
    // Requests are answered on the main thread already; the tool runs there too.
    Q_ASSERT(QThread::currentThread() == thread());
    // Goes straight to dispatchTool(), so a row's rawText and written handlers are not used on
    // this path and the result is a plain JSON value.
    co_return co_await dispatchTool(std::move(name), std::move(arguments));
}

bool TRVCommandServer::takesRawArgument(QStringView tool, QStringView member) {
    // A name that isn't in the table gives a null row and so false, and readCallBody then has the
    // parser read the value as an ordinary string.
    const TRVToolCatalog::Tool *row = TRVToolCatalog::tool(tool);
    return member == kRawTextMember && row && row->rawText;
}

QCoro::Task<TRVCommandServer::ToolAnswer> TRVCommandServer::answerTool(QString name, QJsonObject arguments,
                                                                      QList<TRVRawArgument> raw) {
    Q_ASSERT(QThread::currentThread() == thread());
    // Takes one of three routes: a raw argument goes to the row's rawText handler, a row with a
    // written handler fills answer.body, and everything else goes through dispatchTool() into
    // answer.value. The raw text is a view into the request's body, so the caller must keep that
    // body alive until this coroutine has finished.
    ToolAnswer answer;
    const TRVToolCatalog::Tool *row = TRVToolCatalog::tool(name);
    // readCallBody leaves raw only what takesRawArgument allows: the tool's one contentBase64.
    if (!raw.isEmpty()) {
        Q_ASSERT(raw.size() == 1 && row && takesRawArgument(name, raw.front().name));
        // The parsed arguments still hold the raw member, as an empty string, so the check finds a
        // string there. The real text is passed separately in the next step.
        TRVToolCatalog::checkArguments(*row, arguments);
        answer.value = co_await (this->*row->rawText)(std::move(arguments), raw.front().text);
        co_return answer;
    }
    // Each awaited into a local: a co_await inside a braced initializer isn't safe with GCC.
    if (row && row->written) {
        // Checked here because this route bypasses dispatchTool(), which makes the same check for
        // the other one.
        TRVToolCatalog::checkArguments(*row, arguments);
        answer.body = co_await (this->*row->written)(std::move(arguments));
    } else {
        // Also taken by names without a row, which may belong to the test group. The name is moved
        // from here on, so it can't be used after this call.
        answer.value = co_await dispatchTool(std::move(name), std::move(arguments));
    }
    co_return answer;
}

QCoro::Task<QJsonValue> TRVCommandServer::dispatchTool(QString name, QJsonObject arguments) {
    // The table is asked first, so a test tool can't take over the name of a catalogued one.
    if (const TRVToolCatalog::Tool *row = TRVToolCatalog::tool(name)) {
        // Nothing runs on an argument of the wrong type.
        TRVToolCatalog::checkArguments(*row, arguments);
        if (!row->handler) throw notYetAvailable(name);
        co_return co_await row->handler(*this, std::move(name), std::move(arguments));
    }
    if (m_testGroup) {
        // An empty optional means the test group doesn't answer to this name, and the call ends as
        // an unknown tool. The name is passed without a move because that error still needs it.
        if (std::optional<QJsonValue> value = co_await m_testGroup(name, arguments)) co_return *value;
    }
    throw TRVToolCatalog::unknownTool(name);
}

QJsonObject TRVCommandServer::errorObject(std::exception_ptr error) {
    // Both members are strings, whichever kind of exception was caught.
    auto make = [](const QString &code, const QString &message) {
        return QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}};
    };
    try {
        // Rethrown to get its type back. The first matching catch wins, so the two specific types
        // must stay ahead of std::exception or their codes could be lost. The pointer must not be
        // null: rethrowing a null one is undefined.
        std::rethrow_exception(error);
    } catch (const TRVCommandError &e) {
        return make(e.code(), e.message());
    } catch (const TRVFileOpError &e) {
        // The text meant for the user is preferred; what() fills in when there is none, so the
        // message isn't left blank.
        const QString text = e.userText();
        return make(fileOpCode(e.kind()), text.isEmpty() ? QString::fromUtf8(e.what()) : text);
    } catch (const std::exception &e) {
        return make(QStringLiteral("failed"), QString::fromUtf8(e.what()));
    } catch (...) {
        return make(QStringLiteral("failed"), QStringLiteral("The tool failed for an unknown reason."));
    }
}

QString TRVCommandServer::requiredString(const QJsonObject &arguments, const QString &key, bool allowEmpty) {
    // A missing key reads as an undefined value, so it gets the same error as a number or null.
    const QJsonValue value = arguments.value(key);
    if (!value.isString())
        throw TRVCommandError(QStringLiteral("invalid_arguments"),
                              QStringLiteral("\"%1\" is required and must be a string.").arg(key));
    const QString text = value.toString();
    if (!allowEmpty && isWhiteSpaceOrNewline(text))
        throw TRVCommandError(QStringLiteral("invalid_arguments"), QStringLiteral("\"%1\" can't be empty.").arg(key));
    // Returned as it came: " a " passes the test above and keeps its spaces.
    return text;
}

AppState *TRVCommandServer::resolveWindow(const QJsonObject &arguments) const {
    const QJsonValue value = arguments.value(QStringLiteral("window"));
    // A missing window, one that isn't a string, such as 5, and an empty one all fall back to the
    // main window, just like "main".
    const QString key = value.isString() ? value.toString() : QString();
    if (key.isEmpty() || key == QLatin1String("main")) {
        if (!m_mainState)
            throw TRVCommandError(QStringLiteral("not_found"), QStringLiteral("The app's main window isn't ready yet."));
        return m_mainState;
    }
    // Other keys are looked up in the window registry, and an unknown one is an error instead of a
    // fallback to the main window, so a tool doesn't act on a window the caller didn't name.
    if (AppState *state = automation_windows::state(key)) return state;
    throw TRVCommandError(QStringLiteral("not_found"), QStringLiteral("There is no open window with key \"%1\".").arg(key));
}

ConnectionConfig TRVCommandServer::connectionArgument(const QJsonObject &arguments) {
    // A missing or blank id fails here with invalid_arguments. A malformed id and a well-formed
    // one that matches no connection both end in the same not_found below.
    const QString id = requiredString(arguments, QStringLiteral("id"));
    if (const std::optional<QUuid> uuid = parseIdentifier(id)) {
        // Ids are compared as parsed values, not as text, and the match is returned by value, so
        // the caller holds its own configuration.
        for (const ConnectionConfig &config : ConnectionStore::shared().connections())
            if (config.id == *uuid) return config;
    }
    throw TRVCommandError(QStringLiteral("not_found"), QStringLiteral("There is no saved connection with id %1.").arg(id));
}
