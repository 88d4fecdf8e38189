// A Pike VM for the common shapes of regular expressions, with ICU's rules.

#include "search/linear_regex.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <atomic>
#include <array>
#include <bitset>
#include <map>
#include <unordered_map>
#include <utility>

namespace {

// Turns a pattern into a small instruction program and searches text by advancing all live
// alternatives together, one character at a time, instead of backtracking. LinearRegex::of parses
// the pattern into a tree, compiles the tree, then precomputes jump targets and possible first
// characters; it returns nothing for a pattern outside the subset. forEachMatch asks LinearVM for
// one match after another. LinearVM first tries a table of steps built as the text demands and, if
// that outgrows its limits, starts the same search over with plain threads. Both ways keep threads
// in priority order, which decides between matches that begin at the same place. Scratch memory is
// kept per thread and tied to a program by its serial number.
constexpr int kMaxInstructions = 4096;
// The largest count accepted inside braces. Checking it after each digit also keeps the running
// value small: at most 1000 * 10 + 9 is computed before the number is refused.
constexpr int kMaxRepeat = 1000;

// A set of code points: an ASCII table, ranges beyond it, ICU classes; maybe negated.
struct LinearCharSet {
    // Separate bits, so that one bracket can hold several classes at once: [\d\s] stores 4 | 16 =
    // 20.
    enum Class : unsigned { word = 1, notWord = 2, digit = 4, notDigit = 8, space = 16, notSpace = 32, dot = 64 };
    std::bitset<128> ascii;
    std::vector<std::pair<char32_t, char32_t>> ranges;
    unsigned classes = 0;
    bool negated = false;
    // The answer for every ASCII character, negation included.
    std::bitset<128> asciiAnswer;

    // Membership before negation is applied. The parts are a union, so the first hit settles it;
    // ranges are consulted from 128 upwards, and smaller characters must be in the bit table or in
    // a class.
    bool containsPlain(char32_t c) const {
        if (c < 128) {
            if (ascii[c]) return true;
        } else {
            for (const auto &[low, high] : ranges)
                if (low <= c && c <= high) return true;
        }
        if (classes == 0) return false;
        if ((classes & word) && LinearRegex::isWordCharacter(c)) return true;
        if ((classes & notWord) && !LinearRegex::isWordCharacter(c)) return true;
        if ((classes & digit) && LinearRegex::isDigitCharacter(c)) return true;
        if ((classes & notDigit) && !LinearRegex::isDigitCharacter(c)) return true;
        if ((classes & space) && LinearRegex::isSpaceCharacter(c)) return true;
        if ((classes & notSpace) && !LinearRegex::isSpaceCharacter(c)) return true;
        // The dot takes everything but line ends: 0x0a to 0x0d, 0x85, 0x2028 and 0x2029.
        if ((classes & dot) && !((c >= 0x0a && c <= 0x0d) || c == 0x85 || c == 0x2028 || c == 0x2029)) return true;
        return false;
    }
    // Folds the table, the classes and the negation into one bit per ASCII character. For [^a] the
    // entry for 'a' becomes true != true, so false, and the entry for 'b' becomes false != true,
    // so true.
    void seal() {
        for (char32_t c = 0; c < 128; ++c) asciiAnswer[c] = containsPlain(c) != negated;
    }
    bool contains(char32_t c) const { return c < 128 ? asciiAnswer[c] : containsPlain(c) != negated; }
};

// One node of the parsed pattern. setIndex points into the program's list of sets and has meaning
// for `set` alone; min, max and greedy belong to `repeat`, whose body is its single child. A max
// of -1 means no upper limit.
struct LinearNode {
    enum Kind { set, empty, concat, alternation, repeat, wordBoundary, notWordBoundary } kind = empty;
    int setIndex = -1;
    std::vector<LinearNode> children;
    int min = 0;
    int max = -1;
    bool greedy = true;
};

// Whether a node can match without consuming a character. A concatenation with no children counts
// as nullable, since all_of over nothing is true, so an empty group is covered; word boundaries
// and empty nodes fall to the default.
bool nullable(const LinearNode &node) {
    switch (node.kind) {
    case LinearNode::set: return false;
    case LinearNode::concat:
        return std::all_of(node.children.begin(), node.children.end(), [](const LinearNode &n) { return nullable(n); });
    case LinearNode::alternation:
        return std::any_of(node.children.begin(), node.children.end(), [](const LinearNode &n) { return nullable(n); });
    case LinearNode::repeat: return node.min == 0 || nullable(node.children.front());
    default: return true;
    }
}

// Reads a pattern into nodes; fails on anything outside the subset.
class LinearParser {
public:
    LinearParser(QStringView pattern, bool caseInsensitive, std::vector<LinearCharSet> &sets)
        : m_p(pattern), m_ci(caseInsensitive), m_sets(sets) {}

    std::optional<LinearNode> parse() {
        LinearNode node;
        // A stray ')' ends the outermost concatenation early, so the position has to be checked as
        // well: "a)b" stops at index 1 of 3 and is refused.
        if (!alternation(node) || m_i != m_p.size()) return std::nullopt;
        return node;
    }
    // The letters of the pattern's characters in order, lower case (for the case-folding check).
    const QString &letters() const { return m_letters; }

private:
    bool atEnd() const { return m_i >= m_p.size(); }
    char16_t peek() const { return m_p.at(m_i).unicode(); }

    bool alternation(LinearNode &out) {
        // The first branch is parsed into its own node so that a pattern without '|' yields that
        // branch directly, without an alternation wrapped around it.
        LinearNode first;
        if (!concatenation(first)) return false;
        if (atEnd() || peek() != u'|') {
            out = std::move(first);
            return true;
        }
        out.kind = LinearNode::alternation;
        out.children.push_back(std::move(first));
        while (!atEnd() && peek() == u'|') {
            ++m_i;
            LinearNode next;
            if (!concatenation(next)) return false;
            out.children.push_back(std::move(next));
        }
        return true;
    }

    bool concatenation(LinearNode &out) {
        out.kind = LinearNode::concat;
        // '|' and ')' are left unread for the caller. Stopping at once gives a concatenation
        // without children, which is how "a|" gets an empty second branch.
        while (!atEnd() && peek() != u'|' && peek() != u')') {
            LinearNode atomNode;
            if (!atom(atomNode)) return false;
            if (!quantified(atomNode)) return false;
            out.children.push_back(std::move(atomNode));
        }
        return true;
    }

