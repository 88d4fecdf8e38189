#include "tool_reply.h"

#include "large_pages.h"

#include <array>
#include <string_view>

namespace {

// Deeper answers go the parsing way, which has its own nesting limit.
constexpr int kSpliceDepthLimit = 200;

constexpr char kAnswerHead[] = R"({"ok":true,"result":)";

// Bytes a string carries as they are: printable ASCII but '"' and '\\'.
constexpr std::array<bool, 256> kPlainStringBytes = [] {
    std::array<bool, 256> table{};
    for (int c = 0x20; c < 0x80; ++c) table[static_cast<size_t>(c)] = c != '"' && c != '\\';
    return table;
}();

bool isLowerHexDigit(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The length of the well-formed UTF-8 sequence at `p`, or 0.
int utf8SequenceLength(const unsigned char *p, const unsigned char *end) {
    const unsigned char c = p[0];
    int length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        if (c == 0xE0) low = 0xA0;
        if (c == 0xED) high = 0x9F; // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        if (c == 0xF0) low = 0x90;
        if (c == 0xF4) high = 0x8F; // nothing past U+10FFFF
    } else {
        return 0;
    }
    if (end - p < length || p[1] < low || p[1] > high) return 0;
    for (int i = 2; i < length; ++i)
        if (p[i] < 0x80 || p[i] > 0xBF) return 0;
    return length;
}

// The length of the escape at `p` ('\\' first) when it is one Qt's writer
// makes: \" \\ \b \f \n \r \t, or \u00xx for the other control characters
// in lower-case hex. 0 for any other.
int writerEscapeLength(const unsigned char *p, const unsigned char *end) {
    if (end - p < 2) return 0;
    switch (p[1]) {
    case '"': case '\\': case 'b': case 'f': case 'n': case 'r': case 't':
        return 2;
    case 'u':
        break;
    default:
        return 0;
    }
    if (end - p < 6 || p[2] != '0' || p[3] != '0' || (p[4] != '0' && p[4] != '1') || !isLowerHexDigit(p[5])) return 0;
    const int value = (p[4] - '0') * 16 + (p[5] <= '9' ? p[5] - '0' : p[5] - 'a' + 10);
    const bool hasShortForm = value == 0x08 || value == 0x09 || value == 0x0A || value == 0x0C || value == 0x0D;
    return hasShortForm ? 0 : 6;
}

// Checks the result value and writes its indented text, escaped, as it goes.
class SplicedResult {
public:
    SplicedResult(const char *begin, const char *end, QByteArray &out)
        : m_p(reinterpret_cast<const unsigned char *>(begin)), m_end(reinterpret_cast<const unsigned char *>(end)),
          m_out(out) {}

    bool atEnd() const { return m_p == m_end; }
    bool startsWith(char c) const { return m_p < m_end && *m_p == c; }

    // A string result is the text itself: its escapes stay as they are.
    bool topString() { return string(false); }

    bool value(int depth) {
        if (m_p >= m_end || depth > kSpliceDepthLimit) return false;
        switch (*m_p) {
        case '{':
            return container(depth, '}', true);
        case '[':
            return container(depth, ']', false);
        case '"':
            return string(true);
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        default:
            return number();
        }
    }

private:
    void append(const unsigned char *from, const unsigned char *to) {
        m_out.append(reinterpret_cast<const char *>(from), to - from);
    }

    // A line break inside the text, then the indentation of `depth`.
    void newLine(int depth) {
        m_out.append("\\n", 2);
        m_out.append(4 * depth, ' ');
    }

    bool container(int depth, char close, bool isObject) {
        m_out.append(static_cast<char>(*m_p++));
        if (startsWith(close)) {
            ++m_p;
            newLine(depth);
            m_out.append(close);
            return true;
        }
        std::string_view previousKey;
        for (bool first = true;; first = false) {
            newLine(depth + 1);
            if (isObject) {
                std::string_view key;
                if (!objectKey(key) || (!first && !(previousKey < key)) || !startsWith(':')) return false;
                ++m_p;
                m_out.append(": ", 2);
                previousKey = key;
            }
            if (!value(depth + 1)) return false;
            if (startsWith(',')) {
                ++m_p;
                m_out.append(',');
                continue;
            }
            if (!startsWith(close)) return false;
            ++m_p;
            newLine(depth);
            m_out.append(close);
            return true;
        }
    }

