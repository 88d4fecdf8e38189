#include "transfer/sftp_session.h"

#include "platform/app_paths.h"
#include "platform/plain_text.h"
#include "transfer/file_transfer_client.h"
#include "transfer/ftp_listing_parser.h"
#include "transfer/transfer_log.h"
#include "transfer/transfer_protocol.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QtEndian>
#include <QStringDecoder>
#include <QTimeZone>

#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include <fcntl.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace {

// An error reported by libssh, with what the session knows about it.
class SSHError : public std::runtime_error {
public:
    enum class Kind {
        other,
        // The server refused the user name or password.
        authenticationRejected,
        // Password login is not possible with this server.
        authenticationUnavailable,
        // The request failed and the session is dead.
        connectionDead,
    };

    SSHError(Kind kind, const QString &text) : std::runtime_error(text.toStdString()), m_kind(kind) {}
    Kind kind() const { return m_kind; }
    QString text() const { return QString::fromUtf8(what()); }

private:
    Kind m_kind;
};

QString libraryError(void *handle) {
    const char *text = handle ? ssh_get_error(handle) : nullptr;
    const QString error = text ? QString::fromUtf8(text).trimmed() : QString();
    return error.isEmpty() ? QStringLiteral("unknown SSH library error") : error;
}

[[noreturn]] void failWith(ssh_session ssh) { throw SSHError(SSHError::Kind::other, libraryError(ssh)); }

// A remote path as libssh takes it. SFTP strings carry their length, but
// libssh takes C strings: a NUL would silently cut the path short.
QByteArray wirePath(const QString &path) {
    if (path.contains(QChar(0))) {
        QString shown = path;
        shown.replace(QChar(0), QStringLiteral("\\0"));
        throw TransferError::connectionFailed(
            QStringLiteral("the path %1 contains a NUL character, which a remote path can't hold.").arg(shown));
    }
    return path.toUtf8();
}

QString fingerprintOf(ssh_key key) {
    unsigned char *hash = nullptr;
    size_t length = 0;
    if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &length) != SSH_OK) return {};
    char *text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
    ssh_clean_pubkey_hash(&hash);
    const QString fingerprint = text ? QString::fromUtf8(text) : QString();
    ssh_string_free_char(text);
    return fingerprint;
}

// The key's type as `ssh` names it in "ED25519 key fingerprint is …".
QString sshKeyTypeName(ssh_key key) {
    switch (ssh_key_type(key)) {
    case SSH_KEYTYPE_ED25519: return QStringLiteral("ED25519");
    case SSH_KEYTYPE_ECDSA:
    case SSH_KEYTYPE_ECDSA_P256:
    case SSH_KEYTYPE_ECDSA_P384:
    case SSH_KEYTYPE_ECDSA_P521: return QStringLiteral("ECDSA");
    case SSH_KEYTYPE_RSA: return QStringLiteral("RSA");
    case SSH_KEYTYPE_DSS: return QStringLiteral("DSA");
    case SSH_KEYTYPE_SK_ECDSA: return QStringLiteral("ECDSA-SK");
    case SSH_KEYTYPE_SK_ED25519: return QStringLiteral("ED25519-SK");
    default: break;
    }
    const char *type = ssh_key_type_to_char(ssh_key_type(key));
    return QString::fromUtf8(type ? type : "unknown");
}

// How the known-hosts file names a host and port.
QString hostEntryName(const ConnectionConfig &config) {
    if (config.port == 22) return config.host;
    return QStringLiteral("[%1]:%2").arg(config.host).arg(config.port);
}

struct KeyHolder {
    ssh_key key = nullptr;
    ~KeyHolder() { ssh_key_free(key); }
};

struct FileCloser {
    sftp_file file;
    ~FileCloser() {
        if (file) sftp_close(file);
    }
};

struct AttributesHolder {
    sftp_attributes attributes;
    ~AttributesHolder() { sftp_attributes_free(attributes); }
};

// The size and modification time the server gave, where it gave them.
void takeSizeAndTime(RemoteFile &file, sftp_attributes record) {
    if (record->flags & SSH_FILEXFER_ATTR_SIZE)
        file.size = static_cast<qint64>(
            std::min<quint64>(record->size, static_cast<quint64>(std::numeric_limits<qint64>::max())));
    if (record->flags & SSH_FILEXFER_ATTR_ACMODTIME)
        file.modified = QDateTime::fromSecsSinceEpoch(record->mtime, QTimeZone::utc());
}

// A name that is not UTF-8, for the log: ASCII as it is, other bytes as \xNN.
QString escapedName(const QByteArray &bytes) {
    QString shown;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7F) shown += QLatin1Char(c);
        else shown += QStringLiteral("\\x") + QString::number(byte, 16).toUpper().rightJustified(2, QLatin1Char('0'));
    }
    return shown;
}

