// The connection tools: the saved connections and a window's link to its
// server. Passwords go to the keyring and only whether one is stored comes
// back out.

#include "platform/command_error.h"
#include "automation/command_frame.h"
#include "automation/error_text_watch.h"
#include "automation/tool_groups.h"
#include "automation/tool_table.h"
#include "publishing/connection_store.h"
#include "publishing/server_session.h"
#include "state/app_state.h"
#include "state/server_operations.h"

#include <QJsonArray>
#include <QPointer>

using namespace ToolFrame;
using namespace Qt::StringLiterals;

namespace {

// Manages saved connections and connects or disconnects a window. Arguments become a connection
// config through small checking helpers that throw invalid_arguments, and the config reaches the
// shared store after it has passed them. Answers about a connection are built by one coroutine
// that also asks the keyring whether a password exists, so even the reading tools wait. Windows
// can close and the store can change during such a wait, so the handlers work on copies of configs
// and either hold windows weakly or finish with them first.
TRVCommandError invalidConnectionArgument(const QString &message) {
    return TRVCommandError(QStringLiteral("invalid_arguments"), message);
}

// The keyring is asked off the main thread.
QCoro::Task<QJsonObject> connectionInfo(ConnectionConfig config) {
    // The password is fetched just to learn whether there is one. The config came by value, so it
    // outlives this wait whatever becomes of the store's entry.
    const std::optional<QString> stored = co_await ConnectionStore::shared().password(config.id);
    co_return QJsonObject{
        {QStringLiteral("id"), identifierText(config.id)},
        {QStringLiteral("name"), config.name},
        {QStringLiteral("host"), config.host},
        {QStringLiteral("port"), config.port},
        {QStringLiteral("username"), config.username},
        {QStringLiteral("remotePath"), config.remotePath},
        {QStringLiteral("protocol"), storedText(config.proto)},
        {QStringLiteral("passive"), config.passive},
        {QStringLiteral("hasPassword"), stored.has_value()},
        {QStringLiteral("projectId"),
         config.projectID ? identifierText(*config.projectID) : QString()},
    };
}

// The host text as typed: the host, and the port written in it.
ConnectionConfig::HostEntry hostArgument(const QString &text) {
    ConnectionConfig::HostEntry entry = ConnectionConfig::normalizedHost(text);
    // Tested after normalizing, so a text that comes down to no host at all is refused too.
    if (entry.host.isEmpty()) throw invalidConnectionArgument(QStringLiteral("The host can't be empty."));
    return entry;
}

// Letter case doesn't matter, so SFTP and sftp mean the same. The error quotes the text as the
// caller wrote it.
TransferProtocol protocolArgument(const QString &text) {
    if (const auto proto = transferProtocolFromText(text.toLower())) return *proto;
    throw invalidConnectionArgument(
        QStringLiteral("\"%1\" isn't a known protocol: use ftp, ftps or sftp.").arg(text));
}

// Fails with the store's sentence when a field can't be saved.
void checkFields(const ConnectionConfig &config, const QString &password = {}) {
    if (const std::optional<QString> problem = ConnectionStore::fieldProblem(config, password))
        throw invalidConnectionArgument(*problem);
}

// Both ftp and ftps get 21. This is the last resort, for a new connection with no port in its
// arguments or host text.
qint64 defaultPort(TransferProtocol proto) { return proto == TransferProtocol::sftp ? 22 : 21; }

// Hands the port back so it can be checked where it is assigned: 1 and 65535 pass, 0 and 65536
// throw.
qint64 checkedPort(qint64 port) {
    if (port < 1 || port > 65535) throw invalidConnectionArgument(QStringLiteral("The port must be between 1 and 65535."));
    return port;
}

// Reads what it needs from the window before its one wait and touches neither the window nor its
// state afterwards, so the window may close while the keyring is asked. A line added after that
// wait must keep to this.
QCoro::Task<QJsonObject> statusObject(const AppState &window) {
    const ConnectionState &state = window.session().connectionState();
    // Indexed by the numeric value of the state's kind, so the order has to match
    // ConnectionState::Case and a new case needs a name here.
    static const char *const names[] = {"disconnected", "connecting", "connected", "failed"};
    QJsonObject status{{QStringLiteral("connected"), state.is(ConnectionState::Case::connected)},
                       {QStringLiteral("state"), QString::fromLatin1(names[int(state.kind())])}};
    if (state.is(ConnectionState::Case::failed)) status.insert(QStringLiteral("reason"), state.message());
    // Read before the keyring is asked: the window may change meanwhile.
    const std::optional<ConnectionConfig> active = window.session().activeConnection();
    if (active) {
        const QJsonObject info = co_await connectionInfo(*active);
        status.insert(QStringLiteral("connection"), info);
    }
    co_return status;
}

class ConnectionTools : public TRVToolGroup {
public:
    using TRVToolGroup::TRVToolGroup;

