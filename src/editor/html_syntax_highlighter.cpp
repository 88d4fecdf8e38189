#include "editor/html_syntax_highlighter.h"

#include <QChar>
#include <QStringView>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_set>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace {

using Color = HTMLSyntaxHighlighter::Color;
using Unit = char16_t;

// ---------------------------------------------------------------------------
// Character classes

inline bool isWhitespace(Unit c) { return c == u'\t' || c == u'\n' || c == u'\r' || c == u' '; }
inline bool isAsciiLetter(Unit c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
inline bool isDigit(Unit c) { return c >= u'0' && c <= u'9'; }
inline bool isLetter(Unit c) { return isAsciiLetter(c) || c > 0x7F; }
inline bool isHexDigit(Unit c) { return isDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }
inline bool isJsIdentifierStart(Unit c) { return isLetter(c) || c == u'$' || c == u'_'; }
inline bool isJsIdentifierChar(Unit c) { return isJsIdentifierStart(c) || isDigit(c); }
inline bool isPhpIdentifierStart(Unit c) { return isLetter(c) || c == u'_'; }
inline bool isPhpIdentifierChar(Unit c) { return isPhpIdentifierStart(c) || isDigit(c); }
inline bool isCssNameChar(Unit c) { return isLetter(c) || isDigit(c) || c == u'-' || c == u'_'; }
inline bool isCssWordStart(Unit c) { return isLetter(c) || c == u'-' || c == u'_'; }
inline bool isNewline(Unit c) { return c == u'\n' || c == u'\r'; }
inline bool isQuote(Unit c) { return c == u'"' || c == u'\''; }

// Unicode space separators, line and paragraph separators (\p{Z}).
inline bool isSeparator(Unit c) {
    return c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

// "\s" of the tag and attribute patterns: [\t\n\f\r\p{Z}].
inline bool isPatternSpace(Unit c) { return c == u'\t' || c == u'\n' || c == 0x0C || c == u'\r' || isSeparator(c); }

// Whitespace and newlines as the attribute range of a tag counts them.
inline bool isSpaceOrNewline(Unit c) { return (c >= 0x09 && c <= 0x0D) || c == 0x85 || isSeparator(c); }

// Case folding for the case-insensitive literals, all of which are lower-case
// ASCII: ASCII capitals, the long s and the Kelvin sign fold onto them.
inline Unit folded(Unit c) {
    if (c >= u'A' && c <= u'Z') return Unit(c + 32);
    if (c == 0x017F) return u's';
    if (c == 0x212A) return u'k';
    return c;
}

// Whether a word boundary lies before position k, right after a word that ends
// at k (the "\b" after "<script" or "<style"). Combining marks and format
// characters join the word before them.
bool isWordBoundaryAfterWord(const Unit *t, qsizetype k, qsizetype end) {
    if (k >= end) return true;
    const Unit c = t[k];
    if (c < 0x80) return !(isAsciiLetter(c) || isDigit(c) || c == u'_');
    char32_t cp = c;
    if (QChar::isHighSurrogate(c) && k + 1 < end && QChar::isLowSurrogate(t[k + 1]))
        cp = QChar::surrogateToUcs4(c, t[k + 1]);
    switch (QChar::category(cp)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
    case QChar::Number_Letter:
    case QChar::Punctuation_Connector:
    case QChar::Other_Format:
        return false;
    default:
        // Circled and squared letters are alphabetic too.
        return !((cp >= 0x24B6 && cp <= 0x24E9) || (cp >= 0x1F130 && cp <= 0x1F149) ||
                 (cp >= 0x1F150 && cp <= 0x1F169) || (cp >= 0x1F170 && cp <= 0x1F189));
    }
}

// ---------------------------------------------------------------------------
// Literal searches over [from, to): an occurrence lies wholly inside.

inline qsizetype findUnit(const Unit *t, qsizetype from, qsizetype to, Unit c) {
    // Looked at one by one first: in dense text the unit is a few places on,
    // nearer than a library search pays for.
    const qsizetype near = std::min(to, from + 8);
    for (qsizetype i = from; i < near; ++i)
        if (t[i] == c) return i;
    if (near >= to) return -1;
    const qsizetype i = QStringView(t + near, to - near).indexOf(QChar(c));
    return i < 0 ? -1 : near + i;
}

inline bool matchesAt(const Unit *t, qsizetype at, std::u16string_view needle) {
    return std::memcmp(t + at, needle.data(), needle.size() * sizeof(Unit)) == 0;
}

inline bool matchesFoldedAt(const Unit *t, qsizetype at, std::u16string_view needle) {
    for (size_t i = 0; i < needle.size(); ++i) {
        if (folded(t[at + qsizetype(i)]) != needle[i]) return false;
    }
    return true;
}

qsizetype findPair(const Unit *t, qsizetype from, qsizetype last, Unit a, Unit b);

// Jumps from one occurrence of the needle's first two units to the next (of
// its first unit alone when the second has a case) and tests the whole needle
// there with `matches`.
template <bool (*matches)(const Unit *, qsizetype, std::u16string_view)>
qsizetype findWith(const Unit *t, qsizetype from, qsizetype to, std::u16string_view needle) {
    const qsizetype last = to - qsizetype(needle.size());
    qsizetype i = from;
    const bool pair = needle.size() >= 2 && !isAsciiLetter(needle[1]) && needle[1] < 0x80;
    while (i <= last) {
        i = pair ? findPair(t, i, last, needle[0], needle[1]) : findUnit(t, i, last + 1, needle[0]);
        if (i < 0) return -1;
        if (matches(t, i, needle)) return i;
        ++i;
    }
    return -1;
}

qsizetype find(const Unit *t, qsizetype from, qsizetype to, std::u16string_view needle) {
    return findWith<matchesAt>(t, from, to, needle);
}

// `needle` is lower-case ASCII and starts with a character that has no case.
qsizetype findFolded(const Unit *t, qsizetype from, qsizetype to, std::u16string_view needle) {
    return findWith<matchesFoldedAt>(t, from, to, needle);
}

// ---------------------------------------------------------------------------
// Backward scans for the range widening. An edit far into a large document
// looks back to its start for the last comment or element opener, so these
// scans test eight units at a time for a rare combination of units, and only
// the few candidates are compared exactly.

#if defined(__SSE2__)
using Vector = __m128i;
inline Vector loadUnits(const Unit *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
inline Vector equal(Vector v, Unit c) { return _mm_cmpeq_epi16(v, _mm_set1_epi16(short(c))); }
// Equal to the lower-case ASCII letter `lower` in either case, or to its
// non-ASCII folding (the long s for "s").
inline Vector equalFolded(Vector v, Unit lower) {
    Vector m = equal(_mm_or_si128(v, _mm_set1_epi16(0x20)), lower);
    if (lower == u's') m = _mm_or_si128(m, equal(v, 0x017F));
    return m;
}
inline Vector both(Vector a, Vector b) { return _mm_and_si128(a, b); }
inline Vector either(Vector a, Vector b) { return _mm_or_si128(a, b); }
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#define TRV_HAVE_AVX2 1
#define TRV_AVX2 __attribute__((target("avx2")))

bool hasAvx2() {
    static const bool supported = __builtin_cpu_supports("avx2");
    return supported;
}

// Sixteen units at a time on processors that have AVX2: the prefilters of
// the two long backward scans of the HTML widening. They take the blocks
// below `i` while sixteen units remain, and leave `i` where they stopped.
TRV_AVX2 inline __m256i wideLoad(const Unit *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }
TRV_AVX2 inline __m256i wideEqual(__m256i v, Unit c) { return _mm256_cmpeq_epi16(v, _mm256_set1_epi16(short(c))); }
TRV_AVX2 inline __m256i wideIsS(__m256i v) {
    return _mm256_or_si256(wideEqual(_mm256_or_si256(v, _mm256_set1_epi16(0x20)), u's'), wideEqual(v, 0x017F));
}

TRV_AVX2 qsizetype wideStyleOrScriptTag(const Unit *t, qsizetype &i) {
    for (; i >= 16; i -= 16) {
        const Unit *p = t + i - 16;
        const __m256i first = wideLoad(p), second = wideLoad(p + 1), third = wideLoad(p + 2);
        const __m256i closing = _mm256_and_si256(wideEqual(second, u'/'), wideIsS(third));
        const __m256i hit = _mm256_and_si256(wideEqual(first, u'<'), _mm256_or_si256(wideIsS(second), closing));
        const unsigned mask = unsigned(_mm256_movemask_epi8(hit));
        if (mask) return i - 16 + (31 - __builtin_clz(mask)) / 2;
    }
    return -1;
}

TRV_AVX2 qsizetype wideCommentMark(const Unit *t, qsizetype &i) {
    for (; i >= 16; i -= 16) {
        const Unit *p = t + i - 16;
        const __m256i first = wideLoad(p), second = wideLoad(p + 1), third = wideLoad(p + 2);
        const __m256i open = _mm256_and_si256(wideEqual(first, u'<'), wideEqual(second, u'!'));
        const __m256i close =
            _mm256_and_si256(_mm256_and_si256(wideEqual(first, u'-'), wideEqual(second, u'-')), wideEqual(third, u'>'));
        const unsigned mask = unsigned(_mm256_movemask_epi8(_mm256_or_si256(open, close)));
        if (mask) return i - 16 + (31 - __builtin_clz(mask)) / 2;
    }
    return -1;
}
#endif

// The last position i in [0, to) where the prefilter holds, or -1. The
// prefilter reads units i, i + 1 and i + 2 of the text (its scalar form checks
// the bounds itself).
template <typename Prefilter>
qsizetype lastCandidate(const Unit *t, qsizetype n, qsizetype to, const Prefilter &prefilter) {
    qsizetype i = to;
    while (i > 0 && i + 2 > n) {
        --i;
        if (prefilter.at(t, n, i)) return i;
    }
#if defined(TRV_HAVE_AVX2)
    if constexpr (requires { Prefilter::wide(t, i); }) {
        if (hasAvx2()) {
            const qsizetype found = Prefilter::wide(t, i);
            if (found >= 0) return found;
        }
    }
#endif
#if defined(__SSE2__)
    while (i >= 8) {
        const int mask = _mm_movemask_epi8(prefilter.block(t + i - 8));
        if (mask) return i - 8 + (31 - __builtin_clz(unsigned(mask))) / 2;
        i -= 8;
    }
#endif
    while (i > 0) {
        --i;
        if (prefilter.at(t, n, i)) return i;
    }
    return -1;
}

// The first position i in [from, to) where the prefilter holds, or -1 (the
// prefilter reads units i to i + 2, as for lastCandidate).
template <typename Prefilter>
qsizetype firstCandidate(const Unit *t, qsizetype n, qsizetype from, qsizetype to, const Prefilter &prefilter) {
    qsizetype i = from;
#if defined(__SSE2__)
    for (; i + 8 <= to && i + 10 <= n; i += 8) {
        const int mask = _mm_movemask_epi8(prefilter.block(t + i));
        if (mask) return i + __builtin_ctz(unsigned(mask)) / 2;
    }
#endif
    for (; i < to; ++i)
        if (prefilter.at(t, n, i)) return i;
    return -1;
}

#if defined(TRV_HAVE_AVX2)
TRV_AVX2 qsizetype widePair(const Unit *t, qsizetype &i, qsizetype last, Unit a, Unit b) {
    for (; i + 16 <= last; i += 16) {
        const __m256i hit = _mm256_and_si256(wideEqual(wideLoad(t + i), a), wideEqual(wideLoad(t + i + 1), b));
        const unsigned mask = unsigned(_mm256_movemask_epi8(hit));
        if (mask) return i + __builtin_ctz(mask) / 2;
    }
    return -1;
}
#endif

// The first i in [from, last] where the units a and b stand at i and i + 1
// (unit last + 1 is read), or -1.
qsizetype findPair(const Unit *t, qsizetype from, qsizetype last, Unit a, Unit b) {
    qsizetype i = from;
#if defined(TRV_HAVE_AVX2)
    if (hasAvx2()) {
        const qsizetype found = widePair(t, i, last, a, b);
        if (found >= 0) return found;
    }
#endif
#if defined(__SSE2__)
    for (; i + 8 <= last; i += 8) {
        const int mask = _mm_movemask_epi8(both(equal(loadUnits(t + i), a), equal(loadUnits(t + i + 1), b)));
        if (mask) return i + __builtin_ctz(unsigned(mask)) / 2;
    }
#endif
    for (; i <= last; ++i)
        if (t[i] == a && t[i + 1] == b) return i;
    return -1;
}

struct UnitIs {
    Unit a;
    bool at(const Unit *t, qsizetype, qsizetype i) const { return t[i] == a; }
#if defined(__SSE2__)
    Vector block(const Unit *p) const { return equal(loadUnits(p), a); }
#endif
};

struct UnitIsEither {
    Unit a, b;
    bool at(const Unit *t, qsizetype, qsizetype i) const { return t[i] == a || t[i] == b; }
#if defined(__SSE2__)
    Vector block(const Unit *p) const {
        const Vector v = loadUnits(p);
        return either(equal(v, a), equal(v, b));
    }
#endif
};

struct UnitIsAnyOf3 {
    Unit a, b, c;
    bool at(const Unit *t, qsizetype, qsizetype i) const { return t[i] == a || t[i] == b || t[i] == c; }
#if defined(__SSE2__)
    Vector block(const Unit *p) const {
        const Vector v = loadUnits(p);
        return either(either(equal(v, a), equal(v, b)), equal(v, c));
    }
#endif
};

// "<s", either case: where "<style" and "<script" can start.
struct StyleOrScriptStart {
    bool at(const Unit *t, qsizetype n, qsizetype i) const {
        return t[i] == u'<' && i + 1 < n && folded(t[i + 1]) == u's';
    }
#if defined(__SSE2__)
    Vector block(const Unit *p) const { return both(equal(loadUnits(p), u'<'), equalFolded(loadUnits(p + 1), u's')); }
#endif
};

// "<s" or "</s", either case: where "<style", "</style", "<script" and
// "</script" can start.
struct StyleOrScriptTag {
    static bool isS(Unit c) { return folded(c) == u's'; }
#if defined(TRV_HAVE_AVX2)
    static qsizetype wide(const Unit *t, qsizetype &i) { return wideStyleOrScriptTag(t, i); }
#endif
    bool at(const Unit *t, qsizetype n, qsizetype i) const {
        if (t[i] != u'<' || i + 1 >= n) return false;
        return isS(t[i + 1]) || (t[i + 1] == u'/' && i + 2 < n && isS(t[i + 2]));
    }
#if defined(__SSE2__)
    Vector block(const Unit *p) const {
        const Vector first = loadUnits(p), second = loadUnits(p + 1), third = loadUnits(p + 2);
        return both(equal(first, u'<'),
                    either(equalFolded(second, u's'), both(equal(second, u'/'), equalFolded(third, u's'))));
    }
#endif
};

// "<!" or "-->".
struct CommentMark {
#if defined(TRV_HAVE_AVX2)
    static qsizetype wide(const Unit *t, qsizetype &i) { return wideCommentMark(t, i); }
#endif
    bool at(const Unit *t, qsizetype n, qsizetype i) const {
        return (t[i] == u'<' && i + 1 < n && t[i + 1] == u'!') ||
               (t[i] == u'-' && i + 2 < n && t[i + 1] == u'-' && t[i + 2] == u'>');
    }
#if defined(__SSE2__)
    Vector block(const Unit *p) const {
        const Vector first = loadUnits(p), second = loadUnits(p + 1), third = loadUnits(p + 2);
        return either(both(equal(first, u'<'), equal(second, u'!')),
                      both(both(equal(first, u'-'), equal(second, u'-')), equal(third, u'>')));
    }
#endif
};

// Where an opener and its closer are looked for before `to` (both wholly
// inside [0, to)), whether the last opener is still open there: it exists,
// and the last closer is missing or ends no later than the opener starts.
// The scan stops at the first of the two it meets going backwards; neither
// pair below can overlap so that a closer starting before the opener would
// end after it, except "*/" right before "/*", which is checked.
template <typename Prefilter, typename Kind>
qsizetype lastOpenBefore(const Unit *t, qsizetype n, qsizetype to, const Prefilter &prefilter, const Kind &kind) {
    for (qsizetype i = to; (i = lastCandidate(t, n, i, prefilter)) >= 0;) {
        // kind(i) → the opener's start (open), -2 for a closer, -1 for neither.
        const qsizetype found = kind(i);
        if (found == -2) return -1;
        if (found >= 0) return found;
    }
    return -1;
}

// The opener of a "/*" … "*/" comment still open at `to`, or -1.
qsizetype openBlockCommentBefore(const Unit *t, qsizetype n, qsizetype to) {
    return lastOpenBefore(t, n, to, UnitIs{u'*'}, [&](qsizetype k) -> qsizetype {
        if (k + 2 <= to && t[k + 1] == u'/') return -2;  // "*/" at k
        if (k >= 1 && k + 1 <= to && t[k - 1] == u'/') { // "/*" at k - 1
            const qsizetype open = k - 1;
            return (open >= 1 && t[open - 1] == u'*') ? -2 : open; // "*/*": the closer ends after it
        }
        return -1;
    });
}

qsizetype countUnit(const Unit *t, qsizetype to, Unit c) {
    qsizetype count = 0;
    qsizetype i = 0;
#if defined(__SSE2__)
    const Vector needle = _mm_set1_epi16(short(c));
    while (i + 8 <= to) {
        // Sixteen-bit lane sums, emptied before they can overflow.
        Vector sums = _mm_setzero_si128();
        const qsizetype stop = std::min(to - 7, i + 8 * 0x7FFF);
        for (; i < stop; i += 8) sums = _mm_sub_epi16(sums, _mm_cmpeq_epi16(loadUnits(t + i), needle));
        alignas(16) std::uint16_t lanes[8];
        _mm_store_si128(reinterpret_cast<__m128i *>(lanes), sums);
        for (std::uint16_t lane : lanes) count += lane;
    }
#endif
    for (; i < to; ++i) count += t[i] == c;
    return count;
}

// ---------------------------------------------------------------------------
// Keyword sets

using WordSet = std::unordered_set<std::u16string_view>;

const WordSet &jsKeywords() {
    static const WordSet set{u"var",     u"let",    u"const",  u"function",   u"return", u"if",       u"else",
                             u"for",     u"while",  u"do",     u"switch",     u"case",   u"break",    u"continue",
                             u"new",     u"delete", u"typeof", u"instanceof", u"in",     u"of",       u"this",
                             u"class",   u"extends", u"super", u"import",     u"export", u"from",     u"as",
                             u"await",   u"async",  u"yield",  u"throw",      u"try",    u"catch",    u"finally",
                             u"void",    u"null",   u"undefined", u"true",    u"false",  u"default"};
    return set;
}

const WordSet &jsLiteralKeywords() {
    static const WordSet set{u"this", u"super", u"true", u"false", u"null", u"undefined"};
    return set;
}

const WordSet &phpKeywords() {
    static const WordSet set{
        u"echo",     u"print",     u"if",        u"else",         u"elseif",     u"endif",     u"endfor",
        u"endforeach", u"endwhile", u"endswitch", u"for",         u"foreach",    u"as",        u"while",
        u"do",       u"switch",    u"case",      u"default",      u"break",      u"continue",  u"function",
        u"fn",       u"return",    u"yield",     u"class",        u"interface",  u"trait",     u"enum",
        u"new",      u"clone",     u"extends",   u"implements",   u"public",     u"private",   u"protected",
        u"static",   u"final",     u"abstract",  u"readonly",     u"const",      u"var",       u"namespace",
        u"use",      u"require",   u"require_once", u"include",   u"include_once", u"isset",   u"empty",
        u"unset",    u"list",      u"array",     u"true",         u"false",      u"null",      u"and",
        u"or",       u"xor",       u"not",       u"instanceof",   u"insteadof",  u"try",       u"catch",
        u"finally",  u"throw",     u"match",     u"global",       u"goto",       u"declare",   u"exit",
        u"die",      u"self",      u"parent",    u"callable",     u"void",       u"int",       u"float",
        u"string",   u"bool",      u"object",    u"iterable",     u"mixed",      u"never"};
    return set;
}

// Whether the word, lower-cased, is a PHP keyword.
bool isPhpKeyword(const Unit *word, qsizetype length) {
    constexpr qsizetype longest = 12; // "require_once", "include_once"
    if (length > longest) return false; // lower-casing never shortens a word
    Unit lower[longest];
    for (qsizetype i = 0; i < length; ++i) {
        const Unit c = word[i];
        if (c > 0x7F) {
            const QString full = QStringView(word, length).toString().toLower();
            return phpKeywords().contains(std::u16string_view(reinterpret_cast<const Unit *>(full.utf16()),
                                                              size_t(full.size())));
        }
        lower[i] = (c >= u'A' && c <= u'Z') ? Unit(c + 32) : c;
    }
    return phpKeywords().contains(std::u16string_view(lower, size_t(length)));
}

// ---------------------------------------------------------------------------
// Scanning

struct Span {
    qsizetype start;
    qsizetype end;
};

// Ranges sorted by start, for "does [s, e) intersect any of them" queries.
class RangeSet {
public:
    void build(std::vector<Span> spans) {
        m_spans = std::move(spans);
        std::sort(m_spans.begin(), m_spans.end(), [](const Span &a, const Span &b) { return a.start < b.start; });
        m_maxEnd.resize(m_spans.size());
        qsizetype maxEnd = -1;
        for (size_t i = 0; i < m_spans.size(); ++i) m_maxEnd[i] = maxEnd = std::max(maxEnd, m_spans[i].end);
    }
    bool intersects(qsizetype s, qsizetype e) const {
        // The ranges that start before e; one of them reaching past s overlaps.
        auto it = std::lower_bound(m_spans.begin(), m_spans.end(), e,
                                   [](const Span &span, qsizetype value) { return span.start < value; });
        if (it == m_spans.begin()) return false;
        return m_maxEnd[size_t(it - m_spans.begin()) - 1] > s;
    }

private:
    std::vector<Span> m_spans;
    std::vector<qsizetype> m_maxEnd;
};

// The first k in [from, n) where p[k] is not c, or n.
size_t sameUntil(const std::uint8_t *p, size_t from, size_t n, std::uint8_t c) {
    size_t j = from;
#if defined(__SSE2__)
    const __m128i splat = _mm_set1_epi8(char(c));
    for (; j + 16 <= n; j += 16) {
        const auto same = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + j)), splat)));
        if (same != 0xFFFF) return j + size_t(__builtin_ctz(~same));
    }