// Throws a refused request worded as libssh words it; the status becomes the
// session's error. `body` is an SFTP status answer from its type byte on.
[[noreturn]] void throwRefusal(sftp_session sftp, const char *body, quint32 length, const QString &request) {
    const auto *bytes = reinterpret_cast<const uchar *>(body);
    const quint32 status = qFromBigEndian<quint32>(bytes + 5);
    QString message;
    if (length >= 13) {
        const quint32 size = std::min(qFromBigEndian<quint32>(bytes + 9), length - 13);
        message = QString::fromUtf8(body + 13, static_cast<qsizetype>(size)).trimmed();
    }
    sftp->errnum = static_cast<int>(status);
    if (message.isEmpty()) message = QStringLiteral("%1 refused (status %2)").arg(request).arg(status);
    throw SSHError(SSHError::Kind::other, QStringLiteral("SFTP server: ") + message);
}

// The answers to reads in flight, parsed here rather than by libssh. libssh's
// own reader asks the channel for a few bytes at a time, so the channel's
// receive window never grows past libssh's 1.28 MB, refilled only when half
// is used: over a long round trip the server keeps waiting for window
// adjusts. libssh grows the window to the size of any read that asks for
// more, so reading into a buffer larger than all the answers in flight keeps
// the server from ever waiting.
class ReadAnswers {
public:
    ReadAnswers(sftp_session sftp, qsizetype bufferSize) : m_sftp(sftp), m_buffer(bufferSize, Qt::Uninitialized) {}

    void expect(uint32_t id) { m_expected.push_back(id); }

    // The bytes answering read `id`, none at the end of the file; they stay
    // valid until the next call. Answers that come early are kept.
    QByteArrayView take(uint32_t id) {
        const auto expected = std::find(m_expected.begin(), m_expected.end(), id);
        if (expected != m_expected.end()) m_expected.erase(expected);
        if (const auto early = m_early.find(id); early != m_early.end()) {
            m_held = std::move(early->second);
            m_early.erase(early);
            return open(m_held);
        }
        while (true) {
            const QByteArrayView answer = next();
            const uint32_t answered = qFromBigEndian<quint32>(answer.data() + 1);
            if (answered == id) return open(answer);
            if (std::find(m_expected.begin(), m_expected.end(), answered) == m_expected.end())
                throw SSHError(SSHError::Kind::connectionDead,
                               QStringLiteral("the server sent an SFTP answer that belongs to no read."));
            m_early.emplace(answered, answer.toByteArray());
        }
    }

private:
    // One whole answer from its type byte on, checked to be data or a status.
    QByteArrayView next() {
        stage(4);
        const quint32 length = qFromBigEndian<quint32>(m_buffer.constData() + m_start);
        if (length < 9 || length > 256 * 1024)
            throw SSHError(SSHError::Kind::connectionDead,
                           QStringLiteral("the server sent an SFTP answer of %1 bytes to a read.").arg(length));
        stage(4 + length);
        const char *body = m_buffer.constData() + m_start + 4;
        m_start += 4 + length;
        const auto type = static_cast<uchar>(body[0]);
        const bool whole = type == SSH_FXP_STATUS ||
                           (type == SSH_FXP_DATA && qFromBigEndian<quint32>(body + 5) <= length - 9);
        if (!whole)
            throw SSHError(SSHError::Kind::connectionDead,
                           QStringLiteral("the server sent an SFTP answer that belongs to no read."));
        return QByteArrayView(body, length);
    }

    QByteArrayView open(QByteArrayView answer) {
        if (static_cast<uchar>(answer[0]) == SSH_FXP_DATA)
            return answer.sliced(9, qFromBigEndian<quint32>(answer.data() + 5));
        if (qFromBigEndian<quint32>(answer.data() + 5) == SSH_FX_EOF) return {};
        throwRefusal(m_sftp, answer.data(), static_cast<quint32>(answer.size()), QStringLiteral("read"));
    }

    // At least `size` unparsed bytes in the buffer. The unparsed rest moves to
    // the front first, so every read asks for nearly the whole buffer.
    void stage(qsizetype size) {
        if (m_end - m_start >= size) return;
        char *data = m_buffer.data();
        std::memmove(data, data + m_start, static_cast<size_t>(m_end - m_start));
        m_end -= m_start;
        m_start = 0;
        while (m_end < size) {
            const auto room = static_cast<uint32_t>(m_buffer.size() - m_end);
            const int n = ssh_channel_read(m_sftp->channel, data + m_end, room, 0);
            // 0 is the channel's end, or no answer within the session's timeout.
            if (n <= 0)
                throw SSHError(SSHError::Kind::connectionDead,
                               n < 0 ? libraryError(m_sftp->session)
                                     : QStringLiteral("the server closed the SFTP channel or stopped answering."));
            m_end += n;
        }
    }

    sftp_session m_sftp;
    QByteArray m_buffer;
    qsizetype m_start = 0;
    qsizetype m_end = 0;
    std::vector<uint32_t> m_expected;
    std::map<uint32_t, QByteArray> m_early;
    QByteArray m_held;
};

// libssh keeps global crypto state that is set up once per process.
void initialiseLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { ssh_init(); });
}

} // namespace

