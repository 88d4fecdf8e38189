#pragma once

#include "transfer/ftp_start_tls_framer.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QSslConfiguration>
#include <QString>

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <exception>
#include <memory>
#include <vector>

class QSslSocket;
class QTcpSocket;
class QTimer;

// How an FTP channel's connection is built.
struct FTPChannelParameters {
    enum class TLS {
        none,     // plain TCP
        explicitAuth, // clear-text greeting and AUTH TLS, then TLS, all inside start()
        deferred, // TLS begins when the owner calls beginTLS() (data connections)
    };
    TLS tls = TLS::none;
    // The TLS settings (minimum TLS 1.2, the system's trust store plus the
    // application's CA certificates, session persistence on).
    QSslConfiguration tlsConfiguration;
    // The name the server's certificate must carry (the configured host name).
    QString verifyName;
    double connectTimeout = 30;
    // Control connections: the longest line accepted (0: no limit, for data
    // connections). A longer one, or more unread bytes than maxFTPReplyBytes,
    // fails the channel with invalidResponse and stops reading.
    qsizetype maxLineLength = 0;
    // Data connections: a reset by the peer fails the stream. (The system
    // reads a reset like an ordinary end, and so does the socket.)
    bool resetFails = false;
};

// One TCP connection of the FTP client, the control connection or a data
// connection, on which the session awaits whole lines, the whole remaining
// byte stream, or the end of a send, each with its own deadline. A receive
// loop keeps buffering what arrives. Lives on the thread that made it (the
// main thread); the socket's events are its serial queue.
class FTPChannel : public QObject, public std::enable_shared_from_this<FTPChannel> {
    Q_OBJECT
public:
    // The port is clamped into 0-65535; 0 becomes 21.
    FTPChannel(const QString &host, qint64 port, FTPChannelParameters parameters, const QString &name);
    ~FTPChannel() override;

    // Plain TCP, or TLS with the explicit-TLS exchange for FTPS; 30 s TCP
    // connection time-out; no delay.
    static FTPChannelParameters makeFTPParameters(bool useTLS, bool explicitTLS);

    // Returns when the connection is ready (for FTPS control connections: once
    // TLS is established). Fails with NetworkError, TransferError::timeout or
    // connectionFailed "Channel already in use." / "Connection closed.".
    QCoro::Task<> start(double timeout);

    // Starts the TLS handshake of a deferred-TLS channel (returns at once).
    void beginTLS();
    // Returns once TLS is established, or fails (NetworkError, timeout, or the
    // connection closed).
    QCoro::Task<> waitEncrypted(double timeout);

    // Writes the bytes and returns when the socket has taken them all. Fails
    // with a TransferError when the connection fails or no byte could be
    // written for `inactivityTimeout` seconds. Without `drain`, returns once
    // the socket holds copies of the rest (a megabyte at the most, 64 KiB with
    // TLS), so that the next bytes can be read meanwhile; finishSending waits
    // for them.
    QCoro::Task<> send(QByteArray bytes, double inactivityTimeout = 30, bool drain = true);
    // Ends this side's stream once every byte has been handed over (TLS close,
    // then TCP close) and waits, up to `timeout`, for the peer to end its own.
    // Fails when the peer closed or reset the connection before our end, or
    // reset it after (it had not read everything); a peer that stays silent
    // leaves the outcome to the caller. The channel is cancelled afterwards.
    QCoro::Task<> finishSending(double timeout = 30);