#endif
    while (j < n && p[j] == c) ++j;
    return j;
}

class Scanner {
public:
    Scanner(const Unit *text, qsizetype start, qsizetype end) : t(text), m_base(start) {
        const auto size = size_t(end - start);
        // Room to grow: the next keystroke's range is a little longer.
        if (m_paint.capacity() < size) m_paint.reserve(size + size / 8);
        m_paint.assign(size, std::uint8_t(Color::base));
    }

    void scan(TRVCodeLanguage language, qsizetype start, qsizetype end) {
        switch (language) {
        case TRVCodeLanguage::html: scanHTML(start, end); break;
        case TRVCodeLanguage::css: scanCSS(start, end); break;
        case TRVCodeLanguage::javascript: scanJavaScript(start, end); break;
        case TRVCodeLanguage::php: scanPHPDocument(start, end); break;
        }
    }

    std::vector<HTMLSyntaxHighlighter::Run> runs() const {
        std::vector<HTMLSyntaxHighlighter::Run> runs;
        const size_t n = m_paint.size();
        const std::uint8_t *p = m_paint.data();
        // Sized once: a large document has hundreds of thousands of runs.
        size_t count = 0;
        for (size_t i = 0; i < n; i = sameUntil(p, i + 1, n, p[i])) ++count;
        runs.reserve(count);
        for (size_t i = 0; i < n;) {
            const size_t j = sameUntil(p, i + 1, n, p[i]);
            runs.push_back({m_base + qsizetype(i), qsizetype(j - i), Color(p[i])});
            i = j;
        }
        return runs;
    }

private:
    void fill(qsizetype from, qsizetype to, Color color) {
        if (to > from) std::memset(m_paint.data() + (from - m_base), int(color), size_t(to - from));
    }

