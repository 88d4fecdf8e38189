/*
 * Runs Regex through its public calls and compares the results with positions counted by hand. A
 * table of patterns goes through matchRanges in one parameterised test; the single tests after it
 * cover invalid patterns, the time limit, cancelling, firstMatch, templates, replacing and a copy
 * on a second thread. Positions are {location, length} pairs in UTF-16 units.
 */
#include "platform/regex.h"

#include <QString>

#include <gtest/gtest.h>

#include <thread>

namespace {

using Range = Regex::Range;
using Ranges = std::vector<Range>;

struct MatchCase {
    const char *title;
    QString pattern;
    Regex::Option options;
    QString text;
    Ranges expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to share the namespace of
// MatchCase; without it a failing row would be printed as raw bytes.
void PrintTo(const MatchCase &c, std::ostream *os) { *os << c.title; }

class RegexMatchTest : public ::testing::TestWithParam<MatchCase> {};

} // namespace

// Stands outside the unnamed namespace because lookup goes by where the aliased type is declared,
// not by the alias Range.
inline void PrintTo(const Range &r, std::ostream *os) { *os << "{" << r.location << ", " << r.length << "}"; }

TEST_P(RegexMatchTest, findsTheMatchesICUFinds) {
    const MatchCase &c = GetParam();
    auto regex = Regex::make(c.pattern, c.options);
    ASSERT_TRUE(regex.has_value());
    // Starts as failed so that the last check passes only if matchRanges sets the outcome.
    Regex::Outcome outcome = Regex::Outcome::failed;
    EXPECT_EQ(regex->matchRanges(c.text, nullptr, &outcome), c.expected);
    EXPECT_EQ(outcome, Regex::Outcome::completed);
}

// In the CR and LF row, two words of three units and two spaces put the last a-b at 8. The sharp s
// folds to two letters, so it matches ss and SS with length 2 but itself with length 1. The emoji
// is a surrogate pair, hence {0, 2} and the a at 2. Where x* finds no x it still matches, at 0, at
// 1 and at the end, 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegexMatchTest,
    ::testing::Values(
        MatchCase{"a dot matches any character", "a.b", Regex::Option::none, "a.b a-b", {{0, 3}, {4, 3}}},
        MatchCase{"an escaped dot matches a dot", Regex::escapedPattern("a.b"), Regex::Option::none, "a.b a-b", {{0, 3}}},
        MatchCase{"a dot matches neither CR nor LF", "a.b", Regex::Option::none, "a\rb a\nb a-b", {{8, 3}}},
        MatchCase{"$ before a final CR LF", "b$", Regex::Option::none, "ab\r\n", {{1, 1}}},
        MatchCase{"case folding", "Div", Regex::Option::caseInsensitive, "div DIV dIv", {{0, 3}, {4, 3}, {8, 3}}},
        MatchCase{"full case folding", QString(QChar(0xDF)), Regex::Option::caseInsensitive,
                  QStringLiteral("ss SS ") + QChar(0xDF), {{0, 2}, {3, 2}, {6, 1}}},
        MatchCase{"without the case switch", "Div", Regex::Option::none, "div DIV Div", {{8, 3}}},
        MatchCase{"a word boundary is Unicode's", QStringLiteral("\\bcaf\u00e9\\b"), Regex::Option::none,
                  QStringLiteral("caf\u00e9s caf\u00e9"), {{6, 4}}},
        MatchCase{"a bounded alternation", "\\b(?:cat|dog)\\b", Regex::Option::none, "concatenate dogma cat dog",
                  {{18, 3}, {22, 3}}},
        MatchCase{"zero-length matches count", "x*", Regex::Option::none, "ab", {{0, 0}, {1, 0}, {2, 0}}},
        MatchCase{"positions are UTF-16 units", ".", Regex::Option::none, QStringLiteral("\U0001F600a"),
                  {{0, 2}, {2, 1}}},
        MatchCase{"every special character escaped", Regex::escapedPattern("\\^$.|?*+()[]{}"), Regex::Option::none,
                  "x\\^$.|?*+()[]{}x", {{1, 14}}}));

TEST(RegexTest, anInvalidPatternGivesNoExpressionAndAReason) {
    QString error;
    EXPECT_FALSE(Regex::make("(a", Regex::Option::none, &error).has_value());
    EXPECT_TRUE(error.contains("U_REGEX_MISMATCHED_PAREN")) << error.toStdString();
}

// Forty a's can be split among the repeats of (a+)+ in 2^39 ways, and the ! keeps $ from matching
// after them, so backtracking could go on for ages. When the 200 ms are up, matchRanges gives an
// empty list and the other two calls an empty optional.
TEST(RegexTest, aCatastrophicPatternEndsWithNoMatchAtItsTimeLimit) {
    auto regex = Regex::make("(a+)+$");
    ASSERT_TRUE(regex.has_value());
    regex->setTimeLimit(std::chrono::milliseconds(200));
    const QString text = QString(40, QLatin1Char('a')) + QLatin1Char('!');
    Regex::Outcome outcome = Regex::Outcome::completed;
    EXPECT_TRUE(regex->matchRanges(text, nullptr, &outcome).empty());
    EXPECT_EQ(outcome, Regex::Outcome::timedOut);
    EXPECT_FALSE(regex->firstMatch(text, 0, &outcome).has_value());
    EXPECT_EQ(outcome, Regex::Outcome::timedOut);
    EXPECT_FALSE(regex->replacingMatches(text, "x", nullptr, &outcome).has_value());
    EXPECT_EQ(outcome, Regex::Outcome::timedOut);
    // The same expression still works on a text it can handle.
    EXPECT_EQ(regex->matchRanges("aaa", nullptr, &outcome), (Ranges{{0, 3}}));
    EXPECT_EQ(outcome, Regex::Outcome::completed);
}

