/*
 * Searches raw file bytes for a literal text, so that many files can be handled without decoding
 * them or running a regular expression. A query is accepted only when byte comparison can give the
 * expression's answer; text that might match differently is handed back through
 * Scan::needsExpression. The search tests two uncommon bytes of the needle at many positions at
 * once and compares the whole needle where both fit. UTF-8 validation and position counting work
 * on the same bytes, with vector code chosen at run time for searching and validating, and plain
 * loops for the remainders.
 */
#include "search/byte_literal.h"

#include <QList>
#include <QStringView>

#include <algorithm>
#include <atomic>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

bool isLineBreak(char32_t c) { return c == u'\n' || c == u'\r' || c == 0x85 || c == 0x2028 || c == 0x2029; }

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// A word character of the expression's \b, for ASCII: letters, digits and "_".
bool isAsciiWord(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// How common a byte is in the text and code of a project, higher for more
// common: the needle's least common byte is sought first.
const std::array<unsigned char, 256> &byteCommonness() {
    static const std::array<unsigned char, 256> table = [] {
        std::array<unsigned char, 256> t{};
        // Most common first.
        static const char order[] = " etaoinsrhldcu\nmpfgywb.v,k\"=<>/-();:_\t'0123ETAOINSR{}#456789&*!?+$[]"
                                    "HLDCUMPFGYWBVK|%@xjqzXJQZ\\~^`";
        const size_t n = sizeof order - 1;
        for (size_t i = 0; i < n; ++i) {
            const auto b = static_cast<unsigned char>(order[i]);
            // The first occurrence decides, so a character repeated further along can't lower its
            // rank.
            if (t[b] == 0) t[b] = static_cast<unsigned char>(255 - i);
        }
        // UTF-8 continuation bytes are common in text outside ASCII.
        for (int b = 0x80; b < 0xC0; ++b) t[size_t(b)] = std::max<unsigned char>(t[size_t(b)], 120);
        return t;
    }();
    return table;
}

// The needle's two least common bytes (the same one twice for a needle of one byte).
std::pair<size_t, size_t> twoRarest(const std::string &needle, bool folded) {
    const auto &common = byteCommonness();
    const auto score = [&](size_t i) {
        const auto c = static_cast<unsigned char>(needle[i]);
        int value = common[c];
        if (folded && c >= 'a' && c <= 'z') value += common[size_t(c - 'a' + 'A')];
        return value;
    };
    size_t first = 0;
    for (size_t i = 1; i < needle.size(); ++i)
        if (score(i) < score(first)) first = i;
    size_t second = first;
    // `second == first` means that no second byte has been picked yet, so the first other position
    // is accepted whatever its score.
    for (size_t i = 0; i < needle.size(); ++i)
        if (i != first && (second == first || score(i) < score(second))) second = i;
    return {first, second};
}

// The first of the two bytes at or after `from`, or npos.
size_t findEither(std::string_view bytes, size_t from, unsigned char a, unsigned char b) {
    if (a == b) {
        // Without this test the length passed to memchr would wrap around when `from` lies past
        // the end.
        if (from >= bytes.size()) return std::string_view::npos;
        const void *hit = std::memchr(bytes.data() + from, a, bytes.size() - from);
        return hit ? size_t(static_cast<const char *>(hit) - bytes.data()) : std::string_view::npos;
    }
    size_t i = from;
    const size_t n = bytes.size();
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi8(char(a)), vb = _mm_set1_epi8(char(b));
    for (; i + 16 <= n; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        const int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb)));
        // Bit k of the mask stands for byte i + k, so the lowest set bit is the earliest hit in
        // the block.
        if (mask != 0) return i + size_t(__builtin_ctz(unsigned(mask)));
    }
#endif
    for (; i < n; ++i)
        if (p[i] == a || p[i] == b) return i;
    return std::string_view::npos;
}

// The needle must already be in lower case, and `text` must have at least as many bytes left as
// the needle; neither is checked here.
bool equalsFolded(const char *text, const std::string &needle) {
    for (size_t i = 0; i < needle.size(); ++i)
        if (asciiLower(text[i]) != needle[i]) return false;
    return true;
}

// The code point of valid UTF-8 at `i`, and its length.
char32_t utf8At(std::string_view bytes, size_t i, size_t *length) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    if (b0 < 0x80) {
        *length = 1;
        return b0;
    }
    // A continuation byte carries six bits. E2 84 AA thus becomes (2 << 12) | (4 << 6) | 0x2A,
    // which is 0x212A.
    const auto more = [&](size_t k) { return char32_t(static_cast<unsigned char>(bytes[i + k]) & 0x3F); };
    if (b0 < 0xE0) {
        *length = 2;
        return (char32_t(b0 & 0x1F) << 6) | more(1);
    }
    if (b0 < 0xF0) {
        *length = 3;
        return (char32_t(b0 & 0x0F) << 12) | (more(1) << 6) | more(2);
    }
    *length = 4;
    return (char32_t(b0 & 0x07) << 18) | (more(1) << 12) | (more(2) << 6) | more(3);
}

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The widest vector instructions the processor has, lowered by tests.
std::atomic<int> &vectorLimit() {
    static std::atomic<int> limit{int(ByteVectors::avx2)};
    return limit;
}

