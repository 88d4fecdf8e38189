#include "feedback/feedback_entry_writer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

#include <algorithm>

namespace {

// Texts longer than this are written in slices of this many characters.
constexpr qsizetype kEntrySliceChars = 64 * 1024;
// Bytes gathered before they go to the device.
constexpr qsizetype kEntryBufferBytes = 256 * 1024;

class FeedbackEntryJsonWriter {
public:
    explicit FeedbackEntryJsonWriter(QIODevice &device) : m_device(device) { m_buffer.reserve(kEntryBufferBytes); }

    bool finish() {
        drain();
        return m_ok;
    }

    void value(const QJsonValue &value) {
        switch (value.type()) {
        case QJsonValue::Object:
            object(value.toObject());
            break;
        case QJsonValue::Array:
            array(value.toArray());
            break;
        case QJsonValue::String:
            string(value.toString());
            break;
        default:
            put(scalarJson(value));
            break;
        }
    }

    void object(const QJsonObject &object) {
        put("{");
        bool first = true;
        for (auto it = object.constBegin(); it != object.constEnd() && m_ok; ++it) {
            if (!first) put(",");
            first = false;
            string(it.key());
            put(":");
            value(it.value());
        }
        put("}");
    }

    void array(const QJsonArray &array) {
        put("[");
        bool first = true;
        for (const QJsonValue &element : array) {
            if (!m_ok) break;
            if (!first) put(",");
            first = false;
            value(element);
        }
        put("]");
    }

    // Qt escapes each character on its own (a surrogate pair as one), so a
    // text written in slices that never split a pair reads as written whole.
    void string(const QString &text) {
        if (text.size() <= kEntrySliceChars) {
            put(quotedSlice(text));
            return;
        }
        put("\"");
        qsizetype at = 0;
        while (at < text.size() && m_ok) {
            qsizetype length = std::min(kEntrySliceChars, text.size() - at);
            if (at + length < text.size() && text.at(at + length - 1).isHighSurrogate()) --length;
            const QStringView slice = QStringView(text).mid(at, length);
            if (isPlainAscii(slice)) {
                putLatin1(slice);
            } else {
                const QByteArray quoted = quotedSlice(slice.toString());
                put(QByteArrayView(quoted).sliced(1, quoted.size() - 2));
            }
            at += length;
        }
        put("\"");
    }

private:
    // Characters Qt writes unchanged: printable ASCII but the quote and the backslash.
    static bool isPlainAscii(QStringView slice) {
        for (QChar c : slice) {
            const char16_t u = c.unicode();
            if (u < 0x20 || u > 0x7E || u == u'"' || u == u'\\') return false;
        }
        return true;
    }

    // The text as Qt writes it, quotes included.
    static QByteArray quotedSlice(const QString &text) {
        const QByteArray wrapped = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
        return wrapped.mid(1, wrapped.size() - 2);
    }

    // A number, true, false or null as Qt writes it.
    static QByteArray scalarJson(const QJsonValue &value) {
        const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        return wrapped.mid(1, wrapped.size() - 2);
    }

    void put(QByteArrayView bytes) {
        if (!m_ok) return;
        m_buffer.append(bytes);
        if (m_buffer.size() >= kEntryBufferBytes) drain();
    }

    void putLatin1(QStringView ascii) {
        if (!m_ok) return;
        const qsizetype start = m_buffer.size();
        m_buffer.resize(start + ascii.size());
        char *out = m_buffer.data() + start;
        for (QChar c : ascii) *out++ = char(c.unicode());
        if (m_buffer.size() >= kEntryBufferBytes) drain();
    }

    void drain() {
        if (!m_ok || m_buffer.isEmpty()) return;
        if (m_device.write(m_buffer) != m_buffer.size()) m_ok = false;
        m_buffer.resize(0);
    }

    QIODevice &m_device;
    QByteArray m_buffer;
    bool m_ok = true;
};

} // namespace

bool writeFeedbackEntry(QIODevice &device, const QJsonObject &entry) {
    FeedbackEntryJsonWriter writer(device);
    writer.object(entry);
    return writer.finish();
}