    // Keys in plain printable ASCII only, so byte order is Qt's key order.
    bool objectKey(std::string_view &key) {
        if (!startsWith('"')) return false;
        const unsigned char *start = ++m_p;
        while (m_p < m_end && kPlainStringBytes[*m_p]) ++m_p;
        if (!startsWith('"')) return false;
        key = std::string_view(reinterpret_cast<const char *>(start), static_cast<size_t>(m_p - start));
        ++m_p;
        m_out.append("\\\"", 2);
        append(start, m_p - 1);
        m_out.append("\\\"", 2);
        return true;
    }

    // A string from its opening quote. Nested in the text it is written
    // quoted and escaped once more; on its own, as it stands.
    bool string(bool nested) {
        ++m_p;
        if (nested) m_out.append("\\\"", 2);
        const unsigned char *run = m_p;
        for (;;) {
            while (m_p < m_end && kPlainStringBytes[*m_p]) ++m_p;
            if (m_p >= m_end) return false;
            const unsigned char c = *m_p;
            if (c >= 0x80) {
                const int length = utf8SequenceLength(m_p, m_end);
                if (length == 0) return false;
                m_p += length;
                continue;
            }
            append(run, m_p);
            if (c == '"') {
                ++m_p;
                if (nested) m_out.append("\\\"", 2);
                return true;
            }
            if (c != '\\') return false; // a raw control character
            const int length = writerEscapeLength(m_p, m_end);
            if (length == 0) return false;
            if (nested) {
                m_out.append("\\\\", 2);
                if (m_p[1] == '"') m_out.append("\\\"", 2);
                else if (m_p[1] == '\\') m_out.append("\\\\", 2);
                else append(m_p + 1, m_p + length);
            } else {
                append(m_p, m_p + length);
            }
            m_p += length;
            run = m_p;
        }
    }

    bool literal(std::string_view word) {
        if (static_cast<size_t>(m_end - m_p) < word.size() ||
            std::string_view(reinterpret_cast<const char *>(m_p), word.size()) != word)
            return false;
        m_out.append(word.data(), static_cast<qsizetype>(word.size()));
        m_p += word.size();
        return true;
    }

    // Integers as Qt writes them: no "-0", no leading zeros, no fraction or
    // exponent, few enough digits to be held exactly.
    bool number() {
        const unsigned char *start = m_p;
        const bool negative = startsWith('-');
        if (negative) ++m_p;
        if (startsWith('0')) {
            if (negative) return false;
            ++m_p;
        } else if (m_p < m_end && *m_p >= '1' && *m_p <= '9') {
            while (m_p < m_end && *m_p >= '0' && *m_p <= '9') ++m_p;
        } else {
            return false;
        }
        if (m_p < m_end && (*m_p == '.' || *m_p == 'e' || *m_p == 'E' || (*m_p >= '0' && *m_p <= '9'))) return false;
        if (m_p - start - (negative ? 1 : 0) > 18) return false;
        append(start, m_p);
        return true;
    }

    const unsigned char *m_p;
    const unsigned char *m_end;
    QByteArray &m_out;
};

} // namespace

std::optional<QByteArray> splicedToolReply(const QByteArray &answer, const QByteArray &before,
                                           const QByteArray &after) {
    constexpr qsizetype headSize = sizeof(kAnswerHead) - 1;
    if (!answer.startsWith(kAnswerHead) || !answer.endsWith('}') || answer.size() < headSize + 2) return std::nullopt;

    // Room for some indentation and the line feed the output adds.
    QByteArray reply = takeLargeBuffer(before.size() + answer.size() + answer.size() / 8 + after.size() + 64);
    reply.append(before);
    SplicedResult result(answer.constData() + headSize, answer.constData() + answer.size() - 1, reply);
    bool ok = false;
    if (result.startsWith('"')) ok = result.topString();
    else if (result.startsWith('{') || result.startsWith('[')) ok = result.value(0);
    if (!ok || !result.atEnd()) {
        keepLargeBuffer(std::move(reply));
        return std::nullopt;
    }
    reply.append(after);
    return reply;
}