ByteVectors vectorsInUse() {
#if defined(__x86_64__)
    // The processor is asked once; the limit is read on each call, so a test can change it between
    // searches. Taking the minimum means that a limit can lower the level but never claim
    // instructions the processor lacks.
    static const ByteVectors cpu = __builtin_cpu_supports("avx2")    ? ByteVectors::avx2
                                   : __builtin_cpu_supports("ssse3") ? ByteVectors::ssse3
                                                                     : ByteVectors::sse2;
    return ByteVectors(std::min(int(cpu), vectorLimit().load(std::memory_order_relaxed)));
#else
    return ByteVectors::none;
#endif
}

#if defined(__x86_64__)
// The first start at or after `start`, and at most `last`, where the bytes at
// `first` and `second` past it are a (or a2) and b (or b2) and `matchesAt`
// agrees; npos when there is none before the last full block. `start` is
// left where the blocks ended.
template <typename MatchesAt>
size_t findPairSse2(const unsigned char *p, size_t last, size_t &start, size_t first, size_t second, unsigned char a,
                    unsigned char a2, unsigned char b, unsigned char b2, const MatchesAt &matchesAt) {
    const __m128i va = _mm_set1_epi8(char(a)), va2 = _mm_set1_epi8(char(a2));
    const __m128i vb = _mm_set1_epi8(char(b)), vb2 = _mm_set1_epi8(char(b2));
    // The 16 starts of a block all have to be at most `last`. The furthest byte read is then last
    // + second + 15 - 15 at most, which lies within the text because both offsets are smaller than
    // the needle.
    for (; start + 15 <= last; start += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + start + first));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + start + second));
        const __m128i ex = _mm_or_si128(_mm_cmpeq_epi8(x, va), _mm_cmpeq_epi8(x, va2));
        const __m128i ey = _mm_or_si128(_mm_cmpeq_epi8(y, vb), _mm_cmpeq_epi8(y, vb2));
        // Clearing the lowest set bit moves on to the next candidate, so candidates are tried from
        // left to right and the first full match is the earliest one.
        for (unsigned mask = unsigned(_mm_movemask_epi8(_mm_and_si128(ex, ey))); mask != 0; mask &= mask - 1) {
            const size_t at = start + size_t(__builtin_ctz(mask));
            if (matchesAt(at)) return at;
        }
    }
    return std::string_view::npos;
}

#pragma GCC push_options
#pragma GCC target("avx2")
// The same, 32 places at a time.
template <typename MatchesAt>
size_t findPairAvx2(const unsigned char *p, size_t last, size_t &start, size_t first, size_t second, unsigned char a,
                    unsigned char a2, unsigned char b, unsigned char b2, const MatchesAt &matchesAt) {
    const __m256i va = _mm256_set1_epi8(char(a)), va2 = _mm256_set1_epi8(char(a2));
    const __m256i vb = _mm256_set1_epi8(char(b)), vb2 = _mm256_set1_epi8(char(b2));
    // A block covers 32 starts, hence 31. Where fewer remain, `start` stays at the first unchecked
    // place and the caller's plain loop takes over from there.
    for (; start + 31 <= last; start += 32) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + start + first));
        const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + start + second));
        const __m256i ex = _mm256_or_si256(_mm256_cmpeq_epi8(x, va), _mm256_cmpeq_epi8(x, va2));
        const __m256i ey = _mm256_or_si256(_mm256_cmpeq_epi8(y, vb), _mm256_cmpeq_epi8(y, vb2));
        // All 32 bits of the mask can be set, including the sign bit of the int, so the loop works
        // on the unsigned value.
        for (unsigned mask = unsigned(_mm256_movemask_epi8(_mm256_and_si256(ex, ey))); mask != 0; mask &= mask - 1) {
            const size_t at = start + size_t(__builtin_ctz(mask));
            if (matchesAt(at)) return at;
        }
    }
    return std::string_view::npos;
}
#pragma GCC pop_options
#endif

} // namespace

void limitByteVectors(ByteVectors widest) { vectorLimit() = int(widest); }

