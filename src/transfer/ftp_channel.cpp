#include "transfer/ftp_channel.h"

#include "platform/memory_advice.h"

#include "transfer/ftp_reply_rules.h"
#include "transfer/network_error.h"
#include "transfer/transfer_error.h"

#include <QElapsedTimer>
#include <QMetaEnum>
#include <QSocketNotifier>
#include <QSslKey>
#include <QSslSocket>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Holds the channel's one reader place for a scope; a second reader at the
// same time is refused.
class ReadingClaim {
public:
    explicit ReadingClaim(bool &reading) : m_flag(reading) {
        if (m_flag) throw TransferError::concurrentUse();
        m_flag = true;
    }
    ~ReadingClaim() { m_flag = false; }
    ReadingClaim(const ReadingClaim &) = delete;
    ReadingClaim &operator=(const ReadingClaim &) = delete;

private:
    bool &m_flag;
};

constexpr qint64 sendChunk = 256 * 1024;
constexpr qint64 sendHighWater = 1024 * 1024;
constexpr qint64 socketReadBuffer = 1024 * 1024;
// A TLS socket copies every byte through buffers of its own, each as large as
// what is pending: kept small, they are reused from the heap and stay in the
// cache instead of being fresh pages each time (the page faults cost more than
// the encryption). A send chunk is one TLS record.
constexpr qint64 tlsSendChunk = 16 * 1024;
constexpr qint64 tlsSendHighWater = 64 * 1024;
constexpr qint64 tlsSocketReadBuffer = 64 * 1024;

// Receiving: the buffer grows by doubling (a large block is moved by the
// system's realloc without copying), each read takes at most readChunk, and
// from largeBuffer on the block asks for huge pages and has its pages made
// ready a step ahead of the data, one call instead of a fault per page.
constexpr qsizetype minimumRoom = 64 * 1024;
constexpr qsizetype readChunk = 4 * 1024 * 1024;
constexpr qsizetype largeBuffer = 4 * 1024 * 1024;
constexpr qsizetype populateStep = 4 * 1024 * 1024;
constexpr std::uintptr_t hugePageSize = 2 * 1024 * 1024;
constexpr qint64 maxExpectedSize = qint64(1) << 30;

struct DescriptorCloser {
    int fd;
    ~DescriptorCloser() {
        if (fd >= 0) ::close(fd);
    }
};

// A second descriptor of the socket, closed on exec: a child process must
// never hold a connection open; -1 when there is none.
int duplicateDescriptor(qintptr descriptor) {
    return descriptor >= 0 ? ::fcntl(static_cast<int>(descriptor), F_DUPFD_CLOEXEC, 0) : -1;
}

// The TCP state of a socket (TCP_ESTABLISHED, TCP_CLOSE, …); -1 when unknown.
int tcpState(int fd) {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return -1;
    return info.tcpi_state;
}

qint64 milliseconds(double seconds) { return std::max<qint64>(0, static_cast<qint64>(seconds * 1000.0)); }

struct Resolution {
    int code = 0;
    QList<QHostAddress> addresses;
};

// Resolves with getaddrinfo(), so a failure carries its own result code.
Resolution resolveHost(const QString &host) {
    Resolution result;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    result.code = getaddrinfo(host.toUtf8().constData(), nullptr, &hints, &list);
    if (result.code != 0) return result;
    for (addrinfo *a = list; a; a = a->ai_next) {
        const QHostAddress address(a->ai_addr);
        if (!address.isNull() && !result.addresses.contains(address)) result.addresses.append(address);
    }
    freeaddrinfo(list);
    if (result.addresses.isEmpty()) result.code = EAI_NONAME;
    return result;
}

