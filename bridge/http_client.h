#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <deque>
#include <exception>
#include <utility>

class HttpExchange;

// One HTTP/1.1 request to 127.0.0.1 on a connection of its own.
struct HttpRequest {
    quint16 port = 0;
    QByteArray method = "GET";
    QByteArray path = "/";
    QList<std::pair<QByteArray, QByteArray>> headers;
    // Sent with its Content-Length when the method is POST, one part after
    // the other, each from where it lies: a large body goes out without
    // being put together first.
    QList<QByteArray> body;
    // Bounds the whole exchange, from the moment it is sent (waiting for a
    // free connection included) to the last byte of the answer.
    std::chrono::milliseconds timeout{15000};
    // Finish as soon as the status line has arrived; the body is not read.
    bool statusOnly = false;
};

struct HttpResponse {
    int status = 0;
    QByteArray body;
};

// Why an exchange produced no answer.
class HttpFailure : public std::exception {
public:
    enum class Kind {
        timedOut,       // the time-out elapsed first
        notConnected,   // no connection was made: refused, unreachable, no resources
        connectionLost, // the connection closed before the answer was complete
        notHttp,        // the peer answered something that is not HTTP
        other,          // anything else, described by `description`
    };

    HttpFailure(Kind kind, QString description)
        : m_kind(kind), m_description(std::move(description)), m_what(m_description.toUtf8()) {}

    Kind kind() const { return m_kind; }
    const QString &description() const { return m_description; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    Kind m_kind;
    QString m_description;
    QByteArray m_what;
};

// A small HTTP/1.1 client for the loopback interface: one connection per
// request, closed after the answer; no proxy, no cookies, no cache. At most
// `maxConnections` are open at once; further requests wait their turn.
class HttpClient : public QObject {
public:
    explicit HttpClient(int maxConnections = 24, QObject *parent = nullptr);
    ~HttpClient() override;

    // Sends the request and returns the answer, or throws HttpFailure.
    QCoro::Task<HttpResponse> send(HttpRequest request);

    int openConnections() const { return m_open; }

private:
    friend class HttpExchange;
    void submit(HttpExchange *exchange);
    void withdraw(HttpExchange *exchange);
    void release();

    int m_max;
    int m_open = 0;
    std::deque<HttpExchange *> m_waiting;
};
