#include "raw_arguments.h"

#include <QJsonArray>
#include <QSet>

#include <cstring>
#include <vector>
#include <string_view>

namespace {

// The closing quote of the string whose content starts at `from`, found a
// run without escapes at a time; nullptr when there is none. `escaped` is
// set when the string holds an escape.
const char *closingQuote(const char *from, const char *end, bool &escaped) {
    // Each byte is looked at once: the next quote is searched for again only
    // when an escape took the one found.
    const auto *quote = static_cast<const char *>(std::memchr(from, '"', size_t(end - from)));
    while (quote) {
        const auto *backslash = static_cast<const char *>(std::memchr(from, '\\', size_t(quote - from)));
        if (!backslash) return quote;
        escaped = true;
        from = backslash + 2; // past the escaped byte, which may be the quote
        if (from > quote)
            quote = from < end ? static_cast<const char *>(std::memchr(from, '"', size_t(end - from))) : nullptr;
    }
    return nullptr;
}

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
        const char *close = closingQuote(m_p + 1, m_end, escaped);
        m_p = close ? close + 1 : m_end;
        return close != nullptr;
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

bool isAscii(const char *p, const char *end) {
    quint64 bits = 0;
    for (; end - p >= 8; p += 8) {
        quint64 word;
        std::memcpy(&word, p, 8);
        bits |= word;
    }
    for (; p < end; ++p) bits |= static_cast<unsigned char>(*p);
    return (bits & 0x8080808080808080ULL) == 0;
}

// `line` with the content of each plain string of at least `longString`
// bytes inside `span` left out; nullopt when there is none.
std::optional<QByteArray> withoutLongStrings(const QByteArray &line, QByteArrayView span, qsizetype longString) {
    const char *p = span.data();
    const char *end = p + span.size();
    const char *copied = line.constData();
    QByteArray shorter;
    while (const auto *open = static_cast<const char *>(std::memchr(p, '"', size_t(end - p)))) {
        bool escaped = false;
        const char *content = open + 1;
        const char *close = closingQuote(content, end, escaped);
        if (!close) break;
        if (!escaped && close - content >= longString && isAscii(content, close)) {
            if (shorter.isNull()) shorter.reserve(line.size() - (close - content));
            shorter.append(copied, content - copied);
            copied = close;
        }
        p = close + 1;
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

std::optional<QString> repeatedKey(const QByteArray &line) {
    // Per open container: the keys seen, and whether a key comes next.
    // Arrays are pushed too, with no key ever expected.
    std::vector<std::pair<QSet<QString>, bool>> open;
    std::vector<bool> isObject;
    const char *end = line.constData() + line.size();
    for (const char *p = line.constData(); p < end; ++p) {
        switch (*p) {
        case '{':
        case '[':
            open.push_back({{}, *p == '{'});
            isObject.push_back(*p == '{');
            break;
        case '}':
        case ']':
            if (open.empty()) return std::nullopt;
            open.pop_back();
            isObject.pop_back();
            break;
        case ',':
            if (!open.empty() && isObject.back()) open.back().second = true;
            break;
        case '"': {
            bool escaped = false;
            const char *close = closingQuote(p + 1, end, escaped);
            if (!close) return std::nullopt;
            if (!open.empty() && open.back().second) {
                open.back().second = false;
                const QByteArray quoted(p, close + 1 - p);
                const QString key = escaped ? QJsonDocument::fromJson('[' + quoted + ']').array().at(0).toString()
                                            : QString::fromUtf8(p + 1, close - p - 1);
                if (open.back().first.contains(key)) return key;
                open.back().first.insert(key);
            }
            p = close;
            break;
        }
        default:
            break;
        }
    }
    return std::nullopt;
}