    void addTools(TRVToolTable &table) override {
        table.add(u"connections.list"_s, this, &ConnectionTools::listConnections);
        table.add(u"connections.create"_s, this, &ConnectionTools::createConnection);
        table.add(u"connections.update"_s, this, &ConnectionTools::updateConnection);
        table.add(u"connections.delete"_s, this, &ConnectionTools::deleteConnection);
        table.add(u"connections.setPassword"_s, this, &ConnectionTools::setConnectionPassword);
        table.add(u"connections.connect"_s, this, &ConnectionTools::connectWindow);
        table.add(u"connections.disconnect"_s, this, &ConnectionTools::disconnectWindow);
        table.add(u"connections.status"_s, this, &ConnectionTools::connectionStatus);
    }

private:
    // The handlers take their arguments by value because a suspended coroutine must own what it
    // reads after it resumes.
    QCoro::Task<QJsonValue> listConnections(QJsonObject arguments);
    QCoro::Task<QJsonValue> createConnection(QJsonObject arguments);
    QCoro::Task<QJsonValue> updateConnection(QJsonObject arguments);
    QCoro::Task<QJsonValue> deleteConnection(QJsonObject arguments);
    QCoro::Task<QJsonValue> setConnectionPassword(QJsonObject arguments);
    QCoro::Task<QJsonValue> connectWindow(QJsonObject arguments);
    QCoro::Task<QJsonValue> disconnectWindow(QJsonObject arguments);
    QCoro::Task<QJsonValue> connectionStatus(QJsonObject arguments);
};

} // namespace

std::unique_ptr<TRVToolGroup> makeConnectionTools(const TRVToolWindows &windows) {
    return std::make_unique<ConnectionTools>(windows);
}

QCoro::Task<QJsonValue> ConnectionTools::listConnections(QJsonObject) {
    QJsonArray list;
    // A copy, because connections can be added or removed while the keyring is asked, and the loop
    // needs a list that stays put.
    const QList<ConnectionConfig> saved = ConnectionStore::shared().connections();
    for (const ConnectionConfig &config : saved) {
        const QJsonObject info = co_await connectionInfo(config);
        list.append(info);
    }
    co_return QJsonObject{{QStringLiteral("connections"), list}};
}

QCoro::Task<QJsonValue> ConnectionTools::createConnection(QJsonObject arguments) {
    const AppState *main = mainState();
    if (!main || !main->localFolder())
        throw TRVCommandError(QStringLiteral("failed"),
                              QStringLiteral("Open a project folder first: a connection belongs to a project."));
    ConnectionConfig config;
    config.id = QUuid::createUuid();
    config.remotePath = QStringLiteral("/");
    config.name = requiredString(arguments, QStringLiteral("name"));
    config.username = requiredString(arguments, QStringLiteral("username"));
    const ConnectionConfig::HostEntry host = hostArgument(requiredString(arguments, QStringLiteral("host")));
    config.host = host.host;
    if (const auto protocol = optionalString(arguments, QStringLiteral("protocol"))) config.proto = protocolArgument(*protocol);
    const std::optional<qint64> port = optionalInt(arguments, QStringLiteral("port"));
    // The port argument wins, then the port written in the host text, then the protocol's default,
    // which is why the protocol is settled first. With sftp and no port in either place this gives
    // 22; a host text carrying 2222 gives 2222 unless a port argument says otherwise.
    config.port = checkedPort(port ? *port : host.port.value_or(defaultPort(config.proto)));
    config.remotePath = optionalString(arguments, QStringLiteral("remotePath")).value_or(QStringLiteral("/"));
    config.passive = optionalBool(arguments, QStringLiteral("passive")).value_or(true);
    config.projectID = main->activeProjectID();
    const std::optional<QString> password = optionalString(arguments, QStringLiteral("password"));
    // Stands before the add, so refused values leave nothing stored.
    checkFields(config, password.value_or(QString()));
    ConnectionStore::shared().add(config);
    // A keyring that refuses is not an error here: the entry says whether it took the password.
    if (password) co_await ConnectionStore::shared().setPassword(*password, config.id);
    // Asked after the password was handed over, so hasPassword tells what the keyring gives back
    // now.
    const QJsonObject info = co_await connectionInfo(config);
    co_return QJsonObject{{QStringLiteral("connection"), info}};
}