// Characters outside ASCII whose case folding contains ASCII letters, with those letters. A
// case-insensitive expression can let the Kelvin sign U+212A match "k", which comparing bytes
// would miss. The list has to stay sorted by code point, because the subset taken from it is
// searched by halving in holdsFoldToAscii().
const std::vector<ByteLiteral::Fold> &ByteLiteral::foldsToAscii() {
    static const std::vector<Fold> list{
        {0x00DF, "ss"},  {0x0130, "i"},   {0x0149, "n"},  {0x017F, "s"},  {0x01F0, "j"},   {0x1E96, "h"},
        {0x1E97, "t"},   {0x1E98, "w"},   {0x1E99, "y"},  {0x1E9A, "a"},  {0x1E9E, "ss"},  {0x212A, "k"},
        {0xFB00, "ff"},  {0xFB01, "fi"},  {0xFB02, "fl"}, {0xFB03, "ffi"}, {0xFB04, "ffl"}, {0xFB05, "st"},
        {0xFB06, "st"}};
    return list;
}

ByteLiteral::Probe ByteLiteral::probeOf(const std::string &needle, bool folded) {
    if (needle.empty()) return {};
    const auto [first, second] = twoRarest(needle, folded);
    return {first, second};
}

// Gives none whenever comparing bytes could differ from the expression: for an empty or malformed
// query, a line break, case-insensitive text outside ASCII, or a whole-word query whose first or
// last unit isn't ASCII, since the word test here knows ASCII alone.
std::optional<ByteLiteral> ByteLiteral::of(const QString &query, bool isWholeWord, bool isCaseSensitive) {
    if (query.isEmpty() || !QStringView(query).isValidUtf16()) return std::nullopt;
    bool ascii = true, latin1 = true;
    for (const char32_t c : QStringView(query).toUcs4()) {
        if (isLineBreak(c)) return std::nullopt;
        ascii = ascii && c < 0x80;
        latin1 = latin1 && c <= 0xFF;
    }
    if (!isCaseSensitive && !ascii) return std::nullopt;
    if (isWholeWord && (query.front().unicode() >= 0x80 || query.back().unicode() >= 0x80)) return std::nullopt;
    ByteLiteral literal;
    literal.m_folded = !isCaseSensitive;
    literal.m_wholeWord = isWholeWord;
    // Counted in UTF-16 units, which can be fewer than the needle's bytes: "é" is one unit but two
    // bytes in UTF-8.
    literal.m_units = query.size();
    literal.m_utf8 = query.toStdString();
    // For a query with a character above 0xFF the Latin-1 needle stays empty, and next() and
    // find() then report no match in Latin-1 text.
    if (latin1) literal.m_latin1 = query.toLatin1().toStdString();
    if (literal.m_folded) {
        std::transform(literal.m_utf8.begin(), literal.m_utf8.end(), literal.m_utf8.begin(), asciiLower);
        // A folded query is pure ASCII, so both encodings share the same lower-case bytes.
        literal.m_latin1 = literal.m_utf8;
    }
    if (literal.m_folded) {
        // Keeps the characters that share a letter with the needle. For "ok" that is U+212A alone,
        // through its "k"; a needle of digits keeps none and never needs the expression on this
        // account.
        for (const Fold &fold : foldsToAscii()) {
            const std::string_view letters(fold.ascii);
            if (std::any_of(letters.begin(), letters.end(),
                            [&](char l) { return literal.m_utf8.find(l) != std::string::npos; }))
                literal.m_folds.push_back(fold.character);
        }
        for (const char32_t c : literal.m_folds) {
            const std::string utf8 = QString::fromUcs4(&c, 1).toStdString();
            // isAbsentFrom() doesn't know the encoding, so it needs the byte that starts the
            // character in either one. U+00DF gives 0xC3 for UTF-8 and 0xDF for Latin-1; U+212A
            // gives just 0xE2, as Latin-1 can't hold it.
            literal.m_foldBytes.push_back(static_cast<unsigned char>(utf8.front()));
            if (c <= 0xFF) literal.m_foldBytes.push_back(static_cast<unsigned char>(c));
        }
        std::sort(literal.m_foldBytes.begin(), literal.m_foldBytes.end());
        literal.m_foldBytes.erase(std::unique(literal.m_foldBytes.begin(), literal.m_foldBytes.end()),
                                  literal.m_foldBytes.end());
    }
    literal.m_probeUtf8 = probeOf(literal.m_utf8, literal.m_folded);
    literal.m_probeLatin1 = probeOf(literal.m_latin1, literal.m_folded);
    return literal;
}

// Turns an expression back into the literal it stands for, or gives none when it uses real syntax.
// For example, \b(?:a\.b)\b becomes the whole-word query a.b, while a.b without the backslash is
// refused because its dot matches any character.
std::optional<ByteLiteral> ByteLiteral::ofPattern(const QString &pattern, bool isCaseSensitive) {
    QStringView inner(pattern);
    const QStringView wordStart = u"\\b(?:", wordEnd = u")\\b";
    bool wholeWord = false;
    // The strict comparison demands at least one character between the two wrappers.
    if (inner.size() > wordStart.size() + wordEnd.size() && inner.startsWith(wordStart) && inner.endsWith(wordEnd)) {
        inner = inner.mid(wordStart.size(), inner.size() - wordStart.size() - wordEnd.size());
        wholeWord = true;
    }
    static const QStringView syntax = u"\\^$.|?*+()[]{}";
    QString literal;
    literal.reserve(inner.size());
    for (qsizetype i = 0; i < inner.size(); ++i) {
        const QChar c = inner.at(i);
        if (c == QLatin1Char('\\')) {
            // A backslash is accepted only before a syntax character. Sequences such as \d or \n
            // have a meaning of their own, and a backslash at the end escapes nothing.
            if (i + 1 >= inner.size() || !syntax.contains(inner.at(i + 1))) return std::nullopt;
            literal.append(inner.at(++i));
        } else if (syntax.contains(c)) {
            return std::nullopt;
        } else {
            literal.append(c);
        }
    }
    return of(literal, wholeWord, isCaseSensitive);
}

