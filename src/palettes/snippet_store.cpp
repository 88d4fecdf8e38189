/*
 * Keeps the snippet library in memory, reads it from the preferences and writes it back as JSON.
 * An edit works on a copy of the library, which setLibrary puts in place and announces before save
 * hands it to a single encoder thread. That thread takes the latest waiting library, encodes it
 * with a cache of unchanged snippets and stores the bytes. Loading and importing go through one
 * strict reader, with limits for imports. A preload can decode the stored bytes on another thread
 * before the shared store is first asked for.
 */
#include "palettes/snippet_store.h"

#include "palettes/snippet_starter.h"
#include "platform/json_coding.h"
#include "platform/preferences.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QSet>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <QPromise>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

#include <cstring>
#include <memory>
#include <utility>

Q_LOGGING_CATEGORY(lcSnippetStore, "corvallo.snippets")

namespace {

// Held by pointer so that resetShared can destroy the store and a later call to shared can build a
// new one.
std::unique_ptr<TRVSnippetStore> &sharedSnippetStore() {
    static std::unique_ptr<TRVSnippetStore> instance;
    return instance;
}

// The stored bytes a preload read, and the library being read from them.
struct PreloadedLibrary {
    // Holding these bytes keeps their buffer alive, so its address can't be reused for other data
    // before shared() compares it.
    QByteArray data;
    QFuture<std::optional<TRVSnippetLibrary>> library;
};

// No lock guards this or the shared store, so preload, shared and resetShared belong on one
// thread.
std::optional<PreloadedLibrary> &preloadedLibrary() {
    static std::optional<PreloadedLibrary> preloaded;
    return preloaded;
}

// The compact JSON writer of the library, in one pass from UTF-16 to escaped
// UTF-8 (written as the platform coder writes: "/" escaped too). A lone
// surrogate, which no text of a file or of the keyboard holds, becomes U+FFFD.
class SnippetLibraryWriter {
public:
    using Cache = TRVSnippetStore::EncodedSnippets;
    // With a cache, snippets whose texts are the very ones encoded last time
    // are copied from it, and the cache is left holding this library's.
    explicit SnippetLibraryWriter(Cache *cache = nullptr) : m_cache(cache) {}

    // Good for one call per writer: the output and the new cache entries are moved out at the end.
    QByteArray write(const TRVSnippetLibrary &library) {
        m_out.reserve(m_cache ? m_cache->bytes + 4096 : 4096);
        raw("{\"folders\":[");
        for (qsizetype i = 0; i < library.folders.size(); ++i) {
            const TRVSnippetFolder &folder = library.folders.at(i);
            raw(i ? ",{\"id\":" : "{\"id\":");
            string(json::uuidText(folder.id));
            raw(",\"name\":");
            string(folder.name);
            raw(",\"snippets\":");
            snippets(folder.snippets);
            raw("}");
        }
        raw("],\"rootSnippets\":");
        snippets(library.rootSnippets);
        raw("}");
        if (m_cache) {
            // Replacing the whole cache, rather than adding to it, drops the entries of snippets
            // that are no longer in the library.
            m_cache->snippets = std::move(m_next);
            m_cache->bytes = m_out.size();
        }
        return std::move(m_out);
    }

private:
    void raw(const char *text) { m_out.append(text); }

    void snippets(const QList<TRVSnippet> &list) {
        raw("[");
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (i) raw(",");
            const TRVSnippet &snippet = list.at(i);
            if (m_cache) {
                // Looking up by identifier isn't enough, since the texts may have changed or two
                // snippets may share an identifier; sameTexts decides whether the bytes may be
                // reused.
                const auto cached = m_cache->snippets.constFind(snippet.id);
                if (cached != m_cache->snippets.cend() && sameTexts(cached->first, snippet)) {
                    m_out.append(cached->second);
                    m_next.insert(snippet.id, *cached);
                    continue;
                }
            }
            // Taken after the comma, so the cached bytes run from "{" to "}" and fit any position
            // in a list.
            const qsizetype start = m_out.size();
            raw("{\"id\":");
            string(json::uuidText(snippet.id));
            raw(",\"name\":");
            string(snippet.name);
            raw(",\"trigger\":");
            string(snippet.trigger);
            raw(",\"body\":");
            string(snippet.body);
            raw("}");
            if (m_cache) m_next.insert(snippet.id, {snippet, m_out.sliced(start)});
        }
        raw("]");
    }

    // The cache holds its copies' texts alive, so texts at the same address
    // are the same unchanged texts.
    static bool sameTexts(const TRVSnippet &a, const TRVSnippet &b) {
        const auto same = [](const QString &x, const QString &y) {
            return x.size() == y.size() && x.constData() == y.constData();
        };
        // Equal texts at different addresses count as changed. That costs one more encoding but
        // never gives wrong bytes, and the check takes the same time however long a body is.
        return a.id == b.id && same(a.name, b.name) && same(a.trigger, b.trigger) && same(a.body, b.body);
    }

