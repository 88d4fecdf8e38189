/*
 * Checks how a file name is rewritten for display so that characters which would be invisible or
 * reorder the text show up as visible ones. Each case gives the raw name and the text to be shown.
 * Format characters and C1 controls become their U+ code, and C0 controls and DEL become their
 * picture symbols. Joiners stay, because emoji sequences and some scripts need them.
 */
#include "platform/plain_text.h"

#include <gtest/gtest.h>

namespace {

struct NameCase {
    const char *what;
    QString name;
    QString shown;
};

} // namespace

TEST(VisibleName, showsWhatWouldBeInvisibleOrMoveTheText) {
    // The literals are split after a hex escape because C++ would read a following b, c or d as
    // another hex digit. QChar(0) is appended separately, since a NUL inside a literal would end
    // the string there.
    const QList<NameCase> cases = {
        {"a plain name", "index.html", "index.html"},
        {"letters, accents and emoji stay", QString::fromUtf8("caf\xc3\xa9 \xf0\x9f\x98\x80.html"),
         QString::fromUtf8("caf\xc3\xa9 \xf0\x9f\x98\x80.html")},
        {"right-to-left text stays", QString::fromUtf8("\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d.html"),
         QString::fromUtf8("\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d.html")},
        {"the joiners of emoji and scripts stay", QString::fromUtf8("\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb and \xd9\x85\xe2\x80\x8c\xd9\x86.md"),
         QString::fromUtf8("\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb and \xd9\x85\xe2\x80\x8c\xd9\x86.md")},
        {"right-to-left override", QString("rlo") + QChar(0x202E) + "lmth.js", "rloU+202Elmth.js"},
        {"the other embeddings and overrides",
         QString(QChar(0x202A)) + "a" + QChar(0x202B) + "b" + QChar(0x202C) + "c" + QChar(0x202D) + ".html",
         "U+202AaU+202BbU+202CcU+202D.html"},
        {"isolates", QString(QChar(0x2066)) + "a" + QChar(0x2067) + "b" + QChar(0x2068) + "c" + QChar(0x2069),
         "U+2066aU+2067bU+2068cU+2069"},
        {"marks of direction", QString("a") + QChar(0x200E) + "b" + QChar(0x200F) + QChar(0x061C),
         "aU+200EbU+200FU+061C"},
        {"zero-width space", QString("in") + QChar(0x200B) + "dex.html", "inU+200Bdex.html"},
        {"byte order mark", QString(QChar(0xFEFF)) + "index.html", "U+FEFFindex.html"},
        {"line and paragraph separators", QString("a") + QChar(0x2028) + "b" + QChar(0x2029) + "c", "aU+2028bU+2029c"},
        {"a format character beyond the first plane (a tag)", QString("a") + QString::fromUcs4(U"\U000E0041") + "b",
         "aU+E0041b"},
        {"C0 controls as their pictures", QString("a\tb\nc") + QChar(0) + "d\x1b", QString::fromUtf8("a\xe2\x90\x89" "b\xe2\x90\x8a" "c\xe2\x90\x80" "d\xe2\x90\x9b")},
        {"DEL", QString("a") + QChar(0x7F), QString::fromUtf8("a\xe2\x90\xa1")},
        {"C1 controls", QString("a") + QChar(0x85) + "b", "aU+0085b"},
    };
    for (const NameCase &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(visibleName(c.name), c.shown);
        // The two functions must agree: a name has invisible characters exactly when showing it
        // changes it.
        EXPECT_EQ(hasInvisibleCharacters(c.name), c.name != c.shown);
    }
}
