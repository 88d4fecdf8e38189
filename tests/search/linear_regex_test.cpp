// The linear matcher against ICU: the same matches, in the same order, for
// every pattern it takes, over real text and text made to be awkward; and the
// patterns it leaves to ICU.

#include "search/linear_regex.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>

#include <gtest/gtest.h>

namespace {

using Ranges = std::vector<Regex::Range>;

Ranges linearRanges(const LinearRegex &regex, const QString &text) {
    Ranges out;
    regex.forEachMatch(text, [&](Regex::Range r) {
        out.push_back(r);
        return true;
    });
    return out;
}

// ICU's matches; none when it could not finish.
std::optional<Ranges> icuRanges(const QString &pattern, bool caseInsensitive, const QString &text,
                                std::chrono::milliseconds limit = std::chrono::milliseconds(300)) {
    // A pattern ICU refuses to build is reported like one it runs out of time on: as no answer,
    // which is not the same as an empty list, where ICU finished and found nothing.
    std::optional<Regex> icu =
        Regex::make(pattern, caseInsensitive ? Regex::Option::caseInsensitive : Regex::Option::none);
    if (!icu) return std::nullopt;
    icu->setTimeLimit(limit);
    Regex::Outcome outcome{};
    // After a timeout the ranges may be only part of the answer, so the outcome is checked before
    // they are handed out; a partial list would look like a mismatch.
    Ranges ranges = icu->matchRanges(text, nullptr, &outcome);
    if (outcome != Regex::Outcome::completed) return std::nullopt;
    return ranges;
}

std::string describe(const Ranges &ranges, const QString &text) {
    std::string out;
    for (size_t i = 0; i < ranges.size() && i < 6; ++i)
        out += "[" + std::to_string(ranges[i].location) + "+" + std::to_string(ranges[i].length) + " \"" +
               text.mid(ranges[i].location, std::min<qsizetype>(ranges[i].length, 30)).toStdString() + "\"] ";
    return out;
}

// The first place two match lists part.
std::string firstDifference(const Ranges &got, const Ranges &expected, const QString &text) {
    // Runs to the end of the longer list, so a list that merely stops early also counts as a
    // difference: with 3 matches got, 5 expected and the first 3 equal, the report starts at match
    // 3 with nothing on the linear side.
    for (size_t i = 0; i < std::max(got.size(), expected.size()); ++i) {
        if (i < got.size() && i < expected.size() && got[i] == expected[i]) continue;
        // Clamping to r.size() keeps the start iterator valid for the shorter list, which then
        // yields an empty remainder.
        const auto from = [&](const Ranges &r) { return Ranges(r.begin() + qsizetype(std::min(i, r.size())), r.end()); };
        return "match " + std::to_string(i) + ": linear " + describe(from(got), text) + "/ ICU " +
               describe(from(expected), text);
    }
    return "none";
}

// Text made to meet the classes' edges: marks and format characters beside
// words, case foldings, surrogate pairs, every kind of line break.
QString awkwardText() {
    // The literal is split after \x0c because a hex escape takes in all the hex digits that follow
    // it; joined up, the two f's would become part of the escape.
    return QString::fromUtf8(
        "size_t n = strlen(s); uint32_t x_t; __t _t t_ a_t_t\r\n"
        "caf\u00e9 na\u0131ve e\u0301t\u00e9 a\u200dx b\u200cy z\u00adw \u0301x \ufeffx_t\n"
        "STRASSE stra\u00dfe \ufb01le \ufb06 \u017fs \u212a K k \u0130 i \u1e97 _\u1e97 \u00c9\u00e9\u2028next\u2029"
        "para\u0085nel\x0b" "vt\x0c" "ff\tTab  \u00a0nbsp \u3000wide \u2003em\n"
        "\U0001D400\U0001D41A \U0001F600 \U00010400\U00010428 \u0663\u0664 \uff10\uff11 \u2460 \u00b2 x\u0332_t\n"
        "[brackets] (parens) {braces} a.b a-b a+b a*b a?b a|b a^b a$b a\\b \"q\" 'q' #h %p &a @a ~t `b\n"
        "aaaaaaaaab aaaa abababab ab abc abcabc xxxxyyyy x_t_t_t __init__ _ __ ___\r"
        "MixedCase camelCase snake_case SCREAMING_CASE kebab-case 123abc abc123 0x1F 1e10 3.14\n");
}

// Files of the machine's own headers and documentation, in a fixed order;
// each cut to a size ICU gets through quickly.
QList<QString> realTexts() {
    QList<QString> texts;
    for (const char *folder : {"/usr/include", "/usr/share/doc"}) {
        QStringList paths;
        QDirIterator it(QString::fromLatin1(folder), {"*.h", "copyright", "*.txt", "*.md"}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) paths.append(it.next());
        // The directory iterator promises no order. Without the sort, the seeded picks below could
        // land on different files from one run to the next.
        paths.sort();
        QRandomGenerator pick(7);
        // Eight draws, not eight files: a file can be drawn twice, and one that can't be opened or
        // holds a NUL byte is skipped without a replacement, so the two folders give at most 16
        // texts.
        for (int k = 0; k < 8 && !paths.isEmpty(); ++k) {
            QFile file(paths.at(pick.bounded(int(paths.size()))));
            if (!file.open(QIODevice::ReadOnly)) continue;
            // The cut can fall inside a UTF-8 sequence. Decoding then leaves a replacement
            // character, which doesn't disturb the comparison, as both matchers get the same
            // decoded text.
            const QByteArray bytes = file.read(3000);
            if (bytes.contains('\0')) continue;
            texts.append(QString::fromUtf8(bytes));
        }
    }
    return texts;
}

// Random patterns of the shapes the linear matcher takes.
class PatternMaker {
public:
    explicit PatternMaker(quint32 seed) : m_rng(seed) {}

