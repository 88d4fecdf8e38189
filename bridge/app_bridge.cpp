/*
 * Sends JSON requests over HTTP to the local application's automation server and turns failures
 * into BridgeError. A tool call becomes a POST that goes through requestWithRetry(), which gets a
 * port from resolvePort() and hands it to request(). The port comes from the environment, else
 * from the cached result of an earlier search, else from probing the candidate ports side by side.
 * Only an error of case connectionRefused leads to a second attempt, so the way transport failures
 * are mapped decides what may be sent again.
 */
#include "app_bridge.h"

#include "bridge_error.h"
#include "bridge_log.h"
#include "large_pages.h"
#include "port_discovery.h"
#include "run_token.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <chrono>
#include <coroutine>
#include <memory>
#include <set>

using namespace std::chrono_literals;

namespace {

constexpr auto kProbeTimeout = 300ms;
constexpr auto kProbeGroupWait = 2300ms;
constexpr auto kRetryDelay = 250ms;
constexpr double kToolCallTimeout = 60.0;

// The outcomes of one discovery's probes, shared with probes that may
// outlive the wait.
struct ProbeGroup {
    // Probes still running. It has to hold the full count before the first probe starts, or one
    // that finishes at once would bring it to zero too early.
    int pending = 0;
    std::set<int> answered200; // candidate positions
    std::set<int> answered403;
    // The suspended discovery; null before the wait begins and again once a wake-up has claimed
    // it.
    std::coroutine_handle<> waiter;
    QTimer timer;

    void leave() {
        if (--pending == 0) wake();
    }

    // Reached from the last probe or from the timer, whichever comes first. Taking the handle out
    // of `waiter` makes the later call do nothing, so the coroutine is resumed once.
    void wake() {
        timer.stop();
        if (!waiter) return;
        auto handle = std::exchange(waiter, {});
        // Queued, so discovery continues from the event loop and not inside the probe that is just
        // finishing. The timer is the context object: the group must stay alive until the call is
        // delivered.
        QMetaObject::invokeMethod(&timer, [handle] { handle.resume(); }, Qt::QueuedConnection);
    }

    // Waits until every probe has finished or the group's time is up.
    struct Awaiter {
        ProbeGroup *group;
        // With no candidates, or when the probes have all finished already, there is nobody left
        // to call wake(), so the wait must not suspend.
        bool await_ready() const noexcept { return group->pending == 0; }
        void await_suspend(std::coroutine_handle<> handle) {
            group->waiter = handle;
            group->timer.setSingleShot(true);
            QObject::connect(&group->timer, &QTimer::timeout, &group->timer, [g = group] { g->wake(); });
            group->timer.start(kProbeGroupWait);
        }
        void await_resume() const noexcept {}
    };
};

// Started without being awaited, so it may outlast discoverPort(). Its own shared pointer keeps
// the group alive for the late answer; `client` is a plain pointer and must outlive the probe.
QCoro::Task<> runProbe(HttpClient *client, HttpRequest request, int position, std::shared_ptr<ProbeGroup> group) {
    try {
        const HttpResponse response = co_await client->send(std::move(request));
        if (response.status == 200) group->answered200.insert(position);
        else if (response.status == 403) group->answered403.insert(position);
    } catch (const HttpFailure &) {
        // A probe that fails or times out counts as no answer.
    }
    // Has to be reached after a failure as well, or the count stays above zero and discovery waits
    // for the group's timer.
    group->leave();
}

// A 403: without a token to send, that is what went wrong; with one, the
// app refused what this bridge sends.
BridgeError refusal(int port) {
    if (!readRunToken(port)) return BridgeError::tokenNotFound(port, runTokenFolders());
    return BridgeError::headerRejected(port);
}

// The case chosen here decides about a retry: requestWithRetry() repeats connectionRefused and
// passes the others on. `timeoutSeconds` is cut to whole seconds for the message.
BridgeError mapTransportError(const HttpFailure &failure, int port, double timeoutSeconds, bool isPost) {
    switch (failure.kind()) {
    case HttpFailure::Kind::timedOut:
        return BridgeError::timedOut(static_cast<int>(timeoutSeconds));
    case HttpFailure::Kind::notConnected:
        return BridgeError::connectionRefused(port);
    case HttpFailure::Kind::connectionLost:
        // A request that may have reached the application is never sent
        // twice: a delete or a rename must not run again.
        if (isPost)
            return BridgeError::invalidResponse(
                QStringLiteral("the connection closed before the answer was complete, so the tool may have run"));
        // A GET can be repeated, so a lost connection is reported as a refused one and gets the
        // second attempt.
        return BridgeError::connectionRefused(port);
    case HttpFailure::Kind::notHttp:
        return BridgeError::invalidResponse(QStringLiteral("no HTTP response"));
    case HttpFailure::Kind::other:
        break;
    }
    return BridgeError::invalidResponse(failure.description());
}

} // namespace