NetworkError socketError(QAbstractSocket::SocketError error, const QString &text) {
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError: return NetworkError::posix(ECONNREFUSED);
    case QAbstractSocket::RemoteHostClosedError: return NetworkError::posix(ECONNRESET);
    case QAbstractSocket::HostNotFoundError: return NetworkError::dns(EAI_NONAME);
    case QAbstractSocket::SocketTimeoutError: return NetworkError::posix(ETIMEDOUT);
    case QAbstractSocket::NetworkError:
        if (text.contains(QLatin1String("Host unreachable"), Qt::CaseInsensitive))
            return NetworkError::posix(EHOSTUNREACH, text);
        if (text.contains(QLatin1String("Network unreachable"), Qt::CaseInsensitive))
            return NetworkError::posix(ENETUNREACH, text);
        return NetworkError::posix(ENETDOWN, text);
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError: {
        const char *name = QMetaEnum::fromType<QAbstractSocket::SocketError>().valueToKey(error);
        return NetworkError::tls(static_cast<int>(error), QString::fromLatin1(name ? name : "SslError"), text);
    }
    default: return NetworkError::posix(EIO, text);
    }
}

} // namespace

// Suspends the calling coroutine until the channel's state changes or the time
// is up. Always resumed from the event loop, never inside a socket's signal.
class FTPChannel::Sleep {
public:
    Sleep(FTPChannel *channel, qint64 ms) : m_channel(channel), m_ms(ms) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) { m_channel->addSleeper(handle, m_ms); }
    void await_resume() const noexcept {}

private:
    FTPChannel *m_channel;
    qint64 m_ms;
};

FTPChannel::FTPChannel(const QString &host, qint64 port, FTPChannelParameters parameters, const QString &name)
    : m_host(host), m_parameters(std::move(parameters)) {
    const qint64 clamped = std::clamp<qint64>(port, 0, 65535);
    m_port = clamped == 0 ? 21 : static_cast<quint16>(clamped);
    setObjectName(QStringLiteral("it.ferrowick.ftp.") + name);
    m_lastActivity.start();

    // Plain connections use a plain socket: a TLS socket in clear text copies
    // every byte once more.
    if (m_parameters.tls != FTPChannelParameters::TLS::none) {
        m_tls = new QSslSocket(this);
        m_tls->setSslConfiguration(m_parameters.tlsConfiguration);
        m_tls->setPeerVerifyName(m_parameters.verifyName.isEmpty() ? host : m_parameters.verifyName);
        m_socket = m_tls;
    } else {
        m_socket = new QTcpSocket(this);
        m_unbuffered = true;
    }
    // Bounded socket buffers: what the channel has not taken yet waits in the
    // kernel (TCP flow control), not in a second copy in memory.
    m_socket->setReadBufferSize(m_tls ? tlsSocketReadBuffer : socketReadBuffer);
    if (m_parameters.tls == FTPChannelParameters::TLS::explicitAuth) m_framer = std::make_unique<FTPStartTLSFramer>();

    connect(m_socket, &QAbstractSocket::connected, this, [this] {
        m_connected = true;
        m_peerAddress = m_socket->peerAddress();
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        if (m_parameters.resetFails && m_resetWatch < 0 && m_socket->socketDescriptor() >= 0)
            m_resetWatch = duplicateDescriptor(m_socket->socketDescriptor());
        notify();
    });
    connect(m_socket, &QIODevice::readyRead, this, &FTPChannel::onReadyRead);
    connect(m_socket, &QAbstractSocket::disconnected, this, &FTPChannel::onDisconnected);
    connect(m_socket, &QAbstractSocket::errorOccurred, this, &FTPChannel::onError);
    connect(m_socket, &QIODevice::bytesWritten, this, [this] {
        m_lastActivity.restart();
        notify();
    });
    if (m_tls) connectTLSSignals();
}

void FTPChannel::connectTLSSignals() {
    connect(m_tls, &QSslSocket::encrypted, this, &FTPChannel::notify);
    connect(m_tls, &QSslSocket::encryptedBytesWritten, this, [this] {
        m_lastActivity.restart();
        notify();
    });
    connect(m_tls, &QSslSocket::sslErrors, this, [this](const QList<QSslError> &errors) {
        if (errors.isEmpty()) return;
        const QSslError &e = errors.first();
        const char *name = QMetaEnum::fromType<QSslError::SslError>().valueToKey(e.error());
        recordFailure(std::make_exception_ptr(
            NetworkError::tls(static_cast<int>(e.error()), QString::fromLatin1(name ? name : "SslError"),
                              e.errorString())));
    });
}

