/*
 * Turns a Value tree into compact JSON text by walking it recursively, and converts dates, UUIDs
 * and byte arrays to and from their JSON forms. encode hands one output buffer to appendValue,
 * which picks a writer by the alternative the variant holds and calls itself for array items and
 * member values. Both date directions measure from the same fixed instant, so they agree. The
 * readers take parsed values or text and answer a wrong type or malformed text with nullopt.
 */
#include "platform/json_coding.h"

#include <charconv>
#include <cmath>

namespace json {

namespace {

const QDateTime &referenceDate() {
    static const QDateTime ref(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    return ref;
}

// Works on UTF-8 bytes. The bytes of a multi-byte character are all 0x80 or above, so they match
// no case and pass through unchanged: "é" stays C3 A9.
void appendString(QByteArray &out, const QString &s) {
    out.append('"');
    const QByteArray utf8 = s.toUtf8();
    for (const char c : utf8) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '/': out.append("\\/"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default:
            if (u < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", u);
                out.append(buf);
            } else {
                out.append(c);
            }
        }
    }
    out.append('"');
}

void appendDouble(QByteArray &out, double d) {
    // JSON has no NaN or infinity. After the null written here, readDate gives none.
    if (!std::isfinite(d)) {
        out.append("null");
        return;
    }
    char buf[64];
    // Shortest text that reads back as the same double.
    auto res = std::to_chars(buf, buf + sizeof buf, d);
    // to_chars adds no terminator, so the length comes from res.ptr. A whole double gets no
    // decimal point: 5.0 is written as 5.
    out.append(buf, static_cast<qsizetype>(res.ptr - buf));
}

void appendValue(QByteArray &out, const Value &value) {
    const auto &v = value.storage();
    if (std::holds_alternative<std::monostate>(v)) {
        out.append("null");
    } else if (const bool *b = std::get_if<bool>(&v)) {
        out.append(*b ? "true" : "false");
    } else if (const qint64 *i = std::get_if<qint64>(&v)) {
        out.append(QByteArray::number(*i));
    } else if (const double *d = std::get_if<double>(&v)) {
        appendDouble(out, *d);
    } else if (const QString *s = std::get_if<QString>(&v)) {
        appendString(out, *s);
    } else if (const Array *a = std::get_if<Array>(&v)) {
        out.append('[');
        bool first = true;
        for (const Value &item : *a) {
            if (!first) out.append(',');
            first = false;
            appendValue(out, item);
        }
        out.append(']');
    } else if (const Object *o = std::get_if<Object>(&v)) {
        out.append('{');
        bool first = true;
        // Members go out in vector order and keys are not compared, so a key added twice is
        // written twice.
        for (const Member &m : *o) {
            if (!first) out.append(',');
            first = false;
            appendString(out, m.key);
            out.append(':');
            appendValue(out, m.value);
        }
        out.append('}');
    }
}

} // namespace

QByteArray encode(const Value &value) {
    QByteArray out;
    appendValue(out, value);
    return out;
}

double secondsSinceReferenceDate(const QDateTime &date) {
    return static_cast<double>(referenceDate().msecsTo(date)) / 1000.0;
}

QDateTime dateFromReferenceSeconds(double seconds) {
    // Rounds to the nearest millisecond: 1.0006 gives 1001 ms, where a plain cast would cut it to
    // 1000.
    return referenceDate().addMSecs(static_cast<qint64>(std::llround(seconds * 1000.0)));
}

Value date(const QDateTime &d) { return Value(secondsSinceReferenceDate(d)); }

std::optional<QDateTime> readDate(const QJsonValue &value) {
    if (!value.isDouble()) return std::nullopt;
    const double seconds = value.toDouble();
    if (!std::isfinite(seconds)) return std::nullopt;
    return dateFromReferenceSeconds(seconds);
}

QString uuidText(const QUuid &uuid) { return uuid.toString(QUuid::WithoutBraces).toUpper(); }

std::optional<QUuid> readUuid(const QString &text) {
    // QUuid also parses the braced form, which has 38 characters; the length test keeps it out.
    if (text.size() != 36) return std::nullopt;
    const QUuid uuid = QUuid::fromString(text);
    // fromString returns the null UUID both for text it can't parse and for the all-zero UUID, so
    // the text itself decides which it was.
    if (uuid.isNull() && text != QLatin1String("00000000-0000-0000-0000-000000000000")) return std::nullopt;
    return uuid;
}

std::optional<QUuid> readUuid(const QJsonValue &value) {
    if (!value.isString()) return std::nullopt;
    return readUuid(value.toString());
}

Value data(const QByteArray &bytes) { return Value(QString::fromLatin1(bytes.toBase64())); }

std::optional<QByteArray> readData(const QJsonValue &value) {
    if (!value.isString()) return std::nullopt;
    // Without the abort option, characters outside the Base64 alphabet would be skipped and
    // damaged text would still yield bytes.
    auto result = QByteArray::fromBase64Encoding(value.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!result) return std::nullopt;
    return *result;
}

} // namespace json