    // Writes through a bare pointer into space sized beforehand, which saves a capacity check for
    // each character.
    void string(QStringView text) {
        static const char hex[] = "0123456789abcdef";
        const qsizetype start = m_out.size();
        // Room for the worst case (six bytes a unit, and the quotes); cut back after.
        m_out.resize(start + text.size() * 6 + 2);
        char *w = m_out.data() + start;
        *w++ = '"';
        const char16_t *p = text.utf16();
        const char16_t *const end = p + text.size();
        while (p < end) {
            const char16_t c = *p++;
            if (c < 0x80) {
                if (c >= 0x20 && c != u'"' && c != u'\\' && c != u'/') {
                    *w++ = char(c);
                    continue;
                }
                *w++ = '\\';
                switch (c) {
                case u'"': *w++ = '"'; break;
                case u'\\': *w++ = '\\'; break;
                case u'/': *w++ = '/'; break;
                case u'\b': *w++ = 'b'; break;
                case u'\f': *w++ = 'f'; break;
                case u'\n': *w++ = 'n'; break;
                case u'\r': *w++ = 'r'; break;
                case u'\t': *w++ = 't'; break;
                default:
                    *w++ = 'u';
                    *w++ = '0';
                    *w++ = '0';
                    *w++ = hex[c >> 4];
                    *w++ = hex[c & 0xF];
                }
            } else if (c < 0x800) {
                *w++ = char(0xC0 | (c >> 6));
                *w++ = char(0x80 | (c & 0x3F));
            } else if (QChar::isHighSurrogate(c) && p < end && QChar::isLowSurrogate(*p)) {
                // Takes the second half of the pair as well. D83D DE00 is U+1F600 and is written
                // as F0 9F 98 80.
                const char32_t code = QChar::surrogateToUcs4(c, *p++);
                *w++ = char(0xF0 | (code >> 18));
                *w++ = char(0x80 | ((code >> 12) & 0x3F));
                *w++ = char(0x80 | ((code >> 6) & 0x3F));
                *w++ = char(0x80 | (code & 0x3F));
            } else {
                const char16_t unit = QChar::isSurrogate(c) ? char16_t(0xFFFD) : c;
                *w++ = char(0xE0 | (unit >> 12));
                *w++ = char(0x80 | ((unit >> 6) & 0x3F));
                *w++ = char(0x80 | (unit & 0x3F));
            }
        }
        *w++ = '"';
        // For the text a/b, 20 bytes were set aside and 6 are kept: two quotes, a, the escaped
        // slash and b.
        m_out.truncate(w - m_out.constData());
    }

    // Not owned, and null when encoding without a cache.
    Cache *m_cache;
    // Collects the entries for the next cache while the old one is still being read.
    QHash<QUuid, std::pair<TRVSnippet, QByteArray>> m_next;
    QByteArray m_out;
};