    // Reads digits from `i` and leaves `i` behind the last one. It fails on no digits at all as
    // well as on a value over the limit, so {,5} is refused because its minimum is missing.
    static bool parseNumber(QStringView p, qsizetype &i, int &value) {
        const qsizetype start = i;
        value = 0;
        while (i < p.size() && p.at(i).unicode() >= u'0' && p.at(i).unicode() <= u'9') {
            value = value * 10 + (p.at(i).unicode() - u'0');
            if (value > kMaxRepeat) return false;
            ++i;
        }
        return i > start;
    }

    // Wraps the node just parsed in a repeat if a quantifier follows, and leaves it alone
    // otherwise. Starting from min 0 and max -1, '*' changes nothing, '+' raises min to 1 and '?'
    // lowers max to 1.
    bool quantified(LinearNode &node) {
        if (atEnd()) return true;
        int min = 0, max = -1;
        switch (peek()) {
        case u'*': ++m_i; break;
        case u'+': min = 1; ++m_i; break;
        case u'?': max = 1; ++m_i; break;
        case u'{': {
            ++m_i;
            if (!parseNumber(m_p, m_i, min)) return false;
            // The exact form is assumed until a comma is seen: {3} gives 3 to 3, {3,} gives 3 to
            // no limit, and {3,5} reads the second number. A maximum below the minimum is refused
            // further down.
            max = min;
            if (!atEnd() && peek() == u',') {
                ++m_i;
                max = -1;
                if (!atEnd() && peek() != u'}' && !parseNumber(m_p, m_i, max)) return false;
            }
            if (atEnd() || peek() != u'}' || (max >= 0 && max < min)) return false;
            ++m_i;
            break;
        }
        default: return true;
        }
        bool greedy = true;
        if (!atEnd() && peek() == u'?') {
            greedy = false;
            ++m_i;
        }
        // Possessive forms and stacked quantifiers are ICU's alone.
        if (!atEnd() && (peek() == u'+' || peek() == u'*' || peek() == u'?' || peek() == u'{')) return false;
        if (node.kind == LinearNode::wordBoundary || node.kind == LinearNode::notWordBoundary) return false;
        // A repeated part that can match nothing stops as ICU decides.
        if ((max < 0 || max > 1) && nullable(node)) return false;
        LinearNode repeat;
        repeat.kind = LinearNode::repeat;
        repeat.min = min;
        repeat.max = max;
        repeat.greedy = greedy;
        // The old node has to be moved into the child list before `node` is overwritten with the
        // repeat that now owns it.
        repeat.children.push_back(std::move(node));
        node = std::move(repeat);
        return true;
    }

    // Takes the set by value, seals it and returns its index. Equal sets are not merged, so each
    // occurrence in the pattern gets its own index; find() looks at their total when it picks a
    // way to search.
    int addSet(LinearCharSet set) {
        set.seal();
        m_sets.push_back(std::move(set));
        return int(m_sets.size() - 1);
    }

    // Adds a character to a set, with its other cases when case is ignored.
    bool addCharacter(LinearCharSet &set, char32_t c) {
        if (c < 128) {
            set.ascii[c] = true;
            if (m_ci && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
                const char32_t lower = c | 0x20;
                // Letters inside brackets are left out, since a bracket matches one character and
                // is recorded as a single space instead.
                if (!m_inSet) m_letters.append(QChar(char16_t(lower)));
                set.ascii[lower] = true;
                // Lower and upper case letters in ASCII differ by 0x20: 'K' is 0x4B, 'k' is 0x6B.
                // Both bits are set whichever one the pattern has.
                set.ascii[lower - 0x20] = true;
                // Their simple case folding is "k" and "s".
                if (lower == 'k') set.ranges.push_back({0x212A, 0x212A});
                if (lower == 's') set.ranges.push_back({0x017F, 0x017F});
            }
            return true;
        }
        // Other cases are worked out for ASCII letters alone, so a pattern that ignores case and
        // names any character from 128 up is refused.
        if (m_ci) return false;
        set.ranges.push_back({c, c});
        return true;
    }

    // One character of the pattern (a surrogate pair whole).
    char32_t takeCodePoint() {
        const char16_t u = peek();
        ++m_i;
        if (QChar::isHighSurrogate(u) && !atEnd() && QChar::isLowSurrogate(peek())) {
            const char16_t low = peek();
            ++m_i;
            return QChar::surrogateToUcs4(u, low);
        }
        return u;
    }

    // An escape after its backslash: a class (its flag in `classFlag`), a
    // word boundary (outside sets), or a character in `c`.
    enum class Escape { invalid, character, classSet, boundary, notBoundary };
    Escape escape(char32_t &c, unsigned &classFlag) {
        if (atEnd()) return Escape::invalid;
        const char16_t e = peek();
        ++m_i;
        switch (e) {
        case u'w': classFlag = LinearCharSet::word; return Escape::classSet;
        case u'W': classFlag = LinearCharSet::notWord; return Escape::classSet;
        case u'd': classFlag = LinearCharSet::digit; return Escape::classSet;
        case u'D': classFlag = LinearCharSet::notDigit; return Escape::classSet;
        case u's': classFlag = LinearCharSet::space; return Escape::classSet;
        case u'S': classFlag = LinearCharSet::notSpace; return Escape::classSet;
        case u'b': return Escape::boundary;
        case u'B': return Escape::notBoundary;
        case u't': c = u'\t'; return Escape::character;
        case u'n': c = u'\n'; return Escape::character;
        case u'r': c = u'\r'; return Escape::character;
        case u'f': c = u'\f'; return Escape::character;
        default: break;
        }
        // A backslash makes visible ASCII punctuation literal. Remaining letters and digits are
        // refused, so \1 or \p is not mistaken for a plain character.
        if (e < 128 && !QChar::isLetterOrNumber(e) && e > 0x20 && e != 0x7f) {
            c = e;
            return Escape::character;
        }
        return Escape::invalid;
    }

