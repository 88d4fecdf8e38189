/*
 * Runs an FTP or FTPS session as coroutines over one control channel, plus a separate data channel
 * for each transfer. connect logs in and sets the transfer type; after that, simple operations go
 * through sendCommand, while listings, downloads and uploads go through transferOnData, which
 * opens the data channel, sends the command, moves the bytes and collects the final reply. Replies
 * carry no mark of the command they answer, so when the two could get out of step, reset() drops
 * m_control and the session is over. Listings also fill m_inexactPaths, which is checked before a
 * path is put into a command.
 */
#include "transfer/ftp_session.h"

#include "platform/capture_failure.h"
#include "platform/plain_text.h"
#include "transfer/file_transfer_client.h"
#include "transfer/ftp_listing_parser.h"
#include "transfer/ftp_reply_rules.h"
#include "transfer/network_error.h"
#include "transfer/transfer_error.h"
#include "transfer/transfer_log.h"

#include <QBuffer>

#include <algorithm>
#include <cerrno>

namespace {

// Bounds a reply whose lines are so short that they hardly add to the size count in readReply.
constexpr int maxReplyLines = 10000;

// Joins the text of all lines into one message: "230-Welcome", "to us" and "230 Done" become
// "Welcome to us Done". The untouched lines stay in `lines`, where connect looks for MLSD.
FTPReply makeReply(int code, const QStringList &lines) {
    FTPReply reply;
    reply.code = code;
    reply.lines = lines;
    QStringList parts;
    for (const QString &line : lines) parts.append(ftpReplyCode(line) ? line.mid(4) : line);
    reply.message = trimSpacesAndTabs(parts.join(QLatin1Char(' ')));
    return reply;
}

// An exception_ptr can only be inspected by rethrowing it. connect asks this of the original
// exception, before classified() turns it into a TransferError.
bool isNetworkErrno(const std::exception_ptr &error, int code) {
    try {
        std::rethrow_exception(error);
    } catch (const NetworkError &e) {
        return e.kind() == NetworkError::Kind::posix && e.code() == code;
    } catch (...) {
        return false;
    }
}

// A lost control connection ends the session, and so does a time-out on it:
// the missed reply (or the rest of a half-written command) may still come
// through later and would be read as the answer to the next command.
bool endsSession(const TransferError &error) {
    return error.errorCase() == TransferError::Case::connectionLost ||
           error.errorCase() == TransferError::Case::timeout;
}

} // namespace

void FTPSession::requireSendablePath(const QString &path) const {
    requireFTPSafeText(path, QStringLiteral("path"));
    for (const QString &inexact : m_inexactPaths) {
        // The added slash keeps the match to whole names: with "/a/b" on the list, "/a/b" and
        // "/a/b/c" are refused but "/a/bc" is not.
        if (path != inexact && !path.startsWith(inexact + QLatin1Char('/'))) continue;
        // For a name directly under the root the slash is at index 0, and the message shows "/"
        // instead of an empty folder.
        const qsizetype slash = inexact.lastIndexOf(QLatin1Char('/'));
        throw TransferError::invalidResponse(
            QStringLiteral("the name \u201C%1\u201D in %2 is not UTF-8 text, so it can't be sent back to the server "
                           "exactly and nothing was transferred. Rename it on the server to transfer it.")
                .arg(inexact.mid(slash + 1), slash > 0 ? inexact.left(slash) : QStringLiteral("/")));
    }
}

void requireFTPSafeText(const QString &text, const QString &what) {
    for (QChar c : text) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar(0))
            throw TransferError::connectionFailed(
                QStringLiteral("the %1 contains a line break or a NUL character, which an FTP command cannot "
                               "carry. Nothing was sent to the server.")
                    .arg(what));
    }
}

// Cancels whatever is open but sends no QUIT; a polite end takes an awaited disconnect()
// beforehand.
FTPSession::~FTPSession() { reset(); }

void FTPSession::log(const QString &line) {
    if (isRoutineFTPLogLine(line)) return;
    TransferLog::shared().append(line);
}

