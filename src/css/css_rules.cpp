/*
 * Reads a style sheet, or the style elements of an HTML text, into a flat list of rules whose
 * ranges count UTF-16 units from the start of the whole text. scanCSSRules walks the statements,
 * enters at-rules that hold other rules and gives other blocks to parseCSSDeclarations, which
 * splits them at semicolons. A rule is found again in a later parse by its key of context,
 * selector and ordinal, since ids are new each time. Ordinals depend on the rules before, so a
 * scan has to run from the start in text order. patchCSSRules carries a list over a small edit
 * without a full parse.
 */
#include "css/css_rules.h"

#include <QHash>
#include <QRandomGenerator>

#include <algorithm>
#include <array>

namespace {

// No position in a text is negative, so this can't be taken for one; test for it before using a
// result as an index.
constexpr qsizetype notClosed = -1;

// Nesting at-rules deeper than this are skipped: each level walks its block
// again, so hostile nesting would make a parse quadratic.
constexpr int maxNestingDepth = 32;

// Random version-4 identifiers from a generator (splitmix64) seeded once per
// parse: a parse of a large sheet makes hundreds of thousands of them.
class IdMaker {
public:
    IdMaker() : m_state(QRandomGenerator::system()->generate64()) {}

    // Two draws give 128 bits, six of which are overwritten: the top four of the third group with
    // the version, 4, and the top two of the fourth with the variant, binary 10. Low bits 0xABCD
    // of the first draw thus give the group 0x4BCD.
    QUuid next() {
        const quint64 high = step();
        const quint64 low = step();
        return QUuid(uint(high >> 32), ushort(high >> 16), ushort((high & 0x0FFF) | 0x4000),
                     uchar(((low >> 56) & 0x3F) | 0x80), uchar(low >> 48), uchar(low >> 40), uchar(low >> 32),
                     uchar(low >> 24), uchar(low >> 16), uchar(low >> 8), uchar(low));
    }

private:
    quint64 step() {
        // The unsigned sum may wrap, and the odd increment takes the state through all 2^64 values
        // before one returns.
        quint64 z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    quint64 m_state;
};

// Whether the rule's key() is `key`, compared piece by piece without building it.
bool hasKey(const TRVCSSRule &rule, const QString &key) {
    const QStringView context = rule.context ? QStringView(*rule.context) : QStringView();
    // The 3 stands for two bars and at least one digit. This test also keeps both at() calls below
    // inside the key.
    if (key.size() < context.size() + rule.selector.size() + 3) return false;
    QStringView rest(key);
    if (!rest.startsWith(context) || rest.at(context.size()) != u'|') return false;
    rest = rest.mid(context.size() + 1);
    if (!rest.startsWith(rule.selector) || rest.at(rule.selector.size()) != u'|') return false;
    return rest.mid(rule.selector.size() + 1) == QString::number(rule.ordinal);
}

// The text read by single UTF-16 units, never at or past the end it is given.
struct Scanner {
    // Borrowed from the QString being read, which must outlive the scanner.
    const char16_t *text;
    // How many rules have had the same context and selector so far. One map serves all style
    // elements of a page, so equal rules in two of them get different keys.
    QHash<QString, int> &ordinals;
    IdMaker &ids;
    // The declarations of the body being split, reused from rule to rule.
    std::vector<TRVCSSDeclaration> &scratch;
    // When set, the scan ends after the first rule with this key.
    const QString *stopKey = nullptr;
    // Set at the nesting level that finds the rule and tested by the levels above, so the whole
    // recursion ends.
    bool stopped = false;

    bool opensComment(qsizetype i, qsizetype end) const {
        return text[i] == u'/' && i + 1 < end && text[i + 1] == u'*';
    }

    // From the opening quotation mark at i: one past the closing one, or
    // notClosed. A backslash escapes the unit after it.
    qsizetype skipString(qsizetype i, qsizetype end) const {
        const char16_t quote = text[i];
        for (qsizetype j = i + 1; j < end; ++j) {
            // Skipping the escaped unit may carry j past end; the loop then ends and the string
            // counts as not closed.
            if (text[j] == u'\\') ++j;
            else if (text[j] == quote) return j + 1;
        }
        return notClosed;
    }

    // From the "/*" at i: one past the "*/" searched from i + 2, or notClosed.
    qsizetype skipComment(qsizetype i, qsizetype end) const {
        for (qsizetype j = i + 2; j + 1 < end; ++j)
            if (text[j] == u'*' && text[j + 1] == u'/') return j + 2;
        return notClosed;
    }