SFTPSession::SFTPSession() : m_worker(QStringLiteral("sftp-session")) { initialiseLibrary(); }

SFTPSession::~SFTPSession() {
    // Runs after any queued operation, on the worker thread, before it ends.
    m_worker.post([this] { close(); });
}

QString SFTPSession::knownHostsPath() { return QDir(appDataFolder()).filePath(QStringLiteral("known_hosts")); }

TransferError SFTPSession::sftpTransferError(const std::exception &error) {
    if (const auto *transfer = dynamic_cast<const TransferError *>(&error)) return *transfer;
    if (const auto *ssh = dynamic_cast<const SSHError *>(&error)) {
        switch (ssh->kind()) {
        case SSHError::Kind::authenticationRejected:
            return TransferError::authenticationFailed(QStringLiteral("the server rejected the username or password."));
        case SSHError::Kind::authenticationUnavailable: return TransferError::authenticationFailed(ssh->text());
        case SSHError::Kind::connectionDead: return TransferError::connectionLost(ssh->text());
        case SSHError::Kind::other: break;
        }
    }
    return TransferError::classified(error);
}

template <typename F>
auto SFTPSession::request(F &&body) -> decltype(body()) {
    try {
        return body();
    } catch (const TRVLocalFileError &) {
        throw; // the local file's own failure, not the session's
    } catch (const std::exception &error) {
        const TransferError mapped = sftpTransferError(error);
        if (mapped.errorCase() == TransferError::Case::connectionLost) close();
        throw mapped;
    }
}

// MARK: - Operations, as the caller awaits them

// These are plain functions that hand a job to the worker and return its task:
// lambdas made inside a coroutine body trip GCC 12 (captures moved twice).

template <typename Prepare, typename Body>
auto SFTPSession::operation(Prepare prepare, Body body) -> QCoro::Task<decltype(body())> {
    return m_worker.run<decltype(body())>([this, prepare = std::move(prepare), body = std::move(body)]() mutable {
        entryCheck();
        log(prepare());
        return request(body);
    });
}

namespace {
// The `prepare` of an operation that only logs.
auto logLine(QString line) {
    return [line = std::move(line)] { return line; };
}
} // namespace

QCoro::Task<> SFTPSession::connect(ConnectionConfig config, QString password, HostKeyQuestion trust) {
    const QString knownHosts = knownHostsPath();
    const std::optional<TRVHostKey> unknown = co_await open(std::move(config), knownHosts);
    if (unknown) {
        // Asked on the caller's thread while the worker waits: nothing more goes to the server meanwhile.
        bool trusted = false;
        if (trust) trusted = co_await trust(*unknown);
        if (!trusted) {
            co_await refuseHostKey(*unknown);
            throw TransferError::connectionFailed(
                QStringLiteral("the host key of %1 was not trusted, so the connection was cancelled before logging in.")
                    .arg(unknown->host));
        }
        co_await recordHostKey(*unknown, knownHosts);
    }
    co_await logIn(std::move(password));
}

QCoro::Task<std::optional<TRVHostKey>> SFTPSession::open(ConnectionConfig config, QString knownHosts) {
    return m_worker.run<std::optional<TRVHostKey>>(
        [this, config = std::move(config), knownHosts = std::move(knownHosts)] { return openNow(config, knownHosts); });
}

QCoro::Task<> SFTPSession::recordHostKey(TRVHostKey key, QString knownHosts) {
    return m_worker.run<void>([this, key = std::move(key), knownHosts = std::move(knownHosts)] {
        try {
            // The session may have dropped while the user was asked.
            if (!m_ssh) throw TransferError::notConnected();
            QDir().mkpath(QFileInfo(knownHosts).absolutePath());
            if (ssh_session_update_known_hosts(m_ssh) != SSH_OK)
                throw TransferError::connectionFailed(QStringLiteral("the host key of %1 could not be recorded in %2: %3")
                                                          .arg(key.host, knownHosts, libraryError(m_ssh)));
            log(QStringLiteral("⚠ Trusting the host key of %1 as asked: %2 key %3").arg(key.host, key.type, key.fingerprint));
        } catch (const std::exception &error) {
            close();
            throw sftpTransferError(error);
        }
    });
}

QCoro::Task<> SFTPSession::refuseHostKey(TRVHostKey key) {
    return m_worker.run<void>([this, key = std::move(key)] {
        log(QStringLiteral("✗ The host key of %1 was not trusted: %2 key %3").arg(key.host, key.type, key.fingerprint));
        close();
    });
}

QCoro::Task<> SFTPSession::logIn(QString password) {
    return m_worker.run<void>([this, secret = password.toUtf8()]() mutable { logInNow(secret); });
}

QCoro::Task<> SFTPSession::disconnect() {
    return m_worker.run<void>([this] { disconnectNow(); });
}

