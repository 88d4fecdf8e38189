/*
 * Turns listing bytes or text from an FTP server into RemoteFile entries. Text is first cut into
 * lines, each flagged when it could only be read as Latin-1. MLSD lines are split into facts and a
 * name, while LIST lines are tried in the Unix layout and then in the DOS one. Both routes drop
 * names that could point outside the folder, build paths through entryPath and repair names from
 * Latin-1 lines at the end. No state is kept between calls; the current time and zone come in
 * through Clock, and the only side effect is one log line for LIST lines that fit neither layout.
 */
#include "transfer/ftp_listing_parser.h"

#include "transfer/connection_config.h"
#include "transfer/transfer_log.h"

#include <QHash>
#include <QLocale>
#include <QStringDecoder>
#include <QStringList>

#include <algorithm>

namespace {

// Tab and every Unicode space separator count, so a no-break space is trimmed too; line feeds and
// carriage returns do not.
bool isHorizontalSpace(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || (c.category() == QChar::Separator_Space);
}

// Used to test for blank lines and to tidy text for the log. Names are never passed through it,
// because their trailing spaces are significant.
QString trimHorizontal(const QString &s) {
    qsizetype begin = 0, end = s.size();
    while (begin < end && isHorizontalSpace(s[begin])) ++begin;
    while (end > begin && isHorizontalSpace(s[end - 1])) --end;
    return s.mid(begin, end - begin);
}

// Checks digits only, with no limit on length or value. An empty string is not a number, which
// makes "10:" fail in isClockTime.
bool isNumberToken(const QString &s) {
    if (s.isEmpty()) return false;
    for (QChar c : s)
        if (!c.isDigit()) return false;
    return true;
}

// A signed 64-bit decimal number: an optional sign, then ASCII digits.
std::optional<qint64> readInt64(const QString &s) {
    if (s.isEmpty()) return std::nullopt;
    // Skips one sign; if nothing follows it, the text is a lone "+" or "-" and is refused below.
    qsizetype i = (s[0] == QLatin1Char('+') || s[0] == QLatin1Char('-')) ? 1 : 0;
    if (i == s.size()) return std::nullopt;
    for (qsizetype j = i; j < s.size(); ++j)
        if (s[j] < QLatin1Char('0') || s[j] > QLatin1Char('9')) return std::nullopt;
    // The scan above has already refused blanks, which toLongLong would ignore at either end. What
    // can still fail here is a value outside 64 bits, and that gives no number.
    bool ok = false;
    const qint64 v = s.toLongLong(&ok);
    return ok ? std::optional<qint64>(v) : std::nullopt;
}

// Reads an unsigned ASCII number. The limit of nine digits keeps the largest value, 999999999,
// within an int, so toInt cannot overflow.
std::optional<int> readSmall(const QString &s) {
    if (s.isEmpty() || s.size() > 9) return std::nullopt;
    for (QChar c : s)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    return s.toInt();
}

// The counterpart of decodeLines for text that is already decoded: it cuts at CR LF, LF or CR and
// drops empty lines.
QStringList splitLines(const QString &text) {
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r')) {
            if (i > start) lines.append(text.mid(start, i - start));
            if (c == QLatin1Char('\r') && i + 1 < n && text[i + 1] == QLatin1Char('\n')) ++i;
            start = i + 1;
        }
    }
    // The last line may come without a line end.
    if (start < n) lines.append(text.mid(start));
    return lines;
}

// The end position lets nameAfter go back to the original line, so runs of spaces inside a file
// name survive the splitting into tokens.
struct Token {
    QString text;
    qsizetype end; // position right after the token's last character
};

// Splits at runs of spaces and tabs only. Other Unicode spaces stay inside a token.
QList<Token> tokenize(const QString &line) {
    QList<Token> tokens;
    qsizetype i = 0;
    const qsizetype n = line.size();
    while (i < n) {
        while (i < n && (line[i] == QLatin1Char(' ') || line[i] == QLatin1Char('\t'))) ++i;
        const qsizetype start = i;
        while (i < n && line[i] != QLatin1Char(' ') && line[i] != QLatin1Char('\t')) ++i;
        if (i > start) tokens.append({line.mid(start, i - start), i});
    }
    return tokens;
}

// The Unicode line ends, including vertical tab, form feed, next line and the line and paragraph
// separators. Splitting cuts only at CR and LF, so the others can still be at the end of a name.
bool isLineEndChar(QChar c) {
    switch (c.unicode()) {
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x85:
    case 0x2028:
    case 0x2029: return true;
    default: return false;
    }
}