    // The position after the first "</script" or "</style" + spaces + ">" at
    // or after `from`, with where it starts; remembers its last answer, since
    // the searches only move forwards.
    struct CloseTag {
        qsizetype start = -1;
        qsizetype end = -1;
    };
    CloseTag findRawClose(qsizetype from, qsizetype end) {
        if (m_closeFrom >= 0 && from >= m_closeFrom && (m_close.start < 0 || from <= m_close.start)) return m_close;
        CloseTag found;
        for (qsizetype i = from;;) {
            const qsizetype j = find(t, i, end, u"</");
            if (j < 0) break;
            qsizetype k = j + 2;
            if (k + 6 <= end && matchesFoldedAt(t, k, u"script")) k += 6;
            else if (k + 5 <= end && matchesFoldedAt(t, k, u"style")) k += 5;
            else {
                i = j + 1;
                continue;
            }
            while (k < end && isPatternSpace(t[k])) ++k;
            if (k < end && t[k] == u'>') {
                found = {j, k + 1};
                break;
            }
            i = j + 1;
        }
        m_closeFrom = from;
        m_close = found;
        return found;
    }

    // Where the rest of a tag (quoted parts and single characters up to an
    // unquoted ">") ends, from any position of the range: worked out once for
    // every ">" and quote of the range, from the last to the first, so no
    // search runs to the end of the range again for each "<".
    class TagEnds {
    public:
        void build(const Unit *t, qsizetype start, qsizetype end) {
            m_marks.clear();
            m_at = 0;
            const UnitIsAnyOf3 mark{u'>', u'"', u'\''};
            for (qsizetype i = start; (i = firstCandidate(t, end, i, end, mark)) >= 0; ++i) m_marks.push_back(i);
            const qsizetype m = qsizetype(m_marks.size());
            m_rest.assign(size_t(m), -1);
            m_lastQuote.assign(size_t(m), -1);
            qsizetype nextDouble = -1;
            qsizetype nextSingle = -1;
            for (qsizetype k = m - 1; k >= 0; --k) {
                const Unit c = t[m_marks[size_t(k)]];
                if (c == u'>') {
                    m_rest[size_t(k)] = m_marks[size_t(k)] + 1;
                    continue;
                }
                // A quote: its part ends at the next same quote, and the rest goes on after it.
                qsizetype &next = c == u'"' ? nextDouble : nextSingle;
                if (next >= 0 && next + 1 < m) m_rest[size_t(k)] = m_rest[size_t(next + 1)];
                next = k;
            }
            for (qsizetype k = 0; k < m; ++k) {
                const bool matches = t[m_marks[size_t(k)]] != u'>' && m_rest[size_t(k)] >= 0;
                m_lastQuote[size_t(k)] = matches ? k : (k > 0 ? m_lastQuote[size_t(k - 1)] : -1);
            }
        }
        // The end of the tag whose rest starts at x, or -1.
        qsizetype rest(qsizetype x) {
            const qsizetype k = firstAtOrAfter(x);
            return k == qsizetype(m_marks.size()) ? -1 : m_rest[size_t(k)];
        }
        // The position of the last ">" or quote of the range, or -1.
        qsizetype lastMark() const { return m_marks.empty() ? -1 : m_marks.back(); }
        // The end of the tag whose rest starts at the last quote in [from, to)
        // from which a rest matches, or -1.
        qsizetype restFromLastQuote(qsizetype from, qsizetype to) {
            const qsizetype k = firstAtOrAfter(to) - 1;
            if (k < 0) return -1;
            const qsizetype j = m_lastQuote[size_t(k)];
            if (j < 0 || m_marks[size_t(j)] < from) return -1;
            return m_rest[size_t(j)];
        }

