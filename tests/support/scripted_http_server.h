#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QUrl>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QTcpSocket;

// One request as the server read it.
struct ScriptedHttpRequest {
    QByteArray method;
    // Path and query as sent ("/nu/?out=json").
    QByteArray target;
    QByteArray path;
    QByteArray query;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // The first header of that name (any letter case); empty when none.
    QByteArray header(QByteArrayView name) const;
    bool hasHeader(QByteArrayView name) const;
};

// One scripted answer. By default the head is sent at once, then the body
// pieces one after another with `pause` before each but the first, with a
// Content-Length of all of them, and the connection is closed.
struct ScriptedHttpAnswer {
    int status = 200;
    QList<std::pair<QByteArray, QByteArray>> headers;
    QList<QByteArray> body;
    // Before the head.
    std::chrono::milliseconds delay{0};
    // Before each body piece after the first.
    std::chrono::milliseconds pause{0};
    // The connection is closed after this many pieces, short of the length the head declared.
    std::optional<int> closeAfterPieces;
    // The request is read and nothing is ever sent; the connection stays open.
    bool hang = false;

    ScriptedHttpAnswer &header(QByteArray name, QByteArray value);

    static ScriptedHttpAnswer text(int status, QByteArray body, QByteArray contentType = "text/plain; charset=utf-8");
    static ScriptedHttpAnswer json(QByteArray body, int status = 200);
    static ScriptedHttpAnswer pieces(QList<QByteArray> pieces, std::chrono::milliseconds pause,
                                     QByteArray contentType = "text/plain; charset=utf-8");
    static ScriptedHttpAnswer redirect(int status, QByteArray location);
    static ScriptedHttpAnswer silence();
    // The answer a script object describes (see scripted-http-server's usage).
    static ScriptedHttpAnswer fromJson(const QJsonObject &object);
};

// A throw-away certificate authority made with openssl in a temporary folder,
// and a server certificate it signed for 127.0.0.1 and localhost. A client
// trusts it through its own test hook, never by ignoring TLS errors.
class TestCertificateAuthority {
public:
    TestCertificateAuthority();
    bool isValid() const { return m_valid; }
    // Why it could not be made; empty when valid.
    const QString &error() const { return m_error; }
    const QSslCertificate &caCertificate() const { return m_ca; }
    const QSslCertificate &serverCertificate() const { return m_certificate; }
    const QSslKey &serverKey() const { return m_key; }
    QString caPath() const { return m_dir.filePath(QStringLiteral("ca.pem")); }
    QString certificatePath() const { return m_dir.filePath(QStringLiteral("server.pem")); }
    QString keyPath() const { return m_dir.filePath(QStringLiteral("server.key")); }

private:
    QTemporaryDir m_dir;
    bool m_valid = false;
    QString m_error;
    QSslCertificate m_ca;
    QSslCertificate m_certificate;
    QSslKey m_key;
};

// An HTTP/1.1 peer on 127.0.0.1 (a free port), optionally over TLS, scripted
// per path: each path holds a queue of answers, a request takes the next one
// and the last one answers every request after it. A target is matched with
// its query first ("/nu/?out=json"), then by its path alone. A path with no
// script goes to the fallback, else gets a 404. Every request is logged.
// One request per connection: every answer closes it. Main thread.
class ScriptedHttpServer : public QTcpServer {
    Q_OBJECT
public:
    explicit ScriptedHttpServer(QObject *parent = nullptr);
    // Over TLS with the authority's server certificate.
    explicit ScriptedHttpServer(const TestCertificateAuthority &authority, QObject *parent = nullptr);
    // From a script (see scripted-http-server's usage); an unreadable script
    // leaves the server not listening, with the reason in `error`.
    static std::unique_ptr<ScriptedHttpServer> fromScript(const QJsonObject &script, QString *error = nullptr);

    bool isTls() const { return m_tls.has_value(); }
    // "http://127.0.0.1:<port>" (https over TLS).
    QString base() const;
    QUrl url(const QString &target) const { return QUrl(base() + target); }

    // Adds an answer to the queue of the target.
    void script(const QByteArray &target, ScriptedHttpAnswer answer);
    // Answers targets that have no script.
    void setFallback(std::function<ScriptedHttpAnswer(const ScriptedHttpRequest &)> fallback) {
        m_fallback = std::move(fallback);
    }

    // Every request read so far, in order.
    const QList<ScriptedHttpRequest> &requests() const { return m_requests; }
    QList<ScriptedHttpRequest> requestsTo(QByteArrayView path) const;
    // How many connections are open now.
    int openConnections() const { return m_open; }

signals:
    void requestReceived(const ScriptedHttpRequest &request);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    struct Tls {
        QSslCertificate certificate;
        QSslKey key;
    };
    void accept(QTcpSocket *socket);
    void readRequest(QTcpSocket *socket);
    ScriptedHttpAnswer answerFor(const ScriptedHttpRequest &request);
    void send(QTcpSocket *socket, ScriptedHttpAnswer answer);

    std::optional<Tls> m_tls;
    QHash<QTcpSocket *, QByteArray> m_pending;
    QHash<QByteArray, std::deque<ScriptedHttpAnswer>> m_scripts;
    std::function<ScriptedHttpAnswer(const ScriptedHttpRequest &)> m_fallback;
    QList<ScriptedHttpRequest> m_requests;
    int m_open = 0;
};

// The scripted-http-server program, for tests that need the peer in another
// process: started with a script, it prints {"port": N} and then one JSON line
// per request on its standard output.
class ScriptedHttpServerProcess {
public:
    explicit ScriptedHttpServerProcess(const QJsonObject &script);
    ~ScriptedHttpServerProcess();
    // 0 when it did not start.
    quint16 port() const { return m_port; }
    // The requests it logged so far, as it printed them.
    QList<QJsonObject> requests();
    static QString programPath();

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    QByteArray m_output;
};