// The rest of the line after a token, without the blanks that follow the token
// and without line ends at its end; other spaces are kept.
std::optional<QString> nameAfter(const QString &line, qsizetype position) {
    qsizetype i = position;
    while (i < line.size() && (line[i] == QLatin1Char(' ') || line[i] == QLatin1Char('\t'))) ++i;
    // Spaces and tabs at the end belong to the name ("a.txt " is not "a.txt").
    qsizetype end = line.size();
    while (end > i && isLineEndChar(line[end - 1])) --end;
    // Nothing but blanks or line ends follows the token, so the line has no name.
    if (end <= i) return std::nullopt;
    return line.mid(i, end - i);
}

// A name from the server that must not become an entry.
bool isUnsafeName(const QString &name) {
    return name.contains(QLatin1Char('/')) || name.contains(QChar(0));
}

// Accepts the English three-letter forms in either case and returns 0 for everything else, so
// "Jan" gives 1 and "January" gives 0.
int monthNumber(const QString &token) {
    static const QHash<QString, int> months{{"jan", 1}, {"feb", 2}, {"mar", 3}, {"apr", 4},  {"may", 5},  {"jun", 6},
                                            {"jul", 7}, {"aug", 8}, {"sep", 9}, {"oct", 10}, {"nov", 11}, {"dec", 12}};
    return months.value(token.toLower(), 0);
}

// Tests the shape, not the range: "99:99" passes here and is refused later by readHourMinute. The
// date columns are then still found, and the entry merely has no date.
bool isClockTime(const QString &token) {
    const QStringList parts = token.split(QLatin1Char(':'));
    if (parts.size() < 2 || parts.size() > 3) return false;
    if (parts[0].size() > 2) return false;
    for (const QString &p : parts)
        if (!isNumberToken(p)) return false;
    return true;
}

bool isYear(const QString &token) { return token.size() == 4 && isNumberToken(token); }

// Tests only the 4-2-2 digit layout; whether the day exists is settled in localDate.
bool isIsoDate(const QString &token) {
    const QStringList parts = token.split(QLatin1Char('-'));
    return parts.size() == 3 && parts[0].size() == 4 && parts[1].size() == 2 && parts[2].size() == 2 &&
           isNumberToken(parts[0]) && isNumberToken(parts[1]) && isNumberToken(parts[2]);
}

// Gives no date for a day or time that does not exist, such as 30 February or 24:00, instead of an
// invalid QDateTime.
std::optional<QDateTime> localDate(int year, int month, int day, int hour, int minute, const QTimeZone &zone) {
    const QDate date(year, month, day);
    const QTime time(hour, minute);
    if (!date.isValid() || !time.isValid()) return std::nullopt;
    return QDateTime(date, time, zone);
}

// "H:mm" or "HH:mm" (the clock part of "MMM d yyyy HH:mm" and "yyyy-MM-dd HH:mm").
std::optional<std::pair<int, int>> readHourMinute(const QString &text) {
    const QStringList parts = text.split(QLatin1Char(':'));
    // The hour may have one digit but the minute needs two: "9:05" is read, "9:5" is not.
    if (parts.size() != 2 || parts[0].isEmpty() || parts[0].size() > 2 || parts[1].size() != 2) return std::nullopt;
    const auto h = readSmall(parts[0]), m = readSmall(parts[1]);
    if (!h || !m || *h > 23 || *m > 59) return std::nullopt;
    return std::pair{*h, *m};
}

// Accepts 1 to 31 whatever the month. interpretUnixLine also uses it to recognise the day column
// before the date is put together.
std::optional<int> readDay(const QString &token) {
    if (token.isEmpty() || token.size() > 2) return std::nullopt;
    const auto d = readSmall(token);
    if (!d || *d < 1 || *d > 31) return std::nullopt;
    return d;
}

