/*
 * Converts a saved connection to and from its stored JSON, hashes it, and brings typed host and
 * path text into the form the rest of the program uses. Decoding is strict and throws at the first
 * key that is wrong, so no half-filled connection gets out. Reading typed text is lenient instead:
 * what can't be understood as a port stays in the host, or is dropped after a bracketed address.
 */
#include "transfer/connection_config.h"

#include "platform/plain_text.h"

#include <QHash>
#include <QJsonValue>
#include <QRegularExpression>

namespace {

// An optional sign, then decimal digits, nothing else.
std::optional<qint64> parseInteger(const QString &text) {
    if (text.isEmpty()) return std::nullopt;
    qsizetype i = 0;
    if (text[0] == QLatin1Char('+') || text[0] == QLatin1Char('-')) i = 1;
    if (i == text.size()) return std::nullopt;
    // Checked by hand because toLongLong also accepts spaces around the number. It still catches
    // overflow below; the range of a port is not checked here, so "70000" gives 70000.
    for (qsizetype j = i; j < text.size(); ++j)
        if (text[j] < QLatin1Char('0') || text[j] > QLatin1Char('9')) return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok) return std::nullopt;
    return value;
}

// Being noreturn, it lets callers use the checked value right after the test, with no else branch.
[[noreturn]] void fail(const QString &message) { throw ConnectionDecodeError(message.toStdString()); }

QString requireString(const QJsonObject &o, const char *key) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isString()) fail(QStringLiteral("The saved connection's \"%1\" is missing or not a text.").arg(QLatin1String(key)));
    return v.toString();
}

} // namespace

size_t qHash(const ConnectionConfig &c, size_t seed) {
    QtPrivate::QHashCombine combine;
    seed = combine(seed, c.id);
    seed = combine(seed, c.name);
    seed = combine(seed, c.host);
    seed = combine(seed, c.port);
    seed = combine(seed, c.username);
    seed = combine(seed, c.remotePath);
    seed = combine(seed, static_cast<int>(c.proto));
    seed = combine(seed, c.passive);
    // A missing project hashes as an empty string, which no UUID's text equals. Equal connections
    // must hash equally, so only fields that operator== compares may go in.
    seed = combine(seed, c.projectID ? c.projectID->toString() : QString());
    return seed;
}

json::Value toJson(const ConnectionConfig &c) {
    json::Object o{
        {QStringLiteral("id"), json::uuidText(c.id)},
        {QStringLiteral("name"), c.name},
        {QStringLiteral("host"), c.host},
        {QStringLiteral("port"), c.port},
        {QStringLiteral("username"), c.username},
        {QStringLiteral("remotePath"), c.remotePath},
        {QStringLiteral("proto"), storedText(c.proto)},
        {QStringLiteral("passive"), c.passive},
    };
    // Left out rather than written as null; the decoder reads either as no project.
    if (c.projectID) o.push_back({QStringLiteral("projectID"), json::uuidText(*c.projectID)});
    return o;
}

ConnectionConfig connectionConfigFromJson(const QJsonObject &o) {
    ConnectionConfig c;
    const auto id = json::readUuid(o.value(QLatin1String("id")));
    if (!id) fail(QStringLiteral("The saved connection's \"id\" is missing or not a UUID."));
    c.id = *id;
    c.name = requireString(o, "name");
    c.host = requireString(o, "host");
    // toInteger gives 0 for a fraction, so 21.5 is compared with 0 and refused, while 21.0 passes
    // as 21. A missing key is refused too: the struct's default of 21 never stands in for it.
    const QJsonValue port = o.value(QLatin1String("port"));
    // JSON numbers only; a whole number (a port written as text is refused).
    if (!port.isDouble() || port.toDouble() != static_cast<double>(port.toInteger()))
        fail(QStringLiteral("The saved connection's \"port\" is missing or not a whole number."));
    c.port = port.toInteger();
    c.username = requireString(o, "username");
    c.remotePath = requireString(o, "remotePath");
    const auto proto = transferProtocolFromText(requireString(o, "proto"));
    if (!proto) fail(QStringLiteral("The saved connection's \"proto\" is not \"ftp\", \"ftps\" or \"sftp\"."));
    c.proto = *proto;
    const QJsonValue passive = o.value(QLatin1String("passive"));
    if (!passive.isBool()) fail(QStringLiteral("The saved connection's \"passive\" is missing or not a Boolean."));
    c.passive = passive.toBool();
    const QJsonValue project = o.value(QLatin1String("projectID"));
    // Absent and null both mean no project. Anything else must be a UUID, so a damaged link is
    // reported instead of being silently lost.
    if (!project.isUndefined() && !project.isNull()) {
        const auto pid = json::readUuid(project);
        if (!pid) fail(QStringLiteral("The saved connection's \"projectID\" is not a UUID."));
        c.projectID = *pid;
    }
    return c;
}

QString normalizeRemotePath(const QString &path) {
    // "www//" becomes "/www", and "//" becomes "/", since the last slash is never chopped. Doubled
    // slashes at the start or inside a longer path stay.
    QString result = path;
    if (result.isEmpty()) return QStringLiteral("/");
    if (!result.startsWith(QLatin1Char('/'))) result.prepend(QLatin1Char('/'));
    while (result.size() > 1 && result.endsWith(QLatin1Char('/'))) result.chop(1);
    return result;
}

QString normalizeTypedRemotePath(const QString &path) { return normalizeRemotePath(trimSpacesAndTabs(path)); }

ConnectionConfig::HostEntry ConnectionConfig::normalizedHost(const QString &entry) {
    QString text = entry.trimmed();
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*://"));
    const QRegularExpressionMatch m = scheme.match(text);
    if (m.hasMatch()) text.remove(m.capturedStart(), m.capturedLength());
    const qsizetype slash = text.indexOf(QLatin1Char('/'));
    if (slash >= 0) text.truncate(slash);
    text = trimSpacesAndTabs(text);

    HostEntry result;
    const qsizetype close = text.indexOf(QLatin1Char(']'));
    if (text.startsWith(QLatin1Char('[')) && close >= 0) {
        // For "[::1]:2222" the bracket closes at index 4: the host is the 3 characters "::1" and
        // the rest, ":2222", gives the port. Without a valid number after the colon the port stays
        // empty.
        result.host = text.mid(1, close - 1);
        const QString rest = text.mid(close + 1);
        if (rest.startsWith(QLatin1Char(':'))) result.port = parseInteger(rest.mid(1));
    } else if (text.count(QLatin1Char(':')) == 1) {
        // Exactly one colon can separate a port. A bare IPv6 address such as "2001:db8::1" has
        // more and is taken whole as the host below.
        const qsizetype colon = text.indexOf(QLatin1Char(':'));
        const auto port = parseInteger(text.mid(colon + 1));
        if (port) {
            result.host = text.left(colon);
            result.port = port;
        } else {
            // Not a number after the colon, as in "example.com:abc": the text is kept whole, so
            // the user's entry isn't cut.
            result.host = text;
        }
    } else {
        result.host = text;
    }
    result.host = trimSpacesAndTabs(result.host);
    return result;
}