FTPChannel::~FTPChannel() {
    closeResetWatch();
    for (Sleeper &s : m_sleepers) delete s.timer;
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
}

FTPChannelParameters FTPChannel::makeFTPParameters(bool useTLS, bool explicitTLS) {
    FTPChannelParameters p;
    p.connectTimeout = 30;
    p.maxLineLength = maxFTPReplyLineBytes;
    if (!useTLS) return p;
    p.tls = explicitTLS ? FTPChannelParameters::TLS::explicitAuth : FTPChannelParameters::TLS::deferred;
    QSslConfiguration c = QSslConfiguration::defaultConfiguration();
    c.setProtocol(QSsl::TlsV1_2OrLater);
    c.setPeerVerifyMode(QSslSocket::VerifyPeer);
    // Data connections resume the control connection's TLS session (servers refuse them otherwise).
    c.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
    c.setSslOption(QSsl::SslOptionDisableSessionSharing, false);
    p.tlsConfiguration = c;
    return p;
}

QSslConfiguration FTPChannel::sslConfiguration() const {
    return m_tls ? m_tls->sslConfiguration() : QSslConfiguration::defaultConfiguration();
}

QSslConfiguration FTPChannel::dataConnectionConfiguration() const {
    QSslConfiguration configuration = sslConfiguration();
    if (!m_tls || QSslSocket::activeBackend() != QLatin1String("openssl")) return configuration;
    // The groups a client offers by default, in their order; an elliptic curve
    // the server chose goes first (X25519 is first already).
    static const QStringList defaultGroups{"X25519", "P-256", "X448", "P-521", "P-384", "ffdhe2048",
                                           "ffdhe3072", "ffdhe4096", "ffdhe6144", "ffdhe8192"};
    const QSslKey key = configuration.ephemeralServerKey();
    if (key.isNull() || key.algorithm() != QSsl::Ec) return configuration;
    const QString chosen = key.length() == 256   ? QStringLiteral("P-256")
                           : key.length() == 384 ? QStringLiteral("P-384")
                           : key.length() == 521 ? QStringLiteral("P-521")
                                                 : QString();
    if (chosen.isEmpty()) return configuration;
    QStringList groups{chosen};
    for (const QString &group : defaultGroups)
        if (group != chosen) groups.append(group);
    configuration.setBackendConfigurationOption("Groups", groups.join(QLatin1Char(':')).toLatin1());
    return configuration;
}

bool FTPChannel::isEncrypted() const { return m_tls && m_tls->isEncrypted(); }

bool FTPChannel::isAlive() const { return !m_failure && !m_finished && !m_cancelled; }

void FTPChannel::recordFailure(std::exception_ptr error) {
    if (!m_failure) m_failure = std::move(error);
    notify();
}

void FTPChannel::onReadyRead() {
    if (m_framer && !m_framerReady) {
        if (m_failure) return;
        const QByteArray bytes = m_socket->readAll();
        const FTPStartTLSFramer::Step step = m_framer->handleInput(bytes);
        if (!step.toSend.isEmpty()) m_socket->write(step.toSend);
        if (step.invalid) {
            recordFailure(std::make_exception_ptr(TransferError::invalidResponse(*step.invalid)));
            QMetaObject::invokeMethod(
                this, [this] { if (!m_cancelled) m_socket->abort(); }, Qt::QueuedConnection);
        } else if (step.failure) {
            m_framerFailure = step.failure;
            recordFailure(std::make_exception_ptr(NetworkError::posix(*step.failure)));
        } else if (step.ready) {
            if (!m_framer->pending().isEmpty() || m_socket->bytesAvailable() > 0) {
                // Bytes after the acceptance came unencrypted: never read them as if they came over TLS.
                recordFailure(std::make_exception_ptr(TransferError::tlsFailed(
                    QStringLiteral("the server sent data before the TLS handshake began."))));
            } else {
                m_framerReady = true;
                m_tls->startClientEncryption();
            }
        }
        return;
    }
    receive();
    if (m_wakeOnData) notify();
}