    private:
        // The index of the first mark at or after x. The scan asks in text
        // order, so the answer is walked to from the last one, not searched.
        qsizetype firstAtOrAfter(qsizetype x) {
            const qsizetype m = qsizetype(m_marks.size());
            if (m_at > 0 && m_marks[size_t(m_at - 1)] >= x)
                m_at = std::lower_bound(m_marks.begin(), m_marks.end(), x) - m_marks.begin();
            while (m_at < m && m_marks[size_t(m_at)] < x) ++m_at;
            return m_at;
        }

        // Kept from call to call (with their capacity), so a large text does not
        // fault in fresh pages on every highlight.
        struct Buffers {
            std::vector<qsizetype> marks; // positions of ">" and quotes
            std::vector<qsizetype> rest;
            std::vector<qsizetype> lastQuote;
        };
        static Buffers &buffers() {
            static thread_local Buffers kept;
            return kept;
        }

        qsizetype m_at = 0;
        std::vector<qsizetype> &m_marks = buffers().marks;
        std::vector<qsizetype> &m_rest = buffers().rest;
        std::vector<qsizetype> &m_lastQuote = buffers().lastQuote;
    };

    // The end of a tag match at the "<" at o, or -1 when none starts there.
    // The "<" are visited in text order, so the end of the name is remembered.
    qsizetype matchTag(qsizetype o, qsizetype end) {
        qsizetype p = o + 1;
        if (p < end && t[p] == u'/') ++p;
        if (p >= end || !isAsciiLetter(t[p])) return -1;
        ++p;
        if (p < m_nameFrom || p > m_nameEnd) {
            qsizetype nameEnd = p;
            while (nameEnd < end && !isPatternSpace(t[nameEnd]) && t[nameEnd] != u'/' && t[nameEnd] != u'>') ++nameEnd;
            m_nameEnd = nameEnd;
        }
        m_nameFrom = p;
        const qsizetype nameEnd = m_nameEnd;
        const qsizetype result = m_tagEnds.rest(nameEnd);
        if (result >= 0) return result;
        // The name part may give back a quote, which then opens a quoted part.
        return m_tagEnds.restFromLastQuote(p, nameEnd);
    }