    // Parses one unit that a quantifier may follow. It expects at least one character to be left;
    // concatenation checks that before calling.
    bool atom(LinearNode &out) {
        const char16_t c = peek();
        switch (c) {
        case u'(': {
            ++m_i;
            if (!atEnd() && peek() == u'?') {
                // Of the groups that begin with "(?", just "(?:" is accepted. It yields the same
                // tree as a plain "(", because no positions of groups are recorded.
                if (m_i + 1 >= m_p.size() || m_p.at(m_i + 1) != u':') return false;
                m_i += 2;
            }
            if (!alternation(out)) return false;
            if (atEnd() || peek() != u')') return false;
            ++m_i;
            return true;
        }
        // The space keeps letters on both sides of a set from looking adjacent: "s[ab]s" is
        // recorded as "s s", not as "ss". The dot and the class escapes do the same.
        case u'[': m_letters.append(u' '); return bracket(out);
        case u'.': {
            m_letters.append(u' ');
            ++m_i;
            LinearCharSet set;
            set.classes = LinearCharSet::dot;
            out.kind = LinearNode::set;
            out.setIndex = addSet(std::move(set));
            return true;
        }
        case u'\\': {
            ++m_i;
            char32_t ch = 0;
            unsigned flag = 0;
            switch (escape(ch, flag)) {
            case Escape::invalid: return false;
            case Escape::boundary: out.kind = LinearNode::wordBoundary; return true;
            case Escape::notBoundary: out.kind = LinearNode::notWordBoundary; return true;
            case Escape::classSet: {
                m_letters.append(u' ');
                LinearCharSet set;
                set.classes = flag;
                out.kind = LinearNode::set;
                out.setIndex = addSet(std::move(set));
                return true;
            }
            case Escape::character: {
                LinearCharSet set;
                if (!addCharacter(set, ch)) return false;
                out.kind = LinearNode::set;
                out.setIndex = addSet(std::move(set));
                return true;
            }
            }
            return false;
        }
        // Characters with a meaning of their own that no branch above handles. Turning them down
        // here also refuses a quantifier with nothing before it, as in "*a", and the anchors.
        case u'^': case u'$': case u'*': case u'+': case u'?': case u'{': case u'}': case u']': case u')':
        case u'|': case u'#':
            return false;
        default: break;
        }
        // A break character or space stays ICU's (a flag could read it otherwise).
        const char32_t ch = takeCodePoint();
        if (QChar::isSurrogate(ch)) return false;
        LinearCharSet set;
        if (!addCharacter(set, ch)) return false;
        out.kind = LinearNode::set;
        out.setIndex = addSet(std::move(set));
        return true;
    }

    // The flag has to be cleared on every way out of the body, which returns from many places, so
    // it is set and reset here.
    bool bracket(LinearNode &out) {
        m_inSet = true;
        const bool done = bracketBody(out);
        m_inSet = false;
        return done;
    }

    // Reads from '[' through the matching ']' into one set. Each turn of the loop takes a class
    // escape, a single character or a range.
    bool bracketBody(LinearNode &out) {
        ++m_i;
        LinearCharSet set;
        if (!atEnd() && peek() == u'^') {
            set.negated = true;
            ++m_i;
        }
        bool first = true;
        for (;;) {
            if (atEnd()) return false;
            const char16_t c = peek();
            // A ']' straight after the opening or after '^' does not close the set; it falls
            // through to the check below and the pattern is refused.
            if (c == u']' && !first) {
                ++m_i;
                break;
            }
            first = false;
            // Sets may read white space and syntax differently: ICU's.
            if (c <= 0x20 || QChar::isSpace(c) || c == u'[' || c == u']' || c == u'-' || c == u'&' || c == u'^' || c == u'$' || c == u'{' ||
                c == u'}')
                return false;
            char32_t low = 0;
            if (c == u'\\') {
                ++m_i;
                unsigned flag = 0;
                const Escape kind = escape(low, flag);
                if (kind == Escape::classSet) {
                    // Escaped classes are not combined with both negation and ignored case: [^\d]
                    // is accepted when case counts and refused when it does not.
                    if (m_ci && set.negated) return false;
                    set.classes |= flag;
                    continue;
                }
                // Word boundaries have no meaning as members of a set, so [\b] ends here.
                if (kind != Escape::character) return false;
            } else {
                low = takeCodePoint();
                if (QChar::isSurrogate(low)) return false;
            }
            // A single character is treated as a range of one, which lets the code below serve
            // both forms.
            char32_t high = low;
            if (!atEnd() && peek() == u'-') {
                if (m_i + 1 >= m_p.size() || m_p.at(m_i + 1) == u']') return false;
                ++m_i;
                if (peek() == u'\\') {
                    ++m_i;
                    unsigned flag = 0;
                    if (escape(high, flag) != Escape::character) return false;
                } else {
                    if (peek() == u'[' || peek() == u'-' || peek() == u'&') return false;
                    high = takeCodePoint();
                    if (QChar::isSurrogate(high)) return false;
                }
                if (high < low) return false;
            }
            if (m_ci && high >= 128) return false;
            if (high - low > 0x10000) return false;
            if (high >= 128) {
                // A range that crosses 128 is split, because containsPlain looks at the bit table
                // below that point and at the ranges above it. A range from 0x7A to 0xE9 sets bits
                // 0x7A to 0x7F and stores 0x80 to 0xE9.
                if (low < 128) {
                    for (char32_t x = low; x < 128; ++x) set.ascii[x] = true;
                    low = 128;
                }
                set.ranges.push_back({low, high});
                continue;
            }
            // Going through addCharacter adds the other case of each letter, so [a-c] with case
            // ignored also sets A to C.
            for (char32_t x = low; x <= high; ++x) addCharacter(set, x);
        }
        out.kind = LinearNode::set;
        out.setIndex = addSet(std::move(set));
        return true;
    }

    QStringView m_p;
    qsizetype m_i = 0;
    bool m_ci = false;
    std::vector<LinearCharSet> &m_sets;
    QString m_letters;
    bool m_inSet = false;
};

// For `set`, x is the index of the character set, and success goes on at the next instruction. For
// `split`, x is the way to try first and y the second; for `jump`, x is the target. The boundary
// tests go on at the next instruction when they hold.
struct LinearInstruction {
    enum Op : uint8_t { set, split, jump, wordBoundary, notWordBoundary, match } op = match;
    int x = 0;
    int y = 0;
};

} // namespace

struct LinearRegex::Program {
    // Tells programs apart for the steps a thread remembers (an address may be reused).
    quint64 serial = 0;
    std::vector<LinearCharSet> sets;
    std::vector<LinearInstruction> code;
    // For each instruction, the characters' and match's instructions its
    // jumps lead to, in priority order, when no word boundary is on the way.
    std::vector<std::vector<int>> closure;
    std::vector<bool> closureIsFixed;
    // Whether a match must begin with a character, and which can begin one.
    bool startsWithCharacter = false;
    std::bitset<128> firstAscii;
    std::vector<int> firstSets;