void FTPChannel::receive() {
    const bool lineLimited = m_parameters.maxLineLength > 0;
    // A channel that failed its limits reads no more: the rest stays with the system until it is closed.
    if (lineLimited && m_failure) return;
    while (m_unbuffered || m_socket->bytesAvailable() > 0) {
        // A reader taking pieces: the buffer holds at most m_readLimit bytes.
        if (m_readLimit > 0 && m_buffer.size() >= m_readLimit) {
            notify();
            return;
        }
        qsizetype room = prepareRoom();
        if (m_readLimit > 0) room = std::min(room, m_readLimit - m_buffer.size());
        if (!m_unbuffered) room = std::min<qint64>(room, m_socket->bytesAvailable());
        // Control connections read in small steps, so the limits are checked before much has come in.
        if (lineLimited) room = std::min(room, m_parameters.maxLineLength);
        const qsizetype size = m_buffer.size();
        m_buffer.resize(size + room);
        const qint64 got = m_socket->read(m_buffer.data() + size, room);
        m_buffer.resize(size + std::max<qint64>(got, 0));
        m_peakBuffered = std::max(m_peakBuffered, m_buffer.size());
        if (got > 0) m_lastActivity.restart();
        if (lineLimited && got > 0 && !checkLineLimits()) return;
        if (got < 0 && m_unbuffered) {
            // An unbuffered socket reports the end of the stream only here, as a
            // failed read, and without a signal.
            const QAbstractSocket::SocketError error = m_socket->error();
            if (error == QAbstractSocket::RemoteHostClosedError) {
                onPeerEnded();
            } else {
                recordFailure(std::make_exception_ptr(socketError(error, m_socket->errorString())));
            }
            return;
        }
        if (got < room) return; // nothing more waiting
    }
}

// Fails the channel when the line being received, or everything unread, is
// longer than a control connection accepts; what was buffered is dropped.
bool FTPChannel::checkLineLimits() {
    const std::optional<QString> problem = ftpReplyLimitProblem(m_buffer, m_parameters.maxLineLength);
    if (!problem) return true;
    m_buffer = QByteArray();
    m_preparedData = nullptr;
    m_preparedCapacity = 0;
    recordFailure(std::make_exception_ptr(TransferError::invalidResponse(*problem)));
    // Closed from the event loop, not inside the socket's own signal.
    QMetaObject::invokeMethod(
        this, [this] { if (!m_cancelled) m_socket->abort(); }, Qt::QueuedConnection);
    return false;
}

qsizetype FTPChannel::prepareRoom() {
    if (m_buffer.capacity() == 0 && m_spare.capacity() > 0) {
        // A recycled block: its pages are ready as far as its last bytes went (and advised when it was new).
        m_buffer = std::exchange(m_spare, {});
        m_preparedData = m_buffer.data();
        m_preparedCapacity = m_buffer.capacity();
        m_populated = std::exchange(m_sparePopulated, 0);
    }
    const qsizetype size = m_buffer.size();
    if (m_buffer.capacity() <= size) {
        qsizetype wanted = std::max(size + minimumRoom, m_buffer.capacity() * 2);
        // Never more room than the read limit lets be filled.
        if (m_readLimit > 0) wanted = std::min(wanted, std::max(size + 1, m_readLimit));
        m_buffer.reserve(wanted);
    }
    char *const data = m_buffer.data();
    const qsizetype capacity = m_buffer.capacity();
    if (data != m_preparedData || capacity != m_preparedCapacity) {
        // A new block: nothing past the bytes it holds is known to be ready.
        m_preparedData = data;
        m_preparedCapacity = capacity;
        m_populated = size;
        if (capacity >= largeBuffer) adviseMemory(data, data + capacity, MADV_HUGEPAGE, hugePageSize);
    }
    const qsizetype room = std::min(capacity - size, readChunk);
#ifdef MADV_POPULATE_WRITE
    if (capacity >= largeBuffer && m_populated < size + room) {
        const qsizetype end = std::min(capacity, std::max(size + room, m_populated + populateStep));
        adviseMemory(data + m_populated, data + end, MADV_POPULATE_WRITE);
        m_populated = end;
    }
#endif
    return room;
}

