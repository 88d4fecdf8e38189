#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>

// One request as the fixture read it; header names in lower case.
struct FixtureRequest {
    QByteArray method;
    QByteArray path;
    QHash<QByteArray, QByteArray> headers;
    QByteArray body;
    // The access token the fixture wrote for the bridge to send.
    QByteArray serverToken;
};

// What the fixture does with a request.
struct FixtureReply {
    enum class Mode {
        answer,      // an HTTP response with `status` and `body`, then close
        raw,         // `body` sent as it is, then close
        silent,      // nothing; the connection stays open
        closeAtOnce, // close without a byte
        hold,        // wait for releaseHeld(), then answer
    };
    Mode mode = Mode::answer;
    int status = 200;
    QByteArray body;
    int delayMs = 0;

    static FixtureReply json(int status, const QJsonObject &body);
};

using FixtureHandler = std::function<FixtureReply(const FixtureRequest &)>;

// Speaks the application's automation wire: the request checks (403 with the
// "forbidden" envelope; the access token as well), GET /mcp/tools and POST /mcp/call with these tools:
//   echo      result = the arguments
//   text      result = "a/b text"
//   respond   the reply described by the arguments: "status" (200), "body"
//             (a string sent as the body), "mode" ("answer", "raw", "silent",
//             "close", "hold") and "delayMs"
//   slow      result = "slow", after arguments.delayMs
// Any other tool gives the "unknown_tool" error.
FixtureHandler automationHandler();

// The automation server's catalogue as the fixture serves it.
QJsonObject fixtureCatalog();

// A small HTTP/1.1 server on 127.0.0.1 for the bridge to talk to.
class FixtureServer : public QObject {
public:
    explicit FixtureServer(FixtureHandler handler = automationHandler(), QObject *parent = nullptr);
    ~FixtureServer() override;

    // Listens on `port`, or on a free port outside 51700-51719 when 0, and
    // writes a new access token where the application keeps its own (see
    // token()); close() removes it.
    bool listen(quint16 port = 0);
    const QByteArray &token() const { return m_token; }
    quint16 port() const { return m_server.serverPort(); }
    // Stops listening and drops every open connection.
    void close();

    const QList<FixtureRequest> &requests() const { return m_requests; }
    int countRequests(const QByteArray &method) const;
    int openConnections() const;
    int heldCount() const { return static_cast<int>(m_held.size()); }
    // Answers every held request with {"ok": true, "result": "released"}.
    void releaseHeld();

private:
    void onConnection();
    void onData(QTcpSocket *socket);
    void respond(QTcpSocket *socket, const FixtureReply &reply);

    bool publishToken();

    FixtureHandler m_handler;
    QTcpServer m_server;
    QByteArray m_token;
    QString m_tokenFile;
    QList<FixtureRequest> m_requests;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    QList<QPointer<QTcpSocket>> m_held;
};
