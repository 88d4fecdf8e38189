#pragma once

#include "http_client.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

// The automation handshake: a fixed marker both this bridge and the
// application's automation server hold. It keeps web pages out; it is no
// secret (the server's refusal names it).
inline constexpr char kHandshakeHeader[] = "X-TRV-MCP";
inline constexpr char kHandshakeToken[] = "c";
// The header carrying the access token the application writes for each run
// (see run_token.h): the secret that keeps other local processes out.
inline constexpr char kRunTokenHeader[] = "X-TRV-MCP-Token";

// The bridge's link to the running application's automation server.
class AppBridge {
public:
    struct Discovery {
        enum class Outcome { found, rejected, nothing };
        Outcome outcome = Outcome::nothing;
        int port = 0;
    };

    // A request's body: its parts, sent one after the other.
    using Body = QList<QByteArray>;

    // One exchange with the server on `port`: GET without a body, POST with
    // one. Returns the body of a 2xx answer as it came or throws BridgeError.
    QCoro::Task<QByteArray> request(int port, QString path, std::optional<Body> body, double timeoutSeconds);

    // request() on the resolved port, once more after a refused connection.
    QCoro::Task<QByteArray> requestWithRetry(QString path, std::optional<Body> body, double timeoutSeconds);

    // Runs a tool in the application: POST /mcp/call, 60 seconds. Returns
    // the answer's body as it came.
    QCoro::Task<QByteArray> callTool(QString name, QJsonObject arguments);
    // The same with a body made by toolCallBody() or toolCallBodyParts().
    QCoro::Task<QByteArray> callTool(Body body);
    // {"arguments":…,"tool":…} with the arguments' JSON text as it is.
    static QByteArray toolCallBody(const QString &name, QByteArrayView argumentsJson);
    // The same bytes in three parts, the arguments not copied: the middle
    // part reads `argumentsJson` where it lies, which must outlive the call.
    static Body toolCallBodyParts(const QString &name, QByteArrayView argumentsJson);

    // The JSON object of an answer's body; throws BridgeError when it is none.
    static QJsonObject answerObject(const QByteArray &body);

    QCoro::Task<int> resolvePort();
    QCoro::Task<Discovery> discoverPort();
    std::optional<int> envPort();
    std::optional<int> preferencePort();
    QString portSearchDetail();

    // The label sent in X-TRV-MCP-Client once an initialize has given one.
    void storeClientLabel(const QString &label) { m_clientLabel = label; }

private:
    void applyHeaders(HttpRequest &request) const;

    HttpClient m_session{24};
    std::optional<std::optional<int>> m_envPort; // read once, on first use
    std::optional<int> m_cachedPort;
    std::optional<QString> m_clientLabel;
};