    // Valid after prepare(), and useful when startsWithCharacter holds; otherwise a match might
    // begin without any of these characters.
    bool canStartWith(char32_t c) const {
        if (c < 128) return firstAscii[c];
        return std::any_of(firstSets.begin(), firstSets.end(), [&](int set) { return sets[size_t(set)].contains(c); });
    }

    // Needs the finished code, with its final match instruction, since every jump target is
    // followed here. The cost of the walk is paid once rather than on each character of the text.
    void prepare() {
        closure.assign(code.size(), {});
        closureIsFixed.assign(code.size(), true);
        // Each instruction is stamped with the pc whose walk last reached it, so the array needs
        // no clearing between walks.
        std::vector<int> seen(code.size(), -1);
        for (size_t pc = 0; pc < code.size(); ++pc) {
            std::vector<int> stack{int(pc)};
            while (!stack.empty()) {
                const int at = stack.back();
                stack.pop_back();
                if (seen[size_t(at)] == int(pc)) continue;
                seen[size_t(at)] = int(pc);
                const LinearInstruction &in = code[size_t(at)];
                switch (in.op) {
                case LinearInstruction::jump: stack.push_back(in.x); break;
                case LinearInstruction::split:
                    // The stack gives back the last entry first, so y goes in before x and the
                    // whole of the preferred way is listed before the other.
                    stack.push_back(in.y);
                    stack.push_back(in.x);
                    break;
                case LinearInstruction::wordBoundary:
                // The walk stops here because the answer depends on the text. The closure
                // collected for this pc may then be incomplete, and LinearVM::add follows the
                // jumps itself when the flag is false.
                case LinearInstruction::notWordBoundary: closureIsFixed[pc] = false; break;
                case LinearInstruction::set:
                case LinearInstruction::match: closure[pc].push_back(at); break;
                }
            }
        }
        startsWithCharacter = closureIsFixed[0];
        for (const int leaf : closure[0]) {
            // If the match instruction can be reached without consuming anything, an empty match
            // is possible anywhere, and no position may be skipped.
            if (code[size_t(leaf)].op == LinearInstruction::match) startsWithCharacter = false;
            else firstSets.push_back(code[size_t(leaf)].x);
        }
        for (char32_t c = 0; c < 128; ++c)
            for (const int set : firstSets) firstAscii[c] = firstAscii[c] || sets[size_t(set)].contains(c);
    }
};

namespace {

// Lays the tree out as straight code. Each node's instructions end where the next node's begin, so
// a sequence needs no jumps, and targets not yet known are filled in once the code after them has
// a place.
class LinearCompiler {
public:
    explicit LinearCompiler(std::vector<LinearInstruction> &code) : m_code(code) {}

    bool compile(const LinearNode &node) {
        // Tested on entry to each node, so nested counts such as (a{1000}){1000} stop soon after
        // the limit instead of being written out in full. The exact total is checked once more by
        // the caller.
        if (int(m_code.size()) > kMaxInstructions) return false;
        switch (node.kind) {
        case LinearNode::set: add({LinearInstruction::set, node.setIndex, 0}); return true;
        case LinearNode::empty: return true;
        case LinearNode::wordBoundary: add({LinearInstruction::wordBoundary, 0, 0}); return true;
        case LinearNode::notWordBoundary: add({LinearInstruction::notWordBoundary, 0, 0}); return true;
        case LinearNode::concat:
            for (const LinearNode &child : node.children)
                if (!compile(child)) return false;
            return true;
        // For a|b|c the code is: 0 split 1,3; 1 a; 2 jump 7; 3 split 4,6; 4 b; 5 jump 7; 6 c.
        // Earlier branches are reached through x, which gives them priority.
        case LinearNode::alternation: {
            std::vector<int> jumps;
            for (size_t k = 0; k < node.children.size(); ++k) {
                const bool last = k + 1 == node.children.size();
                int split = -1;
                if (!last) split = add({LinearInstruction::split, 0, 0});
                if (split >= 0) m_code[split].x = here();
                if (!compile(node.children[k])) return false;
                if (!last) {
                    jumps.push_back(add({LinearInstruction::jump, 0, 0}));
                    m_code[split].y = here();
                }
            }
            for (const int j : jumps) m_code[j].x = here();
            return true;
        }
        case LinearNode::repeat: {
            const LinearNode &body = node.children.front();
            // Required rounds are plain copies of the body. a+ becomes: 0 a; 1 split 2,4; 2 a; 3
            // jump 1, with what follows at 4.
            for (int k = 0; k < node.min; ++k)
                if (!compile(body)) return false;
            if (node.max < 0) {
                const int loop = add({LinearInstruction::split, 0, 0});
                const int bodyStart = here();
                if (!compile(body)) return false;
                add({LinearInstruction::jump, loop, 0});
                setSplit(loop, bodyStart, here(), node.greedy);
                return true;
            }
            std::vector<int> splits;
            for (int k = node.min; k < node.max; ++k) {
                splits.push_back(add({LinearInstruction::split, 0, 0}));
                m_code[splits.back()].x = here();
                if (!compile(body)) return false;
            }
            // Every optional round leaves to the same place, known only after the last copy.
            // a{2,4} becomes: 0 a; 1 a; 2 split 3,6; 3 a; 4 split 5,6; 5 a. The body of each round
            // starts right behind its split.
            for (const int s : splits) setSplit(s, s + 1, here(), node.greedy);
            return true;
        }
        }
        return false;
    }

private:
    int here() const { return int(m_code.size()); }
    int add(LinearInstruction instruction) {
        m_code.push_back(instruction);
        return int(m_code.size() - 1);
    }
    // Greed is nothing but the order of the two ways: a greedy repeat prefers another round, a
    // lazy one prefers to leave.
    void setSplit(int at, int body, int out, bool greedy) {
        m_code[at].x = greedy ? body : out;
        m_code[at].y = greedy ? out : body;
    }
    std::vector<LinearInstruction> &m_code;
};

// Characters that a word boundary looks through. ASCII has none, which spares the property lookup
// for most plain text.
bool isBoundarySkipped(char32_t c) {
    if (c < 128) return false;
    return u_hasBinaryProperty(UChar32(c), UCHAR_GRAPHEME_EXTEND) || u_charType(UChar32(c)) == U_FORMAT_CHAR;
}

// The code point at `at` and where the next one starts.
inline char32_t codePointAt(const char16_t *text, qsizetype n, qsizetype at, qsizetype *next) {
    const char16_t u = text[at];
    if (QChar::isHighSurrogate(u) && at + 1 < n && QChar::isLowSurrogate(text[at + 1])) {
        *next = at + 2;
        return QChar::surrogateToUcs4(u, text[at + 1]);
    }
    *next = at + 1;
    return u;
}

// The mirror of codePointAt, reading backwards; requires at >= 1. Callers may pass the same
// variable as place and result, since the place is taken by value.
inline char32_t codePointBefore(const char16_t *text, qsizetype at, qsizetype *previous) {
    const char16_t u = text[at - 1];
    if (QChar::isLowSurrogate(u) && at >= 2 && QChar::isHighSurrogate(text[at - 2])) {
        *previous = at - 2;
        return QChar::surrogateToUcs4(text[at - 2], u);
    }
    *previous = at - 1;
    return u;
}

// ICU's word boundary: combining marks and format characters belong to the
// character before them.
bool isWordBoundaryAt(const char16_t *text, qsizetype n, qsizetype at) {
    bool here = false;
    if (at < n) {
        qsizetype next = 0;
        const char32_t c = codePointAt(text, n, at, &next);
        if (isBoundarySkipped(c)) return false;
        here = LinearRegex::isWordCharacter(c);
    }
    bool before = false;
    for (qsizetype i = at; i > 0;) {
        const char32_t p = codePointBefore(text, i, &i);
        if (!isBoundarySkipped(p)) {
            before = LinearRegex::isWordCharacter(p);
            break;
        }
    }
    return here != before;
}

// One live alternative: the instruction it waits at and the text position where its match began.
// Its place in the list is its priority.
struct LinearThread {
    int pc;
    qsizetype start;
};

// The running state of one search, reused from search to search on a thread.

// The Pike VM's steps remembered: a state is the ordered list of waiting
// instructions, each tagged with the group of threads that began at the same
// place (groups in the order of their starts), the word-ness of the last
// character a word boundary looks back to, and whether a match was found. A
// step depends on the state, the character's class and the next character's
// class (for word boundaries after it), and says which old group each new
// group comes from. Built as the text asks, per thread; when it grows past
// its bounds the search goes on in the plain VM.
constexpr int kDfaClasses = 24;

std::atomic_bool &rememberedSteps() {
    static std::atomic_bool on{true};
    return on;
}
constexpr size_t kDfaStates = 600;
// The class of the text's end. Character signatures use bit 0, bit 1 and one bit per set from bit
// 2; with fewer than 60 sets the highest is bit 60, so this value cannot be a character's.
constexpr quint64 kEndSignature = quint64(1) << 63;

// What one step does to the groups. The text positions are kept outside the table, because the
// same step serves many places in the text.
struct LinearDfaTransition {
    int to = -1;
    // The old group that matched (the number of old groups: the one begun here), or -1.
    int matchedGroup = -1;
    // For each new group, the old group it comes from (-1: begun here).
    std::vector<int> groupFrom;
    // Every group stays as it was.
    bool sameGroups = false;
};

// Each thread is an instruction and its group number. `next` is indexed by class here *
// kDfaClasses + class after and holds an index into the transitions, or -1 for a step not built
// yet.
struct LinearDfaState {
    std::vector<std::pair<int, int>> threads;
    int groups = 0;
    bool wordBefore = false;
    bool found = false;
    std::vector<int> next;
};

// States, transitions and classes refer to one another by index, so they are valid together and
// are cleared together. Serial numbers start at 1, so the 0 here matches no program and the first
// search resets the table, which also fills asciiClass with -1.
struct LinearDfa {
    quint64 program = 0;
    std::vector<LinearDfaState> states;
    std::map<std::vector<int>, int> index;
    std::vector<LinearDfaTransition> transitions;
    std::vector<quint64> signatures;
    std::unordered_map<quint64, int> classOf;
    std::array<int, 128> asciiClass{};
    // The empty state after a word character and after anything else.
    std::array<int, 2> empty{-1, -1};