QByteArray FTPChannel::takeBuffer(bool keepRoom) {
    QByteArray bytes = std::exchange(m_buffer, {});
    m_preparedData = nullptr;
    m_preparedCapacity = 0;
    // Gives back reserved room that was not used (a large block shrinks in place).
    if (!keepRoom && bytes.capacity() - bytes.size() > minimumRoom) bytes.squeeze();
    return bytes;
}

void FTPChannel::recycle(QByteArray piece) {
    if (m_spare.capacity() > 0 || !piece.isDetached()) return;
    m_sparePopulated = piece.size();
    piece.resize(0);
    m_spare = std::move(piece);
}

void FTPChannel::expectSize(qint64 bytes) {
    const qint64 wanted = std::min(std::max<qint64>(bytes, 0), maxExpectedSize) + minimumRoom;
    if (wanted > m_buffer.capacity()) m_buffer.reserve(wanted);
}

void FTPChannel::onDisconnected() {
    if (!m_unbuffered && m_socket->bytesAvailable() > 0 && !(m_framer && !m_framerReady)) receive();
    onPeerEnded();
}

void FTPChannel::onPeerEnded() {
    if (m_resetWatch >= 0) {
        // The watch still holds the connection: a peer's close has left it
        // half open, a reset has closed it.
        const bool reset = tcpState(m_resetWatch) == TCP_CLOSE;
        closeResetWatch();
        if (reset && !m_finished) {
            recordFailure(std::make_exception_ptr(
                NetworkError::posix(ECONNRESET, QStringLiteral("the server reset the data connection"))));
            return;
        }
    }
    if (m_failure) return; // a failure (a reset, say) came first
    m_finished = true;
    notify();
}

void FTPChannel::closeResetWatch() {
    if (m_resetWatch < 0) return;
    ::close(m_resetWatch);
    m_resetWatch = -1;
}

void FTPChannel::onError() {
    const QAbstractSocket::SocketError error = m_socket->error();
    if (error == QAbstractSocket::RemoteHostClosedError) {
        // The peer's close (also a TLS close_notify while the socket still reads
        // as connected): the end of the data, a failure only when it was a reset.
        if (!m_unbuffered && m_socket->bytesAvailable() > 0 && !(m_framer && !m_framerReady)) receive();
        onPeerEnded();
        return;
    }
    // A control connection whose TLS stream breaks after the handshake (a
    // server process killed, plain bytes where records belong) can carry no
    // further command: the session is lost, not a TLS set-up that failed.
    if (m_tls && m_tls->isEncrypted() && m_parameters.maxLineLength > 0 &&
        (error == QAbstractSocket::SslInternalError || error == QAbstractSocket::SslInvalidUserDataError)) {
        recordFailure(std::make_exception_ptr(TransferError::connectionLost(m_socket->errorString())));
        return;
    }
    recordFailure(std::make_exception_ptr(socketError(error, m_socket->errorString())));
}

void FTPChannel::addSleeper(std::coroutine_handle<> handle, qint64 ms) {
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, handle] { resumeSleeper(handle); });
    timer->start(static_cast<int>(std::min<qint64>(ms, 24LL * 3600 * 1000)));
    m_sleepers.push_back({handle, timer});
}

void FTPChannel::resumeSleeper(std::coroutine_handle<> handle) {
    const auto it = std::find_if(m_sleepers.begin(), m_sleepers.end(), [&](const Sleeper &s) { return s.handle == handle; });
    if (it == m_sleepers.end()) return;
    it->timer->deleteLater();
    m_sleepers.erase(it);
    const auto keepAlive = shared_from_this();
    handle.resume();
}

void FTPChannel::notify() {
    if (m_sleepers.empty() || m_wakePosted) return;
    m_wakePosted = true;
    QMetaObject::invokeMethod(this, &FTPChannel::wakeAll, Qt::QueuedConnection);
}