QCoro::Task<QJsonValue> ConnectionTools::updateConnection(QJsonObject arguments) {
    // Changes go into a copy that is stored at the end, so a bad argument half way leaves the
    // saved connection as it was. Fields without an argument keep their values.
    ConnectionConfig config = connectionArgument(arguments);
    if (const auto name = optionalString(arguments, QStringLiteral("name"))) config.name = *name;
    if (const auto username = optionalString(arguments, QStringLiteral("username"))) config.username = *username;
    if (const auto hostText = optionalString(arguments, QStringLiteral("host"))) {
        const ConnectionConfig::HostEntry host = hostArgument(*hostText);
        config.host = host.host;
        if (host.port) config.port = checkedPort(*host.port);
    }
    if (const auto protocol = optionalString(arguments, QStringLiteral("protocol"))) config.proto = protocolArgument(*protocol);
    // Comes after the host, so a port argument wins over one in the host text: 2121 there and 990
    // here store 990. With neither, the saved port stays, even when the protocol changes.
    if (const auto port = optionalInt(arguments, QStringLiteral("port"))) config.port = checkedPort(*port);
    if (const auto remotePath = optionalString(arguments, QStringLiteral("remotePath"))) config.remotePath = *remotePath;
    if (const auto passive = optionalBool(arguments, QStringLiteral("passive"))) config.passive = *passive;
    checkFields(config);
    ConnectionStore::shared().update(config);
    const QJsonObject info = co_await connectionInfo(config);
    co_return QJsonObject{{QStringLiteral("connection"), info}};
}

QCoro::Task<QJsonValue> ConnectionTools::deleteConnection(QJsonObject arguments) {
    const ConnectionConfig config = connectionArgument(arguments);
    co_await ConnectionStore::shared().remove(config.id);
    const QJsonObject result{{QStringLiteral("deleted"), identifierText(config.id)}};
    co_return result;
}

QCoro::Task<QJsonValue> ConnectionTools::setConnectionPassword(QJsonObject arguments) {
    const ConnectionConfig config = connectionArgument(arguments);
    const QString password = requiredString(arguments, QStringLiteral("password"), true);
    // The password is checked along with the saved fields before the keyring is written, so a
    // refused one replaces nothing.
    checkFields(config, password);
    co_await ConnectionStore::shared().setPassword(password, config.id);
    co_return QJsonObject{{QStringLiteral("id"), identifierText(config.id)},
                          {QStringLiteral("hasPassword"), !password.isEmpty()}};
}

QCoro::Task<QJsonValue> ConnectionTools::connectWindow(QJsonObject arguments) {
    AppState *window = resolveWindow(arguments);
    const ConnectionConfig config = connectionArgument(arguments);
    // Made before the attempt and checked right after it. From then on the window is reached
    // through the watch and not the raw pointer, because it may close while the server is being
    // contacted.
    const TRVErrorTextWatch watch(*window);
    co_await window->serverOperations().connectServer(config);
    watch.check();
    const ConnectionState &state = watch.requireWindow().session().connectionState();
    // An attempt that got past the watch but left the state at failed must still end as an error,
    // not as a status answer.
    if (state.is(ConnectionState::Case::failed)) throw TRVCommandError(QStringLiteral("failed"), state.message());
    const QJsonObject status = co_await statusObject(*watch.window());
    co_return status;
}

QCoro::Task<QJsonValue> ConnectionTools::disconnectWindow(QJsonObject arguments) {
    // Held weakly because the window can close while the disconnect is awaited; the test
    // afterwards turns that into an error.
    QPointer<AppState> window = resolveWindow(arguments);
    co_await window->serverOperations().disconnectServer(true);
    if (!window)
        throw TRVCommandError(QStringLiteral("failed"), QStringLiteral("The window closed before the operation finished."));
    const QJsonObject result{{QStringLiteral("connected"), false}};
    co_return result;
}

QCoro::Task<QJsonValue> ConnectionTools::connectionStatus(QJsonObject arguments) {
    QPointer<AppState> window = resolveWindow(arguments);
    const QJsonObject status = co_await statusObject(*window);
    co_return status;
}
