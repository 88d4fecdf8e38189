// The streamed request's own HTTP/1.1 connection: framings, redirects, TLS
// verification and the system's proxy, against local peers.
#include "ai/ai_network.h"
#include "ai_streams.h"
#include "support/scripted_http_server.h"

#include <QNetworkProxyFactory>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// A peer that answers any request with the bytes it was given, then closes.
class RawAnswerServer : public QTcpServer {
public:
    // No port is given, so the system picks a free one, and base() reads it back. The constructor
    // can't report a failed listen; the test asks isListening.
    explicit RawAnswerServer(QByteArray answer) : m_answer(std::move(answer)) { listen(QHostAddress::LocalHost); }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(serverPort()); }

protected:
    void incomingConnection(qintptr descriptor) override {
        auto *socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
            // The request may come in several reads, so the bytes are gathered until the blank
            // line that ends the head. The property marks the socket as answered, since a body
            // arriving after the head would otherwise trigger a second answer.
            m_request += socket->readAll();
            if (!m_request.contains("\r\n\r\n") || socket->property("answered").toBool()) return;
            socket->setProperty("answered", true);
            socket->write(m_answer);
            // Closes only after the pending bytes are written. For an answer with neither a length
            // nor chunks, this close is what marks its end.
            socket->disconnectFromHost();
        });
    }

private:
    QByteArray m_answer;
    QByteArray m_request;
};

// A text event per piece, in the simplest wire format the engines share.
StreamedRequestParameters textEvents(const QUrl &url) {
    StreamedRequestParameters parameters;
    parameters.request = QNetworkRequest(url);
    parameters.request.setRawHeader("content-type", "application/json");
    parameters.body = "{}";
    parameters.invalidResponseText = QStringLiteral("Invalid response from the test service.");
    parameters.errorText = [](const QString &body) { return body; };
    parameters.onEvent = [](const QJsonObject &event, PieceStream &stream) {
        // The text goes out before the finish, so an event with both, such as
        // {"text":"a","end":true}, still delivers its piece.
        if (event.contains("text")) stream.send(event.value("text").toString());
        if (event.value("end").toBool()) stream.finish();
    };
    return parameters;
}

StreamOutcome stream(StreamedRequestParameters parameters) {
    auto pieces = std::make_shared<PieceStream>();
    startStreamedRequest(pieces, std::move(parameters));
    return drain(pieces);
}

struct FramingCase {
    const char *name;
    QByteArray answer;
    QStringList pieces;
    QString error; // empty: ends normally
};

TEST(AIConnection, AnswerFramings) {
    // 40 bytes, 20 for each event, and neither has an "end". The stream can therefore finish only
    // through the framing of the answer, which is what the cases vary.
    const QByteArray events = "data: {\"text\":\"a\"}\n\ndata: {\"text\":\"b\"}\n\n";
    // The chunked case splits the first event after "data:", 5 bytes in a chunk with an extension,
    // and sends the other 35 as a chunk of size 23 in hexadecimal, then a trailer field. The chunk
    // cut short announces hexadecimal 100, which is 256 bytes, and brings 40: both pieces must be
    // delivered before the error. A bad chunk size must deliver none.
    const QList<FramingCase> cases{
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=1\r\ndata:\r\n" +
                        QByteArray::number(events.size() - 5, 16) + "\r\n" + events.mid(5) + "\r\n0\r\nX-T: 1\r\n\r\n",
         {"a", "b"}, {}},
        {"until the connection closes", "HTTP/1.1 200 OK\r\n\r\n" + events, {"a", "b"}, {}},
        {"lines ending in LF alone, after an interim answer", "HTTP/1.1 100 Continue\n\nHTTP/1.1 200 OK\nContent-Length: " +
                        QByteArray::number(events.size()) + "\n\n" + events, {"a", "b"}, {}},
        {"a chunk cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n100\r\n" + events, {"a", "b"},
         "Network error: The connection closed before the whole answer had arrived."},
        {"a chunk size that is no number", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n" + events, {},
         "Network error: The service's answer was not framed correctly."},
        {"no HTTP at all", "SSH-2.0-OpenSSH\r\n\r\n", {}, "Network error: Invalid response from the test service."},
        {"nothing at all", "", {}, "Network error: The service closed the connection before it answered."},
    };
    for (const FramingCase &c : cases) {
        SCOPED_TRACE(c.name);
        RawAnswerServer server(c.answer);
        ASSERT_TRUE(server.isListening());
        const StreamOutcome outcome = stream(textEvents(QUrl(server.base() + "/v1/x")));
        EXPECT_EQ(outcome.pieces, c.pieces);
        EXPECT_EQ(errorText(outcome), c.error);
    }
}