TEST(RegexTest, aCancelledRunFindsNothing) {
    auto regex = Regex::make("a");
    ASSERT_TRUE(regex.has_value());
    // Set before the run begins, so 5000 possible matches must still give an empty list.
    const std::atomic_bool cancel{true};
    Regex::Outcome outcome = Regex::Outcome::completed;
    EXPECT_TRUE(regex->matchRanges(QString(5000, QLatin1Char('a')), &cancel, &outcome).empty());
    EXPECT_EQ(outcome, Regex::Outcome::cancelled);
}

// The search starts at 1, yet the lookbehind must see the a at 0. It takes no width, so the whole
// match and group 1 are both {1, 1}.
TEST(RegexTest, firstMatchSeesTheTextBeforeItsStart) {
    auto regex = Regex::make("(?<=a)(b)|\\bc");
    ASSERT_TRUE(regex.has_value());
    const auto match = regex->firstMatch("abac", 1);
    ASSERT_TRUE(match.has_value());
    EXPECT_EQ(match->range(), (Range{1, 1}));
    EXPECT_EQ(match->groups.at(1), (Range{1, 1}));
    // "c" follows a word character: no boundary, so nothing from 2 on.
    EXPECT_FALSE(regex->firstMatch("abac", 2).has_value());
}

// Location -1 tells a group that was skipped from one that matched empty text at a real position.
TEST(RegexTest, aGroupThatTookNoPartHasNoLocation) {
    auto regex = Regex::make("(x)?y");
    ASSERT_TRUE(regex.has_value());
    const auto match = regex->firstMatch("y", 0);
    ASSERT_TRUE(match.has_value());
    EXPECT_EQ(match->groups.at(1).location, -1);
}

// A group number takes as many digits as still name a group: with one group, $12 is $1 and a
// literal 2, giving a2, while with ten groups $10 is j.
TEST(RegexTest, templatesAreExpandedByGroupNumbers) {
    struct Case {
        const char *title;
        QString pattern;
        QString text;
        QString templ;
        QString expected;
    };
    const std::vector<Case> cases{
        {"groups swapped", "(\\w+)=(\\w+)", "key=value", "$2=$1", "value=key"},
        {"the whole match", "b+", "abbc", "[$0]", "[bb]"},
        {"the longest group number that exists", "(a)", "a", "$12", "a2"},
        {"two digits when there are ten groups", "(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)", "abcdefghij", "$10$1", "ja"},
        {"a group beyond the last gives nothing", "(a)(b)", "ab", "<$5>", "<>"},
        {"a group that took no part gives nothing", "(x)?y", "y", "<$1>", "<>"},
        {"a backslash makes the next character literal", "(a)", "a", "\\$1\\\\", "$1\\"},
        {"a lone dollar stands for itself", "(a)", "a", "$x $", "$x $"},
        {"a final backslash stays", "(a)", "a", "x\\", "x\\"},
    };
    for (const Case &c : cases) {
        auto regex = Regex::make(c.pattern);
        ASSERT_TRUE(regex.has_value()) << c.title;
        const auto match = regex->firstMatch(c.text, 0);
        ASSERT_TRUE(match.has_value()) << c.title;
        EXPECT_EQ(Regex::expandTemplate(c.templ, *match, c.text), c.expected) << c.title;
    }
}

TEST(RegexTest, anEscapedTemplateStandsForItsText) {
    auto regex = Regex::make("(a)");
    ASSERT_TRUE(regex.has_value());
    const auto match = regex->firstMatch("a", 0);
    // Unescaped, $1 would insert the a and the backslash would vanish, so equality shows that
    // escapedTemplate protects both.
    const QString literal = QStringLiteral("$1 \\n $$");
    EXPECT_EQ(Regex::expandTemplate(Regex::escapedTemplate(literal), *match, "a"), literal);
}

// The replacement aa contains the pattern, and searching it again would never end. The count is
// set afresh by each call: it goes from 2 to 3, not to 5.
TEST(RegexTest, replacingMatchesReplacesEachMatchOfTheOldTextOnce) {
    auto regex = Regex::make("a");
    ASSERT_TRUE(regex.has_value());
    qsizetype count = 0;
    EXPECT_EQ(regex->replacingMatches("aa", "aa", &count), QStringLiteral("aaaa"));
    EXPECT_EQ(count, 2);
    auto empty = Regex::make("x*");
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->replacingMatches("ab", "-", &count), QStringLiteral("-a-b-"));
    EXPECT_EQ(count, 3);
}

// The copy is made on this thread, before the worker starts, so the two threads use separate
// objects. fromThread may be read only after join, which orders the worker's write before the
// checks.
TEST(RegexTest, aCopyRunsOnAnotherThread) {
    auto regex = Regex::make("b", Regex::Option::caseInsensitive);
    ASSERT_TRUE(regex.has_value());
    Ranges fromThread;
    std::thread worker([copy = *regex, &fromThread]() mutable { fromThread = copy.matchRanges("abB"); });
    const Ranges here = regex->matchRanges("bb");
    worker.join();
    EXPECT_EQ(fromThread, (Ranges{{1, 1}, {2, 1}}));
    EXPECT_EQ(here, (Ranges{{0, 1}, {1, 1}}));
}