    void colourTag(qsizetype o, qsizetype e) {
        fill(o, e, Color::keyword);
        qsizetype a = o;
        while (a < e && !isSpaceOrNewline(t[a])) ++a;
        const qsizetype last = e - 1;
        if (a >= last) return;
        // Attribute names: a space, then a name.
        for (qsizetype x = a; x < last;) {
            if (isPatternSpace(t[x]) && x + 1 < last) {
                const Unit c = t[x + 1];
                if (isAsciiLetter(c) || c == u'_' || c == u':') {
                    qsizetype k = x + 2;
                    while (k < last) {
                        const Unit d = t[k];
                        if (isAsciiLetter(d) || isDigit(d) || d == u'-' || d == u'_' || d == u':' || d == u'.') ++k;
                        else break;
                    }
                    fill(x + 1, k, Color::name);
                    x = k;
                    continue;
                }
            }
            ++x;
        }
        // Quoted values, quotes included.
        for (qsizetype x = a; x < last;) {
            const Unit c = t[x];
            if (isQuote(c)) {
                const qsizetype close = findUnit(t, x + 1, last, c);
                if (close >= 0) {
                    fill(x, close + 1, Color::string);
                    x = close + 1;
                    continue;
                }
            }
            ++x;
        }
    }

    void scanHTML(qsizetype start, qsizetype end) {
        std::vector<Span> comments;
        for (qsizetype i = start;;) {
            const qsizetype o = find(t, i, end, u"<!--");
            if (o < 0) break;
            const qsizetype close = find(t, o + 4, end, u"-->");
            const qsizetype e = close < 0 ? end : close + 3;
            fill(o, e, Color::comment);
            comments.push_back({o, e});
            if (close < 0) break;
            i = e;
        }
        RangeSet commentSet;
        commentSet.build(comments);

        std::vector<Span> covered = comments;
        for (qsizetype i = start;;) {
            const qsizetype o = findFolded(t, i, end, u"<!doctype");
            if (o < 0) break;
            const qsizetype gt = findUnit(t, o + 9, end, u'>');
            if (gt < 0) break;
            const qsizetype e = gt + 1;
            if (!commentSet.intersects(o, e)) {
                fill(o, e, Color::doctype);
                covered.push_back({o, e});
            }
            i = e;
        }

        m_closeFrom = -1;
        for (qsizetype i = start; i < end;) {
            // Only a "<" before an "s" can open a style or script element.
            const qsizetype o = firstCandidate(t, end, i, end, StyleOrScriptStart{});
            if (o < 0) break;
            qsizetype k = o + 1;
            bool isStyle = false;
            if (k + 6 <= end && matchesFoldedAt(t, k, u"script")) {
                k += 6;
            } else if (k + 5 <= end && matchesFoldedAt(t, k, u"style")) {
                k += 5;
                isStyle = true;
            } else {
                i = o + 1;
                continue;
            }
            if (!isWordBoundaryAfterWord(t, k, end)) {
                i = o + 1;
                continue;
            }
            const qsizetype gt = findUnit(t, k, end, u'>');
            if (gt < 0) break; // no later element can close its start tag either
            const CloseTag close = findRawClose(gt + 1, end);
            if (close.start < 0) break; // nor find a close tag
            if (close.start > gt + 1) {
                covered.push_back({gt + 1, close.start});
                if (isStyle) scanCSS(gt + 1, close.start);
                else scanJavaScript(gt + 1, close.start);
            }
            i = close.end;
        }

        RangeSet coveredSet;
        coveredSet.build(std::move(covered));
        m_tagEnds.build(t, start, end);
        m_nameFrom = m_nameEnd = -1;
        // A tag ends at a ">" or a quote after its "<": none comes after the last of them.
        const qsizetype lastMark = m_tagEnds.lastMark();
        for (qsizetype i = start; i < end;) {
            const qsizetype o = findUnit(t, i, std::min(end, lastMark), u'<');
            if (o < 0) break;
            const qsizetype e = matchTag(o, end);
            if (e < 0) {
                i = o + 1;
                continue;
            }
            if (!coveredSet.intersects(o, e)) colourTag(o, e);
            i = e;
        }
    }

    void scanCSS(qsizetype p, qsizetype end) {
        int depth = 0;
        bool inValue = false;
        while (p < end) {
            const Unit c = t[p];
            if (c == u'{') {
                ++depth;
                inValue = false;
                ++p;
            } else if (c == u'}') {
                if (depth > 0) --depth;
                inValue = false;
                ++p;
            } else if (isQuote(c)) {
                const qsizetype q = quotedEnd(p, end, c, true);
                fill(p, q, Color::string);
                p = q;
            } else if (c == u'/' && p + 1 < end && t[p + 1] == u'*') {
                const qsizetype q = blockCommentEnd(p, end);
                fill(p, q, Color::comment);
                p = q;
            } else if (c == u'@') {
                qsizetype q = p + 1;
                while (q < end && isCssNameChar(t[q])) ++q;
                fill(p, q, Color::function);
                p = q;
            } else if (c == u'!') {
                qsizetype q = p + 1;
                while (q < end && isWhitespace(t[q])) ++q;
                while (q < end && isCssNameChar(t[q])) ++q;
                fill(p, q, Color::function);
                p = q;
            } else if (c == u':') {
                if (depth > 0) inValue = true;
                ++p;
            } else if (c == u';') {
                inValue = false;
                ++p;
            } else if (c == u'#' && depth > 0 && p + 1 < end && isHexDigit(t[p + 1])) {
                qsizetype q = p + 1;
                while (q < end && isHexDigit(t[q])) ++q;
                fill(p, q, Color::number);
                p = q;
            } else if (isDigit(c) ||
                       ((c == u'+' || c == u'-') && p + 1 < end &&
                        (isDigit(t[p + 1]) || (t[p + 1] == u'.' && p + 2 < end && isDigit(t[p + 2])))) ||
                       (c == u'.' && p + 1 < end && isDigit(t[p + 1]))) {
                qsizetype q = p;
                if (c == u'+' || c == u'-') ++q;
                while (q < end && (isDigit(t[q]) || t[q] == u'.')) ++q;
                while (q < end && (isCssNameChar(t[q]) || t[q] == u'%')) ++q;
                fill(p, q, Color::number);
                p = q;
            } else if (isCssWordStart(c)) {
                qsizetype q = p + 1;
                while (q < end && isCssNameChar(t[q])) ++q;
                qsizetype r = q;
                while (r < end && isWhitespace(t[r])) ++r;
                if (r < end && t[r] == u'(') fill(p, q, Color::function);
                else if (depth == 0) fill(p, q, Color::keyword);
                else if (!inValue) fill(p, q, Color::name);
                p = q;
            } else {
                if (depth == 0 && (c == u'.' || c == u'#' || c == u'*' || c == u'>' || c == u'+' || c == u'~' ||
                                   c == u'&' || c == u',')) {
                    fill(p, p + 1, Color::keyword);
                }
                ++p;
            }
        }
    }

