#include "raw_arguments.h"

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