void FTPSession::reset() {
    // The member is emptied before the cancel, which is how connect, on resuming, can tell that it
    // was reset while the channel was opening.
    if (FTPChannelPtr starting = std::exchange(m_starting, nullptr)) starting->cancel();
    // The channel is moved out and the state cleared before cancel() runs, so code that the cancel
    // sets off already finds the session disconnected.
    FTPChannelPtr control = std::move(m_control);
    m_control.reset();
    m_config.reset();
    m_authenticated = false;
    m_protectedData = false;
    if (control) control->cancel();
}

// A connection the server closed while idle is noticed here, at the next use: that call fails with
// connectionLost, later ones with notConnected. The returned pointer keeps the channel alive
// across a co_await even if reset() drops the member meanwhile.
FTPChannelPtr FTPSession::ensureAlive() {
    if (!m_control) throw TransferError::notConnected();
    if (!m_control->isAlive()) {
        reset();
        throw TransferError::connectionLost(QStringLiteral("the server closed the control connection"));
    }
    return m_control;
}

// `command` is a reference held across a suspension, so the caller must own the string and await
// at once. sendCommand and transferOnData keep it in their own frames.
QCoro::Task<> FTPSession::writeCommand(const QString &command, bool masked) {
    FTPChannelPtr control = ensureAlive();
    // Comes before the logging, so a refused command, possibly holding a password, never reaches
    // the log.
    requireFTPSafeText(command, QStringLiteral("command"));
    // Masking needs both the flag and the PASS prefix; any other command is logged in full even
    // when `masked` is set.
    if (masked && command.toUpper().startsWith(QLatin1String("PASS ")))
        log(QStringLiteral("→ PASS ****"));
    else
        log(QStringLiteral("→ ") + command);
    try {
        co_await control->send(command.toUtf8() + "\r\n");
    } catch (...) {
        const TransferError error = TransferError::classified(std::current_exception());
        if (endsSession(error)) reset();
        throw error;
    }
}

// Reads exactly one reply. A command that the server answers with a 1xx reply and then a final one
// belongs in transferOnData, or the second reply would be left for the next command.
QCoro::Task<FTPReply> FTPSession::sendCommand(QString command, bool masked) {
    co_await writeCommand(command, masked);
    co_return co_await readReply(m_timeouts.reply);
}

// The timeout applies to each line, not to the reply as a whole. For "211-Features", " MLSD", "211
// End" the first line sets `expected` to 211, the second has no code and is kept, and the third
// ends the reply.
QCoro::Task<FTPReply> FTPSession::readReply(double timeout) {
    if (!m_control) throw TransferError::notConnected();
    FTPChannelPtr control = m_control;
    QStringList lines;
    std::optional<int> expected;
    int code = 0;
    qsizetype replySize = 0;
    while (true) {
        QString line;
        try {
            line = co_await control->readLine(timeout);
        } catch (...) {
            const TransferError error = TransferError::classified(std::current_exception());
            // A control channel that failed its bounds is dead too.
            if (endsSession(error) || !control->isAlive()) reset();
            throw error;
        }
        log(QStringLiteral("← ") + line);
        lines.append(line);
        // Adds up over all lines of the reply, since many lines can each be short and still be too
        // much together.
        replySize += line.size();
        if (replySize > maxFTPReplyBytes) {
            reset();
            throw TransferError::invalidResponse(
                QStringLiteral("a reply longer than %1 KiB, so the connection was closed.").arg(maxFTPReplyBytes / 1024));
        }
        const auto reply = ftpReplyCode(line);
        // Inside a multi-line reply only the opening code followed by a space ends it, so a text
        // line such as "150 files" within a 230 reply does not. The end is tested before the line
        // count: a reply whose 10000th line is its last still passes.
        if (lines.size() == 1) {
            if (!reply) throw TransferError::invalidResponse(line);
            code = reply->code;
            if (!reply->continues) break;
            expected = reply->code;
        } else if (reply && reply->code == *expected && !reply->continues) {
            break;
        } else if (lines.size() >= maxReplyLines) {
            reset(); // the rest of the reply would be read as the next one
            throw TransferError::invalidResponse(QStringLiteral("a reply of more than %1 lines.").arg(maxReplyLines));
        }
    }
    co_return makeReply(code, lines);
}

