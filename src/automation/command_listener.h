#pragma once

#include "automation/command_request.h"

#include <QElapsedTimer>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QTcpServer>

#include <functional>
#include <memory>
#include <variant>

class QSocketNotifier;
class QTimer;

// Whether a listener may accept connections. Opened on the main thread, read
// on the server thread, both under its lock.
class TRVCommandGate {
public:
    void setOpened(bool opened);
    bool isOpened() const;

private:
    mutable QMutex m_lock;
    bool m_opened = false;
};

class TRVCommandConnection;

// Hands over each accepted socket as its descriptor: the connection works on
// it directly, so a peer that shuts its sending side after a complete request
// still gets its answer (a QTcpSocket takes the end of input for a close).
class TRVCommandTcpServer : public QTcpServer {
    Q_OBJECT
public:
    using QTcpServer::QTcpServer;
signals:
    void accepted(qintptr descriptor);

protected:
    void incomingConnection(qintptr descriptor) override { emit accepted(descriptor); }
};

// The network side of the automation server. Lives on the server's thread
// "trv.command.server" with its listener and every connection: requests are
// read and parsed there, and the 400, 413 and 431 answers sent from there. A
// complete request goes to `onRequest` (on this thread); the answer comes
// back through send(). No socket is touched from another thread.
class TRVCommandListener : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 maxIncompleteBytes = 50'331'648;
    static constexpr qint64 readPiece = 65'536;

    explicit TRVCommandListener(QObject *parent = nullptr);
    ~TRVCommandListener() override;

    // The bound port, or the failure's detail: "port-in-use" or the platform's text.
    using BindResult = std::variant<quint16, QString>;
    // Listens on 127.0.0.1:port (IPv4 only) for the given gate; a previous
    // listener is closed first. Server thread.
    BindResult bind(quint16 port, std::shared_ptr<TRVCommandGate> gate);
    // Stops listening; accepted connections go on. Server thread.
    void close();
    // Writes the answer (its head, then its body, which is not copied) to
    // the connection and closes it after the last byte; dropped quietly when
    // the connection has gone. Server thread.
    void send(quint64 connection, const QByteArray &head, const QByteArray &body = {});
    // How long a connection may move no byte while its request is incomplete
    // or its answer is being written.
    void setIdleTimeout(int milliseconds) { m_idleTimeout = milliseconds; }
    int idleTimeout() const { return m_idleTimeout; }
    // How long after its acceptance a connection may take to send its whole
    // head; later it is closed unanswered, however slowly the bytes still come.
    void setHeadDeadline(int milliseconds) { m_headDeadline = milliseconds; }
    int headDeadline() const { return m_headDeadline; }
    // Whether a connection's peer may be served, by its socket (default: it
    // belongs to our own user).
    void setPeerCheck(std::function<bool(qintptr)> check) { m_peerCheck = std::move(check); }

    // A complete request of a connection, called on the server thread.
    std::function<void(quint64 connection, TRVCommandRequest request)> onRequest;
    // Which arguments of a call may stay in the body unparsed (none when unset).
    TRVKeepsRawArgument keepsRaw = nullptr;


private:
    friend class TRVCommandConnection;
    void accept(qintptr descriptor);
    void forget(quint64 connection);

    QPointer<TRVCommandTcpServer> m_server;
    std::shared_ptr<TRVCommandGate> m_gate;
    QHash<quint64, TRVCommandConnection *> m_connections;
    quint64 m_nextId = 1;
    int m_idleTimeout = 30'000;
    int m_headDeadline = 30'000;
    std::function<bool(qintptr)> m_peerCheck;
};

// One accepted connection: one request, at most one answer. Works on the
// socket's descriptor (non-blocking) with notifiers on the server thread.
class TRVCommandConnection : public QObject {
    Q_OBJECT
public:
    TRVCommandConnection(TRVCommandListener &listener, quint64 id, int descriptor);
    ~TRVCommandConnection() override;
    void send(const QByteArray &head, const QByteArray &body);

private:
    void readAvailable();
    // One read of at most readPiece bytes; whether to read again now.
    bool readOnce();
    void answerAndClose(const QByteArray &head, const QByteArray &body = {});
    void writeMore();
    void closeNow();

    TRVCommandListener &m_listener;
    quint64 m_id;
    int m_fd;
    QSocketNotifier *m_readable;
    QSocketNotifier *m_writable;
    QTimer *m_idle;
    QTimer *m_headDeadline;
    TRVCommandRequestReader m_reader{TRVCommandListener::maxIncompleteBytes + TRVCommandListener::readPiece};
    QElapsedTimer m_firstByte;
    QByteArray m_outHead;
    QByteArray m_outBody;
    qsizetype m_written = 0; // of the head and then the body
    bool m_handedOver = false;
    bool m_sending = false;
    bool m_sent = false;
    bool m_finished = false;
};