    void reset(quint64 forProgram) {
        program = forProgram;
        states.clear();
        index.clear();
        transitions.clear();
        signatures.clear();
        classOf.clear();
        asciiClass.fill(-1);
        empty = {-1, -1};
    }
};

// marks holds, for each instruction, the generation that last added it. Raising the generation
// forgets all marks at once, without touching the array.
struct LinearScratch {
    std::vector<unsigned> marks;
    unsigned generation = 0;
    std::vector<LinearThread> current, next;
    std::vector<std::pair<int, int>> stack;
    LinearDfa dfa;
};

class LinearVM {
public:
    // Keeps references and a bare pointer into the text, so the program, the text and the scratch
    // must outlive this object. The marks may be longer than the code if a larger program ran
    // before; fresh marks are 0, a value no generation in use has.
    LinearVM(const LinearRegex::Program &program, QStringView text, LinearScratch &scratch)
        : m_program(program), m_code(program.code), m_sets(program.sets), m_text(reinterpret_cast<const char16_t *>(text.utf16())),
          m_n(text.size()), m_s(scratch) {
        if (m_s.marks.size() < m_code.size()) m_s.marks.assign(m_code.size(), 0);
        m_s.current.reserve(m_code.size());
        m_s.next.reserve(m_code.size());
    }

    // The first match that starts at or after `from`.
    std::optional<Regex::Range> find(qsizetype from) {
        // Signatures need one bit per set beside the two fixed bits and the end bit, hence the
        // limit on sets. When the first way reports that it did not finish, its result is dropped
        // and the search begins again at `from`.
        if (m_program.sets.size() < 60 && rememberedSteps().load(std::memory_order_relaxed)) {
            bool finished = false;
            std::optional<Regex::Range> found = findByStates(from, &finished);
            if (finished) return found;
        }
        return findByThreads(from);
    }

private:
    // ---- The remembered steps ----
    bool signatureIsWord(quint64 sig) const { return sig != kEndSignature && (sig & 1); }
    bool signatureIsSkipped(quint64 sig) const { return sig != kEndSignature && (sig & 2); }