QCoro::Task<QString> SFTPSession::realPath(QString path) {
    return operation(logLine(QStringLiteral("→ realpath ") + path), [this, path] {
        char *answer = sftp_canonicalize_path(m_sftp, wirePath(path).constData());
        if (!answer) failRequest();
        const QString resolved = normalizeRemotePath(QString::fromUtf8(answer));
        ssh_string_free_char(answer);
        log(QStringLiteral("← ") + resolved);
        return resolved;
    });
}

QCoro::Task<RemoteFileList> SFTPSession::list(QString path) {
    const QString folder = normalizeRemotePath(path);
    return operation(logLine(QStringLiteral("→ list ") + folder), [this, folder] {
        QStringList skipped;
        sftp_dir dir = sftp_opendir(m_sftp, wirePath(folder).constData());
        if (!dir) failRequest();
        RemoteFileList entries;
        while (sftp_attributes record = sftp_readdir(m_sftp, dir)) {
            AttributesHolder holder{record};
            const QByteArray rawName(record->name ? record->name : "");
            QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            const QString name = utf8.decode(rawName);
            // Read with a replacement character, the name would be asked
            // for under another name: it is left out and logged.
            if (utf8.hasError()) {
                skipped.append(escapedName(rawName));
                continue;
            }
            // A name from the server must not lead outside the folder it was listed in.
            if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
                name.contains(QLatin1Char('/')))
                continue;
            RemoteFile file;
            file.name = name;
            file.path = FTPListingParser::entryPath(folder, name);
            if (record->flags & SSH_FILEXFER_ATTR_PERMISSIONS) {
                file.isDirectory = (record->permissions & 0xF000) == 0x4000;
                file.isLink = (record->permissions & 0xF000) == 0xA000;
            } else {
                file.isDirectory = record->longname && record->longname[0] == 'd';
                file.isLink = record->longname && record->longname[0] == 'l';
            }
            takeSizeAndTime(file, record);
            entries.append(std::move(file));
        }
        if (!sftp_dir_eof(dir)) {
            // Read the error before closing, which may replace it.
            SSHError error(isAlive() ? SSHError::Kind::other : SSHError::Kind::connectionDead, libraryError(m_ssh));
            sftp_closedir(dir);
            throw error;
        }
        sftp_closedir(dir);
        if (!skipped.isEmpty())
            log(QStringLiteral("\u26A0\uFE0E list %1: skipped %2 name(s) that are not UTF-8 text \u2014 %3")
                    .arg(folder)
                    .arg(skipped.size())
                    .arg(skipped.mid(0, 3).join(QStringLiteral(", "))));
        FTPListingParser::sortEntries(entries);
        return entries;
    });
}

QCoro::Task<QByteArray> SFTPSession::download(QString path) {
    const QString file = normalizeRemotePath(path);
    return operation(logLine(QStringLiteral("→ download ") + file), [this, file] {
        QByteArray data;
        const auto reserve = [&data](quint64 size) { data.reserve(static_cast<qsizetype>(std::min(size, 1ull << 30))); };
        readPieces(
            wirePath(file),
            [&data](const char *bytes, quint32 size) {
                data.append(bytes, size);
                return true;
            },
            reserve);
        return data;
    });
}

QCoro::Task<> SFTPSession::upload(QByteArray data, QString path) {
    const QString file = normalizeRemotePath(path);
    const QString line = QStringLiteral("→ upload %1 (%2 bytes)").arg(file).arg(data.size());
    return operation(logLine(line), [this, file, data = std::move(data)] {
        qsizetype offset = 0;
        writeFile(wirePath(file), [&](char *buffer, qsizetype room) {
            const qsizetype size = std::min(room, data.size() - offset);
            std::memcpy(buffer, data.constData() + offset, static_cast<size_t>(size));
            offset += size;
            return size;
        });
    });
}

QCoro::Task<qint64> SFTPSession::downloadTo(QString path, QIODevice *device) {
    const QString file = normalizeRemotePath(path);
    auto prepare = [file, device] {
        if (!device || !device->isWritable()) throw deviceError(device, true);
        return QStringLiteral("→ download ") + file;
    };
    return operation(std::move(prepare), [this, file, device] {
        qint64 written = 0;
        readPieces(wirePath(file), [&](const char *data, quint32 size) {
            writeAllTo(device, data, size);
            written += size;
            return true;
        });
        return written;
    });
}

QCoro::Task<bool> SFTPSession::downloadInPieces(QString path, std::function<bool(const char *, qsizetype)> take) {
    const QString file = normalizeRemotePath(path);
    return operation(logLine(QStringLiteral("→ download ") + file), [this, file, take = std::move(take)] {
        return readPieces(wirePath(file), [&take](const char *data, quint32 size) { return take(data, size); });
    });
}

QCoro::Task<> SFTPSession::uploadFrom(QIODevice *device, QString path) {
    const QString file = normalizeRemotePath(path);
    auto prepare = [file, device] {
        if (!device || !device->isReadable()) throw deviceError(device, false);
        const qint64 size = device->isSequential() ? -1 : device->size() - device->pos();
        return size >= 0 ? QStringLiteral("→ upload %1 (%2 bytes)").arg(file).arg(size)
                         : QStringLiteral("→ upload ") + file;
    };
    return operation(std::move(prepare), [this, file, device] {
        writeFile(wirePath(file), [device](char *buffer, qsizetype room) {
            const qint64 size = device->read(buffer, room);
            if (size < 0) throw deviceError(device, false);
            return static_cast<qsizetype>(size);
        });
    });
}