    // One line without its LF and one CR before it. The deadline is fixed when the read starts.
    QCoro::Task<QString> readLine(double timeout);
    // Everything until the peer ends its stream. Fails with timeout only when
    // no byte arrived for `inactivityTimeout` seconds, and with the channel's
    // failure when it breaks part-way. With `atMost`, reading stops once more
    // than that has come: the result then holds atMost + 1 bytes.
    QCoro::Task<QByteArray> readToEnd(double inactivityTimeout, qsizetype atMost = 0);
    // What has arrived since the last call, as soon as something has: empty
    // at the end of the stream. Once the bytes that came before it are taken,
    // fails with the channel's failure when it broke part-way, and with
    // timeout when no byte arrived for `inactivityTimeout` seconds.
    QCoro::Task<QByteArray> readAvailable(double inactivityTimeout);
    // Gives back a piece readAvailable handed out, once its bytes are used:
    // later pieces are read into its memory, not into fresh memory.
    void recycle(QByteArray piece);
    // From now on, reading pauses while `bytes` are buffered (for a reader
    // taking pieces with readAvailable); what comes meanwhile waits with the system.
    void setReadLimit(qsizetype bytes) { m_readLimit = bytes; }
    // A hint that the stream will carry about this many bytes (as the server
    // announced): room for them (at most 1 GiB) is reserved at once, so the
    // buffer does not have to grow while they arrive.
    void expectSize(qint64 bytes);

    // No failure recorded, the peer has not ended its stream, not cancelled.
    bool isAlive() const;
    // The most bytes the receive buffer has held at once.
    qsizetype peakBuffered() const { return m_peakBuffered; }
    // Closes the connection at once; pending reads get what they can.
    void cancel();

    QHostAddress peerAddress() const { return m_peerAddress; }
    QSslConfiguration sslConfiguration() const;
    // The TLS settings for a data connection of this control connection: its
    // own, which carry its session, asking first for the key-exchange group
    // it agreed on (a server that takes one group only answers any other first
    // guess with a request to try again, one more round trip a connection).
    QSslConfiguration dataConnectionConfiguration() const;
    QString name() const { return objectName(); }

private:
    class Sleep;
    struct Sleeper {
        std::coroutine_handle<> handle;
        QTimer *timer;
    };

    QCoro::Task<> connectTo(const QList<QHostAddress> &addresses, QDeadlineTimer deadline);
    void connectTLSSignals();
    bool isEncrypted() const;
    void onReadyRead();
    void receive();
    qsizetype prepareRoom();
    bool checkLineLimits();
    // The buffered bytes; unused room is given back unless `keepRoom`.
    QByteArray takeBuffer(bool keepRoom = false);
    void onDisconnected();
    // The peer ended its stream: a clean end, or a failure when it was a reset.
    void onPeerEnded();
    void closeResetWatch();
    void onError();
    void recordFailure(std::exception_ptr error);
    void notify();
    void wakeAll();
    void addSleeper(std::coroutine_handle<> handle, qint64 ms);
    void resumeSleeper(std::coroutine_handle<> handle);
    std::optional<QString> takeLine();
    [[noreturn]] void throwFailure() const;

    QString m_host;
    quint16 m_port;
    FTPChannelParameters m_parameters;
    QTcpSocket *m_socket = nullptr;
    QSslSocket *m_tls = nullptr; // the same socket, for TLS channels
    bool m_unbuffered = false;   // plain TCP: reads go from the kernel straight into m_buffer
    // A second descriptor of the connection (resetFails): it keeps the
    // connection's state readable after the socket has let go of it.
    int m_resetWatch = -1;
    QHostAddress m_peerAddress;

    QByteArray m_buffer;
    QByteArray m_spare; // a recycled block for the next buffer
    qsizetype m_sparePopulated = 0; // how far its pages are in use
    // The block of m_buffer last prepared for reading, and how far its pages are made ready.
    const char *m_preparedData = nullptr;
    qsizetype m_preparedCapacity = 0;
    qsizetype m_populated = 0;
    qsizetype m_peakBuffered = 0;
    bool m_finished = false;
    std::exception_ptr m_failure;
    bool m_cancelled = false;
    bool m_started = false;
    bool m_startPending = false;
    bool m_reading = false;
    bool m_connected = false;
    bool m_wakeOnData = true;
    // The most bytes buffered before reading pauses (0: no limit).
    qsizetype m_readLimit = 0;
    QElapsedTimer m_lastActivity;

    std::unique_ptr<FTPStartTLSFramer> m_framer;
    bool m_framerReady = false;
    std::optional<int> m_framerFailure;

    std::vector<Sleeper> m_sleepers;
    bool m_wakePosted = false;
};

using FTPChannelPtr = std::shared_ptr<FTPChannel>;