// Meant for ruling a text out before its encoding is known. True means that neither spelling
// occurs and no byte is present that could begin a relevant fold; false just means that a closer
// look is needed, as a fold byte can also belong to an unrelated character.
bool ByteLiteral::isAbsentFrom(std::string_view bytes) const {
    if (nextOf(bytes, m_utf8, 0) != std::string_view::npos) return false;
    if (!m_latin1.empty() && m_latin1 != m_utf8 && nextOf(bytes, m_latin1, 0) != std::string_view::npos) return false;
    for (const unsigned char b : m_foldBytes)
        if (std::memchr(bytes.data(), b, bytes.size()) != nullptr) return false;
    return true;
}

// The cheap tests come first: case-sensitive needles and ASCII text can't involve a fold, so the
// scan of the bytes is skipped for them.
bool ByteLiteral::needsExpression(std::string_view bytes, Encoding encoding, bool ascii) const {
    return m_folded && !ascii && holdsFoldToAscii(bytes, encoding);
}

size_t ByteLiteral::next(std::string_view bytes, Encoding encoding, size_t from) const {
    const std::string &needle = this->needle(encoding);
    return needle.empty() ? std::string_view::npos : nextOf(bytes, needle, from);
}

size_t ByteLiteral::nextOf(std::string_view bytes, const std::string &needle, size_t from) const {
    const size_t m = needle.size(), n = bytes.size();
    // The length is compared first, so n - m can't wrap around in the second test.
    if (n < m || from > n - m) return std::string_view::npos;
    // The probe is chosen by the needle's address, not its content. Callers must pass the member
    // itself; a copy of m_utf8 would get the Latin-1 positions, which differ for a needle such as
    // "éa".
    const Probe &probe = &needle == &m_utf8 ? m_probeUtf8 : m_probeLatin1;
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const auto matchesAt = [&](size_t start) {
        return m_folded ? equalsFolded(bytes.data() + start, needle)
                        : std::memcmp(bytes.data() + start, needle.data(), m) == 0;
    };
    // Gives the second accepted form of a probe byte. Without folding, or for anything but a
    // lower-case letter, it is the same byte, so the paired comparisons need no special case.
    const auto upper = [this](unsigned char c) {
        return m_folded && c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 'a' + 'A') : c;
    };
    const auto a = static_cast<unsigned char>(needle[probe.first]), b = static_cast<unsigned char>(needle[probe.second]);
    const unsigned char a2 = upper(a), b2 = upper(b);
    const size_t last = n - m;
    // A needle of one byte has no second byte to check, and a hit on either case is already a full
    // match.
    if (m == 1) {
        const size_t hit = findEither(bytes, from, a, a2);
        return hit;
    }
    // Two of the needle's bytes, the least common ones, checked at once for
    // many places; only where both agree is the whole needle compared.
    size_t start = from;
#if defined(__x86_64__)
    const ByteVectors vectors = vectorsInUse();
    if (vectors == ByteVectors::avx2) {
        const size_t found = findPairAvx2(p, last, start, probe.first, probe.second, a, a2, b, b2, matchesAt);
        if (found != std::string_view::npos) return found;
    } else if (vectors != ByteVectors::none) {
        const size_t found = findPairSse2(p, last, start, probe.first, probe.second, a, a2, b, b2, matchesAt);
        if (found != std::string_view::npos) return found;
    }
#endif
    // Continues where the blocks stopped, or from the beginning when no vector code ran, and
    // covers the last starts that don't fill a block.
    for (; start <= last; ++start) {
        const unsigned char x = p[start + probe.first], y = p[start + probe.second];
        if ((x == a || x == a2) && (y == b || y == b2) && matchesAt(start)) return start;
    }
    return std::string_view::npos;
}

bool ByteLiteral::holdsFoldToAscii(std::string_view bytes, Encoding encoding) const {
    const std::vector<char32_t> &folds = m_folds;
    if (folds.empty()) return false;
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const size_t n = bytes.size();
    for (size_t i = 0; i < n;) {
#if defined(__SSE2__)
        // Sixteen bytes without a high bit are all ASCII and can't hold a fold, so mostly English
        // text passes quickly.
        if (i + 16 <= n && _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i))) == 0) {
            i += 16;
            continue;
        }
