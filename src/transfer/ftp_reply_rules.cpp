/*
 * Reads codes, ports, addresses and sizes out of FTP reply text, and checks the bytes still unread
 * against the bounds. No function keeps state between calls, and the parsers answer text that does
 * not fit with an empty optional, leaving the fallback to the caller. Lists of numbers are judged
 * by how many pieces could be read.
 */
#include "transfer/ftp_reply_rules.h"

#include <QList>
#include <QRegularExpression>
#include <QStringList>

namespace {

bool isAsciiDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// Takes no sign and no spaces. Digits alone are not enough: 9223372036854775808 is too large for a
// qint64, so toLongLong clears `ok` and the result is none.
std::optional<qint64> readDecimal(const QString &text) {
    if (text.isEmpty()) return std::nullopt;
    for (QChar c : text)
        if (!isAsciiDigit(c)) return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

// Decimal numbers of the pieces of `text` split at `separator`; empty pieces and
// pieces that do not read are dropped.
QList<qint64> numbersOf(const QString &text, QChar separator) {
    // A dropped piece makes the list shorter, so callers compare its size with the exact count
    // they need before indexing.
    QList<qint64> numbers;
    for (const QString &piece : text.split(separator, Qt::SkipEmptyParts))
        if (auto n = readDecimal(piece)) numbers.append(*n);
    return numbers;
}

} // namespace

std::optional<FTPReplyCode> ftpReplyCode(const QString &line) {
    if (line.size() < 4) return std::nullopt;
    if (!isAsciiDigit(line[0]) || !isAsciiDigit(line[1]) || !isAsciiDigit(line[2])) return std::nullopt;
    const int code = (line[0].unicode() - '0') * 100 + (line[1].unicode() - '0') * 10 + (line[2].unicode() - '0');
    if (code < 100 || code > 599) return std::nullopt;
    if (line[3] == QLatin1Char('-')) return FTPReplyCode{code, true};
    if (line[3] == QLatin1Char(' ')) return FTPReplyCode{code, false};
    return std::nullopt;
}

// The arrow gives the direction: a sent line is judged by its first word in any letter case, a
// received one by its code. Refusals such as 550 and lines without a code still reach the log.
bool isRoutineFTPLogLine(const QString &line) {
    static const QString sent = QStringLiteral("→ ");
    static const QString received = QStringLiteral("← ");
    if (line.startsWith(sent)) {
        const QString rest = line.mid(sent.size());
        const qsizetype space = rest.indexOf(QLatin1Char(' '));
        const QString word = (space < 0 ? rest : rest.left(space)).toUpper();
        static const QStringList routine{"EPSV", "PASV", "TYPE", "PWD", "SIZE", "MDTM"};
        return routine.contains(word);
    }
    if (line.startsWith(received)) {
        const auto reply = ftpReplyCode(line.mid(received.size()));
        if (!reply) return false;
        switch (reply->code) {
        case 150:
        case 200:
        case 213:
        case 226:
        case 227:
        case 229:
        case 250:
        case 257: return true;
        default: return false;
        }
    }
    return false;
}

std::optional<int> parseEPSVPort(const QString &text) {
    const qsizetype open = text.indexOf(QLatin1Char('('));
    if (open < 0) return std::nullopt;
    const qsizetype close = text.indexOf(QLatin1Char(')'), open + 1);
    if (close < 0) return std::nullopt;
    const QString inner = text.mid(open + 1, close - open - 1);
    if (inner.isEmpty()) return std::nullopt;
    // The first character inside the parentheses is the delimiter, whatever it is: "|||6446|"
    // split at "|" leaves the single piece "6446".
    const QStringList pieces = inner.split(inner[0], Qt::SkipEmptyParts);
    if (pieces.isEmpty()) return std::nullopt;
    // A decimal integer with an optional sign; no range check here.
    const QString last = pieces.last();
    const QString digits = (last.startsWith(QLatin1Char('+')) || last.startsWith(QLatin1Char('-'))) ? last.mid(1) : last;
    // Only the characters are vetted here. The value comes from `last` with its sign, so "-5"
    // yields -5 and the caller has to check the range.
    if (!readDecimal(digits)) return std::nullopt;
    bool ok = false;
    const int port = last.toInt(&ok);
    return ok ? std::optional<int>(port) : std::nullopt;
}

std::optional<FTPPassiveAddress> parsePASVAddress(const QString &text) {
    // Runs of digits and commas are collected, so the address needs no parentheses. A leading
    // "227" forms a run of its own and is passed over for not having six numbers.
    QStringList runs;
    QString current;
    for (QChar c : text) {
        if (isAsciiDigit(c) || c == QLatin1Char(',')) {
            current += c;
        } else if (!current.isEmpty()) {
            runs.append(current);
            current.clear();
        }
    }
    if (!current.isEmpty()) runs.append(current);

    for (const QString &run : runs) {
        const QList<qint64> n = numbersOf(run, QLatin1Char(','));
        if (n.size() != 6) continue;
        bool inRange = true;
        for (qint64 v : n) inRange = inRange && v <= 255;
        if (!inRange) continue;
        // The last two numbers are the high and low byte of the port: 19 and 137 give 19 * 256 +
        // 137 = 5001.
        return FTPPassiveAddress{QStringLiteral("%1.%2.%3.%4").arg(n[0]).arg(n[1]).arg(n[2]).arg(n[3]),
                                 static_cast<int>(n[4] * 256 + n[5])};
    }
    return std::nullopt;
}

bool isPrivateIPv4(const QString &host) {
    const QList<qint64> n = numbersOf(host, QLatin1Char('.'));
    if (n.size() != 4) return false;
    switch (n[0]) {
    case 0:
    case 10:
    case 127: return true;
    case 169: return n[1] == 254;
    case 172: return n[1] >= 16 && n[1] <= 31;
    case 192: return n[1] == 168;
    default: return false;
    }
}

std::optional<qint64> announcedTransferSize(const QString &message) {
    // With 18 digits at the most, the conversion below cannot overflow a qint64.
    static const QRegularExpression pattern(QStringLiteral("\\(([0-9]{1,18}) bytes?\\)"),
                                            QRegularExpression::CaseInsensitiveOption);
    std::optional<qint64> size;
    for (const QRegularExpressionMatch &m : pattern.globalMatch(message)) size = m.captured(1).toLongLong();
    return size;
}

std::optional<QString> ftpReplyLimitProblem(const QByteArray &unread, qsizetype maxLine) {
    // Without any line end lastIndexOf gives -1 and the whole buffer counts. For "226 ok\r\n150"
    // the open line is 11 - 8 = 3 bytes.
    const qsizetype openLine = unread.size() - (unread.lastIndexOf('\n') + 1);
    if (openLine > maxLine)
        return QStringLiteral("a reply line longer than %1 KiB arrived without a line end, so the connection was "
                              "closed.")
            .arg(maxLine / 1024);
    if (unread.size() > maxFTPReplyBytes)
        return QStringLiteral("more than %1 KiB of replies arrived at once, so the connection was closed.")
            .arg(maxFTPReplyBytes / 1024);
    return std::nullopt;
}