QCoro::Task<RemoteFile> SFTPSession::stat(QString path) {
    const QString target = normalizeRemotePath(path);
    return operation(logLine(QStringLiteral("→ stat ") + target), [this, target] {
        AttributesHolder holder{sftp_stat(m_sftp, wirePath(target).constData())};
        if (!holder.attributes) failRequest();
        const sftp_attributes record = holder.attributes;
        RemoteFile file;
        file.path = target;
        file.name = target == QLatin1String("/") ? target : target.mid(target.lastIndexOf(QLatin1Char('/')) + 1);
        file.isDirectory = (record->flags & SSH_FILEXFER_ATTR_PERMISSIONS) && (record->permissions & 0xF000) == 0x4000;
        takeSizeAndTime(file, record);
        return file;
    });
}

QCoro::Task<> SFTPSession::removeFile(QString path) {
    const QString file = normalizeRemotePath(path);
    return operation(logLine(QStringLiteral("→ remove ") + file), [this, file] {
        if (sftp_unlink(m_sftp, wirePath(file).constData()) != 0) failRequest();
    });
}

QCoro::Task<> SFTPSession::makeDirectory(QString path) {
    const QString folder = normalizeRemotePath(path);
    return operation(logLine(QStringLiteral("→ mkdir ") + folder), [this, folder] {
        // "No attributes" would mean mode 000 here: a folder nobody can read.
        if (sftp_mkdir(m_sftp, wirePath(folder).constData(), 0755) != 0) failRequest();
    });
}

QCoro::Task<> SFTPSession::removeDirectory(QString path) {
    const QString folder = normalizeRemotePath(path);
    return operation(logLine(QStringLiteral("→ rmdir ") + folder), [this, folder] {
        if (sftp_rmdir(m_sftp, wirePath(folder).constData()) != 0) failRequest();
    });
}

QCoro::Task<> SFTPSession::rename(QString from, QString to) {
    const QString source = normalizeRemotePath(from);
    const QString target = normalizeRemotePath(to);
    return operation(logLine(QStringLiteral("→ rename %1 → %2").arg(source, target)), [this, source, target] {
        if (sftp_rename(m_sftp, wirePath(source).constData(), wirePath(target).constData()) != 0) failRequest();
    });
}

// MARK: - On the worker thread

void SFTPSession::log(const QString &line) {
    m_worker.runOnMainThread([line] { TransferLog::shared().append(line); });
}

bool SFTPSession::isAlive() const {
    return m_ssh && m_sftp && ssh_is_connected(m_ssh) && m_sftp->channel && ssh_channel_is_open(m_sftp->channel);
}

void SFTPSession::entryCheck() {
    if (!m_sftp) throw TransferError::notConnected();
    if (!isAlive()) {
        close();
        throw TransferError::connectionLost(QStringLiteral("the SSH channel is no longer open"));
    }
}

void SFTPSession::failRequest() {
    throw SSHError(isAlive() ? SSHError::Kind::other : SSHError::Kind::connectionDead, libraryError(m_ssh));
}

std::optional<TRVHostKey> SFTPSession::openNow(const ConnectionConfig &config, const QString &knownHosts) {
    disconnectNow();
    if (trimSpacesAndTabs(config.host).isEmpty())
        throw TransferError::connectionFailed(QStringLiteral("Server address missing."));
    m_config = config;
    log(QStringLiteral("→ connecting to %1:%2 (%3) as %4")
            .arg(config.host)
            .arg(config.port)
            .arg(displayName(config.proto), config.username));
    try {
        openSSH(config, knownHosts);
        return verifyHostKey(config, knownHosts);
    } catch (const std::exception &error) {
        close();
        throw sftpTransferError(error);
    }
}

void SFTPSession::logInNow(QByteArray &password) {
    try {
        if (!m_ssh) throw TransferError::notConnected();
        authenticate(password);
        password.fill('\0');
        log(QStringLiteral("← SSH channel established"));
        openSFTP();
        log(QStringLiteral("← SFTP subsystem ready"));
    } catch (const std::exception &error) {
        password.fill('\0');
        close();
        throw sftpTransferError(error);
    }
}