    // The end of a quoted run opened by `quote` at p (a backslash escapes the
    // unit after it); an unclosed run ends at `end`, or at a line break when
    // it may not span lines.
    qsizetype quotedEnd(qsizetype p, qsizetype end, Unit quote, bool spansLines) const {
        qsizetype q = p + 1;
        while (q < end) {
            const Unit u = t[q];
            if (u == u'\\') q += 2;
            else if (u == quote) return q + 1;
            else if (!spansLines && isNewline(u)) break;
            else ++q;
        }
        return std::min(q, end);
    }

    // The end of the block comment opened by the "/*" at p (`end` when unclosed).
    qsizetype blockCommentEnd(qsizetype p, qsizetype end) const {
        const qsizetype close = find(t, p + 2, end, u"*/");
        return close < 0 ? end : close + 2;
    }

    // The end of a regular-expression literal opened by the "/" at p, or -1.
    qsizetype regexLiteralEnd(qsizetype p, qsizetype end) const {
        qsizetype q = p + 1;
        if (q >= end) return end;
        bool inClass = false;
        for (;;) {
            const Unit c = t[q];
            if (c == u'\\') {
                q += 2;
                if (q >= end) return end;
            } else if (c == u'[') {
                inClass = true;
                if (++q >= end) return end;
            } else if (c == u']') {
                inClass = false;
                if (++q >= end) return end;
            } else if (c == u'/' && !inClass) {
                ++q;
                while (q < end && isJsIdentifierChar(t[q])) ++q;
                return q;
            } else if (isNewline(c)) {
                return -1;
            } else {
                if (++q >= end) return -1;
            }
        }
    }

    // A number from p; `bigInt` takes a trailing "n".
    qsizetype numberEnd(qsizetype p, qsizetype end, bool bigInt) const {
        qsizetype q = p;
        if (t[p] == u'0' && p + 1 < end) {
            const Unit x = t[p + 1] | 0x20;
            if (x == u'b' || x == u'o' || x == u'x') {
                q = p + 2;
                while (q < end && (isHexDigit(t[q]) || t[q] == u'_')) ++q;
                if (bigInt && q < end && t[q] == u'n') ++q;
                return q;
            }
        }
        while (q < end && (isDigit(t[q]) || t[q] == u'.' || t[q] == u'_')) ++q;
        if (q < end && (t[q] == u'e' || t[q] == u'E')) {
            ++q;
            if (q < end && (t[q] == u'+' || t[q] == u'-')) ++q;
            while (q < end && isDigit(t[q])) ++q;
        }
        if (bigInt && q < end && t[q] == u'n') ++q;
        return q;
    }

    bool nextNonWhitespaceIsParen(qsizetype q, qsizetype end) const {
        while (q < end && isWhitespace(t[q])) ++q;
        return q < end && t[q] == u'(';
    }

    void scanJavaScript(qsizetype p, qsizetype end) {
        bool valueBefore = false;
        while (p < end) {
            const Unit c = t[p];
            if (isWhitespace(c)) {
                ++p;
            } else if (isQuote(c)) {
                const qsizetype q = quotedEnd(p, end, c, false);
                fill(p, q, Color::string);
                valueBefore = true;
                p = q;
            } else if (c == u'/' && p + 1 < end && t[p + 1] == u'/') {
                qsizetype q = p + 2;
                while (q < end && !isNewline(t[q])) ++q;
                fill(p, q, Color::comment);
                p = q;
            } else if (c == u'/' && p + 1 < end && t[p + 1] == u'*') {
                const qsizetype q = blockCommentEnd(p, end);
                fill(p, q, Color::comment);
                p = q;
            } else if (c == u'/') {
                if (valueBefore) {
                    valueBefore = false;
                    ++p;
                    continue;
                }
                const qsizetype q = regexLiteralEnd(p, end);
                if (q >= 0) {
                    fill(p, std::min(q, end), Color::string);
                    valueBefore = true;
                    p = q;
                } else {
                    ++p;
                }
            } else if (c == u'`') {
                const qsizetype q = quotedEnd(p, end, c, true);
                fill(p, q, Color::string);
                valueBefore = true;
                p = q;
            } else if (isDigit(c) || (c == u'.' && p + 1 < end && isDigit(t[p + 1]))) {
                const qsizetype q = numberEnd(p, end, true);
                fill(p, q, Color::number);
                valueBefore = true;
                p = q;
            } else if (isJsIdentifierStart(c)) {
                qsizetype q = p + 1;
                while (q < end && isJsIdentifierChar(t[q])) ++q;
                const std::u16string_view word(t + p, size_t(q - p));
                if (jsKeywords().contains(word)) {
                    fill(p, q, Color::keyword);
                    valueBefore = jsLiteralKeywords().contains(word);
                } else {
                    valueBefore = true;
                    if (nextNonWhitespaceIsParen(q, end)) fill(p, q, Color::function);
                }
                p = q;
            } else {
                valueBefore = c == u')' || c == u']';
                ++p;
            }
        }
    }

    static bool isAsciiWordChar(Unit c) { return isAsciiLetter(c) || isDigit(c) || c == u'_'; }
    static bool isHeredocIdentifierChar(Unit c) { return isAsciiWordChar(c) || c > 0x7F; }

    qsizetype heredocEnd(qsizetype p, qsizetype end) const {
        qsizetype q = p + 3;
        while (q < end && (t[q] == u' ' || t[q] == u'\t')) ++q;
        if (q < end && isQuote(t[q])) ++q;
        const qsizetype idStart = q;
        while (q < end && isHeredocIdentifierChar(t[q])) ++q;
        const qsizetype idLength = q - idStart;
        if (idLength == 0) return std::min(p + 3, end);
        for (qsizetype r = q; r < end; ++r) {
            if (!isNewline(t[r])) continue;
            qsizetype s = r + 1;
            while (s < end && (t[s] == u' ' || t[s] == u'\t')) ++s;
            if (s + idLength > end) continue;
            bool same = true;
            for (qsizetype i = 0; i < idLength && same; ++i) {
                const Unit a = t[s + i], b = t[idStart + i];
                same = a == b || (isAsciiLetter(a) && isAsciiLetter(b) && (a | 0x20) == (b | 0x20));
            }
            if (!same) continue;
            const qsizetype after = s + idLength;
            if (after == end || !isHeredocIdentifierChar(t[after])) return after;
        }
        return end;
    }