TEST(AIConnection, ARedirectWithinTheOriginIsFollowedWithTheSameRequest) {
    ScriptedHttpServer server;
    // Status 307 obliges the client to repeat the method and the body, hence the checks for POST
    // and "{}" below; a 303 would turn the request into a GET.
    server.script("/old", ScriptedHttpAnswer::redirect(307, "/new"));
    server.script("/new", ScriptedHttpAnswer::pieces({"data: {\"text\":\"a\",\"end\":true}\n\n"}, 0ms, "text/event-stream"));
    const StreamOutcome outcome = stream(textEvents(server.url("/old")));
    EXPECT_EQ(outcome.pieces, QStringList({"a"}));
    EXPECT_FALSE(outcome.error) << qPrintable(errorText(outcome));
    const QList<ScriptedHttpRequest> moved = server.requestsTo("/new");
    ASSERT_EQ(moved.size(), 1);
    EXPECT_EQ(moved.first().method, "POST");
    EXPECT_EQ(moved.first().body, "{}");
}

TEST(AIConnection, TlsIsVerifiedAgainstTheAuthoritiesTheRequestTrusts) {
    TestCertificateAuthority authority;
    ASSERT_TRUE(authority.isValid()) << qPrintable(authority.error());
    ScriptedHttpServer server(authority);
    server.setFallback([](const ScriptedHttpRequest &) {
        return ScriptedHttpAnswer::pieces({"data: {\"text\":\"a\",\"end\":true}\n\n"}, 0ms, "text/event-stream");
    });

    // Not among the system's authorities: refused, and nothing is sent.
    StreamOutcome outcome = stream(textEvents(server.url("/v1/x")));
    ASSERT_TRUE(outcome.error);
    EXPECT_TRUE(errorText(outcome).startsWith("Network error: The service's identity could not be verified: "))
        << qPrintable(errorText(outcome));
    // The handshake fails before the request is written, so the server has none on record.
    EXPECT_TRUE(server.requests().isEmpty());

    StreamedRequestParameters trusted = textEvents(server.url("/v1/x"));
    // Starts from a copy of the default configuration, so the system's authorities stay and the
    // added one counts only for requests given this copy. The default itself is unchanged for
    // other tests.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificate(authority.caCertificate());
    trusted.request.setSslConfiguration(tls);
    outcome = stream(trusted);
    EXPECT_EQ(outcome.pieces, QStringList({"a"}));
    EXPECT_FALSE(outcome.error) << qPrintable(errorText(outcome));

    // The certificate names 127.0.0.1 and localhost, not this name.
    StreamedRequestParameters misnamed = textEvents(QUrl(QStringLiteral("https://127.0.0.2:%1/v1/x").arg(server.serverPort())));
    misnamed.request.setSslConfiguration(tls);
    outcome = stream(misnamed);
    ASSERT_TRUE(outcome.error);
    // Only the general prefix is compared, not the words about the service's identity expected
    // above.
    EXPECT_TRUE(errorText(outcome).startsWith("Network error: ")) << qPrintable(errorText(outcome));
    // The one request is that of the trusted connection; the misnamed one added nothing.
    EXPECT_EQ(server.requests().size(), 1);
}

// The system's proxy for plain web addresses is asked for the whole address.
class OneProxy : public QNetworkProxyFactory {
public:
    explicit OneProxy(QNetworkProxy proxy) : m_proxy(std::move(proxy)) {}
    // Gives the same proxy for every query, with no direct connection to fall back on.
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &) override { return {m_proxy}; }

private:
    QNetworkProxy m_proxy;
};