void SFTPSession::openSSH(const ConnectionConfig &config, const QString &knownHosts) {
    if (config.port < 1 || config.port > 65535)
        throw TransferError::connectionFailed(QStringLiteral("the port %1 is not between 1 and 65535.").arg(config.port));

    m_ssh = ssh_new();
    if (!m_ssh) throw TransferError::connectionFailed(QStringLiteral("the SSH library could not start a session."));

    const QByteArray host = config.host.toUtf8();
    const QByteArray user = config.username.toUtf8();
    const QByteArray knownHostsFile = QFile::encodeName(knownHosts);
    const unsigned int port = static_cast<unsigned int>(config.port);
    const long timeoutSeconds = 30;
    const bool processConfig = false; // no ~/.ssh/config: the connection is what the config says
    const int verbosity = SSH_LOG_NOLOG;
    // Each request waits for its answer: without this, Nagle's algorithm holds
    // back a request's last segment until the previous one is acknowledged.
    const int noDelay = 1;

    if (ssh_options_set(m_ssh, SSH_OPTIONS_LOG_VERBOSITY, &verbosity) < 0 ||
        ssh_options_set(m_ssh, SSH_OPTIONS_PROCESS_CONFIG, &processConfig) < 0 ||
        ssh_options_set(m_ssh, SSH_OPTIONS_HOST, host.constData()) < 0 ||
        ssh_options_set(m_ssh, SSH_OPTIONS_PORT, &port) < 0 ||
        ssh_options_set(m_ssh, SSH_OPTIONS_USER, user.constData()) < 0 ||
        ssh_options_set(m_ssh, SSH_OPTIONS_TIMEOUT, &timeoutSeconds) < 0 ||
        ssh_options_set(m_ssh, SSH_OPTIONS_NODELAY, &noDelay) < 0 ||
        ssh_options_set(m_ssh, SSH_OPTIONS_KNOWNHOSTS, knownHostsFile.constData()) < 0 ||
        ssh_options_set(m_ssh, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, knownHostsFile.constData()) < 0)
        failWith(m_ssh);

    if (ssh_connect(m_ssh) != SSH_OK) failWith(m_ssh);
}

std::optional<TRVHostKey> SFTPSession::verifyHostKey(const ConnectionConfig &config, const QString &knownHosts) {
    KeyHolder key;
    if (ssh_get_server_publickey(m_ssh, &key.key) != SSH_OK) failWith(m_ssh);
    const QString fingerprint = fingerprintOf(key.key);
    const char *type = ssh_key_type_to_char(ssh_key_type(key.key));
    const QString keyName = QStringLiteral("%1 key %2").arg(QString::fromUtf8(type ? type : "unknown"), fingerprint);
    const QString hostName = hostEntryName(config);

    switch (ssh_session_is_known_server(m_ssh)) {
    case SSH_KNOWN_HOSTS_OK: return std::nullopt;
    case SSH_KNOWN_HOSTS_CHANGED:
    case SSH_KNOWN_HOSTS_OTHER:
        // Never replaced here: a changed key is what an attacker in the middle shows.
        throw TransferError::connectionFailed(
            QStringLiteral("the host key of %1 has changed: the server now shows the %2. Someone may be "
                           "intercepting the connection. If the server's key was changed on purpose, remove the "
                           "line for %1 from %3 and connect again.")
                .arg(hostName, keyName, QDir::toNativeSeparators(knownHosts)));
    case SSH_KNOWN_HOSTS_UNKNOWN:
    case SSH_KNOWN_HOSTS_NOT_FOUND:
        log(QStringLiteral("⚠ The host key of %1 is not known yet: %2").arg(hostName, keyName));
        return TRVHostKey{hostName, sshKeyTypeName(key.key), fingerprint};
    case SSH_KNOWN_HOSTS_ERROR: break;
    }
    failWith(m_ssh);
}

void SFTPSession::authenticate(const QByteArray &password) {
    // Asking with no credentials first tells which methods the server offers.
    int result = ssh_userauth_none(m_ssh, nullptr);
    if (result == SSH_AUTH_SUCCESS) return;
    if (result == SSH_AUTH_ERROR) failWith(m_ssh);
    const int methods = ssh_userauth_list(m_ssh, nullptr);
    if (!(methods & SSH_AUTH_METHOD_PASSWORD))
        throw SSHError(SSHError::Kind::authenticationUnavailable,
                       QStringLiteral("the server does not offer password authentication."));

    result = ssh_userauth_password(m_ssh, nullptr, password.constData());
    switch (result) {
    case SSH_AUTH_SUCCESS: return;
    case SSH_AUTH_DENIED: throw SSHError(SSHError::Kind::authenticationRejected, libraryError(m_ssh));
    case SSH_AUTH_PARTIAL:
        throw SSHError(SSHError::Kind::authenticationUnavailable,
                       QStringLiteral("the server asks for more than a password to log in."));
    default: failWith(m_ssh);
    }
}

void SFTPSession::openSFTP() {
    m_sftp = sftp_new(m_ssh);
    if (!m_sftp) failWith(m_ssh);
    if (sftp_init(m_sftp) != SSH_OK) failWith(m_ssh);
}

void SFTPSession::disconnectNow() {
    if (!m_sftp && !m_ssh) {
        m_config.reset();
        return;
    }
    log(QStringLiteral("→ disconnecting"));
    close();
}

void SFTPSession::close() {
    if (m_sftp) sftp_free(m_sftp);
    m_sftp = nullptr;
    if (m_ssh) {
        if (ssh_is_connected(m_ssh)) ssh_disconnect(m_ssh);
        ssh_free(m_ssh);
    }
    m_ssh = nullptr;
    m_config.reset();
}