    // Returns where "?>" ends PHP mode, or end.
    qsizetype scanPHPCode(qsizetype p, qsizetype end) {
        while (p < end) {
            const Unit c = t[p];
            if (isWhitespace(c)) {
                ++p;
            } else if (c == u'?' && p + 1 < end && t[p + 1] == u'>') {
                return p;
            } else if (isQuote(c)) {
                const qsizetype q = quotedEnd(p, end, c, true);
                fill(p, q, Color::string);
                p = q;
            } else if (c == u'#' && p + 1 < end && t[p + 1] == u'[') {
                ++p;
            } else if (c == u'#' || (c == u'/' && p + 1 < end && t[p + 1] == u'/')) {
                qsizetype q = p + 1;
                while (q < end && !isNewline(t[q]) && !(t[q] == u'?' && q + 1 < end && t[q + 1] == u'>')) ++q;
                fill(p, q, Color::comment);
                p = q;
            } else if (c == u'/' && p + 1 < end && t[p + 1] == u'*') {
                const qsizetype q = blockCommentEnd(p, end);
                fill(p, q, Color::comment);
                p = q;
            } else if (c == u'$') {
                if (p + 1 < end && (isLetter(t[p + 1]) || t[p + 1] == u'_')) {
                    qsizetype q = p + 2;
                    while (q < end && isPhpIdentifierChar(t[q])) ++q;
                    fill(p, q, Color::name);
                    p = q;
                } else {
                    ++p;
                }
            } else if (c == u'<' && p + 2 < end && t[p + 1] == u'<' && t[p + 2] == u'<') {
                const qsizetype q = heredocEnd(p, end);
                fill(p, q, Color::string);
                p = q;
            } else if (isDigit(c) || (c == u'.' && p + 1 < end && isDigit(t[p + 1]))) {
                const qsizetype q = numberEnd(p, end, false);
                fill(p, q, Color::number);
                p = q;
            } else if (isPhpIdentifierStart(c)) {
                qsizetype q = p + 1;
                while (q < end && isPhpIdentifierChar(t[q])) ++q;
                if (isPhpKeyword(t + p, q - p)) fill(p, q, Color::keyword);
                else if (nextNonWhitespaceIsParen(q, end)) fill(p, q, Color::function);
                p = q;
            } else {
                ++p;
            }
        }
        return end;
    }

    // Three units at e spell `word` (ASCII, without case) and no identifier
    // character follows them inside the range.
    bool isTagWordAt(qsizetype e, qsizetype end, std::u16string_view word) const {
        if (e + 3 > end) return false;
        for (qsizetype i = 0; i < 3; ++i) {
            if ((t[e + i] | 0x20) != word[size_t(i)] || !isAsciiLetter(t[e + i])) return false;
        }
        return e + 3 == end || !(isLetter(t[e + 3]) || isDigit(t[e + 3]) || t[e + 3] == u'_');
    }

    void scanPHPDocument(qsizetype a, qsizetype end) {
        for (;;) {
            const qsizetype d = find(t, a, end, u"<?");
            if (d < 0) {
                scanHTML(a, end);
                return;
            }
            if (d > a) scanHTML(a, d);
            const qsizetype e = d + 2;
            if (isTagWordAt(e, end, u"xml")) {
                const qsizetype close = find(t, e, end, u"?>");
                const qsizetype x = close < 0 ? end : close + 2;
                scanHTML(d, x);
                if (x >= end) return;
                a = x;
                continue;
            }
            qsizetype length = 2;
            if (isTagWordAt(e, end, u"php")) length = 5;
            else if (e < end && t[e] == u'=') length = 3;
            const qsizetype codeStart = std::min(d + length, end);
            fill(d, codeStart, Color::keyword);
            const qsizetype closeAt = scanPHPCode(codeStart, end);
            if (closeAt < end && t[closeAt] == u'?' && closeAt + 1 < end && t[closeAt + 1] == u'>') {
                fill(closeAt, closeAt + 2, Color::keyword);
                if (closeAt + 2 < end) {
                    a = closeAt + 2;
                    continue;
                }
            }
            return;
        }
    }

    // The colour of every unit of the range. Kept from call to call (with its
    // capacity), as the tag ends are: one scanner at a time runs on a thread.
    static std::vector<std::uint8_t> &paintBuffer() {
        static thread_local std::vector<std::uint8_t> kept;
        return kept;
    }

    const Unit *t;
    qsizetype m_base;
    std::vector<std::uint8_t> &m_paint = paintBuffer();
    qsizetype m_closeFrom = -1;
    CloseTag m_close;
    TagEnds m_tagEnds;
    // The last tag name's start and the end of the name part found for it.
    qsizetype m_nameFrom = -1;
    qsizetype m_nameEnd = -1;
};

// ---------------------------------------------------------------------------
// Range widening

Span paragraphRange(const Unit *t, qsizetype n, qsizetype location, qsizetype length) {
    qsizetype start = location;
    if (start < n && start > 0 && t[start] == u'\n' && t[start - 1] == u'\r') --start; // inside a CR LF
    const UnitIsAnyOf3 separator{u'\n', u'\r', 0x2029};
    start = lastCandidate(t, n, start, separator) + 1;
    qsizetype end = length > 0 ? location + length - 1 : location;
    end = firstCandidate(t, n, end, n, separator);
    if (end < 0) end = n;
    if (end < n) end += (t[end] == u'\r' && end + 1 < n && t[end + 1] == u'\n') ? 2 : 1;
    return {start, end};
}

// The opener of a style (0) or script (1) element still open at `to`: the
// last "<style" is after the last "</style" (or there is none), likewise for
// script; -1 when neither is open.
struct OpenElement {
    qsizetype style = -1;
    qsizetype script = -1;
};

OpenElement openStyleOrScriptBefore(const Unit *t, qsizetype n, qsizetype to) {
    OpenElement open;
    bool styleKnown = false, scriptKnown = false;
    for (qsizetype i = to; !(styleKnown && scriptKnown) && (i = lastCandidate(t, n, i, StyleOrScriptTag{})) >= 0;) {
        const auto is = [&](std::u16string_view needle) {
            return i + qsizetype(needle.size()) <= to && matchesFoldedAt(t, i, needle);
        };
        if (!styleKnown && (is(u"</style") || is(u"<style"))) {
            styleKnown = true;
            if (t[i + 1] != u'/') open.style = i;
        }
        if (!scriptKnown && (is(u"</script") || is(u"<script"))) {
            scriptKnown = true;
            if (t[i + 1] != u'/') open.script = i;
        }
    }
    return open;
}

// The "<!--" of a comment still open at `to`, or -1.
qsizetype openCommentBefore(const Unit *t, qsizetype n, qsizetype to) {
    return lastOpenBefore(t, n, to, CommentMark{}, [&](qsizetype i) -> qsizetype {
        if (t[i] == u'-') return i + 3 <= to ? -2 : -1;
        return (i + 4 <= to && t[i + 2] == u'-' && t[i + 3] == u'-') ? i : -1;
    });
}

// The "<?" of a PHP block still open at `to`, or -1.
qsizetype openPhpBlockBefore(const Unit *t, qsizetype n, qsizetype to) {
    return lastOpenBefore(t, n, to, UnitIs{u'?'}, [&](qsizetype k) -> qsizetype {
        if (k + 2 <= to && t[k + 1] == u'>') return -2;               // "?>" at k
        if (k >= 1 && k + 1 <= to && t[k - 1] == u'<') return k - 1; // "<?" at k - 1
        return -1;
    });
}