#endif
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        size_t length = 1;
        // In Latin-1 the byte is itself the code point and `length` stays 1. In UTF-8 the whole
        // character is decoded, and `i` moves past it so that the next round begins at a character
        // again.
        const char32_t c = encoding == Encoding::utf8 ? utf8At(bytes, i, &length) : char32_t(p[i]);
        if (std::binary_search(folds.begin(), folds.end(), c)) return true;
        i += length;
    }
    return false;
}

// Appends to `starts` until it holds `limit` entries in total, including those already there. When
// needsExpression is returned from inside the loop, hits found earlier in this call remain in the
// list, so the caller has to allow for them when it runs the expression.
ByteLiteral::Scan ByteLiteral::find(std::string_view bytes, Encoding encoding, bool ascii, size_t limit,
                                    std::vector<size_t> &starts) const {
    const std::string &needle = this->needle(encoding);
    if (needle.empty() || starts.size() >= limit) return Scan::done;
    if (needsExpression(bytes, encoding, ascii)) return Scan::needsExpression;
    const size_t m = needle.size();
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    for (size_t from = 0; starts.size() < limit;) {
        const size_t at = nextOf(bytes, needle, from);
        if (at == std::string_view::npos) break;
        if (m_wholeWord) {
            // A boundary where a word character meets a non-word one (or an
            // end); outside ASCII that takes the expression.
            const bool firstIsWord = isAsciiWord(static_cast<unsigned char>(needle.front()));
            const bool lastIsWord = isAsciiWord(static_cast<unsigned char>(needle.back()));
            bool beforeIsWord = false, afterIsWord = false;
            if (at > 0) {
                // Whether a character outside ASCII belongs to a word can't be told from one byte.
                if (p[at - 1] >= 0x80) return Scan::needsExpression;
                beforeIsWord = isAsciiWord(p[at - 1]);
            }
            if (at + m < bytes.size()) {
                if (p[at + m] >= 0x80) return Scan::needsExpression;
                afterIsWord = isAsciiWord(p[at + m]);
            }
            // Equal kinds on both sides of an edge mean no boundary. Looking for "cat" in "concat
            // cat", the hit at 3 has "n" before it and is dropped; the one at 7 has a space before
            // it and the end after it, and is kept.
            if (beforeIsWord == firstIsWord || afterIsWord == lastIsWord) {
                // A rejected place advances by one byte, since a valid hit may overlap it; an
                // accepted one below advances by the needle's length, so hits never overlap each
                // other.
                from = at + 1;
                continue;
            }
        }
        starts.push_back(at);
        from = at + m;
    }
    return Scan::done;
}