    // The class of a character (or of the text's end, for -1); -1 when there are too many.
    int classOf(qsizetype at) {
        LinearDfa &dfa = m_s.dfa;
        quint64 sig = kEndSignature;
        if (at < m_n) {
            qsizetype next = 0;
            const char32_t c = codePointAt(m_text, m_n, at, &next);
            if (c < 128 && dfa.asciiClass[c] >= 0) return dfa.asciiClass[c];
            sig = (LinearRegex::isWordCharacter(c) ? 1 : 0) | (isBoundarySkipped(c) ? 2 : 0);
            for (size_t k = 0; k < m_sets.size(); ++k)
                if (m_sets[k].contains(c)) sig |= quint64(1) << (k + 2);
            const auto known = dfa.classOf.find(sig);
            int cls = -1;
            if (known != dfa.classOf.end()) {
                cls = known->second;
            } else {
                if (int(dfa.signatures.size()) >= kDfaClasses) return -1;
                cls = int(dfa.signatures.size());
                dfa.signatures.push_back(sig);
                dfa.classOf.emplace(sig, cls);
            }
            if (c < 128) dfa.asciiClass[c] = cls;
            return cls;
        }
        const auto known = dfa.classOf.find(sig);
        if (known != dfa.classOf.end()) return known->second;
        if (int(dfa.signatures.size()) >= kDfaClasses) return -1;
        dfa.signatures.push_back(sig);
        dfa.classOf.emplace(sig, int(dfa.signatures.size() - 1));
        return int(dfa.signatures.size() - 1);
    }

    // Finds or creates a state; -1 means the table is full. The number of groups is not part of
    // the key because it follows from the threads: groups are numbered without gaps, so it is the
    // last thread's group plus one.
    int stateFor(std::vector<std::pair<int, int>> threads, int groups, bool wordBefore, bool found) {
        LinearDfa &dfa = m_s.dfa;
        std::vector<int> key;
        key.reserve(threads.size() * 2 + 2);
        for (const auto &[pc, group] : threads) {
            key.push_back(pc);
            key.push_back(group);
        }
        key.push_back(wordBefore ? 1 : 0);
        key.push_back(found ? 1 : 0);
        const auto known = dfa.index.find(key);
        if (known != dfa.index.end()) return known->second;
        if (dfa.states.size() >= kDfaStates) return -1;
        LinearDfaState state;
        state.threads = std::move(threads);
        state.groups = groups;
        state.wordBefore = wordBefore;
        state.found = found;
        state.next.assign(size_t(kDfaClasses * kDfaClasses), -1);
        dfa.states.push_back(std::move(state));
        dfa.index.emplace(std::move(key), int(dfa.states.size() - 1));
        return int(dfa.states.size() - 1);
    }

    // Follows the jumps from `pc` where the character before is of `wordBefore`
    // and the one at the place has `sig`, adding the waiting instructions.
    void expand(int pc, int group, bool wordBefore, quint64 sig, std::vector<char> &seen,
                std::vector<std::pair<int, int>> &out) const {
        std::vector<int> stack{pc};
        // Gives the same answer as isWordBoundaryAt from what the state remembers. At the end of
        // the text the signature is not a word, so there is a boundary exactly when the character
        // before was one.
        const bool boundary = signatureIsSkipped(sig) ? false : signatureIsWord(sig) != wordBefore;
        while (!stack.empty()) {
            const int at = stack.back();
            stack.pop_back();
            if (seen[size_t(at)]) continue;
            seen[size_t(at)] = 1;
            const LinearInstruction &in = m_code[size_t(at)];
            switch (in.op) {
            case LinearInstruction::jump: stack.push_back(in.x); break;
            case LinearInstruction::split:
                stack.push_back(in.y);
                stack.push_back(in.x);
                break;
            case LinearInstruction::wordBoundary:
                if (boundary) stack.push_back(at + 1);
                break;
            case LinearInstruction::notWordBoundary:
                if (!boundary) stack.push_back(at + 1);
                break;
            case LinearInstruction::set:
            case LinearInstruction::match: out.push_back({at, group}); break;
            }
        }
    }

    // The step from a state over a character of class `here` followed by one of class `after`.
    int transition(int stateIndex, int here, int after) {
        LinearDfa &dfa = m_s.dfa;
        // A copy, because stateFor below may add to dfa.states and move its elements, which would
        // leave a reference dangling.
        const LinearDfaState state = dfa.states[size_t(stateIndex)];
        const quint64 sigHere = dfa.signatures[size_t(here)], sigAfter = dfa.signatures[size_t(after)];
        std::vector<std::pair<int, int>> list = state.threads;
        std::vector<char> seenHere(m_code.size(), 0), seenNext(m_code.size(), 0);
        for (const auto &thread : list) seenHere[size_t(thread.first)] = 1;
        // A match may also begin at this place, with the lowest priority: these threads go to the
        // end of the list under the new group number state.groups. Waiting instructions were
        // marked first, so an older thread is not doubled. Once a match is found, later starts can
        // no longer win.
        if (!state.found) expand(0, state.groups, state.wordBefore, sigHere, seenHere, list);
        const bool atEnd = sigHere == kEndSignature;
        // A skipped character does not change what a boundary looks back to, so the word-ness from
        // before it is carried on.
        const bool wordAfter = atEnd || signatureIsSkipped(sigHere) ? state.wordBefore : signatureIsWord(sigHere);
        LinearDfaTransition step;
        std::vector<std::pair<int, int>> next;
        for (const auto &[pc, group] : list) {
            const LinearInstruction &in = m_code[size_t(pc)];
            if (in.op == LinearInstruction::match) {
                step.matchedGroup = group;
                // Threads behind the match have lower priority and are dropped here. Those before
                // it have already moved on and may still replace this match, as a+ does when it
                // grows from one 'a' to two.
                break;
            }
            if (!atEnd && (sigHere >> (in.x + 2)) & 1) expand(pc + 1, group, wordAfter, sigAfter, seenNext, next);
        }
        // Groups renumbered in order.
        int lastOld = -2;
        for (auto &thread : next) {
            if (thread.second != lastOld) {
                lastOld = thread.second;
                step.groupFrom.push_back(lastOld == state.groups ? -1 : lastOld);
            }
            thread.second = int(step.groupFrom.size() - 1);
        }
        const int groups = int(step.groupFrom.size());
        step.sameGroups = groups == state.groups;
        // Equal counts are not enough: a lost group and a newly begun one can balance out. A begun
        // group has -1 in groupFrom, which equals no g, so the starts are updated in that case.
        for (int g = 0; g < groups && step.sameGroups; ++g) step.sameGroups = step.groupFrom[size_t(g)] == g;
        step.to = stateFor(std::move(next), groups, wordAfter, state.found || step.matchedGroup >= 0);
        // Nothing is stored when the table is full, so the slot stays at -1.
        if (step.to < 0) return -1;
        dfa.transitions.push_back(std::move(step));
        const int index = int(dfa.transitions.size() - 1);
        dfa.states[size_t(stateIndex)].next[size_t(here * kDfaClasses + after)] = index;
        return index;
    }