Span widenHTML(const Unit *t, qsizetype n, Span p) {
    qsizetype start = p.start;
    qsizetype end = p.end;
    if (p.start > 0) {
        const OpenElement element = openStyleOrScriptBefore(t, n, p.start);
        if (element.style >= 0 || element.script >= 0) {
            const bool style = element.style >= 0;
            const std::u16string_view close = style ? u"</style>" : u"</script>";
            const qsizetype closeTag = findFolded(t, p.end, n, close);
            return {style ? element.style : element.script, closeTag < 0 ? n : closeTag + qsizetype(close.size())};
        }
        const qsizetype comment = openCommentBefore(t, n, p.start);
        if (comment >= 0) {
            const qsizetype close = find(t, p.end, n, u"-->");
            return {comment, close < 0 ? n : close + 3};
        }
        // Inside a tag when the last "<" comes after the last ">".
        const qsizetype mark = lastCandidate(t, n, p.start, UnitIsEither{u'<', u'>'});
        if (mark >= 0 && t[mark] == u'<') start = mark;
    }
    if (end < n) {
        // A tag still open at the end runs on to its ">".
        qsizetype mark = end - 1;
        while (mark >= start && t[mark] != u'<' && t[mark] != u'>') --mark;
        if (mark >= start && t[mark] == u'<') {
            const qsizetype close = findUnit(t, end, n, u'>');
            end = close < 0 ? n : close + 1;
        }
    }
    return {start, end};
}

Span widenCSS(const Unit *t, qsizetype n, Span p) {
    qsizetype start = p.start;
    if (p.start > 0) {
        const qsizetype comment = openBlockCommentBefore(t, n, p.start);
        if (comment >= 0) start = comment;
        // The brace of the enclosing rule, then the start of its selector.
        int depth = 0;
        for (qsizetype i = p.start; (i = lastCandidate(t, n, i, UnitIsEither{u'{', u'}'})) >= 0;) {
            if (t[i] == u'}') {
                ++depth;
            } else if (depth == 0) {
                qsizetype selector = 0;
                for (qsizetype k = i; k > 0; --k) {
                    const Unit c = t[k - 1];
                    if (c == u';' || c == u'{' || c == u'}') {
                        selector = k;
                        break;
                    }
                }
                start = std::min(start, selector);
                break;
            } else {
                --depth;
            }
        }
    }
    qsizetype end = p.end;
    int depth = 0;
    for (qsizetype i = start; i < n; ++i) {
        if (t[i] == u'{') {
            ++depth;
        } else if (t[i] == u'}') {
            if (--depth <= 0) {
                end = std::max(end, i + 1);
                break;
            }
        }
    }
    return {start, end};
}

Span widenJavaScript(const Unit *t, qsizetype n, Span p) {
    if (p.start == 0) return p;
    qsizetype start = p.start;
    qsizetype end = p.end;
    const qsizetype comment = openBlockCommentBefore(t, n, p.start);
    if (comment >= 0) {
        start = comment;
        const qsizetype after = find(t, p.end, n, u"*/");
        end = std::max(p.end, after < 0 ? n : after + 2);
    }
    if (countUnit(t, p.start, u'`') % 2 == 1) {
        start = std::min(start, lastCandidate(t, n, p.start, UnitIs{u'`'}));
        const qsizetype after = findUnit(t, p.end, n, u'`');
        end = std::max(end, after < 0 ? n : after + 1);
    }
    return {start, end};
}

Span widenPHP(const Unit *t, qsizetype n, Span p) {
    const Span h = widenHTML(t, n, p);
    qsizetype start = std::min(h.start, p.start);
    qsizetype end = std::max(h.end, p.end);
    if (start > 0) {
        const qsizetype open = openPhpBlockBefore(t, n, start);
        if (open >= 0) start = std::min(start, open);
    }
    if (end < n) {
        const qsizetype open = find(t, start, end, u"<?");
        const qsizetype close = find(t, start, end, u"?>");
        if (open >= 0 && (close < 0 || close < open)) {
            const qsizetype after = find(t, end, n, u"?>");
            if (after >= 0) end = after + 2;
        }
    }
    return {start, end};
}

const Unit *unitsOf(const QString &text) { return reinterpret_cast<const Unit *>(text.utf16()); }

HTMLSyntaxHighlighter::Highlight highlight(const QString &text, qsizetype start, qsizetype end,
                                           TRVCodeLanguage language) {
    Scanner scanner(unitsOf(text), start, end);
    scanner.scan(language, start, end);
    return {{start, end - start}, scanner.runs()};
}

} // namespace

HTMLSyntaxHighlighter::Highlight HTMLSyntaxHighlighter::highlightDocument(const QString &text,
                                                                          TRVCodeLanguage language) {
    if (text.isEmpty()) return {};
    return highlight(text, 0, text.size(), language);
}

HTMLSyntaxHighlighter::Highlight HTMLSyntaxHighlighter::highlightEditedRange(const QString &text, qsizetype location,
                                                                             qsizetype length,
                                                                             TRVCodeLanguage language) {
    if (text.isEmpty()) return {};
    const TRVTextRange range = widenedRange(text, location, length, language);
    if (range.length <= 0 || range.end() > text.size()) return {};
    return highlight(text, range.location, range.end(), language);
}

TRVTextRange HTMLSyntaxHighlighter::widenedRange(const QString &text, qsizetype location, qsizetype length,
                                                 TRVCodeLanguage language) {
    const qsizetype n = text.size();
    if (n == 0) return {};
    location = std::clamp<qsizetype>(location, 0, n);
    length = std::clamp<qsizetype>(length, 0, n - location);
    const Unit *t = unitsOf(text);
    const Span paragraph = paragraphRange(t, n, location, length);
    Span widened{};
    switch (language) {
    case TRVCodeLanguage::html: widened = widenHTML(t, n, paragraph); break;
    case TRVCodeLanguage::css: widened = widenCSS(t, n, paragraph); break;
    case TRVCodeLanguage::javascript: widened = widenJavaScript(t, n, paragraph); break;
    case TRVCodeLanguage::php: widened = widenPHP(t, n, paragraph); break;
    }
    return {widened.start, widened.end - widened.start};
}

#define TRV_SYNTAX_COLOR(name, r, g, b)                                                                     \
    const QColor &HTMLSyntaxHighlighter::name() {                                                           \
        static const QColor value = QColor::fromRgb(r, g, b);                                               \
        return value;                                                                                       \
    }

TRV_SYNTAX_COLOR(syntaxBaseColor, 216, 216, 220)
TRV_SYNTAX_COLOR(syntaxKeywordColor, 255, 122, 178)
TRV_SYNTAX_COLOR(syntaxNameColor, 120, 194, 255)
TRV_SYNTAX_COLOR(syntaxStringColor, 168, 226, 138)
TRV_SYNTAX_COLOR(syntaxCommentColor, 142, 142, 147)
TRV_SYNTAX_COLOR(syntaxDoctypeColor, 142, 142, 147)
TRV_SYNTAX_COLOR(syntaxNumberColor, 232, 192, 125)
TRV_SYNTAX_COLOR(syntaxFunctionColor, 197, 157, 240)

const QColor &HTMLSyntaxHighlighter::color(Color color) {
    switch (color) {
    case Color::base: return syntaxBaseColor();
    case Color::keyword: return syntaxKeywordColor();
    case Color::name: return syntaxNameColor();
    case Color::string: return syntaxStringColor();
    case Color::comment: return syntaxCommentColor();
    case Color::doctype: return syntaxDoctypeColor();
    case Color::number: return syntaxNumberColor();
    case Color::function: return syntaxFunctionColor();
    }
    return syntaxBaseColor();
}