QCoro::Task<> FTPSession::connect(ConnectionConfig config, QString password) {
    // An existing session is closed first, even if the new settings are then refused.
    co_await disconnect();
    // Names that were unreadable on the previous server say nothing about this one.
    m_inexactPaths.clear();
    if (trimSpacesAndTabs(config.host).isEmpty())
        throw TransferError::connectionFailed(QStringLiteral("Server address missing."));
    if (config.port < 1 || config.port > 65535)
        throw TransferError::connectionFailed(QStringLiteral("the port %1 is not between 1 and 65535.").arg(config.port));
    if (!config.passive)
        throw TransferError::connectionFailed(QStringLiteral(
            "Active mode (PORT/EPRT) is not supported by this app: the server should be reached in passive mode. "
            "Turn on \"Passive mode\" in the connection settings."));
    // writeCommand would catch these too, but only after the connection is open and under the name
    // "command".
    requireFTPSafeText(config.username, QStringLiteral("user name"));
    requireFTPSafeText(password, QStringLiteral("password"));

    const bool ftps = config.proto == TransferProtocol::ftps;
    m_config = config;
    FTPChannelParameters parameters = FTPChannel::makeFTPParameters(ftps, ftps);
    parameters.verifyName = config.host;
    auto channel = std::make_shared<FTPChannel>(config.host, config.port, parameters, QStringLiteral("control"));
    log(QStringLiteral("→ connecting to %1:%2 (%3)")
            .arg(config.host)
            .arg(config.port)
            .arg(ftps ? QStringLiteral("FTPS (TLS)") : displayName(config.proto)));
    // Lets reset() cancel the channel while start() is still waiting; m_control stays empty until
    // the channel is ready.
    m_starting = channel;
    try {
        co_await channel->start(m_timeouts.start);
    } catch (...) {
        const std::exception_ptr failure = std::current_exception();
        // After a reset() in the meantime the member no longer holds this channel and must be left
        // alone.
        if (m_starting == channel) m_starting.reset();
        channel->cancel();
        m_config.reset();
        if (ftps && isNetworkErrno(failure, EPROTO))
            throw TransferError::tlsFailed(
                QStringLiteral("the server refused the AUTH TLS command. Try plain FTP instead."));
        throw TransferError::classified(failure);
    }
    // Covers a reset() that arrived although start() itself returned without an error.
    if (m_starting != channel) {
        // Reset while the channel was opening.
        channel->cancel();
        m_config.reset();
        throw TransferError::connectionFailed(QStringLiteral("Connection closed."));
    }
    m_starting.reset();
    m_control = channel;

    try {
        // Only plain FTP waits for a greeting at this point. With FTPS the next line read is
        // already taken as the answer to USER.
        if (ftps) {
            // Set before the server has agreed to PROT P. A refusal below resets the session,
            // which clears the flag again.
            m_protectedData = true;
            log(QStringLiteral("← control channel protected with TLS"));
        } else {
            const FTPReply greeting = co_await readReply(m_timeouts.reply);
            if (!greeting.isPositive()) throw TransferError::protocolError(greeting.code, greeting.message);
        }

        const FTPReply user = co_await sendCommand(QStringLiteral("USER ") + config.username);
        // A server that answers USER with a positive code such as 230 wants no password, and PASS
        // is then not sent.
        if (user.code == 331 || user.code == 332) {
            const FTPReply pass = co_await sendCommand(QStringLiteral("PASS ") + password, true);
            if (!pass.isPositive()) throw TransferError::authenticationFailed(pass.message);
        } else if (!user.isPositive()) {
            throw TransferError::authenticationFailed(user.message);
        }
        m_authenticated = true;

        if (ftps) {
            // The protocol requires PBSZ before PROT; over TLS its value is 0.
            const FTPReply pbsz = co_await sendCommand(QStringLiteral("PBSZ 0"));
            if (!pbsz.isPositive()) throw TransferError::protocolError(pbsz.code, pbsz.message);
            // A connection chosen as encrypted never moves files in the clear.
            const FTPReply prot = co_await sendCommand(QStringLiteral("PROT P"));
            if (!prot.isPositive())
                throw TransferError::tlsFailed(QStringLiteral(
                    "the server refused to protect file transfers with TLS, so the connection was closed rather "
                    "than send files unencrypted."));
        }
        // Binary type: in ASCII type a server may convert line ends, which would change file
        // contents.
        const FTPReply type = co_await sendCommand(QStringLiteral("TYPE I"));
        if (!type.isPositive()) throw TransferError::protocolError(type.code, type.message);
    } catch (...) {
        // Any failure from the greeting up to TYPE leaves no session behind, so a half-completed
        // login is never usable.
        const std::exception_ptr failure = std::current_exception();
        reset();
        throw TransferError::classified(failure);
    }

    // OPTS and FEAT are optional: a refusal leaves connect successful. A
    // failure that dropped the session (lost, or no reply in time) fails
    // connect, rather than reporting a session that no longer exists.
    std::exception_ptr optionalFailure;
    // A refusal comes back as an ordinary reply and is ignored. An exception counts only if it
    // also cost the session its control channel, which the check below tells by m_control.
    co_await captureFailure(sendCommand(QStringLiteral("OPTS UTF8 ON")), optionalFailure);
    // The failure that ended the session is the one to report, not a later notConnected.
    if (!m_control && optionalFailure) throw TransferError::classified(optionalFailure);
    FTPReply feat;
    co_await captureFailure(sendCommand(QStringLiteral("FEAT")), feat, optionalFailure);
    // Without a positive FEAT reply to go by, MLSD is tried.
    const auto namesMLSD = [](const QString &line) { return line.toUpper().contains(QLatin1String("MLSD")); };
    // A FEAT that threw leaves `feat` with code 0, which is not positive. The answer is
    // provisional: list() clears the flag if the server turns MLSD down.
    m_supportsMLSD = !feat.isPositive() || std::any_of(feat.lines.cbegin(), feat.lines.cend(), namesMLSD);
    if (!m_control && optionalFailure) throw TransferError::classified(optionalFailure);
}