// Only the upper-case 8-4-4-4-12 form the library is written in.
std::optional<QUuid> strictSnippetUuid(const QString &text) {
    if (text.size() != 36) return std::nullopt;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        // The groups of 8, 4, 4, 4 and 12 digits put the dashes at 8, 13, 18 and 23.
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != u'-' : !((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'))) return std::nullopt;
    }
    return json::readUuid(text);
}

// Upper bounds for an import; a value equal to its limit still passes. Snippets are counted over
// all folders and the root list together.
struct SnippetDecodeLimits {
    qsizetype bytes;
    qsizetype folders;
    qsizetype snippets;
};

// A strict JSON reader (RFC 8259, UTF-8 only) that reads the library's form
// straight into its values, several times faster than building a
// QJsonDocument first. Every key the form names is required with its type;
// other members are checked and skipped; for a key given twice the last counts.
class SnippetLibraryReader {
public:
    // The reader points into the caller's bytes without copying them, so they must outlive it.
    // Without limits both counters stay empty and their checks pass.
    SnippetLibraryReader(const QByteArray &data, const std::optional<SnippetDecodeLimits> &limits)
        : m_p(data.constData()), m_end(data.constData() + data.size()) {
        if (limits) {
            m_foldersLeft = limits->folders;
            m_snippetsLeft = limits->snippets;
        }
    }

    std::optional<TRVSnippetLibrary> read() {
        // Optional, so that a missing list is told apart from an empty one.
        std::optional<QList<TRVSnippetFolder>> folders;
        std::optional<QList<TRVSnippet>> roots;
        const bool ok = readObject([&](const QString &key) {
            if (key == u"folders") {
                // Starts again with an empty list when the key comes a second time. The folders of
                // the dropped list still count against the limit.
                folders.emplace();
                return readArray([&] { return readFolder(*folders); });
            }
            if (key == u"rootSnippets") {
                roots.emplace();
                return readArray([&] { return readSnippet(*roots); });
            }
            return skipValue();
        });
        skipSpace();
        // Anything but white space after the closing brace makes the whole text invalid.
        if (!ok || m_p != m_end || !folders || !roots) return std::nullopt;
        return TRVSnippetLibrary{std::move(*folders), std::move(*roots)};
    }

private:
    // Objects and arrays call each other recursively, so this bounds the stack that nested input
    // can use.
    static constexpr int kMaxDepth = 512;

    void skipSpace() {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\n' || *m_p == '\r' || *m_p == '\t')) ++m_p;
    }
    // When the character doesn't match, the position stays on it, so the caller can test for
    // another one next.
    bool consume(char c) {
        skipSpace();
        if (m_p >= m_end || *m_p != c) return false;
        ++m_p;
        return true;
    }

    // Calls `member` after each key and colon; it must read exactly one value. On failure the
    // depth isn't restored, which is fine because each caller passes the failure up and the read
    // ends.
    template <typename Member> bool readObject(Member &&member) {
        if (!consume('{') || ++m_depth > kMaxDepth) return false;
        if (!consume('}')) {
            // A comma has to be followed by another member: {"a":1,} fails when the next key is
            // read.
            do {
                QString key;
                if (!readString(key) || !consume(':') || !member(key)) return false;
            } while (consume(','));
            if (!consume('}')) return false;
        }
        --m_depth;
        return true;
    }

    template <typename Element> bool readArray(Element &&element) {
        if (!consume('[') || ++m_depth > kMaxDepth) return false;
        if (!consume(']')) {
            do {
                if (!element()) return false;
            } while (consume(','));
            if (!consume(']')) return false;
        }
        --m_depth;
        return true;
    }

    bool readFolder(QList<TRVSnippetFolder> &folders) {
        // The counter is tested before it drops. With a limit of 2, the first two folders see 2
        // and 1, and the third sees 0 and fails the read.
        if (m_foldersLeft && (*m_foldersLeft)-- == 0) return false;
        std::optional<QUuid> id;
        std::optional<QString> name;
        std::optional<QList<TRVSnippet>> snippets;
        const bool ok = readObject([&](const QString &key) {
            if (key == u"id") return readUuid(id);
            if (key == u"name") return readString(name.emplace());
            if (key == u"snippets") {
                snippets.emplace();
                return readArray([&] { return readSnippet(*snippets); });
            }
            return skipValue();
        });
        // A folder is added complete or not at all; a missing member fails the whole library, not
        // just this folder.
        if (!ok || !id || !name || !snippets) return false;
        folders.append(TRVSnippetFolder{*id, std::move(*name), std::move(*snippets)});
        return true;
    }

    bool readSnippet(QList<TRVSnippet> &snippets) {
        // One counter serves every list, so spreading snippets over many folders doesn't raise the
        // limit.
        if (m_snippetsLeft && (*m_snippetsLeft)-- == 0) return false;
        std::optional<QUuid> id;
        std::optional<QString> name, trigger, body;
        const bool ok = readObject([&](const QString &key) {
            if (key == u"id") return readUuid(id);
            if (key == u"name") return readString(name.emplace());
            if (key == u"trigger") return readString(trigger.emplace());
            if (key == u"body") return readString(body.emplace());
            return skipValue();
        });
        if (!ok || !id || !name || !trigger || !body) return false;
        snippets.append(TRVSnippet{*id, std::move(*name), std::move(*trigger), std::move(*body)});
        return true;
    }

    bool readUuid(std::optional<QUuid> &id) {
        QString text;
        if (!readString(text)) return false;
        // An identifier in another form, such as lower case, leaves this empty and fails the read.
        id = strictSnippetUuid(text);
        return id.has_value();
    }

    // Copies raw string bytes, which must be UTF-8.
    bool appendRun(const char *from, const char *to) {
        const QByteArrayView run(from, to - from);
        if (!run.isValidUtf8()) return false;
        m_buffer.append(run);
        return true;
    }

    // Reads the digits from high to low: 00e9 gives 0xE9. Both cases are accepted, unlike in
    // identifiers.
    bool readHex4(char32_t &value) {
        if (m_end - m_p < 4) return false;
        value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = *m_p++;
            value <<= 4;
            if (c >= '0' && c <= '9') value |= char32_t(c - '0');
            else if (c >= 'a' && c <= 'f') value |= char32_t(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') value |= char32_t(c - 'A' + 10);
            else return false;
        }
        return true;
    }

    bool readString(QString &out) {
        if (!consume('"')) return false;
        m_buffer.clear();
        // Start of the bytes not yet copied. Plain stretches are checked and appended as a whole
        // at the next escape or at the end.
        const char *run = m_p;
        bool escaped = false;
        for (;;) {
            if (m_p >= m_end) return false;
            const auto c = static_cast<unsigned char>(*m_p);
            if (c == '"') break;
            // Control characters must be escaped. Bytes from 0x80 up pass here and are checked as
            // UTF-8 with their run.
            if (c < 0x20) return false;
            if (c != '\\') {
                ++m_p;
                continue;
            }
            escaped = true;
            // A backslash is never part of a longer UTF-8 sequence, so cutting the run here can't
            // split a valid character.
            if (!appendRun(run, m_p)) return false;
            if (++m_p >= m_end) return false;
            switch (*m_p++) {
            case '"': m_buffer.append('"'); break;
            case '\\': m_buffer.append('\\'); break;
            case '/': m_buffer.append('/'); break;
            case 'b': m_buffer.append('\b'); break;
            case 'f': m_buffer.append('\f'); break;
            case 'n': m_buffer.append('\n'); break;
            case 'r': m_buffer.append('\r'); break;
            case 't': m_buffer.append('\t'); break;
            case 'u': {
                char32_t code = 0;
                if (!readHex4(code)) return false;
                // A surrogate only as a pair: a lone one is no character.
                if (code >= 0xDC00 && code <= 0xDFFF) return false;
                // The first half of a pair must be followed at once by an escaped second half.
                if (code >= 0xD800 && code <= 0xDBFF) {
                    char32_t low = 0;
                    if (m_end - m_p < 2 || m_p[0] != '\\' || m_p[1] != 'u') return false;
                    m_p += 2;
                    if (!readHex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                    // For D83D and DE00 this is 0x10000 + 0xF400 + 0x200 = 0x1F600.
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                }
                m_buffer.append(QString::fromUcs4(&code, 1).toUtf8());
                break;
            }
            default: return false;
            }
            run = m_p;
        }
        // Without escapes the run still starts at the opening quote, so the text converts straight
        // from the input without going through the buffer.
        if (!escaped) {
            const QByteArrayView whole(run, m_p - run);
            if (!whole.isValidUtf8()) return false;
            out = QString::fromUtf8(whole);
        } else {
            if (!appendRun(run, m_p)) return false;
            out = QString::fromUtf8(m_buffer);
        }
        ++m_p;
        return true;
    }

    bool readLiteral(const char *word) {
        const qsizetype n = qsizetype(std::strlen(word));
        // The length is compared first, so memcmp never reads past the end. Extra letters, as in
        // truex, fail at the caller's next comma or bracket.
        if (m_end - m_p < n || std::memcmp(m_p, word, size_t(n)) != 0) return false;
        m_p += n;
        return true;
    }

    bool readDigits() {
        const char *start = m_p;
        while (m_p < m_end && *m_p >= '0' && *m_p <= '9') ++m_p;
        return m_p > start;
    }

    // Checks the form without computing a value, as no member the library needs is a number. After
    // a leading zero the integer part ends, so 01 leaves the 1 behind and the caller fails on it.
    bool readNumber() {
        if (m_p < m_end && *m_p == '-') ++m_p;
        if (m_p < m_end && *m_p == '0')
            ++m_p;
        else if (!readDigits())
            return false;
        // Steps over the point inside the condition, then wants at least one digit, so "1." is
        // refused.
        if (m_p < m_end && *m_p == '.' && (++m_p, !readDigits())) return false;
        if (m_p < m_end && (*m_p == 'e' || *m_p == 'E')) {
            ++m_p;
            if (m_p < m_end && (*m_p == '+' || *m_p == '-')) ++m_p;
            if (!readDigits()) return false;
        }
        return true;
    }

    // Unknown members get the same checks as known ones, so bad UTF-8 or too deep nesting inside
    // them also fails the read.
    bool skipValue() {
        skipSpace();
        if (m_p >= m_end) return false;
        switch (*m_p) {
        case '"': {
            QString ignored;
            return readString(ignored);
        }
        case '{': return readObject([&](const QString &) { return skipValue(); });
        case '[': return readArray([&] { return skipValue(); });
        case 't': return readLiteral("true");
        case 'f': return readLiteral("false");
        case 'n': return readLiteral("null");
        default: return readNumber();
        }
    }

    const char *m_p;
    const char *m_end;
    // Folders that may still be read; empty means no limit.
    std::optional<qsizetype> m_foldersLeft;
    std::optional<qsizetype> m_snippetsLeft;
    int m_depth = 0;
    // The unescaped UTF-8 bytes of the string being read, cleared at the start of each one.
    QByteArray m_buffer;
};

std::optional<TRVSnippetLibrary> decodeSnippetLibrary(const QByteArray &data,
                                                      const std::optional<SnippetDecodeLimits> &limits) {
    // Tested before parsing, so an oversized import costs no reading.
    if (limits && data.size() > limits->bytes) return std::nullopt;
    return SnippetLibraryReader(data, limits).read();
}

QJsonObject snippetExportObject(const TRVSnippet &snippet) {
    return QJsonObject{{QStringLiteral("body"), snippet.body},
                       {QStringLiteral("id"), json::uuidText(snippet.id)},
                       {QStringLiteral("name"), snippet.name},
                       {QStringLiteral("trigger"), snippet.trigger}};
}

// Names compare exactly, after canonical composition.
bool sameSnippetName(const QString &a, const QString &b) {
    // Spares the normalizing when the texts already agree. Case still counts here: "html" and
    // "HTML" are different names, though the expansion treats them as the same folder.
    if (a == b) return true;
    return a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

// The first snippet with that id: root snippets first, then each folder in order.
template <typename Library>
auto firstSnippetWithID(Library &library, const QUuid &id) -> decltype(&library.rootSnippets.front()) {
    // The pointer leads into the library's own lists and holds until they change. On a non-const
    // library the loops detach the shared lists, so a write through the pointer doesn't reach the
    // library it was copied from. The texts themselves stay shared, which lets the encoding cache
    // recognise the unchanged ones.
    for (auto &snippet : library.rootSnippets)
        if (snippet.id == id) return &snippet;
    for (auto &folder : library.folders)
        for (auto &snippet : folder.snippets)
            if (snippet.id == id) return &snippet;
    return nullptr;
}

// Takes the snippet by value, so the one passed in keeps its identifier.
TRVSnippet withNewID(TRVSnippet snippet) {
    snippet.id = QUuid::createUuid();
    return snippet;
}

// Line breaks of a snippet body: LF, VT, FF, CR (CR LF as one), NEL, U+2028, U+2029.
bool isSnippetLineBreak(QChar c) {
    const char16_t u = c.unicode();
    return u == 0x0A || u == 0x0B || u == 0x0C || u == 0x0D || u == 0x85 || u == 0x2028 || u == 0x2029;
}

// Tab and the Unicode space separators.
bool isSnippetBlank(QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; }

// Blanks inside the text stay; a text of nothing but blanks gives an empty one.
QString stripSnippetBlanks(const QString &text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isSnippetBlank(text.at(start))) ++start;
    while (end > start && isSnippetBlank(text.at(end - 1))) --end;
    return text.mid(start, end - start);
}

} // namespace

// Passing nothing means that no decoding was tried. That differs from a Decoded without a library,
// which means that it was tried and failed.
TRVSnippetStore::TRVSnippetStore(Preferences &defaults, QObject *parent) : TRVSnippetStore(defaults, std::nullopt, parent) {}

TRVSnippetStore::TRVSnippetStore(Preferences &defaults, std::optional<Decoded> decoded, QObject *parent)
    : QObject(parent), m_defaults(defaults) {
    // One thread keeps the encodes in the order they were asked for and lets the encoding cache do
    // without a lock.
    m_encoder.setMaxThreadCount(1);
    // A negative timeout keeps the thread from expiring between saves.
    m_encoder.setExpiryTimeout(-1);
    const QString key = QLatin1String(preferenceKey);
    std::optional<TRVSnippetLibrary> library;
    // A failed preload also counts as the answer, so the same bytes aren't decoded twice; it then
    // goes on to keepUnreadableValue.
    if (decoded)
        library = std::move(decoded->library);
    else if (const auto data = m_defaults.dataValue(key))
        library = decode(*data);
    if (library)
        setLibrary(std::move(*library));
    else if (m_defaults.contains(key))
        keepUnreadableValue();
    // Comes last, because it merges into the library just loaded and may save the result.
    seedStarterLibrary();
}

// Queued encodes use this object, so they have to finish before its members go.
TRVSnippetStore::~TRVSnippetStore() { flush(); }

// The next save would replace a stored value that can't be read: it is kept
// under its own key first, so the user's library isn't lost to a bug or an
// older version.
void TRVSnippetStore::keepUnreadableValue() {
    // Read as a general value, since what is stored may not be bytes at all.
    const QVariant value = m_defaults.object(QLatin1String(preferenceKey));
    const QString aside = QLatin1String(unreadableKey);
    // The same value was put aside before, so neither the copy nor the warning is repeated. A
    // different unreadable value replaces the one kept earlier.
    if (m_defaults.object(aside) == value) return;
    m_defaults.setValue(aside, value);
    qCWarning(lcSnippetStore).noquote() << "The stored snippet library could not be read; it was kept under"
                                         << aside << "and an empty library is used.";
}

TRVSnippetStore &TRVSnippetStore::shared() {
    // The preferences are made first, so they outlive the store at exit.
    Preferences &defaults = Preferences::standard();
    auto &instance = sharedSnippetStore();
    if (instance) return *instance;
    std::optional<Decoded> decoded;
    // Takes the preload out, so it is used or dropped by the first store made after it.
    if (std::optional<PreloadedLibrary> preloaded = std::exchange(preloadedLibrary(), std::nullopt)) {
        // Taken only when the stored bytes are still the ones read (shared, so compared by address).
        const auto data = defaults.dataValue(QLatin1String(preferenceKey));
        // result() waits if the reading is still going on. When the bytes differ, `decoded` stays
        // empty and the constructor decodes the stored value itself.
        if (data && data->constData() == preloaded->data.constData() && data->size() == preloaded->data.size())
            decoded = Decoded{preloaded->library.result()};
    }
    instance.reset(new TRVSnippetStore(defaults, std::move(decoded), nullptr));
    return *instance;
}

void TRVSnippetStore::preload() {
    if (sharedSnippetStore() || preloadedLibrary()) return;
    const auto data = Preferences::standard().dataValue(QLatin1String(preferenceKey));
    if (!data) return;
    // Both copies of the bytes share one buffer with the value the preferences returned, which is
    // what makes the later comparison by address possible.
    preloadedLibrary() = PreloadedLibrary{
        *data, QtConcurrent::run([bytes = *data] { return decodeSnippetLibrary(bytes, std::nullopt); })};
}

void TRVSnippetStore::resetShared() {
    // The store goes first, flushing its last changes; then a preload still running is waited for,
    // so no reading goes on after the reset.
    sharedSnippetStore().reset();
    if (preloadedLibrary()) preloadedLibrary()->library.waitForFinished();
    preloadedLibrary().reset();
}

void TRVSnippetStore::setLibrary(TRVSnippetLibrary library) {
    // An equal library sends no signal, so receivers don't refresh for nothing.
    if (m_library == library) return;
    m_library = std::move(library);
    emit libraryChanged();
}

void TRVSnippetStore::save() {
    // This save covers what the delayed one was meant for.
    if (m_soonTimer) m_soonTimer->stop();
    bool queued = false;
    {
        QMutexLocker lock(&m_waitingLock);
        // A library still waiting is replaced: only the latest is encoded.
        queued = m_waiting.has_value();
        // The lists are implicitly shared, so this copy is cheap and later edits detach from it.
        m_waiting = m_library;
    }
    // If a library was still waiting, its task hasn't taken it yet and will find the new one
    // instead. Three saves before the thread gets to run thus lead to one encode, of the third
    // library.
    if (!queued) m_encoder.start([this] { encodeWaiting(); });
}

void TRVSnippetStore::saveSoon() {
    if (!m_soonTimer) {
        m_soonTimer = new QTimer(this);
        m_soonTimer->setSingleShot(true);
        m_soonTimer->setInterval(250);
        connect(m_soonTimer, &QTimer::timeout, this, &TRVSnippetStore::save);
    }
    // A running timer isn't restarted, so a steady series of changes is saved about 250 ms after
    // its first one instead of being put off until the changes stop.
    if (!m_soonTimer->isActive()) m_soonTimer->start();
}

// Runs on the encoder thread, and so does the setData call at its end.
void TRVSnippetStore::encodeWaiting() {
    std::optional<TRVSnippetLibrary> library;
    {
        QMutexLocker lock(&m_waitingLock);
        // The lock covers just this exchange, so save never waits for an encode.
        library = std::exchange(m_waiting, std::nullopt);
    }
    if (!library) return;
    m_defaults.setData(QLatin1String(preferenceKey), SnippetLibraryWriter(&m_encoded).write(*library));
}

QCoro::Task<std::optional<QString>> TRVSnippetStore::saved() {
    // A delayed save is made now, so that the answer covers those changes too.
    if (m_soonTimer && m_soonTimer->isActive()) save();
    // Queued behind the encodes asked for so far, on the same thread.
    auto promise = std::make_shared<QPromise<std::optional<QString>>>();
    // A QPromise can't be copied; the shared pointer lets the task hold it while the future is
    // awaited here.
    QFuture<std::optional<QString>> done = promise->future();
    promise->start();
    Preferences *defaults = &m_defaults;
    m_encoder.start([promise, defaults] {
        // The error is read after the flush, on the same thread, so it tells how writing the
        // earlier encodes went.
        defaults->flush();
        promise->addResult(defaults->lastSaveError());
        promise->finish();
    });
    // Suspends instead of blocking the calling thread, unlike flush.
    co_return co_await done;
}

void TRVSnippetStore::flush() {
    if (m_soonTimer && m_soonTimer->isActive()) save();
    // The encodes must be done before the preferences are flushed, or the newest library would
    // miss this write.
    m_encoder.waitForDone();
    m_defaults.flush();
}

// Applies a change to a copy of the library; when the change reports that it
// found its target, the copy becomes the library and is saved.
void TRVSnippetStore::changeLibrary(const std::function<bool(TRVSnippetLibrary &)> &change) {
    TRVSnippetLibrary library = m_library;
    // Without a target there is no signal and no save.
    if (!change(library)) return;
    setLibrary(std::move(library));
    save();
}

QUuid TRVSnippetStore::addFolder(const QString &name) {
    TRVSnippetLibrary library = m_library;
    const QUuid id = QUuid::createUuid();
    library.folders.append(TRVSnippetFolder{id, name, {}});
    setLibrary(std::move(library));
    save();
    return id;
}

QUuid TRVSnippetStore::addSnippet(const QString &name, const QString &trigger, const QString &body) {
    std::optional<QUuid> folderID;
    // The first folder with the fixed name is used, even when several have it.
    for (const TRVSnippetFolder &folder : m_library.folders) {
        if (sameSnippetName(folder.name, QLatin1String(myFolderName))) {
            folderID = folder.id;
            break;
        }
    }
    if (!folderID) folderID = addFolder(QString::fromLatin1(myFolderName));
    const TRVSnippet snippet{QUuid::createUuid(), name, trigger, body};
    // Copied after addFolder, which may just have changed the library; an earlier copy would lose
    // the new folder.
    TRVSnippetLibrary library = m_library;
    bool placed = false;
    for (TRVSnippetFolder &folder : library.folders) {
        if (folder.id == *folderID) {
            folder.snippets.append(snippet);
            placed = true;
            break;
        }
    }
    // Receivers of libraryChanged run inside addFolder and could remove the folder again; the
    // snippet then goes to the root list instead of being lost.
    if (!placed) library.rootSnippets.append(snippet);
    setLibrary(std::move(library));
    save();
    return snippet.id;
}

QUuid TRVSnippetStore::newSnippet(const QString &name, const std::optional<QUuid> &folderID) {
    // With its empty body the snippet isn't offered for expansion until setBody fills it.
    const TRVSnippet snippet{QUuid::createUuid(), name, QString(), QString()};
    changeLibrary([&](TRVSnippetLibrary &library) {
        if (folderID) {
            for (TRVSnippetFolder &folder : library.folders) {
                if (folder.id == *folderID) {
                    folder.snippets.append(snippet);
                    return true;
                }
            }
        }
        // Reached without a folder identifier and also with one that matches no folder.
        library.rootSnippets.append(snippet);
        return true;
    });
    return snippet.id;
}

void TRVSnippetStore::renameFolder(const QUuid &folderID, const QString &name) {
    changeLibrary([&](TRVSnippetLibrary &library) {
        for (TRVSnippetFolder &folder : library.folders) {
            if (folder.id == folderID) {
                folder.name = name;
                return true;
            }
        }
        // An unknown identifier leaves the library unsaved and sends no signal.
        return false;
    });
}

void TRVSnippetStore::renameSnippet(const QUuid &snippetID, const QString &name) {
    changeLibrary([&](TRVSnippetLibrary &library) {
        TRVSnippet *snippet = firstSnippetWithID(library, snippetID);
        if (snippet) snippet->name = name;
        return snippet != nullptr;
    });
}

void TRVSnippetStore::setTrigger(const QUuid &snippetID, const QString &trigger) {
    changeLibrary([&](TRVSnippetLibrary &library) {
        TRVSnippet *snippet = firstSnippetWithID(library, snippetID);
        if (snippet) snippet->trigger = trigger;
        return snippet != nullptr;
    });
}

void TRVSnippetStore::setBody(const QUuid &snippetID, const QString &body) {
    changeLibrary([&](TRVSnippetLibrary &library) {
        TRVSnippet *snippet = firstSnippetWithID(library, snippetID);
        // Just this text gets a new address, so the next encode writes this snippet anew and
        // copies the others from the cache.
        if (snippet) snippet->body = body;
        return snippet != nullptr;
    });
}

void TRVSnippetStore::deleteSelection(const TRVSnippetSelection &selection) {
    changeLibrary([&](TRVSnippetLibrary &library) {
        const auto hasID = [&](const auto &item) { return item.id == selection.id; };
        if (selection.kind == TRVSnippetSelection::Kind::folder) {
            // The folder's snippets go with it.
            library.folders.removeIf(hasID);
        } else {
            library.rootSnippets.removeIf(hasID);
            // Unlike the edits, which stop at the first match, this removes the identifier from
            // the root list and from each folder.
            for (TRVSnippetFolder &folder : library.folders) folder.snippets.removeIf(hasID);
        }
        return true;
    });
}

std::optional<TRVSnippet> TRVSnippetStore::snippet(const QUuid &snippetID) const {
    if (const TRVSnippet *found = firstSnippetWithID(m_library, snippetID)) return *found;
    return std::nullopt;
}

std::optional<TRVSnippetFolder> TRVSnippetStore::folder(const QUuid &folderID) const {
    for (const TRVSnippetFolder &folder : m_library.folders)
        if (folder.id == folderID) return folder;
    return std::nullopt;
}

std::optional<QUuid> TRVSnippetStore::folderIDContaining(const QUuid &snippetID) const {
    for (const TRVSnippetFolder &folder : m_library.folders)
        for (const TRVSnippet &snippet : folder.snippets)
            if (snippet.id == snippetID) return folder.id;
    // Empty for a snippet in the root list as well as for an unknown one.
    return std::nullopt;
}

// Writes the same members that the reader requires, but indented for people and without the
// encoding cache.
QByteArray TRVSnippetStore::exportData() const {
    QJsonArray folders;
    for (const TRVSnippetFolder &folder : m_library.folders) {
        QJsonArray snippets;
        for (const TRVSnippet &snippet : folder.snippets) snippets.append(snippetExportObject(snippet));
        folders.append(QJsonObject{{QStringLiteral("id"), json::uuidText(folder.id)},
                                   {QStringLiteral("name"), folder.name},
                                   {QStringLiteral("snippets"), snippets}});
    }
    QJsonArray roots;
    for (const TRVSnippet &snippet : m_library.rootSnippets) roots.append(snippetExportObject(snippet));
    // QJsonObject keeps its keys sorted.
    return QJsonDocument(QJsonObject{{QStringLiteral("folders"), folders}, {QStringLiteral("rootSnippets"), roots}})
        .toJson(QJsonDocument::Indented);
}

bool TRVSnippetStore::importData(const QByteArray &data) {
    const auto document = decodeImport(data);
    // The whole document is read before anything changes, so a bad file leaves the library as it
    // was.
    if (!document) return false;
    changeLibrary([&](TRVSnippetLibrary &library) {
        for (const TRVSnippetFolder &folder : document->folders) {
            // Fresh identifiers keep an import apart from what is already there: importing one
            // file twice adds its folders twice instead of giving two snippets the same
            // identifier. Folders of the same name aren't merged.
            TRVSnippetFolder copy{QUuid::createUuid(), folder.name, {}};
            copy.snippets.reserve(folder.snippets.size());
            for (const TRVSnippet &snippet : folder.snippets) copy.snippets.append(withNewID(snippet));
            library.folders.append(std::move(copy));
        }
        for (const TRVSnippet &snippet : document->rootSnippets) library.rootSnippets.append(withNewID(snippet));
        return true;
    });
    return true;
}

void TRVSnippetStore::seedStarterLibrary() {
    // Seeding happens once, so starters the user deletes don't return at the next start.
    if (m_defaults.boolValue(QLatin1String(seededKey)).value_or(false)) return;
    TRVSnippetLibrary library = m_library;
    for (TRVSnippetFolder &starter : starterSnippetFolders()) {
        TRVSnippetFolder *existing = nullptr;
        for (TRVSnippetFolder &folder : library.folders) {
            // Searched anew for each starter, because appending a folder can move the list's
            // storage and leave an older pointer dangling.
            if (sameSnippetName(folder.name, starter.name)) {
                existing = &folder;
                break;
            }
        }
        if (!existing) {
            library.folders.append(std::move(starter));
            continue;
        }
        // A snippet the user already has under a starter's name is kept, and that starter is left
        // out.
        QSet<QString> names;
        for (const TRVSnippet &snippet : existing->snippets) names.insert(snippet.name.normalized(QString::NormalizationForm_C));
        for (TRVSnippet &snippet : starter.snippets)
            if (!names.contains(snippet.name.normalized(QString::NormalizationForm_C))) existing->snippets.append(std::move(snippet));
    }
    setLibrary(std::move(library));
    m_defaults.setBool(QLatin1String(seededKey), true);
    save();
}

QString TRVSnippetStore::defaultSnippetName(const QString &body) {
    qsizetype start = 0;
    const qsizetype n = body.size();
    // The end itself is allowed as a start, so an empty body or a final line break gives one last
    // empty line before the loop ends.
    while (start <= n) {
        qsizetype end = start;
        while (end < n && !isSnippetLineBreak(body.at(end))) ++end;
        const QString line = stripSnippetBlanks(body.mid(start, end - start));
        if (!line.isEmpty()) {
            // Forty user-perceived characters.
            QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, line);
            int count = 0;
            qsizetype cut = -1;
            while (finder.toNextBoundary() != -1) {
                if (++count == 40) {
                    cut = finder.position();
                    break;
                }
            }
            // A line of exactly forty characters is returned whole. With 45 letters the cut falls
            // after the fortieth, and the ellipsis follows.
            if (cut < 0 || cut >= line.size()) return line;
            // Blanks left at the cut are removed, so the ellipsis follows a visible character.
            return stripSnippetBlanks(line.left(cut)) + QChar(0x2026);
        }
        if (end >= n) break;
        // CR LF is stepped over as one break: in a body of CR LF and "  if (x)" the second line
        // starts at 2 and gives "if (x)".
        start = end + ((body.at(end) == QLatin1Char('\r') && end + 1 < n && body.at(end + 1) == QLatin1Char('\n')) ? 2 : 1);
    }
    return QStringLiteral("Snippet");
}

// Works without a cache, so it encodes every snippet anew and leaves the store's own cache, which
// belongs to the encoder thread, alone.
QByteArray TRVSnippetStore::encode(const TRVSnippetLibrary &library) { return SnippetLibraryWriter().write(library); }

std::optional<TRVSnippetLibrary> TRVSnippetStore::decode(const QByteArray &data) {
    return decodeSnippetLibrary(data, std::nullopt);
}

std::optional<TRVSnippetLibrary> TRVSnippetStore::decodeImport(const QByteArray &data) {
    // Limits apply to imports alone; the stored library is read without them, so one that has
    // grown past them still loads.
    return decodeSnippetLibrary(data, SnippetDecodeLimits{maxImportBytes, maxImportFolders, maxImportSnippets});
}