// Replaces the headers already in the request. The port must be set first, because the run token
// is looked up by it.
void AppBridge::applyHeaders(HttpRequest &request) const {
    request.headers = {
        {kHandshakeHeader, kHandshakeToken},
        {"Content-Type", "application/json"},
        {"Accept", "application/json"},
    };
    if (m_clientLabel) request.headers.append({"X-TRV-MCP-Client", m_clientLabel->toLatin1()});
    // Sent only once the listener on the port has been found to be our user's (HttpClient).
    if (auto token = readRunToken(request.port)) request.headers.append({kRunTokenHeader, *token});
}

QJsonObject AppBridge::answerObject(const QByteArray &body) {
    // Text that doesn't parse gives a null document, so broken JSON and a valid array such as [1]
    // end in the same error.
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isObject()) throw BridgeError::invalidResponse(QStringLiteral("the body is not a JSON object"));
    return doc.object();
}

QCoro::Task<QByteArray> AppBridge::request(int port, QString path, std::optional<Body> body,
                                            double timeoutSeconds) {
    // Checked before the cast to 16 bits below, where 65536 would wrap to 0. The error's case is
    // one that isn't retried.
    if (port < 1 || port > 65535 || !path.startsWith(QLatin1Char('/')))
        throw BridgeError::invalidResponse(QStringLiteral("invalid endpoint URL"));

    HttpRequest request;
    request.port = static_cast<quint16>(port);
    request.path = path.toUtf8();
    request.method = body ? "POST" : "GET";
    if (body) request.body = std::move(*body);
    request.timeout = std::chrono::milliseconds(static_cast<qint64>(timeoutSeconds * 1000));
    applyHeaders(request);

    HttpResponse response;
    std::optional<BridgeError> failure;
    try {
        response = co_await m_session.send(std::move(request));
    } catch (const HttpFailure &error) {
        // Moving the parts out left the optional engaged, so has_value() still tells a POST from a
        // GET.
        failure = mapTransportError(error, port, timeoutSeconds, body.has_value());
    }
    if (failure) throw *failure;

    // Any 2xx counts as success, even with an empty body; a redirect such as 302 ends as
    // unexpectedStatus.
    if (response.status >= 200 && response.status <= 299) co_return std::move(response.body);
    if (response.status == 403) throw refusal(port);
    throw BridgeError::unexpectedStatus(response.status, bodySnippet(response.body));
}

std::optional<int> AppBridge::envPort() {
    if (m_envPort) return *m_envPort;
    // The outer optional says that the variable has been read, the inner one holds its port.
    // Engaging the outer one now makes an unset or blank variable remembered too, and an invalid
    // value is logged only once.
    m_envPort.emplace();
    if (!qEnvironmentVariableIsSet("TRV_MCP_PORT")) return std::nullopt;
    const QString value = qEnvironmentVariable("TRV_MCP_PORT").trimmed();
    if (value.isEmpty()) return std::nullopt;
    *m_envPort = parsePortNumber(value);
    if (!*m_envPort)
        logToStderr(QStringLiteral("ignoring TRV_MCP_PORT=") + value + QStringLiteral(": not a valid port number"));
    return *m_envPort;
}

// Read afresh for each discovery, unlike the environment variable. Both an absent and an unusable
// preference give nullopt; they differ only in the debug log.
std::optional<int> AppBridge::preferencePort() {
    const PreferencePort preference = readPreferencePort(applicationPreferencesFile());
    switch (preference.state) {
    case PreferencePort::State::port:
        return preference.port;
    case PreferencePort::State::absent:
        if (isDebugEnabled())
            logToStderr(QStringLiteral("no trv.mcpServerPort preference visible from here: probing the known ports"));
        return std::nullopt;
    case PreferencePort::State::unusable:
        if (isDebugEnabled()) logToStderr(QStringLiteral("trv.mcpServerPort preference is not a usable port"));
        return std::nullopt;
    }
    return std::nullopt;
}

QCoro::Task<AppBridge::Discovery> AppBridge::discoverPort() {
    const QList<int> candidates = candidatePorts(preferencePort());
    auto group = std::make_shared<ProbeGroup>();
    group->pending = static_cast<int>(candidates.size());
    for (int position = 0; position < candidates.size(); ++position) {
        HttpRequest probe;
        probe.port = static_cast<quint16>(candidates.at(position));
        probe.path = "/mcp/tools";
        probe.timeout = kProbeTimeout;
        probe.statusOnly = true;
        applyHeaders(probe);
        // The task is dropped on purpose: the probes run side by side and report through the
        // group.
        runProbe(&m_session, std::move(probe), position, group);
    }
    // The awaiter holds a bare pointer; the local shared pointer keeps the group alive during the
    // wait. Answers that arrive after it no longer affect the choice.
    co_await ProbeGroup::Awaiter{group.get()};

    // The sets are ordered by candidate position, so the earliest candidate wins, not the fastest:
    // if positions 3 and 1 both answer 200, position 1 is taken. A 200 at any position goes before
    // a 403.
    if (!group->answered200.empty()) co_return Discovery{Discovery::Outcome::found, candidates.at(*group->answered200.begin())};
    if (!group->answered403.empty())
        co_return Discovery{Discovery::Outcome::rejected, candidates.at(*group->answered403.begin())};
    co_return Discovery{};
}