    // The word-ness of the character a word boundary at `at` looks back to.
    bool wordBeforeAt(qsizetype at) const {
        for (qsizetype i = at; i > 0;) {
            const char32_t p = codePointBefore(m_text, i, &i);
            if (!isBoundarySkipped(p)) return LinearRegex::isWordCharacter(p);
        }
        return false;
    }

    // The state with no threads, from which a search sets out. Its index is remembered for each of
    // the two kinds of character before it, saving the building of a key on every search.
    int emptyState(bool wordBefore) {
        int &known = m_s.dfa.empty[wordBefore ? 1 : 0];
        if (known < 0) known = stateFor({}, 0, wordBefore, false);
        return known;
    }

    // A shortcut for ASCII characters met before, which avoids computing a signature. Anything
    // else goes through classOf, including the end of the text.
    int asciiOrClassOf(qsizetype at) {
        if (at < m_n && m_text[at] < 128) {
            const int known = m_s.dfa.asciiClass[m_text[at]];
            if (known >= 0) return known;
        }
        return classOf(at);
    }

    std::optional<Regex::Range> findByStates(qsizetype from, bool *finished) {
        LinearDfa &dfa = m_s.dfa;
        // A full table is dropped at the start of a search, not in the middle of one, so the next
        // search can build the states its own text needs.
        if (dfa.program != m_program.serial || dfa.states.size() >= kDfaStates) dfa.reset(m_program.serial);
        std::optional<Regex::Range> found;
        std::vector<qsizetype> &starts = m_groupStarts, &nextStarts = m_nextStarts;
        // starts[g] is the text position where group g of the current state began; its size equals
        // the state's number of groups throughout the loop.
        starts.clear();
        qsizetype pos = from;
        int state = emptyState(wordBeforeAt(pos));
        // Returning with *finished untouched tells find() that this way gave up. Whatever `found`
        // holds then is not an answer.
        if (state < 0) return found;
        int here = asciiOrClassOf(pos);
        for (;;) {
            qsizetype next = pos;
            if (pos < m_n) {
                if (m_text[pos] < 128) next = pos + 1;
                else codePointAt(m_text, m_n, pos, &next);
            }
            // The next character is classified too, because boundary tests behind the current one
            // are settled in the same step. At the end there is none, and the step ignores this
            // value, so `here` simply serves as a valid index.
            const int after = pos < m_n ? asciiOrClassOf(next) : here;
            if (here < 0 || after < 0) return found;
            int t = dfa.states[size_t(state)].next[size_t(here * kDfaClasses + after)];
            if (t < 0) t = transition(state, here, after);
            if (t < 0) return found;
            const LinearDfaTransition &step = dfa.transitions[size_t(t)];
            // matchedGroup is an old number, so the start must be read before the groups are
            // renumbered below. A number equal to starts.size() is the group begun at this
            // position, whose match is empty.
            if (step.matchedGroup >= 0) {
                const qsizetype start = step.matchedGroup < qsizetype(starts.size()) ? starts[size_t(step.matchedGroup)] : pos;
                found = Regex::Range{start, pos - start};
            }
            if (!step.sameGroups) {
                nextStarts.clear();
                for (const int old : step.groupFrom) nextStarts.push_back(old < 0 ? pos : starts[size_t(old)]);
                std::swap(starts, nextStarts);
            }
            state = step.to;
            // The step at the end has been taken by now, so threads waiting at a match instruction
            // there have been counted.
            if (pos >= m_n) break;
            pos = next;
            here = after;
            // With no thread left and a match in hand nothing can improve it. Without a match, the
            // search may run ahead to the next possible first character; the word-ness before that
            // place then has to be looked up again, as the characters passed over went through no
            // state.
            if (dfa.states[size_t(state)].threads.empty()) {
                if (found) break;
                // No match can begin before a character that may begin one.
                if (m_program.startsWithCharacter) {
                    while (pos < m_n) {
                        if (m_text[pos] < 128) {
                            if (m_program.firstAscii[m_text[pos]]) break;
                            ++pos;
                            continue;
                        }
                        if (m_program.canStartWith(codePointAt(m_text, m_n, pos, &next))) break;
                        pos = next;
                    }
                    if (pos >= m_n) break;
                    state = emptyState(wordBeforeAt(pos));
                    if (state < 0) return found;
                    here = asciiOrClassOf(pos);
                }
            }
        }
        *finished = true;
        return found;
    }

    // ---- The plain VM ----
    std::optional<Regex::Range> findByThreads(qsizetype from) {
        std::optional<Regex::Range> found;
        m_s.current.clear();
        newGeneration();
        qsizetype pos = from;
        for (;;) {
            // Appended behind the threads that came from earlier positions, so an earlier start
            // has priority. The marks of the last step are still in force, which keeps this thread
            // from repeating an instruction already waiting.
            if (!found) add(m_s.current, 0, pos, pos);
            if (m_s.current.empty()) {
                if (found || pos >= m_n) break;
                qsizetype next = 0;
                codePointAt(m_text, m_n, pos, &next);
                pos = next;
                // No match can begin before a character that may begin one.
                if (m_program.startsWithCharacter) {
                    while (pos < m_n) {
                        if (m_text[pos] < 128) {
                            if (m_program.firstAscii[m_text[pos]]) break;
                            ++pos;
                            continue;
                        }
                        if (m_program.canStartWith(codePointAt(m_text, m_n, pos, &next))) break;
                        pos = next;
                    }
                    if (pos >= m_n) break;
                }
                // The attempt at the old position may have left marks, for instance on a boundary
                // test that failed there. They must not hold back the start at the new position.
                newGeneration();
                continue;
            }
            qsizetype next = pos;
            const char32_t c = pos < m_n ? codePointAt(m_text, m_n, pos, &next) : char32_t(-1);
            // This generation covers all threads added for `next`, and also the fresh start made
            // there when the loop comes round. Starting a new one between the two would let
            // duplicates in.
            newGeneration();
            m_s.next.clear();
            for (const LinearThread &t : m_s.current) {
                const LinearInstruction &in = m_code[size_t(t.pc)];
                if (in.op == LinearInstruction::match) {
                    // Lower priority threads are cut off by the break, while those already moved
                    // to m_s.next go on and may overwrite this with a preferred, often longer,
                    // match.
                    found = Regex::Range{t.start, pos - t.start};
                    break;
                }
                if (pos < m_n && m_sets[size_t(in.x)].contains(c)) add(m_s.next, t.pc + 1, t.start, next);
            }
            std::swap(m_s.current, m_s.next);
            if (pos >= m_n) {
                if (m_s.current.empty()) break;
                continue;
            }
            pos = next;
        }
        return found;
    }