// Reads "MMM d" followed by a clock time or a year. A time means the line names no year, so one is
// worked out from the clock; a year means no time is known, so midnight is used.
std::optional<QDateTime> unixDate(const QString &monthToken, const QString &dayToken, const QString &third,
                                  const FTPListingParser::Clock &clock) {
    const int month = monthNumber(monthToken);
    const auto day = readDay(dayToken);
    if (month == 0 || !day) return std::nullopt;
    if (third.contains(QLatin1Char(':'))) {
        const QStringList parts = third.split(QLatin1Char(':'), Qt::SkipEmptyParts);
        if (parts.size() < 2) return std::nullopt;
        // Keeps hour and minute only, so "10:20:30" is read as 10:20.
        const auto hm = readHourMinute(parts[0] + QLatin1Char(':') + parts[1]);
        if (!hm) return std::nullopt;
        // The year must be the one in the listing's zone: at 23:30 UTC on 31 December, a zone one
        // hour ahead is already in the next year.
        const int year = clock.now.toTimeZone(clock.zone).date().year();
        const auto date = localDate(year, month, *day, hm->first, hm->second, clock.zone);
        if (!date) return std::nullopt;
        // A date more than a day ahead is taken to be from last year. With now at 5 January 2025,
        // "Dec 30 18:00" first becomes 30 December 2025 and is then moved to 2024. The day of
        // slack keeps a file dated slightly in the future, say by a server clock running ahead, in
        // the current year.
        if (clock.now.secsTo(*date) > 86400)
            return localDate(year - 1, month, *day, hm->first, hm->second, clock.zone);
        return date;
    }
    if (!isYear(third)) return std::nullopt;
    return localDate(third.toInt(), month, *day, 0, 0, clock.zone);
}

std::optional<QDateTime> isoDate(const QString &dateToken, const QString &timeToken, const QTimeZone &zone) {
    const QStringList d = dateToken.split(QLatin1Char('-'));
    // The first five characters drop the seconds: "14:05:09" becomes "14:05".
    const auto hm = readHourMinute(timeToken.left(5));
    if (d.size() != 3 || !hm) return std::nullopt;
    const auto y = readSmall(d[0]), m = readSmall(d[1]), day = readSmall(d[2]);
    if (!y || !m || !day) return std::nullopt;
    return localDate(*y, *m, *day, hm->first, hm->second, zone);
}

// Reads month, day and year in that order, separated by "-" or "/", and a time with or without AM
// or PM. A result also serves interpretDOSLine as the sign that the line has the DOS layout, so
// anything doubtful gives no date.
std::optional<QDateTime> dosDate(const QString &dateToken, const QString &timeToken, const QTimeZone &zone) {
    QStringList pieces;
    for (const QString &p : dateToken.split(QLatin1Char('-')))
        for (const QString &q : p.split(QLatin1Char('/')))
            if (!q.isEmpty()) pieces.append(q);
    if (pieces.size() != 3) return std::nullopt;
    for (const QString &p : pieces)
        if (!isNumberToken(p)) return std::nullopt;
    const auto month = readSmall(pieces[0]), day = readSmall(pieces[1]), yearValue = readSmall(pieces[2]);
    if (!month || !day || !yearValue || *month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;
    int year = *yearValue;
    // The number of digits decides, not the value. Two-digit years below 70 belong to the 2000s:
    // "69" gives 2069 and "70" gives 1970.
    if (pieces[2].size() <= 2) year = year < 70 ? 2000 + year : 1900 + year;

    QString time = timeToken.toUpper();
    enum { none, am, pm } half = none;
    if (time.endsWith(QLatin1String("AM"))) half = am;
    else if (time.endsWith(QLatin1String("PM"))) half = pm;
    // The suffix must go before the split, or the minutes of "02:05PM" would fail the digit check.
    if (half != none) time.chop(2);
    const QStringList parts = time.split(QLatin1Char(':'));
    if (parts.size() < 2 || parts[0].isEmpty() || parts[1].isEmpty()) return std::nullopt;
    // Seconds, if present, must be digits as well, but they are not used.
    for (const QString &p : parts)
        for (QChar c : p)
            if (!c.isDigit()) return std::nullopt;
    const auto hourValue = readSmall(parts[0]), minute = readSmall(parts[1]);
    if (!hourValue || !minute || *minute > 59) return std::nullopt;
    int hour = *hourValue;
    // Twelve-hour times run from 1 to 12, with 12 as the special case: 12:30AM becomes 0:30,
    // 12:30PM stays 12:30 and 01:15PM becomes 13:15.
    if (half != none) {
        if (hour < 1 || hour > 12) return std::nullopt;
        if (half == pm && hour != 12) hour += 12;
        if (half == am && hour == 12) hour = 0;
    } else if (hour > 23) {
        return std::nullopt;
    }
    // The calendar composes a day past the month's end into the next month.
    const QDate date = QDate(year, *month, 1).addDays(*day - 1);
    if (!date.isValid()) return std::nullopt;
    return QDateTime(date, QTime(hour, *minute), zone);
}

// Builds the result for an accepted line, with the path derived from the same name. The link mark
// is left to the caller.
FTPListingParser::Interpretation entryOf(const QString &name, const QString &folder, bool isDirectory, qint64 size,
                                         std::optional<QDateTime> modified) {
    FTPListingParser::Interpretation result;
    result.verdict = FTPListingParser::Verdict::entry;
    result.file = RemoteFile{name, FTPListingParser::entryPath(folder, name), isDirectory, size, std::move(modified)};
    return result;
}

// An entry read from a Latin-1 line: its name's own bytes, as UTF-8 when they are.
RemoteFile fromLatin1Line(RemoteFile file, const QString &folder) {
    // Latin-1 maps each byte to the character of the same value, so this gives back exactly the
    // bytes the server sent. The bytes C3 A9, first read as two characters, come out as one "é".
    const QByteArray bytes = file.name.toLatin1();
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString name = utf8.decode(bytes);
    // The line as a whole was not valid UTF-8, but the fault may lie in another column such as the
    // owner. Only if the name itself fails is it marked as not exact.
    if (utf8.hasError()) {
        file.nameIsExact = false;
        return file;
    }
    file.name = name;
    // The path was built from the old reading and has to follow the new name.
    file.path = FTPListingParser::entryPath(folder, name);
    return file;
}

// The text is already decoded, so no line is flagged as Latin-1 and fromLatin1Line is not applied
// to it.
FTPListingParser::Lines plainLines(const QString &text) {
    FTPListingParser::Lines lines;
    for (const QString &line : splitLines(text)) lines.append({line, false});
    return lines;
}

FTPListingParser::Interpretation verdictOnly(FTPListingParser::Verdict v) {
    FTPListingParser::Interpretation result;
    result.verdict = v;
    return result;
}

} // namespace

