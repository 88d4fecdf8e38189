/*
 * Checks that text is counted and cut by what a reader sees as one character, not by code points
 * or UTF-16 units.
 */
#include "platform/graphemes.h"

#include <gtest/gtest.h>

namespace {

struct GraphemeCase {
    const char *name;
    QString text;
    qsizetype count;
};

TEST(Graphemes, CountsUserPerceivedCharacters) {
    const QList<GraphemeCase> cases{
        {"empty", QString(), 0},
        {"ASCII", "abc", 3},
        {"combining accent", QString::fromUtf8("e\xcc\x81t\xc3\xa9"), 3},
        {"astral emoji", QString::fromUtf8("\xf0\x9f\x98\x80!"), 2},
        {"family of four joined", QString::fromUtf8("\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7\xe2\x80\x8d\xf0\x9f\x91\xa6"), 1},
        {"flag", QString::fromUtf8("\xf0\x9f\x87\xab\xf0\x9f\x87\xb7x"), 2},
        {"CR LF", "a\r\nb", 3},
    };
    for (const GraphemeCase &c : cases) EXPECT_EQ(Graphemes::count(c.text), c.count) << c.name;
}

TEST(Graphemes, PrefixNeverCutsACharacter) {
    // Four characters in eight UTF-16 units: a (1), the flag (4), e with its accent (2) and z (1).
    // The literal is split before the e, which would otherwise be read as part of the hex escape.
    const QString text = QString::fromUtf8("a\xf0\x9f\x87\xab\xf0\x9f\x87\xb7" "e\xcc\x81z");
    EXPECT_EQ(Graphemes::prefix(text, 0), QString());
    EXPECT_EQ(Graphemes::prefix(text, 1), "a");
    EXPECT_EQ(Graphemes::prefix(text, 2), QString::fromUtf8("a\xf0\x9f\x87\xab\xf0\x9f\x87\xb7"));
    EXPECT_EQ(Graphemes::prefix(text, 3), QString::fromUtf8("a\xf0\x9f\x87\xab\xf0\x9f\x87\xb7" "e\xcc\x81"));
    EXPECT_EQ(Graphemes::prefix(text, 4), text);
    // A count past the end gives the whole text.
    EXPECT_EQ(Graphemes::prefix(text, 99), text);
}

} // namespace