    // Past white space and closed comments; end at an open one.
    qsizetype skipCSSBlanks(qsizetype p, qsizetype end) const {
        while (p < end) {
            if (isCSSWhitespace(text[p])) {
                ++p;
            } else if (opensComment(p, end)) {
                const qsizetype next = skipComment(p, end);
                if (next == notClosed) return end;
                p = next;
            } else {
                break;
            }
        }
        return p;
    }

    // The matching closing brace of the one at p, or end.
    qsizetype findCSSBlockEnd(qsizetype p, qsizetype end) const {
        // The brace at p itself raises this to 1. In "{a{}b}" the depth goes 1, 2, 1, and the
        // brace at 5, met at depth 1, is the answer.
        int depth = 0;
        qsizetype i = p;
        while (i < end) {
            const char16_t c = text[i];
            if (c == u'"' || c == u'\'') {
                i = skipString(i, end);
                if (i == notClosed) return end;
                continue;
            }
            if (opensComment(i, end)) {
                i = skipComment(i, end);
                if (i == notClosed) return end;
                continue;
            }
            if (c == u'{') {
                ++depth;
            } else if (c == u'}') {
                if (depth == 1) return i;
                --depth;
            }
            ++i;
        }
        return end;
    }

    TRVTextRange trimmed(qsizetype start, qsizetype end) const {
        while (start < end && isCSSWhitespace(text[start])) ++start;
        while (end > start && isCSSWhitespace(text[end - 1])) --end;
        return {start, end - start};
    }

    QString stringAt(TRVTextRange range) const {
        return QString(reinterpret_cast<const QChar *>(text + range.location), range.length);
    }

    // Takes the declaration text [s, e): the first colon outside strings,
    // comments and parentheses divides it. endsWithSemicolon tells whether e
    // is the declaration's semicolon.
    void takeDeclaration(qsizetype s, qsizetype e, qsizetype bodyEnd, bool endsWithSemicolon,
                         std::vector<TRVCSSDeclaration> &out) const {
        // For "color: red;" with s at 0 and e at 10 the colon is at 5: the property is {0, 5}, the
        // value {7, 3} and the declaration, semicolon included, {0, 11}.
        qsizetype colon = notClosed;
        int depth = 0;
        qsizetype i = s;
        while (i < e) {
            const char16_t c = text[i];
            if (c == u'"' || c == u'\'') {
                i = skipString(i, e);
                // An open string or comment drops the whole declaration, even when its colon was
                // already found.
                if (i == notClosed) return;
                continue;
            }
            if (opensComment(i, e)) {
                i = skipComment(i, e);
                if (i == notClosed) return;
                continue;
            }
            if (c == u'(') ++depth;
            else if (c == u')') depth = std::max(0, depth - 1);
            else if (c == u':' && depth == 0 && colon == notClosed) colon = i;
            ++i;
        }
        if (colon == notClosed) return;
        const TRVTextRange property = trimmed(s, colon);
        if (property.length == 0) return;
        TRVTextRange value = trimmed(colon + 1, e);
        // trimmed puts an empty range at e; moved to just after the colon, it marks where an edit
        // writes the new value.
        if (value.length == 0) value = {colon + 1, 0};
        // Without a semicolon the range covers the blanks before the closing brace too;
        // declarationRemovalRange takes those off again.
        const qsizetype declarationEnd = endsWithSemicolon ? e + 1 : bodyEnd;
        out.push_back({ids.next(), stringAt(property), stringAt(value), property, value,
                       {property.location, declarationEnd - property.location}});
    }

    // The body split at its top-level semicolons.
    std::vector<TRVCSSDeclaration> parseCSSDeclarations(qsizetype bodyStart, qsizetype bodyEnd) const {
        std::vector<TRVCSSDeclaration> &out = scratch;
        out.clear();
        qsizetype start = skipCSSBlanks(bodyStart, bodyEnd);
        int depth = 0;
        qsizetype i = start;
        // The bound is inclusive so that the text after the last semicolon is still taken when i
        // reaches bodyEnd.
        while (i <= bodyEnd) {
            if (i == bodyEnd) {
                if (start < bodyEnd) takeDeclaration(start, bodyEnd, bodyEnd, false, out);
                break;
            }
            const char16_t c = text[i];
            if (c == u'"' || c == u'\'') {
                const qsizetype next = skipString(i, bodyEnd);
                // An open string swallows the rest of the body; the jump hands that rest to
                // takeDeclaration, which drops it.
                i = next == notClosed ? bodyEnd : next;
                continue;
            }
            if (opensComment(i, bodyEnd)) {
                const qsizetype next = skipComment(i, bodyEnd);
                i = next == notClosed ? bodyEnd : next;
                continue;
            }
            // Semicolons in parentheses belong to the value, as in url(data:image/png;base64,AA).
            if (c == u'(') {
                ++depth;
            } else if (c == u')') {
                // A stray ")" must not take the depth below zero, or the semicolons after it would
                // no longer divide.
                depth = std::max(0, depth - 1);
            } else if (c == u';' && depth == 0) {
                if (start < i) takeDeclaration(start, i, bodyEnd, true, out);
                start = skipCSSBlanks(i + 1, bodyEnd);
                i = start;
                continue;
            }
            ++i;
        }
        // The rule gets a list of its own, while scratch keeps its storage for the next body.
        return {std::make_move_iterator(out.begin()), std::make_move_iterator(out.end())};
    }