QCoro::Task<> FTPSession::disconnect() {
    if (!m_control) co_return;
    // The state is cleared before the first co_await, so the session already counts as
    // disconnected while QUIT is under way.
    FTPChannelPtr control = std::move(m_control);
    m_control.reset();
    m_config.reset();
    m_authenticated = false;
    m_protectedData = false;
    log(QStringLiteral("→ QUIT"));
    // Sending QUIT and reading its answer are best effort: the session is over either way, so
    // failures are dropped and the channel is cancelled in the end.
    try {
        co_await control->send("QUIT\r\n");
    } catch (...) {
    }
    try {
        co_await control->readLine(m_timeouts.quit);
    } catch (...) {
    }
    control->cancel();
}

QCoro::Task<QString> FTPSession::currentDirectory() {
    const FTPReply reply = co_await sendCommand(QStringLiteral("PWD"));
    if (!reply.isPositive()) throw TransferError::protocolError(reply.code, reply.message);
    // The path runs from the first to the last quote, as quotes within it are doubled: "/a""b"
    // gives /a""b, and the replacement below makes that /a"b. A single quote makes `last` equal to
    // `first` and is refused.
    const qsizetype first = reply.message.indexOf(QLatin1Char('"'));
    const qsizetype last = reply.message.lastIndexOf(QLatin1Char('"'));
    if (first < 0 || last <= first) throw TransferError::invalidResponse(reply.message);
    QString path = reply.message.mid(first + 1, last - first - 1);
    path.replace(QLatin1String("\"\""), QLatin1String("\""));
    if (path.isEmpty()) throw TransferError::invalidResponse(reply.message);
    co_return normalizeRemotePath(path);
}

// 350 means that the server waits for a further command. It counts as success only for RNFR, which
// RNTO completes.
QCoro::Task<> FTPSession::simpleCommand(QString command, bool accept350) {
    const FTPReply reply = co_await sendCommand(command);
    if (!reply.isPositive() && !(accept350 && reply.code == 350))
        throw TransferError::protocolError(reply.code, reply.message);
}

// The path is normalised before the check because m_inexactPaths is matched by plain text
// comparison. makeDirectory and removeDirectory keep the same order.
QCoro::Task<> FTPSession::deleteFile(QString path) {
    const QString p = normalizeRemotePath(path);
    requireSendablePath(p);
    co_await simpleCommand(QStringLiteral("DELE ") + p);
}

QCoro::Task<> FTPSession::makeDirectory(QString path) {
    const QString p = normalizeRemotePath(path);
    requireSendablePath(p);
    co_await simpleCommand(QStringLiteral("MKD ") + p);
}