FTPListingParser::Clock FTPListingParser::Clock::system() {
    // The moment is held in UTC; unixDate converts it to the zone when it needs the local year.
    return Clock{QDateTime::currentDateTimeUtc(), QTimeZone::systemTimeZone()};
}

QString FTPListingParser::entryPath(const QString &folder, const QString &name) {
    const QString base = normalizeRemotePath(folder);
    // The root already ends in "/", so adding another would give "//name".
    if (base == QLatin1String("/")) return QLatin1Char('/') + name;
    return base + QLatin1Char('/') + name;
}

// Cutting before decoding works because no byte of a multi-byte UTF-8 character equals CR or LF.
FTPListingParser::Lines FTPListingParser::decodeLines(const QByteArray &bytes) {
    Lines lines;
    qsizetype start = 0;
    const qsizetype n = bytes.size();
    auto add = [&](qsizetype end) {
        if (end <= start) return;
        const QByteArray line = bytes.mid(start, end - start);
        // The stateless decoder also reports an error for a character cut off at the end of the
        // line, instead of waiting for more bytes.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = utf8.decode(line);
        if (utf8.hasError()) lines.append({QString::fromLatin1(line), true});
        else lines.append({text, false});
    };
    for (qsizetype i = 0; i < n; ++i) {
        const char c = bytes[i];
        if (c == '\n' || c == '\r') {
            add(i);
            if (c == '\r' && i + 1 < n && bytes[i + 1] == '\n') ++i;
            start = i + 1;
        }
    }
    add(n);
    return lines;
}

RemoteFileList FTPListingParser::parseMLSD(const QString &text, const QString &folder) {
    return parseMLSD(plainLines(text), folder);
}

RemoteFileList FTPListingParser::parseLIST(const QString &text, const QString &folder, const Clock &clock) {
    return parseLIST(plainLines(text), folder, clock);
}

