#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkProxy>
#include <QSslConfiguration>
#include <QString>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QTcpSocket;

// One HTTP/1.1 request on a connection of its own, on the calling thread's
// event loop and never blocking it. The answer's status line and headers must
// arrive within a size and a time bound; the body is then read as it comes
// (by length, chunked, or until the connection closes). Abort closes the
// connection at once.
class AIHttpConnection {
public:
    struct Request {
        QByteArray method;
        QUrl url;
        QList<std::pair<QByteArray, QByteArray>> headers;
        QByteArray body;
        // Verified as usual: the system's authorities unless it names others.
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    };
    struct Limits {
        qsizetype headBytes = 64 * 1024;
        std::chrono::milliseconds headTime{30'000};
        // No byte either way for this long fails the exchange.
        std::chrono::milliseconds idleTime{300'000};
    };
    struct Head {
        int status = 0;
        QList<std::pair<QByteArray, QByteArray>> headers;
        // The first header of that name (any letter case); empty when none.
        QByteArray header(QByteArrayView name) const;
    };
    enum class Failure { connection, headTimedOut, headTooLarge, timedOut, notHttp, malformed, closedEarly };

    // Called on the event loop, never from inside a call into the exchange
    // but `readBody`'s. None is called after `abort`.
    struct Handlers {
        // The head arrived: `head()` holds it and the body may be read.
        std::function<void()> head;
        // More of the body may be read.
        std::function<void()> body;
        // The body ended and was read whole.
        std::function<void()> end;
        std::function<void(Failure, const QString &text)> failure;
    };

    AIHttpConnection(Request request, Limits limits, Handlers handlers);
    ~AIHttpConnection();
    AIHttpConnection(const AIHttpConnection &) = delete;
    AIHttpConnection &operator=(const AIHttpConnection &) = delete;

    void start();
    // Closes the connection at once.
    void abort();

    const Head &head() const { return m_head; }
    // Up to `max` bytes of the decoded body.
    QByteArray readBody(qsizetype max);
    // Whether `readBody` has bytes to work on now.
    bool hasBody() const;

    static QString headTooLargeText(qsizetype bound);
    static QString closedEarlyText();

private:
    enum class Framing { none, length, chunked, untilClose };
    enum class Chunk { size, data, dataEnd, trailers, done };

    void connectSocket();
    void sendRequest();
    void onReadyRead();
    void onDisconnected();
    void readHead();
    bool parseHead(QByteArrayView head);
    void chooseFraming();
    bool decode(QByteArray &out, qsizetype max);
    void pullRaw(qsizetype want);
    qsizetype rawSize() const { return m_raw.size() - m_rawPos; }
    void checkEnd();
    void fail(Failure failure, const QString &text);
    void post(std::function<void()> call);

    Request m_request;
    Limits m_limits;
    Handlers m_handlers;
    QTcpSocket *m_socket = nullptr;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    QTimer m_headTimer;
    QTimer m_idleTimer;
    QByteArray m_headBytes;
    qsizetype m_headSeen = 0;
    qsizetype m_headScanned = 0;
    bool m_headDone = false;
    Head m_head;
    QByteArray m_raw;
    qsizetype m_rawPos = 0;
    Framing m_framing = Framing::none;
    Chunk m_chunk = Chunk::size;
    qint64 m_remaining = 0;
    qsizetype m_trailerBytes = 0;
    bool m_stuck = false;
    bool m_closed = false;
    bool m_over = false;
    // The web proxy asked for the whole address, when there is one.
    std::optional<QNetworkProxy> m_webProxy;
};