    QString pattern() { return alternation(0); }

private:
    int pick(int n) { return int(m_rng.bounded(n)); }

    // The methods recurse into one another: an alternation joins sequences, a sequence joins
    // quantified atoms, and an atom may be a group around an alternation one level deeper. Each
    // further branch has a chance of one in five, and at depth 2 none is added.
    QString alternation(int depth) {
        QString out = sequence(depth);
        while (depth < 2 && pick(5) == 0) out += "|" + sequence(depth);
        return out;
    }
    QString sequence(int depth) {
        QString out;
        const int n = 1 + pick(4);
        for (int i = 0; i < n; ++i) out += quantified(depth);
        return out;
    }
    QString quantified(int depth) {
        QString a = atom(depth);
        static const char *const quantifiers[] = {"",  "",   "",    "",      "*",     "+",  "?",
                                                  "*?", "+?", "??", "{2}", "{1,3}", "{2,}", "{0,2}?"};
        const QString q = QString::fromLatin1(quantifiers[pick(std::size(quantifiers))]);
        // A bare boundary stays unrepeated whatever was drawn. The comparison is with the whole
        // atom, so a group such as (\b) can still get a quantifier.
        if (q.isEmpty() || a == "\\b" || a == "\\B") return a;
        return a + q;
    }
    QString atom(int depth) {
        static const char *const literals[] = {"e", "t", "a", "s", "i", "n", "_", " ", "x", "b", "c", "T", "E",
                                               "S", "k", "0", "1", "\\.", "\\(", "\\)", "-", ",", ";", "=",
                                               "\\*", "\\[", "\\\\", "\\t", "\\n", "\u00e9", "\u0301"};
        static const char *const classes[] = {"\\w", "\\W", "\\d", "\\D", "\\s", "\\S", ".", "\\b", "\\B"};
        static const char *const sets[] = {"[a-z]", "[^aeiou]", "[\\w.]", "[0-9_]", "[A-Z]", "[^\\s]",
                                           "[_a-zA-Z]", "[^\\w]", "[xyz-]", "[\\d\\s]", "[e\u00e9]", "[^\\n]"};
        // Groups are kinds 8 and 9. At depth 2 the draw stops at 7, which ends the recursion and
        // keeps nesting to two groups. Above that depth, 4 draws in 10 give a literal and 2 each a
        // class, a set or a group.
        const int kind = pick(depth < 2 ? 10 : 8);
        if (kind < 4) return QString::fromUtf8(literals[pick(std::size(literals))]);
        if (kind < 6) return QString::fromLatin1(classes[pick(std::size(classes))]);
        if (kind < 8) return QString::fromUtf8(sets[pick(std::size(sets))]);
        return (pick(2) ? "(" : "(?:") + alternation(depth + 1) + ")";
    }

    QRandomGenerator m_rng;
};

} // namespace