RemoteFileList FTPListingParser::parseMLSD(const Lines &lines, const QString &folder) {
    RemoteFileList entries;
    for (const auto &[line, latin1] : lines) {
        if (trimHorizontal(line).isEmpty()) continue;
        // The first space ends the facts, and everything after it is the name, further spaces
        // included: "type=file;size=5; a b.txt" names "a b.txt".
        const qsizetype space = line.indexOf(QLatin1Char(' '));
        if (space < 0) continue;
        const QString name = line.mid(space + 1);
        if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") || isUnsafeName(name)) continue;

        QHash<QString, QString> facts;
        for (const QString &piece : line.left(space).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            // Only the first "=" separates key and value, so "type=OS.unix=slink:/x" keeps
            // "OS.unix=slink:/x" as its value. Keys are lowercased, and a repeated fact replaces
            // the earlier one.
            const qsizetype eq = piece.indexOf(QLatin1Char('='));
            if (eq < 0) continue;
            facts.insert(piece.left(eq).toLower(), piece.mid(eq + 1));
        }
        // An entry without a type fact counts as a file.
        const QString type = facts.contains(QStringLiteral("type")) ? facts.value(QStringLiteral("type")).toLower()
                                                                    : QStringLiteral("file");
        // These stand for the listed folder itself and its parent, not for entries in it.
        if (type == QLatin1String("cdir") || type == QLatin1String("pdir")) continue;
        const bool isDirectory = type.startsWith(QLatin1String("dir"));

        qint64 size = 0;
        // "size" takes precedence over "sizd"; a missing or unreadable number leaves 0.
        if (facts.contains(QStringLiteral("size"))) size = readInt64(facts.value(QStringLiteral("size"))).value_or(0);
        else if (facts.contains(QStringLiteral("sizd"))) size = readInt64(facts.value(QStringLiteral("sizd"))).value_or(0);

        std::optional<QDateTime> modified;
        // The first 14 digits are yyyyMMddHHmmss, so a fraction as in "20240131120000.123" is cut
        // off. If they form no real date and time, the entry is kept without one.
        const QString modify = facts.value(QStringLiteral("modify")).left(14);
        if (modify.size() == 14 && isNumberToken(modify)) {
            const QDate d(modify.mid(0, 4).toInt(), modify.mid(4, 2).toInt(), modify.mid(6, 2).toInt());
            const QTime t(modify.mid(8, 2).toInt(), modify.mid(10, 2).toInt(), modify.mid(12, 2).toInt());
            if (d.isValid() && t.isValid()) modified = QDateTime(d, t, QTimeZone::utc());
        }
        RemoteFile file{name, entryPath(folder, name), isDirectory, size, modified};
        // The type was lowercased above, so these prefixes match any case; a link target after
        // them does not matter.
        file.isLink = type.startsWith(QLatin1String("os.unix=slink")) || type.startsWith(QLatin1String("os.unix=symlink"));
        entries.append(latin1 ? fromLatin1Line(std::move(file), folder) : std::move(file));
    }
    return entries;
}

RemoteFileList FTPListingParser::parseLIST(const Lines &lines, const QString &folder, const Clock &clock) {
    RemoteFileList entries;
    QStringList unrecognized;
    for (const auto &[line, latin1] : lines) {
        const QString trimmed = trimHorizontal(line);
        if (trimmed.isEmpty() || trimmed.toLower().startsWith(QLatin1String("total "))) continue;
        // The untrimmed line is passed on because blanks at its end belong to the name. The DOS
        // layout is tried only when the Unix one does not fit, so a deliberate skip is final and
        // is not logged.
        Interpretation result = interpretUnixLine(line, folder, clock);
        if (result.verdict == Verdict::unrecognized) result = interpretDOSLine(line, folder, clock.zone);
        switch (result.verdict) {
        case Verdict::entry:
            entries.append(latin1 ? fromLatin1Line(std::move(result.file), folder) : std::move(result.file));
            break;
        case Verdict::skip: break;
        case Verdict::unrecognized: unrecognized.append(trimmed); break;
        }
    }
    if (!unrecognized.isEmpty()) TransferLog::log(unrecognizedLinesWarning(folder, unrecognized));
    return entries;
}

QString FTPListingParser::unrecognizedLinesWarning(const QString &folder, const QStringList &lines) {
    if (lines.isEmpty()) return {};
    QStringList shown;
    // At most three lines are quoted, while the number in the message counts all of them.
    for (qsizetype i = 0; i < lines.size() && i < 3; ++i) shown.append(trimHorizontal(lines[i]));
    return QStringLiteral("\u26A0\uFE0E LIST ") + folder + QStringLiteral(": ") + QString::number(lines.size()) +
           QStringLiteral(" unrecognized line(s) ignored \u2014 ") + shown.join(QStringLiteral(" \u23CE "));
}