void FTPChannel::wakeAll() {
    m_wakePosted = false;
    const auto keepAlive = shared_from_this();
    std::vector<Sleeper> sleepers;
    sleepers.swap(m_sleepers);
    for (Sleeper &s : sleepers) {
        s.timer->stop();
        s.timer->deleteLater();
    }
    for (Sleeper &s : sleepers) s.handle.resume();
}

void FTPChannel::throwFailure() const { std::rethrow_exception(m_failure); }

QCoro::Task<> FTPChannel::connectTo(const QList<QHostAddress> &addresses, QDeadlineTimer deadline) {
    const auto self = shared_from_this();
    for (qsizetype i = 0; i < addresses.size(); ++i) {
        m_failure = nullptr;
        m_finished = false;
        m_socket->connectToHost(addresses[i], m_port,
                                m_unbuffered ? QIODevice::ReadWrite | QIODevice::Unbuffered : QIODevice::ReadWrite);
        QDeadlineTimer tcpDeadline(milliseconds(m_parameters.connectTimeout));
        while (!m_connected && !m_failure && !m_cancelled) {
            if (deadline.hasExpired()) throw TransferError::timeout();
            if (tcpDeadline.hasExpired()) {
                m_socket->abort();
                m_failure = std::make_exception_ptr(NetworkError::posix(ETIMEDOUT));
                break;
            }
            co_await Sleep(this, std::min(deadline.remainingTime(), tcpDeadline.remainingTime()));
        }
        if (m_cancelled) throw TransferError::connectionFailed(QStringLiteral("Connection closed."));
        if (m_connected) co_return;
        if (i + 1 < addresses.size()) m_socket->abort(); // try the next address
    }
    throwFailure();
}

QCoro::Task<> FTPChannel::start(double timeout) {
    if (m_startPending || m_started)
        throw TransferError::connectionFailed(QStringLiteral("Channel already in use."));
    const auto self = shared_from_this();
    m_startPending = true;
    struct Done {
        bool &flag;
        ~Done() { flag = false; }
    } done{m_startPending};
    m_started = true;
    const QDeadlineTimer deadline(milliseconds(timeout));
    m_lastActivity.start();

    QList<QHostAddress> addresses;
    const QHostAddress literal(m_host);
    if (!literal.isNull()) {
        addresses.append(literal);
    } else {
        const Resolution resolution = co_await QtConcurrent::run(resolveHost, m_host);
        if (resolution.code != 0) throw NetworkError::dns(resolution.code);
        addresses = resolution.addresses;
    }
    if (m_cancelled) throw TransferError::connectionFailed(QStringLiteral("Connection closed."));
    co_await connectTo(addresses, deadline);

    if (m_parameters.tls != FTPChannelParameters::TLS::explicitAuth) co_return;
    // Greeting, AUTH TLS and the TLS handshake, all within the start's deadline.
    while (!isEncrypted()) {
        if (m_failure) throwFailure();
        if (m_cancelled || m_finished) throw TransferError::connectionFailed(QStringLiteral("Connection closed."));
        if (deadline.hasExpired()) throw TransferError::timeout();
        co_await Sleep(this, deadline.remainingTime());
    }
}

void FTPChannel::beginTLS() {
    if (m_parameters.tls == FTPChannelParameters::TLS::deferred && !isEncrypted() && isAlive())
        m_tls->startClientEncryption();
}

QCoro::Task<> FTPChannel::waitEncrypted(double timeout) {
    const auto self = shared_from_this();
    const QDeadlineTimer deadline(milliseconds(timeout));
    while (!isEncrypted()) {
        if (m_failure) throwFailure();
        if (m_cancelled) throw TransferError::connectionFailed(QStringLiteral("Connection closed."));
        if (m_finished)
            throw TransferError::tlsFailed(QStringLiteral("the server closed the connection during the TLS handshake."));
        if (deadline.hasExpired()) throw TransferError::timeout();
        co_await Sleep(this, deadline.remainingTime());
    }
}