bool SFTPSession::readPieces(const QByteArray &path, const PieceSink &sink, const std::function<void(quint64)> &sized) {
    FileCloser file{sftp_open(m_sftp, path.constData(), O_RDONLY, 0)};
    if (!file.file) failRequest();
    if (sized) {
        AttributesHolder stat{sftp_fstat(file.file)};
        if (stat.attributes && (stat.attributes->flags & SSH_FILEXFER_ATTR_SIZE)) sized(stat.attributes->size);
    }

    // Requests for consecutive pieces, readsInFlight ahead. The server answers
    // in order, and every answer is read in that order: libssh reads the next
    // packet before it looks for one it has already queued, so waiting out of
    // order could wait for a packet that never comes.
    struct Pending {
        uint32_t id;
        quint64 offset;
        quint32 length;
    };
    // Thrown when the sink wants no more.
    struct Stopped {};
    std::deque<Pending> pending;
    quint64 next = 0;
    bool ended = false;
    // Twice the answers in flight: the window stays above them all.
    ReadAnswers answers(m_sftp, 2 * readsInFlight * qsizetype(readChunkSize));

    auto issue = [&](quint64 offset, quint32 length) {
        sftp_seek64(file.file, offset);
        const int id = sftp_async_read_begin(file.file, length);
        if (id < 0) failRequest();
        answers.expect(static_cast<uint32_t>(id));
        return Pending{static_cast<uint32_t>(id), offset, length};
    };
    // The request's bytes, valid until the next answer is read.
    auto answer = [&](const Pending &request) {
        const QByteArrayView bytes = answers.take(request.id);
        if (bytes.size() > qsizetype(request.length))
            throw SSHError(SSHError::Kind::connectionDead,
                           QStringLiteral("the server answered a read with more bytes than asked for."));
        return bytes;
    };
    auto take = [&](QByteArrayView bytes) {
        if (!sink(bytes.data(), static_cast<quint32>(bytes.size()))) throw Stopped{};
    };
    // The rest of a piece after a short answer, asked for alone.
    auto fetchRest = [&](quint64 offset, quint32 rest) {
        while (rest > 0 && !ended) {
            const QByteArrayView bytes = answer(issue(offset, rest));
            if (bytes.isEmpty()) {
                ended = true;
                break;
            }
            take(bytes);
            offset += static_cast<quint64>(bytes.size());
            rest -= static_cast<quint32>(bytes.size());
        }
    };
    auto fill = [&] {
        while (!ended && pending.size() < static_cast<size_t>(readsInFlight)) {
            pending.push_back(issue(next, readChunkSize));
            next += readChunkSize;
        }
    };

    try {
        fill();
        while (!pending.empty()) {
            const Pending request = pending.front();
            pending.pop_front();
            const QByteArrayView bytes = answer(request);
            if (ended) continue; // past the end: the answer is dropped
            if (bytes.isEmpty()) {
                ended = true;
                continue;
            }
            take(bytes);
            const auto received = static_cast<quint32>(bytes.size());
            if (received < request.length) {
                // Short (usually the file's last piece): take the answers already
                // asked for, in order, then the rest of this piece, then theirs.
                std::vector<std::pair<Pending, QByteArray>> held;
                while (!pending.empty()) {
                    const Pending later = pending.front();
                    pending.pop_front();
                    held.emplace_back(later, answer(later).toByteArray());
                }
                fetchRest(request.offset + received, request.length - received);
                for (const auto &[later, bytes] : held) {
                    if (ended) break;
                    if (bytes.isEmpty()) {
                        ended = true;
                        break;
                    }
                    take(bytes);
                    if (static_cast<quint32>(bytes.size()) < later.length)
                        fetchRest(later.offset + bytes.size(), later.length - static_cast<quint32>(bytes.size()));
                }
            }
            fill();
        }
    } catch (...) {
        // The answers still due are read, so that the next request finds its own.
        try {
            while (!pending.empty() && isAlive()) {
                const Pending request = pending.front();
                pending.pop_front();
                try {
                    answers.take(request.id);
                } catch (const SSHError &error) {
                    if (error.kind() == SSHError::Kind::connectionDead) throw;
                }
            }
        } catch (const std::exception &) {
        }
        try {
            throw;
        } catch (const Stopped &) {
            return false;
        }
    }
    return true;
}

void SFTPSession::writeFile(const QByteArray &path, const PieceSource &source) {
    // New files are readable by the web server: "no attributes" would mean mode 000.
    sftp_file file = sftp_open(m_sftp, path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!file) failRequest();
    // The server has opened (and truncated) the file: any failure now has touched it.
    try {
        try {
            sendPieces(file, source);
        } catch (...) {
            sftp_close(file);
            throw;
        }
        // A failed close can mean the data never reached the disk.
        if (sftp_close(file) != SSH_NO_ERROR) failRequest();
    } catch (const std::exception &error) {
        TransferError mapped = sftpTransferError(error);
        mapped.markServerFileTouched();
        throw mapped;
    }
}