    void newGeneration() {
        // When the counter wraps to 0, old marks could equal a new generation by chance, so they
        // are cleared and counting starts again at 1.
        if (++m_s.generation == 0) {
            std::fill(m_s.marks.begin(), m_s.marks.end(), 0);
            m_s.generation = 1;
        }
    }

    // Follows the jumps from `pc` at `pos` in priority order, adding the
    // threads that wait for a character or have matched.
    void add(std::vector<LinearThread> &list, int pc, qsizetype start, qsizetype pos) {
        if (m_program.closureIsFixed[size_t(pc)]) {
            for (const int leaf : m_program.closure[size_t(pc)]) {
                unsigned &mark = m_s.marks[size_t(leaf)];
                if (mark == m_s.generation) continue;
                mark = m_s.generation;
                list.push_back({leaf, start});
            }
            return;
        }
        auto &stack = m_s.stack;
        stack.clear();
        stack.push_back({pc, 0});
        while (!stack.empty()) {
            const int at = stack.back().first;
            stack.pop_back();
            if (m_s.marks[size_t(at)] == m_s.generation) continue;
            m_s.marks[size_t(at)] = m_s.generation;
            const LinearInstruction &in = m_code[size_t(at)];
            switch (in.op) {
            case LinearInstruction::jump: stack.push_back({in.x, 0}); break;
            case LinearInstruction::split:
                stack.push_back({in.y, 0});
                stack.push_back({in.x, 0});
                break;
            case LinearInstruction::wordBoundary:
                if (isWordBoundaryAt(m_text, m_n, pos)) stack.push_back({at + 1, 0});
                break;
            case LinearInstruction::notWordBoundary:
                if (!isWordBoundaryAt(m_text, m_n, pos)) stack.push_back({at + 1, 0});
                break;
            case LinearInstruction::set:
            case LinearInstruction::match: list.push_back({at, start}); break;
            }
        }
    }

    const LinearRegex::Program &m_program;
    const std::vector<LinearInstruction> &m_code;
    const std::vector<LinearCharSet> &m_sets;
    const char16_t *m_text;
    qsizetype m_n;
    LinearScratch &m_s;
    std::vector<qsizetype> m_groupStarts, m_nextStarts;
};

} // namespace

// ASCII is answered by comparison. Beyond it, the two joiners U+200C and U+200D, alphabetic
// characters, marks, decimal digits and connector punctuation count as word characters.
bool LinearRegex::isWordCharacter(char32_t c) {
    if (c < 128) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (c == 0x200C || c == 0x200D) return true;
    if (u_hasBinaryProperty(UChar32(c), UCHAR_ALPHABETIC)) return true;
    return (U_GET_GC_MASK(UChar32(c)) & (U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) != 0;
}

// Beyond ASCII this takes decimal digits of other scripts as well, but not fractions or Roman
// numerals, which have other general categories.
bool LinearRegex::isDigitCharacter(char32_t c) {
    if (c < 128) return c >= '0' && c <= '9';
    return u_charType(UChar32(c)) == U_DECIMAL_DIGIT_NUMBER;
}

bool LinearRegex::isSpaceCharacter(char32_t c) {
    if (c < 128) return c == ' ' || (c >= 0x09 && c <= 0x0d);
    return u_hasBinaryProperty(UChar32(c), UCHAR_WHITE_SPACE);
}

// The order matters: the parser fills the program's sets, the compiler refers to them by index,
// the match instruction closes the code, and prepare() reads both. The program is not changed
// after it has been handed to the regex.
std::optional<LinearRegex> LinearRegex::of(QStringView pattern, bool caseInsensitive) {
    auto program = std::make_shared<Program>();
    LinearParser parser(pattern, caseInsensitive, program->sets);
    const std::optional<LinearNode> root = parser.parse();
    if (!root) return std::nullopt;
    // Ignoring case, ICU matches a run of letters against the full case
    // folding of the text: "ss" finds ß. Those runs stay ICU's.
    if (caseInsensitive) {
        // The check ignores structure, so it errs towards refusing: f?i and s-s are turned down
        // too, since neither the quantifier nor the hyphen leaves a separator between the letters.
        const QString &letters = parser.letters();
        for (qsizetype i = 0; i + 1 < letters.size(); ++i) {
            const QStringView pair = QStringView(letters).mid(i, 2);
            for (const char16_t *spelled : {u"ss", u"ff", u"fi", u"fl", u"st"})
                if (pair == QStringView(spelled)) return std::nullopt;
        }
    }
    LinearCompiler compiler(program->code);
    if (!compiler.compile(*root)) return std::nullopt;
    program->code.push_back({LinearInstruction::match, 0, 0});
    if (int(program->code.size()) > kMaxInstructions) return std::nullopt;
    program->prepare();
    // Counting is atomic because patterns may be compiled on several threads, and a repeated
    // serial would let one program run on another's table.
    static std::atomic<quint64> serials{0};
    program->serial = ++serials;
    LinearRegex regex;
    regex.m_program = std::move(program);
    return regex;
}

// Visits matches from left to right without overlap until there are no more or `visit` returns
// false. No search is under way while `visit` runs; each one clears its lists and checks the
// table's serial before use.
void LinearRegex::forEachMatch(QStringView text, const std::function<bool(Regex::Range)> &visit) const {
    thread_local LinearScratch scratch;
    LinearVM vm(*m_program, text, scratch);
    const qsizetype n = text.size();
    // The end itself is a valid start, as an empty match can lie there. For a* on "ab" the visits
    // are position 0 with length 1, then empty matches at 1 and at 2.
    for (qsizetype from = 0; from <= n;) {
        const std::optional<Regex::Range> found = vm.find(from);
        if (!found || !visit(*found)) return;
        if (found->length > 0) {
            from = found->end();
            continue;
        }
        // After an empty match the next search starts one character on.
        if (found->location >= n) return;
        qsizetype next = 0;
        // Moves by a whole code point, so the next search does not begin between the halves of a
        // surrogate pair.
        codePointAt(reinterpret_cast<const char16_t *>(text.utf16()), n, found->location, &next);
        from = next;
    }
}

// The switch is shared by all threads and is read once at the start of each search; turning it off
// sends searches to the plain VM, so both ways can be compared on the same input.
void LinearRegex::setRememberedStepsForTesting(bool on) { rememberedSteps() = on; }