QCoro::Task<> FTPSession::removeDirectory(QString path) {
    const QString p = normalizeRemotePath(path);
    requireSendablePath(p);
    co_await simpleCommand(QStringLiteral("RMD ") + p);
}

QCoro::Task<> FTPSession::rename(QString from, QString to) {
    const QString f = normalizeRemotePath(from), t = normalizeRemotePath(to);
    // Both names are checked before RNFR goes out, so a refused target never leaves the server
    // with a half-made rename.
    requireSendablePath(f);
    requireSendablePath(t);
    co_await simpleCommand(QStringLiteral("RNFR ") + f, true);
    co_await simpleCommand(QStringLiteral("RNTO ") + t);
}

// Tries EPSV first and falls back to PASV when EPSV is refused or its reply holds no readable
// port.
QCoro::Task<FTPChannelPtr> FTPSession::openDataChannel() {
    if (!m_config) throw TransferError::notConnected();
    std::optional<int> port;
    const FTPReply epsv = co_await sendCommand(QStringLiteral("EPSV"));
    if (epsv.isPositive()) port = parseEPSVPort(epsv.message);
    if (!port) {
        const FTPReply pasv = co_await sendCommand(QStringLiteral("PASV"));
        std::optional<FTPPassiveAddress> address;
        if (pasv.isPositive()) address = parsePASVAddress(pasv.message);
        if (!address)
            throw TransferError::protocolError(
                pasv.code, QStringLiteral("Couldn't open the data channel in passive mode. ") + pasv.message);
        // The address named in the reply is not used: data connections go to the
        // control connection's own peer (a server cannot point us elsewhere).
        port = address->port;
    }
    // parseEPSVPort does not check the range, so "-5" or "70000" gets this far, as does a PASV
    // port of 0.
    if (*port < 1 || *port > 65535) throw TransferError::invalidResponse(QStringLiteral("Invalid data port."));
    // The commands above suspended, and a reset() meanwhile would have emptied both m_control and
    // m_config, which are used from here on.
    if (!m_control) throw TransferError::notConnected();

    const bool tls = m_config->proto == TransferProtocol::ftps && m_protectedData;
    FTPChannelParameters parameters;
    parameters.resetFails = true;
    if (tls) {
        parameters.tls = FTPChannelParameters::TLS::deferred;
        // A copy of the control connection's TLS settings carries its session,
        // which the data connection resumes.
        parameters.tlsConfiguration = m_control->dataConnectionConfiguration();
        // The channel connects to a numeric address, so the certificate has to be checked against
        // the configured host instead.
        parameters.verifyName = m_config->host;
    }
    auto data = std::make_shared<FTPChannel>(m_control->peerAddress().toString(), *port, parameters,
                                             QStringLiteral("data"));
    try {
        co_await data->start(m_timeouts.start);
    } catch (...) {
        data->cancel();
        throw TransferError::classified(std::current_exception());
    }
    co_return data;
}

// A dropped data connection and a dropped control connection both arrive as connectionLost.
// Whether the control channel is still alive tells them apart: if it is, the session is kept and
// the error becomes connectionFailed.
TransferError FTPSession::mapTransferError(const std::exception_ptr &error) {
    TransferError result = TransferError::classified(error);
    if (result.errorCase() != TransferError::Case::connectionLost) return result;
    if (m_control && m_control->isAlive())
        return TransferError::connectionFailed(QStringLiteral("the data connection dropped during the transfer. Try again."));
    reset();
    return result;
}

// Always ends by throwing. The data channel is closed first, since a server still sending or
// receiving may not give its final reply until then.
QCoro::Task<> FTPSession::failTransfer(FTPChannelPtr data, bool finalReplyOwed, std::exception_ptr failure) {
    data->cancel();
    if (finalReplyOwed && m_control) {
        try {
            // The reply's content does not matter, as the transfer has failed already; it is read
            // only so that the next command does not get it as its answer.
            co_await readReply(m_timeouts.owedReply);
        } catch (...) {
            reset();
        }
    }
    // A local file that failed says so; the session is fine.
    if (isLocalFileError(failure)) std::rethrow_exception(failure);
    throw mapTransferError(failure);
}