namespace {

// Checks one character sequence at `i` of the text; its length, or 0 when it
// isn't valid UTF-8.
size_t utf8SequenceLength(const unsigned char *p, size_t i, size_t n) {
    const unsigned char b0 = p[i];
    if (b0 < 0x80) return 1;
    size_t need = 0;
    char32_t min = 0, c = 0;
    // Rules out continuation bytes in leading position as well as C0 and C1, which could only
    // encode values that fit in one byte.
    if (b0 < 0xC2) return 0;
    if (b0 < 0xE0) {
        need = 1;
        // The smallest value that needs this length. A smaller result is an overlong form: E0 80
        // 80 decodes to 0, below 0x800, and is refused.
        min = 0x80;
        c = b0 & 0x1F;
    } else if (b0 < 0xF0) {
        need = 2;
        min = 0x800;
        c = b0 & 0x0F;
    } else if (b0 < 0xF5) {
        need = 3;
        min = 0x10000;
        c = b0 & 0x07;
    } else {
        return 0;
    }
    // Checked before the continuation bytes are read, so a sequence cut off by the end of the text
    // is refused without reading past it.
    if (n - i - 1 < need) return 0;
    for (size_t k = 1; k <= need; ++k) {
        if (!isContinuation(p[i + k])) return 0;
        c = (c << 6) | (p[i + k] & 0x3F);
    }
    // Also refuses surrogates, such as ED A0 80 for 0xD800, and values past the Unicode range,
    // such as F4 90 80 80 for 0x110000.
    if (c < min || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return 0;
    return need + 1;
}

// `ascii` is written only when the text is valid; the vector versions keep the same rule.
bool isUtf8Scalar(const unsigned char *p, size_t n, bool *ascii) {
    bool onlyAscii = true;
    for (size_t i = 0; i < n;) {
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        onlyAscii = false;
        const size_t length = utf8SequenceLength(p, i, n);
        if (length == 0) return false;
        i += length;
    }
    *ascii = onlyAscii;
    return true;
}

#if defined(__x86_64__)
#pragma GCC push_options
#pragma GCC target("ssse3")
// Sixteen bytes at a time, after "Validating UTF-8 In Less Than One
// Instruction Per Byte" (Keiser and Lemire): three table look-ups on the
// nibbles of each byte and the one before it flag every error of a pair of
// bytes, and the bytes two and three back tell where a continuation after a
// continuation belongs.
bool isUtf8Ssse3(const unsigned char *p, size_t n, bool *ascii) {
    // An error bit survives when all three look-ups contain it. tooLarge1000 and overlong4 can
    // share a bit because both need a lead F_ followed by 8_: F0 takes the overlong meaning, F5
    // and above the other. twoConts isn't an error by itself; it is weighed against the expected
    // continuations below.
    constexpr char tooShort = 1 << 0, tooLong = 1 << 1, overlong3 = 1 << 2, tooLarge = 1 << 3, surrogate = 1 << 4,
                   overlong2 = 1 << 5, tooLarge1000 = 1 << 6, overlong4 = 1 << 6, twoConts = char(1 << 7);
    // These conditions don't depend on the low half of the first byte, so each entry of that table
    // has to let them through.
    constexpr char carry = tooShort | tooLong | twoConts;
    const __m128i firstHigh = _mm_setr_epi8(
        tooLong, tooLong, tooLong, tooLong, tooLong, tooLong, tooLong, tooLong, twoConts, twoConts, twoConts, twoConts,
        tooShort | overlong2, tooShort, tooShort | overlong3 | surrogate,
        tooShort | tooLarge | tooLarge1000 | overlong4);
    const __m128i firstLow = _mm_setr_epi8(
        carry | overlong3 | overlong2 | overlong4, carry | overlong2, carry, carry, carry | tooLarge,
        carry | tooLarge | tooLarge1000, carry | tooLarge | tooLarge1000, carry | tooLarge | tooLarge1000,
        carry | tooLarge | tooLarge1000, carry | tooLarge | tooLarge1000, carry | tooLarge | tooLarge1000,
        carry | tooLarge | tooLarge1000, carry | tooLarge | tooLarge1000, carry | tooLarge | tooLarge1000 | surrogate,
        carry | tooLarge | tooLarge1000, carry | tooLarge | tooLarge1000);
    const __m128i secondHigh = _mm_setr_epi8(
        tooShort, tooShort, tooShort, tooShort, tooShort, tooShort, tooShort, tooShort,
        tooLong | overlong2 | twoConts | overlong3 | tooLarge1000 | overlong4,
        tooLong | overlong2 | twoConts | overlong3 | tooLarge, tooLong | overlong2 | twoConts | surrogate | tooLarge,
        tooLong | overlong2 | twoConts | surrogate | tooLarge, tooShort, tooShort, tooShort, tooShort);
    const __m128i nibble = _mm_set1_epi8(0x0F);
    // A saturating subtraction of 0x60 leaves the high bit set just for bytes from E0 upwards: E0
    // gives 0x80, DF gives 0x7F. The next constant does the same for F0.
    const __m128i thirdByteLead = _mm_set1_epi8(char(0xE0 - 0x80));
    const __m128i fourthByteLead = _mm_set1_epi8(char(0xF0 - 0x80));
    const __m128i highBit = _mm_set1_epi8(char(0x80));
    __m128i error = _mm_setzero_si128();
    __m128i previous = _mm_setzero_si128();
    bool previousAscii = true, onlyAscii = true;
    const auto check = [&](__m128i input) {
        // Joins the end of the previous block to this one, so that each byte is seen beside the
        // one before it even across the block edge.
        const __m128i prev1 = _mm_alignr_epi8(input, previous, 15);
        const __m128i special = _mm_and_si128(
            _mm_and_si128(_mm_shuffle_epi8(firstHigh, _mm_and_si128(_mm_srli_epi16(prev1, 4), nibble)),
                          _mm_shuffle_epi8(firstLow, _mm_and_si128(prev1, nibble))),
            _mm_shuffle_epi8(secondHigh, _mm_and_si128(_mm_srli_epi16(input, 4), nibble)));
        const __m128i prev2 = _mm_alignr_epi8(input, previous, 14);
        const __m128i prev3 = _mm_alignr_epi8(input, previous, 13);
        // Marks the places that must hold a third or fourth byte. The XOR below accepts them only
        // where twoConts is set as well. In E2 82 AC the last byte has both marks, giving 0; an
        // extra continuation or a missing one leaves 0x80 as an error.
        const __m128i mustBeContinuation = _mm_and_si128(
            _mm_or_si128(_mm_subs_epu8(prev2, thirdByteLead), _mm_subs_epu8(prev3, fourthByteLead)), highBit);
        error = _mm_or_si128(error, _mm_xor_si128(mustBeContinuation, special));
        previous = input;
    };
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i input = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        const bool blockAscii = _mm_movemask_epi8(input) == 0;
        // Two ASCII blocks in a row can't contain an error. After a block outside ASCII the check
        // still has to run, since a sequence may have been cut short at its end.
        if (blockAscii && previousAscii) {
            previous = input;
            continue;
        }
        onlyAscii = onlyAscii && blockAscii;
        check(input);
        previousAscii = blockAscii;
        // Errors accumulate and are never cleared, so testing at some of the blocks is enough to
        // leave early; the test after the tail decides in any case.
        if ((i & 0x3FF) == 0 && _mm_movemask_epi8(_mm_cmpeq_epi8(error, _mm_setzero_si128())) != 0xFFFF) return false;
    }
    // The rest, then a block of zeros: a sequence cut off at the end shows.
    alignas(16) unsigned char tail[16] = {};
    // Fewer than 16 bytes remain, and the zeros after them count as ASCII, so they can't change
    // `onlyAscii`.
    std::memcpy(tail, p + i, n - i);
    const __m128i last = _mm_load_si128(reinterpret_cast<const __m128i *>(tail));
    onlyAscii = onlyAscii && _mm_movemask_epi8(last) == 0;
    check(last);
    check(_mm_setzero_si128());
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(error, _mm_setzero_si128())) != 0xFFFF) return false;
    *ascii = onlyAscii;
    return true;
}
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx2")
// The same, thirty-two bytes at a time; the tables stand twice, once for
// each half, and the bytes before a block come across the halves.
bool isUtf8Avx2(const unsigned char *p, size_t n, bool *ascii) {
    constexpr char tooShort = 1 << 0, tooLong = 1 << 1, overlong3 = 1 << 2, tooLarge = 1 << 3, surrogate = 1 << 4,
                   overlong2 = 1 << 5, tooLarge1000 = 1 << 6, overlong4 = 1 << 6, twoConts = char(1 << 7);
    constexpr char carry = tooShort | tooLong | twoConts;
    // The byte look-up works within each 128-bit half, so both halves need the complete table.
    const __m256i firstHigh = _mm256_broadcastsi128_si256(_mm_setr_epi8(
        tooLong, tooLong, tooLong, tooLong, tooLong, tooLong, tooLong, tooLong, twoConts, twoConts, twoConts, twoConts,
        tooShort | overlong2, tooShort, tooShort | overlong3 | surrogate,
        tooShort | tooLarge | tooLarge1000 | overlong4));
    const __m256i firstLow = _mm256_broadcastsi128_si256(_mm_setr_epi8(
        carry | overlong3 | overlong2 | overlong4, carry | overlong2, carry, carry, carry | tooLarge,
        carry | tooLarge | tooLarge1000, carry | tooLarge | tooLarge1000, carry | tooLarge | tooLarge1000,
        carry | tooLarge | tooLarge1000, carry | tooLarge | tooLarge1000, carry | tooLarge | tooLarge1000,
        carry | tooLarge | tooLarge1000, carry | tooLarge | tooLarge1000, carry | tooLarge | tooLarge1000 | surrogate,
        carry | tooLarge | tooLarge1000, carry | tooLarge | tooLarge1000));
    const __m256i secondHigh = _mm256_broadcastsi128_si256(_mm_setr_epi8(
        tooShort, tooShort, tooShort, tooShort, tooShort, tooShort, tooShort, tooShort,
        tooLong | overlong2 | twoConts | overlong3 | tooLarge1000 | overlong4,
        tooLong | overlong2 | twoConts | overlong3 | tooLarge, tooLong | overlong2 | twoConts | surrogate | tooLarge,
        tooLong | overlong2 | twoConts | surrogate | tooLarge, tooShort, tooShort, tooShort, tooShort));
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i thirdByteLead = _mm256_set1_epi8(char(0xE0 - 0x80));
    const __m256i fourthByteLead = _mm256_set1_epi8(char(0xF0 - 0x80));
    const __m256i highBit = _mm256_set1_epi8(char(0x80));
    __m256i error = _mm256_setzero_si256();
    __m256i previous = _mm256_setzero_si256();
    bool previousAscii = true, onlyAscii = true;
    const auto check = [&](__m256i input) {
        // The block shifted by one, two and three bytes, the previous block's last bytes in front.
        const __m256i across = _mm256_permute2x128_si256(previous, input, 0x21);
        const __m256i prev1 = _mm256_alignr_epi8(input, across, 15);
        const __m256i prev2 = _mm256_alignr_epi8(input, across, 14);
        const __m256i prev3 = _mm256_alignr_epi8(input, across, 13);
        const __m256i special = _mm256_and_si256(
            _mm256_and_si256(_mm256_shuffle_epi8(firstHigh, _mm256_and_si256(_mm256_srli_epi16(prev1, 4), nibble)),
                             _mm256_shuffle_epi8(firstLow, _mm256_and_si256(prev1, nibble))),
            _mm256_shuffle_epi8(secondHigh, _mm256_and_si256(_mm256_srli_epi16(input, 4), nibble)));
        const __m256i mustBeContinuation = _mm256_and_si256(
            _mm256_or_si256(_mm256_subs_epu8(prev2, thirdByteLead), _mm256_subs_epu8(prev3, fourthByteLead)), highBit);
        error = _mm256_or_si256(error, _mm256_xor_si256(mustBeContinuation, special));
        previous = input;
    };
    const auto clean = [&] { return _mm256_testz_si256(error, error) != 0; };
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        const __m256i input = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i));
        const bool blockAscii = _mm256_movemask_epi8(input) == 0;
        if (blockAscii && previousAscii) {
            previous = input;
            continue;
        }
        onlyAscii = onlyAscii && blockAscii;
        check(input);
        previousAscii = blockAscii;
        if ((i & 0x3FF) == 0 && !clean()) return false;
    }
    // The rest, then a block of zeros: a sequence cut off at the end shows.
    alignas(32) unsigned char tail[32] = {};
    std::memcpy(tail, p + i, n - i);
    const __m256i last = _mm256_load_si256(reinterpret_cast<const __m256i *>(tail));
    onlyAscii = onlyAscii && _mm256_movemask_epi8(last) == 0;
    check(last);
    check(_mm256_setzero_si256());
    if (!clean()) return false;
    *ascii = onlyAscii;
    return true;
}
#pragma GCC pop_options
#endif

} // namespace