TEST(LinearRegexTest, givesICUsMatchesForRandomPatternsOverRealAndAwkwardText) {
    QList<QString> texts = realTexts();
    texts.prepend(awkwardText());
    // The uppercased text ends up as text 0, the awkward one as text 1 and the files follow;
    // failure messages print these numbers.
    texts.prepend(awkwardText().toUpper());
    int compared = 0, taken = 0, textsCompared = 0, icuGaveUp = 0;
    for (const quint32 seed : {1u, 2u, 3u, 2026u}) {
        PatternMaker maker(seed);
        for (int k = 0; k < 80; ++k) {
            const QString pattern = maker.pattern();
            for (const bool caseInsensitive : {false, true}) {
                // Counted per pattern and case setting: 4 seeds of 80 patterns in both settings
                // make 640, so the check at the end needs more than 384 of them taken.
                ++compared;
                const std::optional<LinearRegex> linear = LinearRegex::of(pattern, caseInsensitive);
                if (!linear) continue;
                ++taken;
                for (qsizetype t = 0; t < texts.size(); ++t) {
                    // A pattern ICU backtracks on for too long is what the linear matcher is for;
                    // there is no answer of ICU's to compare with.
                    const std::optional<Ranges> expected = icuRanges(pattern, caseInsensitive, texts[t]);
                    if (!expected) {
                        ++icuGaveUp;
                        continue;
                    }
                    ++textsCompared;
                    // Both ways of running the matcher.
                    for (const bool remembered : {true, false}) {
                        // The switch is static, so it outlives this matcher. It is set back before
                        // the assertion because a failed ASSERT_TRUE leaves the test at once, and
                        // later tests would then run with it off.
                        LinearRegex::setRememberedStepsForTesting(remembered);
                        const Ranges got = linearRanges(*linear, texts[t]);
                        LinearRegex::setRememberedStepsForTesting(true);
                        ASSERT_TRUE(got == *expected)
                            << "pattern " << pattern.toStdString() << (caseInsensitive ? " (ignoring case)" : "")
                            << (remembered ? "" : " (plain VM)") << ", text " << t << ": "
                            << firstDifference(got, *expected, texts[t]);
                    }
                }
            }
        }
    }
    // Most of the shapes made are the matcher's own, so the comparison has teeth.
    EXPECT_GT(taken, compared * 6 / 10) << taken << " of " << compared;
    RecordProperty("patternsTaken", taken);
    RecordProperty("textsCompared", textsCompared);
    RecordProperty("icuGaveUp", icuGaveUp);
    // Bounds how often the comparison may be skipped: if ICU gives up on 3 texts, more than 150
    // must have been compared.
    EXPECT_GT(textsCompared, 50 * icuGaveUp) << icuGaveUp << " texts ICU gave up on";
}

TEST(LinearRegexTest, classesAndBoundariesAreICUsForEveryCodePoint) {
    QString all;
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        // Surrogates are not characters by themselves, and in this ascending run 0xDBFF and 0xDC00
        // would stand side by side and join into a pair.
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        all.append(QString::fromUcs4(&c, 1));
    }
    for (const QString pattern : {"\\w", "\\W", "\\d", "\\D", "\\s", "\\S", ".", "\\b", "\\B", "\\w\\b\\W"}) {
        SCOPED_TRACE(pattern.toStdString());
        const std::optional<LinearRegex> linear = LinearRegex::of(pattern, false);
        ASSERT_TRUE(linear.has_value());
        // The text is over two million UTF-16 units long, hence a minute instead of the usual 300
        // ms. Here a timeout fails the test, where the random patterns merely skip the text.
        const std::optional<Ranges> expected = icuRanges(pattern, false, all, std::chrono::seconds(60));
        ASSERT_TRUE(expected.has_value());
        for (const bool remembered : {true, false}) {
            LinearRegex::setRememberedStepsForTesting(remembered);
            const Ranges got = linearRanges(*linear, all);
            EXPECT_TRUE(got == *expected) << remembered << ": " << firstDifference(got, *expected, all);
        }
        // Setting it back after the loop is enough here, since a failed EXPECT_TRUE carries on and
        // the loop is not left early.
        LinearRegex::setRememberedStepsForTesting(true);
    }
}

TEST(LinearRegexTest, takesTheCommonShapesAndLeavesTheRestToICU) {
    struct Case {
        const char *pattern;
        bool caseInsensitive;
        bool taken;
    };
    // In the refused words, strasse holds ss, which ß folds to, and fine holds fi, which the
    // ligature ﬁ folds to; sun holds no such run and is taken. The pattern café is refused only
    // when case is ignored. In (a*)* and (a|)+ the repeated group can match nothing.
    const Case cases[] = {
        {"\\w+_t\\b", false, true},      {"\\w+_t\\b", true, true},        {"\\w+Private\\b", false, true},
        {"[a-z]+ing\\b", true, true},    {"(?:foo|bar)+baz", false, true}, {"x{2,}P", false, true},
        {"a.*?b", false, true},          {"caf\u00e9", false, true},
        // Anchors, look-around, back references, possessive and inline options stay ICU's.
        {"^self", false, false},         {"self$", false, false},          {"(?=a)b", false, false},
        {"(a)\\1", false, false},        {"a++", false, false},            {"(?i)a", false, false},
        {"\\p{L}+", false, false},       {"[[a-z]&&[^e]]", false, false},  {"(a*)*", false, false},
        {"(a|)+", false, false},         {"\\x41", false, false},
        // Ignoring case: letters a single character's folding spells, and letters beyond ASCII.
        {"strasse", true, false},        {"fine", true, false},            {"caf\u00e9", true, false},
        {"sun", true, true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(LinearRegex::of(QString::fromUtf8(c.pattern), c.caseInsensitive).has_value(), c.taken)
            << c.pattern << (c.caseInsensitive ? " (ignoring case)" : "");
    }
}