FTPListingParser::Interpretation FTPListingParser::interpretUnixLine(const QString &line, const QString &folder,
                                                                     const Clock &clock) {
    const QList<Token> tokens = tokenize(line);
    if (tokens.size() < 5) return verdictOnly(Verdict::unrecognized);

    const QString &perms = tokens[0].text;
    // Only the first ten characters are checked, so a longer field such as "drwxr-xr-x+" is
    // accepted.
    if (perms.size() < 10) return verdictOnly(Verdict::unrecognized);
    static const QString typeChars = QStringLiteral("dlcbps-");
    static const QString permChars = QStringLiteral("rwxsStTlL-");
    if (!typeChars.contains(perms[0])) return verdictOnly(Verdict::unrecognized);
    for (int k = 1; k < 10; ++k)
        if (!permChars.contains(perms[k])) return verdictOnly(Verdict::unrecognized);
    const QChar type = perms[0];

    qsizetype dateIndex = -1, lastDateToken = -1;
    std::optional<QDateTime> modified;
    // Servers differ in how many columns precede the date, so it is searched for instead of
    // expected at a fixed place. In "-rw-r--r-- 1 u g 1234 Jan 5 10:20 a b.txt" it is found at
    // token 5, the size is token 4 and the name follows token 7. The first match wins, so a date
    // inside the file name is not reached. The search starts at 2, which keeps the size column
    // clear of the permissions.
    for (qsizetype i = 2; i <= tokens.size() - 2; ++i) {
        const bool hasThird = i + 2 < tokens.size();
        if (hasThird && monthNumber(tokens[i].text) != 0 && readDay(tokens[i + 1].text) &&
            (isClockTime(tokens[i + 2].text) || isYear(tokens[i + 2].text))) {
            // This may yield no date, for example for 30 February. The columns are still located,
            // so the entry is kept.
            modified = unixDate(tokens[i].text, tokens[i + 1].text, tokens[i + 2].text, clock);
            dateIndex = i;
            lastDateToken = i + 2;
            break;
        }
        if (isIsoDate(tokens[i].text) && isClockTime(tokens[i + 1].text)) {
            modified = isoDate(tokens[i].text, tokens[i + 1].text, clock.zone);
            dateIndex = i;
            lastDateToken = i + 1;
            break;
        }
    }
    if (dateIndex < 0) return verdictOnly(Verdict::unrecognized);

    auto name = nameAfter(line, tokens[lastDateToken].end);
    if (!name) return verdictOnly(Verdict::unrecognized);
    // Links are listed as "name -> target". The target has to go before the name check below,
    // since a "/" in it would otherwise cause the whole link to be skipped.
    if (type == QLatin1Char('l')) {
        const qsizetype arrow = name->indexOf(QLatin1String(" -> "));
        if (arrow >= 0) name->truncate(arrow);
    }
    if (name->isEmpty()) return verdictOnly(Verdict::unrecognized);
    if (*name == QLatin1String(".") || *name == QLatin1String("..") || isUnsafeName(*name))
        return verdictOnly(Verdict::skip);

    // The column before the date; if it is not a number, the size is 0.
    const qint64 size = readInt64(tokens[dateIndex - 1].text).value_or(0);
    Interpretation result = entryOf(*name, folder, type == QLatin1Char('d'), size, modified);
    result.file.isLink = type == QLatin1Char('l');
    return result;
}

// Expects date, time, "<DIR>" or a size, and then the name, as in "01-31-24 02:05PM <DIR> My
// Docs". Unlike in the Unix layout, a date that cannot be read makes the line unrecognized.
FTPListingParser::Interpretation FTPListingParser::interpretDOSLine(const QString &line, const QString &folder,
                                                                    const QTimeZone &zone) {
    const QList<Token> tokens = tokenize(line);
    if (tokens.size() < 4) return verdictOnly(Verdict::unrecognized);
    const auto date = dosDate(tokens[0].text, tokens[1].text, zone);
    if (!date) return verdictOnly(Verdict::unrecognized);
    const QString third = tokens[2].text;
    const bool isDirectory = third.toUpper() == QLatin1String("<DIR>");
    if (!isDirectory && !isNumberToken(third)) return verdictOnly(Verdict::unrecognized);
    // The name is taken from the original line, so "My Docs" keeps its inner spaces.
    const auto name = nameAfter(line, tokens[2].end);
    if (!name) return verdictOnly(Verdict::unrecognized);
    if (*name == QLatin1String(".") || *name == QLatin1String("..") || isUnsafeName(*name))
        return verdictOnly(Verdict::skip);
    const qint64 size = isDirectory ? 0 : readInt64(third).value_or(0);
    return entryOf(*name, folder, isDirectory, size, date);
}

// Sorts in place. Neither parse method calls it, so entries stay in the server's order until a
// caller asks for this one.
void FTPListingParser::sortEntries(RemoteFileList &files) { sortFoldersFirstByName(files); }