    // Whether the block holds rules instead of declarations. The name must be the whole selector
    // or be followed by a space or "(": "@media(width)" nests and "@layered" doesn't. "@font-face"
    // isn't listed, so it is read as a rule with declarations.
    static bool isNestingAtRule(const QString &selector) {
        static const std::array<QString, 10> nestingAtRules{
            QStringLiteral("@media"),         QStringLiteral("@supports"),          QStringLiteral("@document"),
            QStringLiteral("@keyframes"),     QStringLiteral("@-webkit-keyframes"), QStringLiteral("@-moz-keyframes"),
            QStringLiteral("@-o-keyframes"),  QStringLiteral("@container"),         QStringLiteral("@layer"),
            QStringLiteral("@scope")};
        if (!selector.startsWith(u'@')) return false;
        const QString lower = selector.toLower();
        for (const QString &name : nestingAtRules) {
            if (!lower.startsWith(name)) continue;
            if (lower.size() == name.size()) return true;
            const QChar after = lower.at(name.size());
            if (after == u' ' || after == u'(') return true;
        }
        return false;
    }

    // The rules of [start, end), appended to out.
    void scanCSSRules(qsizetype start, qsizetype end, const std::optional<QString> &context, int depth,
                      std::vector<TRVCSSRule> &out) {
        qsizetype statement = skipCSSBlanks(start, end);
        qsizetype i = statement;
        while (i < end) {
            const char16_t c = text[i];
            if (c == u'"' || c == u'\'') {
                i = skipString(i, end);
                if (i == notClosed) return;
                continue;
            }
            if (opensComment(i, end)) {
                i = skipComment(i, end);
                if (i == notClosed) return;
                continue;
            }
            // A semicolon ends a statement without a block, such as @import, and a stray "}" is
            // passed over; otherwise they would become part of the next selector.
            if (c == u';' || c == u'}') {
                statement = skipCSSBlanks(i + 1, end);
                i = statement;
                continue;
            }
            if (c != u'{') {
                ++i;
                continue;
            }
            const qsizetype blockEnd = findCSSBlockEnd(i, end);
            const TRVTextRange selectorRange = trimmed(statement, i);
            const QString selector = stringAt(selectorRange);
            if (isNestingAtRule(selector)) {
                // The context handed down is this selector alone, not the chain of outer ones: for
                // a rule in "@media print" inside "@supports (x)" it is "@media print". Past the
                // depth limit the block is skipped whole.
                if (depth < maxNestingDepth) scanCSSRules(i + 1, blockEnd, selector, depth + 1, out);
            } else {
                TRVCSSRule rule;
                rule.id = ids.next();
                // The context (empty when none), "|" and the raw selector.
                QString ordinalKey;
                ordinalKey.reserve((context ? context->size() : 0) + 1 + selector.size());
                if (context) ordinalKey.append(*context);
                ordinalKey.append(u'|').append(selector);
                // A new entry starts at 0, so the first "a" outside at-rules has the key "|a|0"
                // and the second "|a|1".
                int &count = ordinals[ordinalKey];
                rule.ordinal = count;
                count = rule.ordinal + 1;
                rule.selector = selector.isEmpty() ? QStringLiteral("(anonymous)") : selector;
                rule.context = context;
                rule.bodyRange = {i + 1, std::max<qsizetype>(0, blockEnd - i - 1)};
                rule.selectorRange = selectorRange.length == 0 ? TRVTextRange{i, 0} : selectorRange;
                // The whole block goes to the declaration splitter, so rules nested in a style
                // rule don't get entries of their own.
                rule.declarations = parseCSSDeclarations(i + 1, blockEnd);
                out.push_back(std::move(rule));
                // The key includes the ordinal, so it can be compared only once the equal rules
                // before this one have been counted.
                if (stopKey && hasKey(out.back(), *stopKey)) stopped = true;
            }
            if (stopped) return;
            statement = blockEnd < end ? skipCSSBlanks(blockEnd + 1, end) : end;
            i = statement;
        }
    }
};

QString cssFileExtension(const QString &fileName) {
    // Only the part after the last slash counts: "a.b/file" has no extension, and "x/Main.CSS"
    // gives "css".
    const QString last = fileName.section(u'/', -1);
    const qsizetype dot = last.lastIndexOf(u'.');
    return dot < 0 ? QString() : last.mid(dot + 1).toLower();
}

// Where an ASCII needle, matched without regard to ASCII case, first occurs at
// or after from; -1 when nowhere.
qsizetype findCaseless(const QString &text, QLatin1StringView needle, qsizetype from) {
    // Only the text is lowered, so the needle must be in lower case already, and not empty, since
    // its first unit is read below. Comparing in place keeps the positions those of the text; a
    // lowered copy could differ in length.
    const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
    const char16_t *data = reinterpret_cast<const char16_t *>(text.constData());
    const qsizetype n = text.size();
    const qsizetype m = needle.size();
    const char16_t first = char16_t(needle.at(0).unicode());
    for (qsizetype i = from; i + m <= n; ++i) {
        if (lower(data[i]) != first) continue;
        qsizetype k = 1;
        while (k < m && lower(data[i + k]) == char16_t(needle.at(k).unicode())) ++k;
        if (k == m) return i;
    }
    return -1;
}

} // namespace

// hasKey reads the same layout, so the two must change together. Selector "a" with ordinal 0 in
// "@media print" gives "@media print|a|0".
QString TRVCSSRule::key() const {
    // Made in one piece: a selector list can be megabytes long.
    const QString number = QString::number(ordinal);
    QString key;
    key.reserve((context ? context->size() : 0) + selector.size() + number.size() + 2);
    if (context) key += *context;
    key += u'|';
    key += selector;
    key += u'|';
    key += number;
    return key;
}

// These must stay the extensions that parse reads; it gives an empty list for others.
bool isCSSDesignerFile(const QString &fileName) {
    const QString ext = cssFileExtension(fileName);
    return ext == u"css" || ext == u"html" || ext == u"htm";
}

namespace {

std::vector<TRVCSSRule> parse(const QString &text, const QString &fileName, const QString *stopKey) {
    std::vector<TRVCSSRule> rules;
    if (text.isEmpty()) return rules;
    const QString ext = cssFileExtension(fileName);
    QHash<QString, int> ordinals;
    IdMaker ids;
    std::vector<TRVCSSDeclaration> scratch;
    Scanner scanner{reinterpret_cast<const char16_t *>(text.constData()), ordinals, ids, scratch, stopKey};
    const qsizetype n = text.size();
    // Every rule has an opening brace: room for them all (within reason for
    // hostile text), so the list is seldom moved.
    if (ext == u"css" || ext == u"html" || ext == u"htm")
        rules.reserve(size_t(std::min(text.count(u'{'), n / 32 + 16)));
    if (ext == u"css") {
        scanner.scanCSSRules(0, n, std::nullopt, 0, rules);
    } else if (ext == u"html" || ext == u"htm") {
        qsizetype offset = 0;
        while (true) {
            const qsizetype open = findCaseless(text, QLatin1StringView("<style"), offset);
            if (open < 0) break;
            // The search starts after the six units of "<style", so attributes are passed over up
            // to the ">".
            const qsizetype tagEnd = text.indexOf(u'>', open + 6);
            if (tagEnd < 0) break;
            const qsizetype contentStart = tagEnd + 1;
            const qsizetype close = findCaseless(text, QLatin1StringView("</style"), contentStart);
            // The scanner gets bounds within the whole text, not a copy of the element's content,
            // so the ranges fit the page. Without an end tag the content runs to the end of the
            // text.
            scanner.scanCSSRules(contentStart, close < 0 ? n : close, std::nullopt, 0, rules);
            if (close < 0 || scanner.stopped) break;
            offset = close + 7;
            if (offset >= n) break;
        }
    }
    return rules;
}

} // namespace

std::vector<TRVCSSRule> parseCSSRules(const QString &text, const QString &fileName) {
    return parse(text, fileName, nullptr);
}

std::optional<TRVCSSRule> parseCSSRule(const QString &text, const QString &fileName, const QString &key) {
    std::vector<TRVCSSRule> rules = parse(text, fileName, &key);
    // When the key was found, the scan stopped there and its rule is the last one. Otherwise the
    // last is some other rule, hence the test.
    if (rules.empty() || !hasKey(rules.back(), key)) return std::nullopt;
    return std::move(rules.back());
}

// The pointer leads into rules and is lost when that vector changes or goes away.
const TRVCSSRule *findCSSRule(const std::vector<TRVCSSRule> &rules, const QString &key) {
    for (const TRVCSSRule &rule : rules)
        if (hasKey(rule, key)) return &rule;
    return nullptr;
}

namespace {

// Characters that, beside an edit, could join with it into a comment mark or
// the end of a style element.
bool joins(QChar c) { return c == u'/' || c == u'*' || c == u'<' || c == u'\\'; }

// Characters that decide where rules, strings and comments begin and end.
bool isStructural(QChar c) {
    // Colons, semicolons and parentheses are left out because they only affect how a body splits
    // into declarations, and patchCSSRules splits the edited body again.
    switch (c.unicode()) {
    case u'{':
    case u'}':
    case u'"':
    case u'\'':
    case u'/':
    case u'*':
    case u'\\':
    case u'<':
        return true;
    default:
        return false;
    }
}

bool hasStructural(QStringView text) {
    return std::any_of(text.begin(), text.end(), isStructural);
}

// Only the location moves: the edit lies before the ranges that shift, so their lengths stay.
void shift(TRVTextRange &range, qsizetype from, qsizetype delta) {
    if (range.location >= from) range.location += delta;
}

} // namespace

// Updates the list for an edit inside the body of one rule. None means the edit doesn't meet the
// conditions below, and the new text needs a full parse. Rule ids and keys stay as they were, but
// the declarations of the edited rule get new ids.
std::optional<std::vector<TRVCSSRule>> patchCSSRules(std::vector<TRVCSSRule> rules, size_t index, const QString &before,
                                                     const QString &after, TRVTextRange range, const QString &replacement) {
    if (index >= rules.size()) return std::nullopt;
    TRVCSSRule &rule = rules[index];
    const qsizetype delta = replacement.size() - range.length;
    if (range.location < rule.bodyRange.location || range.end() > rule.bodyRange.end() || range.end() > before.size() ||
        after.size() != before.size() + delta)
        return std::nullopt;
    // `after` is `before` with the edit made, and nothing else.
    const QStringView was(before), is(after);
    const qsizetype newEnd = range.location + replacement.size();
    if (is.left(range.location) != was.left(range.location) || is.mid(range.location, replacement.size()) != replacement ||
        is.mid(newEnd) != was.mid(range.end()))
        return std::nullopt;
    // Such characters, removed or added, could move the bounds of later rules. Taking the space
    // out of "/ *" passes this test yet opens a comment, which the check of the neighbours
    // catches.
    if (hasStructural(QStringView(before).mid(range.location, range.length)) || hasStructural(replacement)) return std::nullopt;
    // Nothing beside the edit may join with it into a comment mark or a tag.
    if ((range.location > 0 && joins(after.at(range.location - 1))) || (newEnd < after.size() && joins(after.at(newEnd))))
        return std::nullopt;

    // The split below reads up to the new end, so the length is corrected first: "blue" for "red"
    // makes delta 1 and the body one unit longer.
    rule.bodyRange.length += delta;
    // Splitting a body counts no ordinals; the map is here only because the scanner holds a
    // reference to one.
    QHash<QString, int> unused;
    IdMaker ids;
    std::vector<TRVCSSDeclaration> scratch;
    const Scanner scanner{reinterpret_cast<const char16_t *>(after.constData()), unused, ids, scratch};
    rule.declarations = scanner.parseCSSDeclarations(rule.bodyRange.location, rule.bodyRange.end());
    // The end of the edit in the old text, to which the later ranges still refer. Rules before
    // index end ahead of the edit and need no shift.
    const qsizetype from = range.end();
    for (size_t i = index + 1; i < rules.size(); ++i) {
        TRVCSSRule &later = rules[i];
        shift(later.bodyRange, from, delta);
        shift(later.selectorRange, from, delta);
        for (TRVCSSDeclaration &declaration : later.declarations) {
            shift(declaration.propertyRange, from, delta);
            shift(declaration.valueRange, from, delta);
            shift(declaration.declarationRange, from, delta);
        }
    }
    return rules;
}