std::optional<QString> FTPChannel::takeLine() {
    const qsizetype lf = m_buffer.indexOf('\n');
    if (lf < 0) return std::nullopt;
    qsizetype end = lf;
    if (end > 0 && m_buffer[end - 1] == '\r') --end;
    const QString line = decodeFTPText(QByteArray(m_buffer.constData(), end));
    m_buffer.remove(0, lf + 1);
    return line;
}

QCoro::Task<QString> FTPChannel::readLine(double timeout) {
    const auto self = shared_from_this();
    const ReadingClaim reading(m_reading);
    const QDeadlineTimer deadline(milliseconds(timeout));
    while (true) {
        if (auto line = takeLine()) co_return *line;
        if (m_cancelled) throw TransferError::connectionFailed(QStringLiteral("Connection closed."));
        if (m_failure) throwFailure();
        if (m_finished) {
            if (!m_buffer.isEmpty()) co_return decodeFTPText(std::exchange(m_buffer, {}));
            throw TransferError::connectionLost(QStringLiteral("the server closed the connection"));
        }
        if (deadline.hasExpired()) throw TransferError::timeout();
        co_await Sleep(this, deadline.remainingTime());
    }
}

QCoro::Task<QByteArray> FTPChannel::readToEnd(double inactivityTimeout, qsizetype atMost) {
    const auto self = shared_from_this();
    const ReadingClaim reading(m_reading);
    m_wakeOnData = false; // wake only on the end, a failure, the limit or the inactivity deadline
    const qsizetype readLimit = m_readLimit;
    if (atMost > 0) m_readLimit = atMost + 1;
    struct Restore {
        FTPChannel *channel;
        qsizetype readLimit;
        ~Restore() {
            channel->m_wakeOnData = true;
            channel->m_readLimit = readLimit;
        }
    } restore{this, readLimit};
    const qint64 limit = milliseconds(inactivityTimeout);
    m_lastActivity.restart();
    while (true) {
        if (atMost > 0 && m_buffer.size() > atMost) co_return takeBuffer();
        if (m_failure) throwFailure();
        if (m_finished || m_cancelled) co_return takeBuffer();
        const qint64 remaining = limit - m_lastActivity.elapsed();
        if (remaining <= 0) throw TransferError::timeout();
        co_await Sleep(this, remaining);
    }
}

QCoro::Task<QByteArray> FTPChannel::readAvailable(double inactivityTimeout) {
    const auto self = shared_from_this();
    const ReadingClaim reading(m_reading);
    const qint64 limit = milliseconds(inactivityTimeout);
    while (true) {
        if (!m_buffer.isEmpty()) {
            QByteArray piece = takeBuffer(true);
            // Reading may have paused at the limit: take in what waits meanwhile
            // (a TLS socket still holds what it decrypted after the peer's close).
            if (!m_cancelled && !m_failure && (!m_finished || !m_unbuffered)) receive();
            co_return piece;
        }
        if (m_finished && !m_cancelled && !m_unbuffered && m_socket->bytesAvailable() > 0) {
            receive();
            if (!m_buffer.isEmpty()) continue;
        }
        if (m_failure) throwFailure();
        if (m_finished || m_cancelled) co_return QByteArray();
        const qint64 remaining = limit - m_lastActivity.elapsed();
        if (remaining <= 0) throw TransferError::timeout();
        co_await Sleep(this, remaining);
    }
}