QCoro::Task<> FTPSession::readFinalReply(FTPReply first, bool &owed) {
    if (first.isPositive()) co_return;
    FTPReply final;
    try {
        final = co_await readReply(m_timeouts.reply);
    } catch (...) {
        // If the read lost the connection or timed out, readReply has already reset the session,
        // and failTransfer then finds no m_control to read from.
        owed = true;
        throw;
    }
    // This reply has been received, so `owed` stays false although the transfer fails.
    if (!final.isPositive()) throw TransferError::protocolError(final.code, final.message);
}

QCoro::Task<> FTPSession::transferOnData(QString command, DataDirection direction, DataMover move) {
    ensureAlive();
    // The data connection is opened before the transfer command is sent. A failure here goes
    // straight to the caller: the transfer has not been requested, so no reply to it is owed.
    FTPChannelPtr data = co_await openDataChannel();
    // A reader taking pieces keeps a few of them buffered at the most.
    if (direction == DataDirection::receivePieces) data->setReadLimit(streamPiece * 4);
    bool owed = false;
    // The server has opened (and for an upload may have truncated) the target file.
    bool accepted = false;
    // The coroutine reaches its captures through this lambda object, which therefore has to be a
    // named local that outlives the awaited task.
    const auto transfer = [&]() -> QCoro::Task<> {
        co_await writeCommand(command, false);
        // Servers start TLS on a data connection once they have read the command.
        data->beginTLS();
        const FTPReply reply = co_await readReply(m_timeouts.reply);
        // 1xx promises a final reply after the data, and 2xx is final itself. Anything else means
        // that no transfer takes place.
        if (reply.code < 100 || reply.code > 299) throw TransferError::protocolError(reply.code, reply.message);
        accepted = true;
        try {
            if (m_config && m_config->proto == TransferProtocol::ftps && m_protectedData)
                co_await data->waitEncrypted(m_timeouts.start);
            co_await move(*data, reply);
        } catch (...) {
            // If the bytes fail after a 1xx reply, the server still has a final one to send; after
            // a 2xx there is nothing more to read.
            owed = reply.isPreliminary();
            throw;
        }
        // An upload's channel is closed by its end already.
        data->cancel();
        co_await readFinalReply(reply, owed);
    };
    std::exception_ptr failure;
    // C++ allows no co_await inside a catch handler, so the failure is carried out as an
    // exception_ptr and the clean-up is awaited below.
    co_await captureFailure(transfer(), failure);
    if (!failure) co_return;
    try {
        co_await failTransfer(data, owed, failure);
    } catch (TransferError &error) {
        // Caught by non-const reference, so the plain `throw` passes on this same object with its
        // mark.
        if (accepted && direction == DataDirection::send) error.markServerFileTouched();
        throw;
    }
}

QCoro::Task<QByteArray> FTPSession::receiveData(QString command, qsizetype atMost, QString tooLongText) {
    QByteArray bytes;
    // The lambda refers to locals of this frame, which stays alive because the transfer is awaited
    // here.
    co_await transferOnData(
        command, DataDirection::receiveWhole,
        [this, &bytes, atMost, &tooLongText](FTPChannel &data, const FTPReply &reply) -> QCoro::Task<> {
            // The announced size is a hint for the room to reserve, never a limit.
            if (const auto size = announcedTransferSize(reply.message))
                data.expectSize(atMost > 0 ? std::min<qint64>(*size, atMost + 1) : *size);
            bytes = co_await data.readToEnd(m_timeouts.data, atMost);
            // Exactly `atMost` bytes still pass, one more fails, and 0 means no limit. The throw
            // takes the usual path of a failed transfer, so the final reply is still collected and
            // the session can go on.
            if (atMost > 0 && bytes.size() > atMost) {
                bytes = QByteArray();
                throw TransferError::invalidResponse(tooLongText);
            }
        });
    co_return bytes;
}

QCoro::Task<> FTPSession::sendData(QString command, QByteArray bytes) {
    // The buffer points into this frame's own copy of the bytes, so both have to live until
    // sendFrom has finished.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    co_await sendFrom(command, &buffer);
}