// An empty text is valid and ASCII. `ascii` may be null, and it is left untouched for invalid
// text, so its value means something only after a true result.
bool isUtf8Text(std::string_view bytes, bool *ascii) {
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    bool onlyAscii = true;
#if defined(__x86_64__)
    const ByteVectors vectors = vectorsInUse();
    const bool valid = vectors == ByteVectors::avx2    ? isUtf8Avx2(p, bytes.size(), &onlyAscii)
                       : vectors == ByteVectors::ssse3 ? isUtf8Ssse3(p, bytes.size(), &onlyAscii)
                                                       : isUtf8Scalar(p, bytes.size(), &onlyAscii);
#else
    const bool valid = isUtf8Scalar(p, bytes.size(), &onlyAscii);
#endif
    if (valid && ascii) *ascii = onlyAscii;
    return valid;
}

// Moves the cursor forward and adds the UTF-16 units and line feeds it passes, so a series of
// ascending positions costs one pass over the text. `to` must be neither before the cursor nor
// past the end. From the start, passing "a", a line feed and a four-byte character gives byte 6,
// unit 4 and one line feed.
void ByteCursor::advance(std::string_view bytes, bool utf8, size_t to) {
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    size_t i = byte;
    qsizetype units = 0, feeds = 0;
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    // Bytes that start a character (not 10xxxxxx), and leads of four-byte
    // sequences (11110xxx), which give two units. Each compare gives -1 for
    // a hit; the byte counters are summed before they can overflow.
    const __m128i lastContinuation = _mm_set1_epi8(char(0xBF));
    const __m128i beforeFourByteLead = _mm_set1_epi8(char(0xEF));
    const __m128i zero = _mm_setzero_si128();
    __m128i feedSum = zero, unitSum = zero;
    while (i + 16 <= to) {
        __m128i feedCount = zero, startCount = zero, fourCount = zero;
        // A byte counter holds at most 255 and grows by at most one per block, so the sums are
        // taken after 255 blocks at the latest.
        for (int k = 0; k < 255 && i + 16 <= to; ++k, i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
            feedCount = _mm_sub_epi8(feedCount, _mm_cmpeq_epi8(v, lf));
            // As signed numbers, continuation bytes are the lowest values, 80 to BF; anything
            // greater than BF therefore starts a character.
            startCount = _mm_sub_epi8(startCount, _mm_cmpgt_epi8(v, lastContinuation));
            const __m128i fourByteLead =
                _mm_and_si128(_mm_cmpgt_epi8(v, beforeFourByteLead), _mm_cmplt_epi8(v, zero));
            fourCount = _mm_sub_epi8(fourCount, fourByteLead);
        }
        // Adds the 16 byte counters up into two 64-bit sums, which total() later combines.
        feedSum = _mm_add_epi64(feedSum, _mm_sad_epu8(feedCount, zero));
        unitSum = _mm_add_epi64(unitSum, _mm_add_epi64(_mm_sad_epu8(startCount, zero), _mm_sad_epu8(fourCount, zero)));
    }
    const auto total = [](__m128i sums) {
        return qsizetype(_mm_cvtsi128_si64(sums) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
    };
    feeds += total(feedSum);
    // In a single-byte encoding each byte is one unit, so the distance covered replaces the count.
    units += utf8 ? total(unitSum) : qsizetype(i - byte);
#endif
    for (; i < to; ++i) {
        feeds += p[i] == '\n';
        // A lead of F0 or above counts twice, because its character takes a surrogate pair in
        // UTF-16; continuation bytes add nothing.
        units += !utf8 ? 1 : qsizetype(!isContinuation(p[i])) + qsizetype(p[i] >= 0xF0);
    }
    byte = to;
    unit += units;
    lineFeeds += feeds;
}
