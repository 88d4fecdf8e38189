/*
 * Turns a QJsonObject, or a single string, into compact JSON text appended to one QByteArray. The
 * object becomes a CBOR map that AnswerJsonWriter walks recursively, writing brackets, numbers and
 * literals itself. Each string, map keys included, is serialised by a QCborStreamWriter into
 * EscapingTextSink, which escapes the UTF-8 bytes on their way into that same array. When the sink
 * reports a possible lone surrogate, the string's output is cut off again and rebuilt from its
 * UTF-16 text.
 */
#include "automation/answer_json.h"
#include "automation/cbor_text_sink.h"
#include "platform/memory_advice.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborStreamWriter>
#include <QCborValue>
#include <QIODevice>
#include <QLocale>

#include <cmath>

namespace {

char answerHexDigit(unsigned value) { return static_cast<char>(value < 10 ? '0' + value : 'a' + value - 10); }

// Appends one character below 0x80 as Qt's JSON writer does.
void appendEscapedAscii(QByteArray &json, char16_t c) {
    // 0x7F also passes unescaped: only the quote, the backslash and control characters below 0x20
    // need an escape.
    if (c >= 0x20 && c != '"' && c != '\\') {
        json.append(static_cast<char>(c));
        return;
    }
    json.append('\\');
    switch (c) {
    case '"': json.append('"'); break;
    case '\\': json.append('\\'); break;
    case 0x08: json.append('b'); break;
    case 0x0C: json.append('f'); break;
    case 0x0A: json.append('n'); break;
    case 0x0D: json.append('r'); break;
    case 0x09: json.append('t'); break;
    default:
        json.append("u00", 3);
        json.append(answerHexDigit(c >> 4));
        json.append(answerHexDigit(c & 0xF));
    }
}

// A string's UTF-16 text escaped as Qt's JSON writer does, a surrogate
// without its pair as a \u escape.
void appendEscapedUtf16(QByteArray &json, const QString &text) {
    const char16_t *p = reinterpret_cast<const char16_t *>(text.constData());
    const char16_t *end = p + text.size();
    while (p < end) {
        const char16_t c = *p;
        if (c < 0x80) {
            appendEscapedAscii(json, c);
            ++p;
            continue;
        }
        const bool high = QChar::isHighSurrogate(c);
        if (high && p + 1 < end && QChar::isLowSurrogate(p[1])) {
            // Both halves are converted together, since neither has a UTF-8 form alone; the bounds
            // check above keeps p[1] inside the string.
            json.append(QString(reinterpret_cast<const QChar *>(p), 2).toUtf8());
            p += 2;
            continue;
        }
        if (high || QChar::isLowSurrogate(c)) {
            json.append("\\u", 2);
            for (int shift = 12; shift >= 0; shift -= 4) json.append(answerHexDigit((c >> shift) & 0xF));
        } else {
            json.append(QString(QChar(c)).toUtf8());
        }
        ++p;
    }
}

// Takes CBOR text strings as QCborStreamWriter writes them and appends their
// UTF-8 content to the JSON text, escaped, straight from the writes.
class EscapingTextSink : public CborTextSink {
public:
    explicit EscapingTextSink(QByteArray &json) : m_json(json) {}

    void startString() {
        restart();
        // Cleared for each string, or one '?' would send every later string through the slower
        // UTF-16 path.
        m_sawReplacement = false;
    }

    // True once a '?' or U+FFFD went by: the text may have had a lone
    // surrogate, which the UTF-8 form can't tell.
    bool sawReplacement() const { return m_sawReplacement; }

protected:
    // Room for the whole text at once, so a long one is never copied to grow.
    void textStarts() override {
        // The length counts unescaped bytes, so escapes beyond the spare 64 can still make the
        // array grow.
        m_json.reserve(m_json.size() + static_cast<qsizetype>(textLength()) + 64);
        adviseLargePages(m_json.data(), m_json.capacity());
    }

    void text(const unsigned char *p, const unsigned char *end) override {
        // Start of the bytes not yet appended. For a"b the quote flushes a, its escape follows,
        // and the run restarts at b, which the append after the loop writes.
        const unsigned char *run = p;
        for (; p < end; ++p) {
            const unsigned char c = *p;
            if (c >= 0x20 && c != '"' && c != '\\' && c != '?' && c != 0xEF) continue;
            // U+FFFD is EF BF BD in UTF-8. An EF with fewer than three bytes left can't be decided
            // here and counts as seen; a false alarm costs only a second pass.
            if (c == '?' || (c == 0xEF && (end - p < 3 || (p[1] == 0xBF && p[2] == 0xBD)))) m_sawReplacement = true;
            // A '?' or EF byte needs no escape and stays in the run.
            if (c >= 0x20 && c != '"' && c != '\\') continue;
            m_json.append(reinterpret_cast<const char *>(run), p - run);
            appendEscapedAscii(m_json, c);
            run = p + 1;
        }
        m_json.append(reinterpret_cast<const char *>(run), p - run);
    }

private:
    QByteArray &m_json;
    bool m_sawReplacement = false;
};

// Writes a value's compact JSON, its strings through the sink.
class AnswerJsonWriter {
public:
    explicit AnswerJsonWriter(QByteArray &json) : m_json(json), m_sink(json), m_writer(&m_sink) {}

    void value(const QCborValue &value) {
        switch (value.type()) {
        case QCborValue::Map: {
            const QCborMap map = value.toMap();
            m_json.append('{');
            for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
                if (it != map.constBegin()) m_json.append(',');
                string(it.key());
                m_json.append(':');
                this->value(it.value());
            }
            m_json.append('}');
            break;
        }
        case QCborValue::Array: {
            const QCborArray array = value.toArray();
            m_json.append('[');
            for (qsizetype i = 0; i < array.size(); ++i) {
                if (i > 0) m_json.append(',');
                this->value(array.at(i));
            }
            m_json.append(']');
            break;
        }
        case QCborValue::String:
            string(value);
            break;
        case QCborValue::Integer:
            m_json.append(QByteArray::number(value.toInteger()));
            break;
        case QCborValue::Double: {
            const double d = value.toDouble();
            // The shortest form that reads back as the same double: 0.1, not 0.10000000000000001.
            // JSON has no infinity or NaN, so those become null.
            if (std::isfinite(d)) m_json.append(QByteArray::number(d, 'g', QLocale::FloatingPointShortest));
            else m_json.append("null", 4);
            break;
        }
        case QCborValue::True:
            m_json.append("true", 4);
            break;
        case QCborValue::False:
            m_json.append("false", 5);
            break;
        default:
            m_json.append("null", 4);
            break;
        }
    }

private:
    void string(const QCborValue &text) {
        m_json.append('"');
        const qsizetype start = m_json.size();
        m_sink.startString();
        text.toCbor(m_writer);
        if (m_sink.sawReplacement()) {
            // Drops the sink's attempt but keeps the opening quote and everything before it.
            m_json.truncate(start);
            appendEscapedUtf16(m_json, text.toString());
        }
        m_json.append('"');
    }

    QByteArray &m_json;
    // Must stay declared before m_writer, which holds its address from construction on.
    EscapingTextSink m_sink;
    QCborStreamWriter m_writer;
};

} // namespace

QByteArray compactAnswerJson(const QJsonObject &object) {
    QByteArray json;
    AnswerJsonWriter(json).value(QCborMap::fromJsonObject(object));
    return json;
}

void appendAnswerJsonString(QByteArray &json, const QString &text) { AnswerJsonWriter(json).value(QCborValue(text)); }