// The device is checked before any command is sent. It is not owned and must stay valid until the
// task ends.
QCoro::Task<qint64> FTPSession::receiveInto(QString command, QIODevice *device) {
    ensureAlive();
    if (!device || !device->isWritable()) throw deviceError(device, true);
    qint64 written = 0;
    co_await transferOnData(command, DataDirection::receivePieces,
                            [this, device, &written](FTPChannel &data, const FTPReply &) -> QCoro::Task<> {
                                while (true) {
                                    QByteArray piece = co_await data.readAvailable(m_timeouts.data);
                                    // An empty piece marks the end of the data.
                                    if (piece.isEmpty()) break;
                                    writeAllTo(device, piece.constData(), piece.size());
                                    // Counted before the next line moves `piece` away.
                                    written += piece.size();
                                    data.recycle(std::move(piece));
                                }
                            });
    co_return written;
}

QCoro::Task<> FTPSession::sendFrom(QString command, QIODevice *device) {
    ensureAlive();
    if (!device || !device->isReadable()) throw deviceError(device, false);
    co_await transferOnData(command, DataDirection::send,
                            [this, device](FTPChannel &data, const FTPReply &) -> QCoro::Task<> {
                                // One buffer serves all pieces. An upload of 2621440 bytes goes
                                // out as 1048576, 1048576 and 524288.
                                QByteArray piece(streamPiece, Qt::Uninitialized);
                                while (true) {
                                    const qint64 n = device->read(piece.data(), streamPiece);
                                    if (n < 0) throw deviceError(device, false);
                                    // Zero is taken as the end, so the device must be one that
                                    // returns it only there, like a file or a buffer, not one
                                    // still waiting for input.
                                    if (n == 0) break;
                                    // send() is done with the bytes when it returns: no copy needed.
                                    co_await data.send(QByteArray::fromRawData(piece.constData(), n),
                                                       m_timeouts.data, false);
                                }
                                // Reached only after the whole device was read: the end of the
                                // stream is what tells the server that the file is complete. A
                                // failed read throws earlier and the channel is cancelled instead.
                                co_await data.finishSending(m_timeouts.data);
                            });
}

QCoro::Task<RemoteFileList> FTPSession::list(QString path) {
    const QString folder = normalizeRemotePath(path);
    requireSendablePath(folder);
    RemoteFileList entries;
    bool listed = false;
    const QString tooLong = QStringLiteral("the listing of %1 is longer than %2 MiB, more than a folder of 100,000 "
                                           "entries needs, so it was stopped.")
                                .arg(folder)
                                .arg(maxListingBytes / (1024 * 1024));
    if (m_supportsMLSD) {
        try {
            const QByteArray bytes = co_await receiveData(QStringLiteral("MLSD ") + folder, maxListingBytes, tooLong);
            entries = FTPListingParser::parseMLSD(FTPListingParser::decodeLines(bytes), folder);
            listed = true;
        } catch (const TransferError &e) {
            // Only a refusal by the server leads to LIST; lost connections, time-outs and
            // oversized listings are passed on. The cleared flag spares later listings the attempt
            // until the next connect.
            if (e.errorCase() != TransferError::Case::protocolError) throw;
            m_supportsMLSD = false;
        }
    }
    if (!listed) {
        const QByteArray bytes = co_await receiveData(QStringLiteral("LIST ") + folder, maxListingBytes, tooLong);
        entries = FTPListingParser::parseLIST(FTPListingParser::decodeLines(bytes), folder);
    }
    // A UTF-8 name that reads like a Latin-1 one shares its path: both stay refused.
    QSet<QString> inexactHere;
    QStringList inexact;
    // Collects all inexact paths before any is lifted below, so the outcome does not depend on the
    // order of the entries.
    for (const RemoteFile &entry : std::as_const(entries)) {
        if (entry.nameIsExact) continue;
        inexactHere.insert(entry.path);
        inexact.append(entry.name);
    }
    for (const RemoteFile &entry : std::as_const(entries))
        if (!inexactHere.contains(entry.path)) m_inexactPaths.remove(entry.path);
    m_inexactPaths.unite(inexactHere);
    if (!inexact.isEmpty())
        log(QStringLiteral("\u26A0\uFE0E %1: %2 name(s) that are not UTF-8 text, shown as Latin-1 and never "
                           "transferred \u2014 %3")
                .arg(folder)
                .arg(inexact.size())
                .arg(inexact.mid(0, 3).join(QStringLiteral(", "))));
    FTPListingParser::sortEntries(entries);
    co_return entries;
}