// libssh 0.10 has no asynchronous write: the write requests are put on the
// SFTP channel here, as libssh would frame them, and their status answers are
// read back from it. Nothing else uses the channel meanwhile, and every answer
// is read before the file is closed, so libssh's own requests stay in step.
void SFTPSession::sendPieces(sftp_file file, const PieceSource &source) {
    const auto handleSize = static_cast<quint32>(ssh_string_len(file->handle));
    // length, type, id, handle, offset, data length, data
    const qsizetype headerSize = 4 + 1 + 4 + 4 + handleSize + 8 + 4;
    QByteArray packet(headerSize + writeChunkSize, Qt::Uninitialized);
    char *header = packet.data();
    header[4] = static_cast<char>(SSH_FXP_WRITE);
    qToBigEndian(handleSize, header + 9);
    std::memcpy(header + 13, ssh_string_data(file->handle), handleSize);

    std::deque<PendingWrite> pending;
    quint64 offset = 0;
    QElapsedTimer clock;
    clock.start();
    qint64 fastestAnswerNs = std::numeric_limits<qint64>::max();
    int window = writesInFlightLeast;
    try {
        while (true) {
            const qsizetype size = source(packet.data() + headerSize, writeChunkSize);
            if (size <= 0) break;
            const quint32 id = ++m_sftp->id_counter;
            qToBigEndian(static_cast<quint32>(headerSize - 4 + size), header);
            qToBigEndian(id, header + 5);
            qToBigEndian(offset, header + 13 + handleSize);
            qToBigEndian(static_cast<quint32>(size), header + 21 + handleSize);
            const int total = static_cast<int>(headerSize + size);
            // A request sent in part leaves the channel out of step: the session ends.
            if (ssh_channel_write(m_sftp->channel, packet.constData(), static_cast<uint32_t>(total)) != total)
                throw SSHError(SSHError::Kind::connectionDead, libraryError(m_ssh));
            pending.push_back({id, clock.nsecsElapsed()});
            offset += static_cast<quint64>(size);
            while (pending.size() >= static_cast<size_t>(window)) {
                const qint64 sentNs = readWriteStatus(pending);
                fastestAnswerNs = std::min(fastestAnswerNs, clock.nsecsElapsed() - sentNs);
                window = writeWindowFor(fastestAnswerNs);
            }
        }
        while (!pending.empty()) readWriteStatus(pending);
    } catch (...) {
        // The answers still due are read, so that the next request finds its own.
        try {
            while (!pending.empty() && isAlive()) {
                try {
                    readWriteStatus(pending);
                } catch (const SSHError &error) {
                    if (error.kind() == SSHError::Kind::connectionDead) throw;
                }
            }
        } catch (const std::exception &) {
        }
        throw;
    }
}

int SFTPSession::writeWindowFor(qint64 fastestAnswerNs) {
    const qint64 steps = std::max<qint64>(0, fastestAnswerNs) / writeWindowStepNs;
    return static_cast<int>(std::min<qint64>(writesInFlight, writesInFlightLeast + steps));
}

qint64 SFTPSession::readWriteStatus(std::deque<PendingWrite> &pending) {
    // A status answer: length, type, id, code, message, language.
    uchar head[4];
    readChannel(reinterpret_cast<char *>(head), sizeof head);
    const quint32 length = qFromBigEndian<quint32>(head);
    if (length < 9 || length > 256 * 1024)
        throw SSHError(SSHError::Kind::connectionDead,
                       QStringLiteral("the server sent an SFTP answer of %1 bytes to a write.").arg(length));
    QByteArray body(length, Qt::Uninitialized);
    readChannel(body.data(), length);
    const auto *bytes = reinterpret_cast<const uchar *>(body.constData());
    const quint32 id = qFromBigEndian<quint32>(bytes + 1);
    const auto request =
        std::find_if(pending.begin(), pending.end(), [id](const PendingWrite &write) { return write.id == id; });
    if (bytes[0] != SSH_FXP_STATUS || request == pending.end())
        throw SSHError(SSHError::Kind::connectionDead,
                       QStringLiteral("the server sent an SFTP answer that belongs to no write."));
    const qint64 sentNs = request->sentNs;
    pending.erase(request);
    if (qFromBigEndian<quint32>(bytes + 5) == SSH_FX_OK) return sentNs;
    throwRefusal(m_sftp, body.constData(), length, QStringLiteral("write"));
}

void SFTPSession::readChannel(char *data, quint32 size) {
    quint32 got = 0;
    while (got < size) {
        const int n = ssh_channel_read(m_sftp->channel, data + got, size - got, 0);
        // 0 is the channel's end, or no answer within the session's timeout.
        if (n <= 0) {
            const QString error = n < 0 ? libraryError(m_ssh)
                                        : QStringLiteral("the server closed the SFTP channel or stopped answering.");
            throw SSHError(SSHError::Kind::connectionDead, error);
        }
        got += static_cast<quint32>(n);
    }
}