TEST(AIConnection, APlainAddressGoesThroughTheSystemsWebProxy) {
    ScriptedHttpServer proxy;
    proxy.setFallback([](const ScriptedHttpRequest &) {
        return ScriptedHttpAnswer::pieces({"data: {\"text\":\"via\",\"end\":true}\n\n"}, 0ms, "text/event-stream");
    });
    // Installing a factory displaces the system's own, so the setting is read first to be put back
    // afterwards.
    const bool systemProxies = QNetworkProxyFactory::usesSystemConfiguration();
    // Qt takes ownership of the factory and deletes it when another, or null, is set.
    QNetworkProxyFactory::setApplicationProxyFactory(
        new OneProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", proxy.serverPort(), "user", "secret")));
    // Names under .invalid are reserved never to resolve, so an answer can only have come by way
    // of the proxy.
    const StreamOutcome outcome = stream(textEvents(QUrl("http://ai.example.invalid/v1/x?alt=sse")));
    // Put back before the first check, so that a failed ASSERT can't leave the proxy in place for
    // later tests.
    QNetworkProxyFactory::setApplicationProxyFactory(nullptr);
    QNetworkProxyFactory::setUseSystemConfiguration(systemProxies);
    EXPECT_EQ(outcome.pieces, QStringList({"via"}));
    EXPECT_FALSE(outcome.error) << qPrintable(errorText(outcome));
    ASSERT_EQ(proxy.requests().size(), 1);
    const ScriptedHttpRequest &request = proxy.requests().first();
    // A proxy is sent the whole address, with scheme, host and query, where a server would get
    // just "/v1/x?alt=sse".
    EXPECT_EQ(request.target, "http://ai.example.invalid/v1/x?alt=sse");
    EXPECT_EQ(request.header("host"), "ai.example.invalid");
    EXPECT_EQ(request.header("proxy-authorization"), "Basic " + QByteArray("user:secret").toBase64());
}

// A web proxy that tunnels: answers CONNECT, then carries bytes both ways.
class TunnellingProxy : public QTcpServer {
public:
    TunnellingProxy() { listen(QHostAddress::LocalHost); }
    // The first line of each tunnel request, in order of arrival, for the test to compare.
    QByteArrayList connects;

protected:
    void incomingConnection(qintptr descriptor) override {
        auto *client = new QTcpSocket(this);
        client->setSocketDescriptor(descriptor);
        // A child of the client socket, so the deleteLater below ends both sides of the tunnel.
        auto *upstream = new QTcpSocket(client);
        // Shared by the handlers, as the head has to outlive this function and is still needed
        // when the upstream connection comes up.
        auto head = std::make_shared<QByteArray>();
        connect(client, &QTcpSocket::readyRead, client, [this, client, upstream, head] {
            // An unconnected upstream means that the CONNECT head is still being read; after
            // connectToHost the client's bytes belong to the tunnel and are passed on unread.
            if (upstream->state() != QAbstractSocket::UnconnectedState) {
                upstream->write(client->readAll());
                return;
            }
            *head += client->readAll();
            if (!head->contains("\r\n\r\n")) return;
            const QByteArray line = head->left(head->indexOf("\r\n"));
            connects.append(line);
            const QList<QByteArray> parts = line.split(' ');
            const QByteArray authority = parts.value(1);
            // The last colon separates the port: in "ai.example.invalid:4433" what follows it is
            // 4433.
            const qsizetype colon = authority.lastIndexOf(':');
            connect(upstream, &QTcpSocket::connected, client, [client, upstream, head] {
                client->write("HTTP/1.1 200 Connection established\r\n\r\n");
                // Bytes that came in the same read as the head already belong to the tunnel; the 4
                // skips the blank line's "\r\n\r\n".
                upstream->write(head->mid(head->indexOf("\r\n\r\n") + 4));
            });
            connect(upstream, &QTcpSocket::readyRead, client, [client, upstream] { client->write(upstream->readAll()); });
            connect(upstream, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
            // Takes only the port from the address and always connects to this machine, so the
            // name the client asked for need not resolve.
            upstream->connectToHost(QHostAddress::LocalHost, authority.mid(colon + 1).toUShort());
        });
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
    }
};

// Qt asks no proxy for this machine's own names, so the address names another
// host; the stand-in proxy carries every tunnel to the local TLS service,
// whose certificate names 127.0.0.1 and localhost only.
TEST(AIConnection, ASecureAddressIsTunnelledThroughTheSystemsWebProxyAndStillVerified) {
    TestCertificateAuthority authority;
    ASSERT_TRUE(authority.isValid()) << qPrintable(authority.error());
    ScriptedHttpServer server(authority);
    server.setFallback([](const ScriptedHttpRequest &) {
        return ScriptedHttpAnswer::pieces({"data: {\"text\":\"never\",\"end\":true}\n\n"}, 0ms, "text/event-stream");
    });
    TunnellingProxy proxy;
    ASSERT_TRUE(proxy.isListening());
    const bool systemProxies = QNetworkProxyFactory::usesSystemConfiguration();
    QNetworkProxyFactory::setApplicationProxyFactory(
        new OneProxy(QNetworkProxy(QNetworkProxy::HttpProxy, "127.0.0.1", proxy.serverPort())));
    // Carries the local server's port, since that is the part of the address the proxy uses.
    const QUrl url(QStringLiteral("https://ai.example.invalid:%1/v1/x").arg(server.serverPort()));
    // The authority is trusted, but the certificate is not for this name.
    StreamedRequestParameters trusted = textEvents(url);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificate(authority.caCertificate());
    trusted.request.setSslConfiguration(tls);
    const StreamOutcome misnamed = stream(trusted);
    // And with the system's authorities alone, no authority vouches for it.
    const StreamOutcome untrusted = stream(textEvents(url));
    QNetworkProxyFactory::setApplicationProxyFactory(nullptr);
    QNetworkProxyFactory::setUseSystemConfiguration(systemProxies);
    // Both attempts must fail at the same stage, though for different reasons: one for the name,
    // the other for the authority.
    for (const StreamOutcome &outcome : {misnamed, untrusted}) {
        EXPECT_TRUE(outcome.pieces.isEmpty());
        ASSERT_TRUE(outcome.error);
        EXPECT_TRUE(errorText(outcome).startsWith("Network error: The service's identity could not be verified: "))
            << qPrintable(errorText(outcome));
    }
    // Tells the two refusals apart: with the authority trusted, the name is what remains to object
    // to.
    EXPECT_TRUE(errorText(misnamed).contains("host name")) << qPrintable(errorText(misnamed));
    const QByteArray expected = "CONNECT ai.example.invalid:" + QByteArray::number(server.serverPort()) + " HTTP/1.1";
    // One tunnel for each of the two requests. The proxy is asked for the host by name and port,
    // and learns nothing of the path.
    EXPECT_EQ(proxy.connects, QByteArrayList({expected, expected}));
    EXPECT_TRUE(server.requests().isEmpty()) << "nothing is sent over a connection that wasn't verified";
}

} // namespace