QCoro::Task<int> AppBridge::resolvePort() {
    // A port from the environment is used without a probe and is never replaced by a search; if
    // nothing listens there, the request itself finds out.
    if (const auto port = envPort()) co_return *port;
    if (m_cachedPort) co_return *m_cachedPort;
    const Discovery discovery = co_await discoverPort();
    switch (discovery.outcome) {
    case Discovery::Outcome::found:
        if (isDebugEnabled()) logToStderr(QStringLiteral("found Corvallo on port %1").arg(discovery.port));
        m_cachedPort = discovery.port;
        co_return discovery.port;
    case Discovery::Outcome::rejected:
        throw refusal(discovery.port);
    case Discovery::Outcome::nothing:
        break;
    }
    throw BridgeError::appUnreachable(portSearchDetail());
}

QString AppBridge::portSearchDetail() {
    if (const auto port = envPort()) return QStringLiteral("port %1, from TRV_MCP_PORT").arg(*port);
    return QStringLiteral("ports %1-%2").arg(kFirstFallbackPort).arg(kLastFallbackPort);
}

// `body` is passed to request() by copy, so it is still whole for the second attempt. Parts that
// only point at the caller's memory must therefore stay valid through the retry as well.
QCoro::Task<QByteArray> AppBridge::requestWithRetry(QString path, std::optional<Body> body,
                                                     double timeoutSeconds) {
    std::optional<BridgeError> first;
    try {
        const int port = co_await resolvePort();
        co_return co_await request(port, path, body, timeoutSeconds);
    } catch (const BridgeError &error) {
        // Errors from resolvePort() leave here too: a search that found nothing, or only a 403, is
        // not repeated.
        if (error.errorCase() != BridgeError::Case::connectionRefused) throw;
        first = error;
    }

    if (isDebugEnabled()) logToStderr(QStringLiteral("retrying ") + path + QStringLiteral(" after: ") + first->debugForm());
    // Forgetting the port makes the second attempt search again, which finds an application that
    // has come back on another port. The wait stands outside the handler because co_await is not
    // allowed inside a catch block.
    m_cachedPort.reset();
    co_await QCoro::sleepFor(kRetryDelay);

    std::optional<BridgeError> second;
    try {
        const int port = co_await resolvePort();
        co_return co_await request(port, path, body, timeoutSeconds);
    } catch (const BridgeError &error) {
        if (error.errorCase() != BridgeError::Case::connectionRefused) throw;
        second = error;
    }
    if (isDebugEnabled())
        logToStderr(QStringLiteral("giving up on ") + path + QStringLiteral(" after: ") + second->debugForm());
    throw BridgeError::appUnreachable(portSearchDetail());
}

QCoro::Task<QByteArray> AppBridge::callTool(QString name, QJsonObject arguments) {
    // QJsonObject writes its keys sorted, so "arguments" comes before "tool", the same order as in
    // toolCallBody().
    const QJsonObject call{{QStringLiteral("tool"), name}, {QStringLiteral("arguments"), arguments}};
    Body body;
    body.append(QJsonDocument(call).toJson(QJsonDocument::Compact));
    co_return co_await callTool(std::move(body));
}

QCoro::Task<QByteArray> AppBridge::callTool(Body body) {
    co_return co_await requestWithRetry(QStringLiteral("/mcp/call"), std::move(body), kToolCallTimeout);
}

namespace {

// The name as Qt writes a string: the one element of a compact array.
QByteArray nameAsJson(const QString &name) {
    // A QJsonDocument needs an array or object at its root, hence the wrapping. For the name list
    // the array is ["list"], 8 bytes, and dropping the first and last leaves the 6 bytes "list"
    // with its quotes and any escapes.
    const QByteArray array = QJsonDocument(QJsonArray{name}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

} // namespace

AppBridge::Body AppBridge::toolCallBodyParts(const QString &name, QByteArrayView argumentsJson) {
    // The arguments are inserted unchecked, so they must already be one complete JSON value. With
    // {"a":1} and the name list, the parts join to {"arguments":{"a":1},"tool":"list"}.
    return {QByteArrayLiteral(R"({"arguments":)"), QByteArray::fromRawData(argumentsJson.data(), argumentsJson.size()),
            R"(,"tool":)" + nameAsJson(name) + '}'};
}

QByteArray AppBridge::toolCallBody(const QString &name, QByteArrayView argumentsJson) {
    const QByteArray nameJson = nameAsJson(name);
    QByteArray body;
    // The fixed pieces take 13, 8 and 1 bytes, 22 in all, so 32 spare bytes are enough. The
    // appends then never move the text out of the buffer that the next line gives advice about.
    body.reserve(argumentsJson.size() + nameJson.size() + 32);
    adviseLargePages(body.data(), body.capacity());
    body.append(R"({"arguments":)");
    body.append(argumentsJson);
    body.append(R"(,"tool":)");
    body.append(nameJson);
    body.append('}');
    return body;
}