QCoro::Task<> FTPChannel::send(QByteArray bytes, double inactivityTimeout, bool drain) {
    const auto self = shared_from_this();
    const qint64 limit = milliseconds(inactivityTimeout);
    const auto pending = [this] { return m_socket->bytesToWrite() + (m_tls ? m_tls->encryptedBytesToWrite() : 0); };
    const qint64 chunk = m_tls ? tlsSendChunk : sendChunk;
    const qint64 highWater = m_tls ? tlsSendHighWater : sendHighWater;
    const auto fail = [this]() -> TransferError {
        if (m_failure) return TransferError::classified(m_failure);
        return TransferError::classified(NetworkError::posix(EPIPE));
    };
    qint64 offset = 0;
    m_lastActivity.restart();
    while (true) {
        if (m_failure || m_finished || m_cancelled || m_socket->state() != QAbstractSocket::ConnectedState) throw fail();
        while (offset < bytes.size() && pending() < highWater) {
            const qint64 before = pending();
            const qint64 n = m_socket->write(bytes.constData() + offset, std::min(chunk, bytes.size() - offset));
            if (n <= 0) throw fail();
            offset += n;
            // An unbuffered socket hands what it can straight to the system, without a signal.
            if (pending() < before + n) m_lastActivity.restart();
        }
        if (offset >= bytes.size() && (pending() == 0 || !drain)) co_return;
        const qint64 remaining = limit - m_lastActivity.elapsed();
        if (remaining <= 0) throw TransferError::timeout();
        co_await Sleep(this, remaining);
    }
}

QCoro::Task<> FTPChannel::finishSending(double timeout) {
    const auto self = shared_from_this();
    if (m_cancelled) co_return;
    // The peer closed or broke the connection before we ended it: it has not read everything.
    if (m_failure) throwFailure();
    if (m_finished || m_socket->state() != QAbstractSocket::ConnectedState)
        throw NetworkError::posix(ECONNRESET, QStringLiteral("the server closed the connection before the end of the data"));
    const QDeadlineTimer deadline(milliseconds(timeout));
    const auto pending = [this] { return m_socket->bytesToWrite() + (m_tls ? m_tls->encryptedBytesToWrite() : 0); };
    while (pending() > 0 && !m_failure && !m_finished && !m_cancelled && !deadline.hasExpired())
        co_await Sleep(this, deadline.remainingTime());
    if (m_cancelled) co_return;
    if (m_failure) throwFailure();
    if (m_finished) throw NetworkError::posix(ECONNRESET);

    // A second descriptor keeps the connection open after the socket lets go
    // of it, so that we can end our half (after TLS's close_notify) and then
    // see how the peer ends its own: by a close once it has read everything,
    // or by a reset.
    const qintptr descriptor = m_socket->socketDescriptor();
    DescriptorCloser watch{duplicateDescriptor(descriptor)};
    closeResetWatch();
    m_socket->disconnect(this);
    m_cancelled = true; // the socket is ours no more; later reads get what was buffered
    connect(m_socket, &QAbstractSocket::stateChanged, this, &FTPChannel::notify);
    m_socket->disconnectFromHost();
    while (m_socket->state() != QAbstractSocket::UnconnectedState && !deadline.hasExpired())
        co_await Sleep(this, std::min<qint64>(deadline.remainingTime(), 50));
    m_socket->abort();
    if (watch.fd < 0) co_return;

    // The socket let go without a word to the peer, so a connection already
    // CLOSED was reset meanwhile (TLS sends its close_notify first), the error
    // taken by the socket layer. Nobody else reads from it from here on: a
    // reset shows as ECONNRESET below.
    if (tcpState(watch.fd) == TCP_CLOSE) throw NetworkError::posix(ECONNRESET);
    ::shutdown(watch.fd, SHUT_WR);
    QSocketNotifier readable(watch.fd, QSocketNotifier::Read);
    connect(&readable, &QSocketNotifier::activated, this, &FTPChannel::notify);
    char scratch[16 * 1024];
    while (true) {
        const ssize_t n = ::recv(watch.fd, scratch, sizeof scratch, MSG_DONTWAIT);
        if (n > 0) continue; // the peer's own TLS close, say
        if (n == 0) co_return; // the peer read everything and closed
        const int error = errno;
        if (error == EINTR) continue;
        if (error != EAGAIN && error != EWOULDBLOCK) throw NetworkError::posix(error);
        // No word from the peer in time: the final reply decides.
        if (deadline.hasExpired()) co_return;
        co_await Sleep(this, deadline.remainingTime());
    }
}

void FTPChannel::cancel() {
    closeResetWatch();
    if (m_cancelled) return;
    m_cancelled = true;
    m_socket->disconnect(this);
    m_socket->abort();
    notify();
}
