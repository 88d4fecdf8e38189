/*
 * Cuts complete FTP replies out of received bytes and uses the first two to move a connection to
 * TLS. Input collects in one buffer, and a loop takes replies from it while the phase goes from
 * greeting to authSent to ready. A reply split over several calls stays buffered until its last
 * line arrives.
 */
#include "transfer/ftp_start_tls_framer.h"

#include "transfer/ftp_reply_rules.h"
#include "transfer/transfer_log.h"

#include <QStringDecoder>

#include <cerrno>

QString decodeFTPText(const QByteArray &bytes) {
    // Stateless makes a sequence cut off at the end count as an error instead of being held for a
    // next call.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError()) return text;
    return QString::fromLatin1(bytes);
}

std::optional<FTPRawReply> takeFTPReply(QByteArray &pending) {
    FTPRawReply reply;
    qsizetype position = 0;
    std::optional<FTPReplyCode> first;
    while (true) {
        const qsizetype lf = pending.indexOf('\n', position);
        if (lf < 0) return std::nullopt; // incomplete: nothing consumed
        qsizetype end = lf;
        if (end > position && pending[end - 1] == '\r') --end;
        const QString line = decodeFTPText(pending.mid(position, end - position));
        position = lf + 1;
        reply.lines.append(line);
        const auto code = ftpReplyCode(line);
        if (reply.lines.size() == 1) {
            first = code;
            // A first line without a code ends the reply here, so the comparison below can rely on
            // first being set. "220-Hi" followed by "220 Ready" gives code 220 and two lines.
            if (!code || !code->continues) break;
        } else if (code && code->code == first->code && !code->continues) {
            break;
        }
    }
    pending.remove(0, position);
    reply.code = first ? first->code : 0;
    reply.text = reply.lines.join(QLatin1Char(' '));
    return reply;
}

FTPStartTLSFramer::Step FTPStartTLSFramer::handleInput(const QByteArray &bytes) {
    Step step;
    // Later bytes are not stored, so pending() keeps just what followed the accepting reply.
    if (m_phase == Phase::ready) return step;
    m_pending.append(bytes);
    while (auto reply = takeFTPReply(m_pending)) {
        TransferLog::log(QStringLiteral("← ") + reply->text);
        // A reply without a code has 0 here and so counts as a refusal.
        const bool positive = reply->code >= 200 && reply->code <= 299;
        if (m_phase == Phase::greeting) {
            if (!positive) {
                step.failure = ECONNREFUSED;
                return step;
            }
            TransferLog::log(QStringLiteral("→ AUTH TLS"));
            step.toSend += "AUTH TLS\r\n";
            m_phase = Phase::authSent;
        } else {
            if (!positive) {
                step.failure = EPROTO;
                return step;
            }
            m_phase = Phase::ready;
            step.ready = true;
            return step;
        }
    }
    // Reached when no complete reply is left, so the limits apply to the unfinished rest.
    step.invalid = ftpReplyLimitProblem(m_pending);
    if (step.invalid) m_pending = QByteArray();
    return step;
}
