#include "raw_arguments.h"

#include <array>
#include <string_view>

namespace {

// Walks JSON text already known to be valid, without building anything.
class JsonSpanScanner {
public:
    JsonSpanScanner(const char *begin, const char *end) : m_p(begin), m_end(end) {}

    // The span of the value of the last member called `name` in the object
    // at the scanner; false when there is none or a key is escaped.
    bool lastMember(std::string_view name, const char *&valueBegin, const char *&valueEnd) {
        skipSpace();
        if (!at('{')) return false;
        ++m_p;
        bool found = false;
        for (;;) {
            skipSpace();
            if (at('}')) return found;
            if (!at('"')) return false;
            const char *keyBegin = m_p + 1;
            bool escaped = false;
            if (!skipString(escaped) || escaped) return false;
            const std::string_view key(keyBegin, static_cast<size_t>(m_p - 1 - keyBegin));
            skipSpace();
            if (!at(':')) return false;
            ++m_p;
            skipSpace();
            const char *begin = m_p;
            if (!skipValue()) return false;
            if (key == name) {
                found = true;
                valueBegin = begin;
                valueEnd = m_p;
            }
            skipSpace();
            if (at(',')) ++m_p;
            else if (!at('}')) return false;
        }
    }

private:
    bool at(char c) const { return m_p < m_end && *m_p == c; }

    void skipSpace() {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r')) ++m_p;
    }

    // From the opening quote to past the closing one.
    bool skipString(bool &escaped) {
        for (++m_p; m_p < m_end; ++m_p) {
            if (*m_p == '"') {
                ++m_p;
                return true;
            }
            if (*m_p == '\\') {
                escaped = true;
                ++m_p;
            }
        }
        return false;
    }

    bool skipValue() {
        if (m_p >= m_end) return false;
        if (*m_p == '"') {
            bool escaped = false;
            return skipString(escaped);
        }
        if (*m_p != '{' && *m_p != '[') {
            while (m_p < m_end && *m_p != ',' && *m_p != '}' && *m_p != ']' && *m_p != ' ' && *m_p != '\t' &&
                   *m_p != '\n' && *m_p != '\r')
                ++m_p;
            return true;
        }
        int depth = 0;
        while (m_p < m_end) {
            const char c = *m_p;
            if (c == '"') {
                bool escaped = false;
                if (!skipString(escaped)) return false;
                continue;
            }
            ++m_p;
            if (c == '{' || c == '[') ++depth;
            else if ((c == '}' || c == ']') && --depth == 0) return true;
        }
        return false;
    }

    const char *m_p;
    const char *m_end;
};

} // namespace

std::optional<QByteArrayView> rawToolArguments(const QByteArray &message) {
    const char *paramsBegin = nullptr;
    const char *paramsEnd = nullptr;
    JsonSpanScanner top(message.constData(), message.constData() + message.size());
    if (!top.lastMember("params", paramsBegin, paramsEnd)) return std::nullopt;
    const char *argumentsBegin = nullptr;
    const char *argumentsEnd = nullptr;
    JsonSpanScanner params(paramsBegin, paramsEnd);
    if (!params.lastMember("arguments", argumentsBegin, argumentsEnd) || *argumentsBegin != '{') return std::nullopt;
    return QByteArrayView(argumentsBegin, argumentsEnd - argumentsBegin);
}

namespace {

// Bytes a string can hold that need no further look: ASCII but '"' and '\\'.
constexpr std::array<bool, 256> kPlainBytes = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 0x80; ++c) table[static_cast<size_t>(c)] = c != '"' && c != '\\';
    return table;
}();

// `line` with the content of each plain string of at least `longString`
// bytes inside `span` left out; nullopt when there is none.
std::optional<QByteArray> withoutLongStrings(const QByteArray &line, QByteArrayView span, qsizetype longString) {
    const auto *p = reinterpret_cast<const unsigned char *>(span.data());
    const auto *end = p + span.size();
    const char *copied = line.constData();
    QByteArray shorter;
    while (p < end) {
        if (*p++ != '"') continue;
        const unsigned char *content = p;
        bool plain = true;
        for (;;) {
            while (p < end && kPlainBytes[*p]) ++p;
            if (p >= end || *p == '"') break;
            plain = false;
            if (*p == '\\' && ++p == end) break; // the escaped byte is skipped below
            ++p;
        }
        if (p >= end) break;
        if (plain && p - content >= longString) {
            if (shorter.isNull()) shorter.reserve(line.size() - (p - content));
            shorter.append(copied, reinterpret_cast<const char *>(content) - copied);
            copied = reinterpret_cast<const char *>(p);
        }
        ++p;
    }
    if (shorter.isNull()) return std::nullopt;
    shorter.append(copied, line.constData() + line.size() - copied);
    return shorter;
}

} // namespace

ParsedLine parseLine(const QByteArray &line, qsizetype longString) {
    ParsedLine parsed;
    if (line.size() > longString) {
        if (const std::optional<QByteArrayView> arguments = rawToolArguments(line)) {
            if (const std::optional<QByteArray> shorter = withoutLongStrings(line, *arguments, longString)) {
                parsed.document = QJsonDocument::fromJson(*shorter, &parsed.error);
                parsed.arguments = arguments;
                return parsed;
            }
        }
    }
    parsed.document = QJsonDocument::fromJson(line, &parsed.error);
    return parsed;
}
