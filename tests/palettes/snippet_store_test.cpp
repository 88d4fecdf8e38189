/*
 * Covers how a snippet library is added to, saved and read back, how strictly its JSON is decoded,
 * how a snippet without a name gets one, and how typed text before the caret picks a snippet. The
 * tests of saving use the shared store and reset it to force a fresh read from the preferences.
 * The expansion tests build a store of their own over the same preferences and hand it to
 * snippetExpansion(), which takes its prefix from those preferences too.
 */
#include "palettes/snippet_expansion.h"
#include "palettes/snippet_store.h"
#include "platform/preferences.h"
#include "support/test_environment.h"

#include <gtest/gtest.h>

// googletest looks for PrintTo in the namespace of the argument's type, so this stands outside the
// unnamed namespace; failed comparisons then show the text in quotes.
inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

namespace {

// Reads its arguments as UTF-8, so callers with letters beyond ASCII pass toUtf8().constData(). A
// body made here ends at the first zero byte.
TRVSnippet snippet(const char *name, const char *trigger, const char *body) {
    return {QUuid::createUuid(), QString::fromUtf8(name), QString::fromUtf8(trigger), QString::fromUtf8(body)};
}

} // namespace

class SnippetStoreTest : public IsolatedTest {
protected:
    // The shared store is dropped after the base class has set up, so no library from an earlier
    // test is carried into this one.
    void SetUp() override {
        IsolatedTest::SetUp();
        TRVSnippetStore::resetShared();
    }
    void TearDown() override {
        TRVSnippetStore::resetShared();
        IsolatedTest::TearDown();
    }
};

TEST_F(SnippetStoreTest, addingMakesMySnippetsOnceAndSavesTheLibrary) {
    TRVSnippetStore &store = TRVSnippetStore::shared();
    // Starts with a folder whose name differs from "My Snippets" only in case, to show that the
    // search for the folder is case-sensitive.
    store.setLibrary({{{QUuid::createUuid(), "my snippets", {}}}, {}});
    const QUuid first = store.addSnippet("One", "", "body one");
    // The folder made by the first call is found again and gets this snippet at its end, so the
    // library has two folders, not three.
    const QUuid second = store.addSnippet("Two", "t", "body two");
    const TRVSnippetLibrary library = store.library();
    ASSERT_EQ(library.folders.size(), 2); // the lower-case folder is another folder
    EXPECT_EQ(library.folders.at(1).name, "My Snippets");
    ASSERT_EQ(library.folders.at(1).snippets.size(), 2);
    EXPECT_EQ(library.folders.at(1).snippets.at(0).id, first);
    EXPECT_EQ(library.folders.at(1).snippets.at(1).id, second);
    EXPECT_EQ(library.folders.at(1).snippets.at(0).trigger, "");

    // The saved JSON reads back to the same library.
    TRVSnippetStore::resetShared();
    // The test calls neither save() nor flush(), so the library read here got into the preferences
    // through the adds and the reset alone.
    EXPECT_EQ(TRVSnippetStore::shared().library(), library);
}

TEST_F(SnippetStoreTest, unreadableLibrariesAreEmpty) {
    // The last two are valid JSON with one flaw each: a snippet without a trigger, and a folder
    // whose id is not a UUID. One bad entry refuses the whole document instead of being left out.
    const std::vector<QByteArray> documents{
        "not json",
        "{}",
        R"({"folders":[],"rootSnippets":[{"id":"8C2C4F6A-0D3B-4D2A-9D7B-5A2B7F3E1C10","name":"x","body":"y"}]})",
        R"({"folders":[{"id":"nope","name":"x","snippets":[]}],"rootSnippets":[]})",
    };
    for (const QByteArray &document : documents) {
        SCOPED_TRACE(document.toStdString());
        EXPECT_FALSE(TRVSnippetStore::decode(document));
    }
    // Once seeded, an unreadable value gives an empty library, and is kept aside.
    Preferences::standard().setBool(TRVSnippetStore::seededKey, true);
    // Both preferences go in before this test first uses the shared store. The seeded flag
    // matters: without it a new store offers the starter folders, as the starter tests rely on.
    Preferences::standard().setData(TRVSnippetStore::preferenceKey, "{}");
    EXPECT_EQ(TRVSnippetStore::shared().library(), TRVSnippetLibrary{});
    // The bytes are kept under a second key exactly as found, so a later save of the empty library
    // doesn't destroy them.
    EXPECT_EQ(Preferences::standard().dataValue(TRVSnippetStore::unreadableKey), QByteArray("{}"));
}

// The name is the first line that isn't blank, without the blanks around it, cut to 40 characters
// with an ellipsis if it is longer.
TEST_F(SnippetStoreTest, defaultNames) {
    struct Case {
        const char *title;
        QString body;
        QString name;
    };
    const QString forty(40, QLatin1Char('x'));
    // In "cut before a blank" the text has 42 characters. The first 40 are 39 letters and a space;
    // the space goes before the ellipsis is added, so the name has 40 characters, not 41. A text
    // of exactly 40 stays whole.
    const std::vector<Case> cases{
        {"first line that is not blank", "\n\n   \n  <ul>\n<li>", "<ul>"},
        {"only blank lines", "\n \t\n", "Snippet"},
        {"41 characters", forty + "y", forty + QChar(0x2026)},
        {"40 characters", forty, forty},
        {"cut before a blank", QString(39, 'a') + " bc", QString(39, 'a') + QChar(0x2026)},
        {"a tab before the text", "\tbody", "body"},
        {"CR LF lines", "\r\n\r\nthird", "third"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(TRVSnippetStore::defaultSnippetName(c.body), c.name);
    }
}

TEST_F(SnippetStoreTest, triggerExpansion) {
    // A store of the test's own, passed to snippetExpansion() below, so the shared one plays no
    // part.
    TRVSnippetStore store(Preferences::standard());
    // 48 UTF-16 units is the longest trigger that expands; this one and the next stand on either
    // side of that limit.
    const QString trigger48(48, QLatin1Char('t'));
    const QString trigger49(49, QLatin1Char('t'));
    // The entries are chosen to collide: "table" is a trigger in two folders, "Lists" can be
    // reached only by name, "empty" has a trigger but no body, and two snippets have no trigger at
    // all.
    store.setLibrary({{
                          {QUuid::createUuid(), "HTML", {snippet("Navigation List", "nav", "<nav/>"),
                                                         snippet("Basic Table", "table", "<table/>"),
                                                         snippet("Heading & Paragraph", "h", "<h1/>"),
                                                         snippet("Empty", "empty", "")}},
                          {QUuid::createUuid(), "CSS", {snippet("Flex", "flex", "display:flex")}},
                          {QUuid::createUuid(), "Markdown", {snippet("Table", "table", "| a |"),
                                                             snippet("Lists", "", "- a")}},
                      },
                      {snippet("Long", trigger48.toUtf8().constData(), "long"),
                       snippet("Longer", trigger49.toUtf8().constData(), "longer"),
                       snippet("Other empty", "", "fallback")}});
    struct Case {
        const char *title;
        QString text;
        qsizetype caret; // -1: the end
        TRVCodeLanguage language;
        std::optional<QString> body;
        // Where the prefix starts in the text. Cases that expect no body leave it at 0, and it
        // isn't read for them.
        qsizetype location = 0;
    };
    // For "a//" nothing follows the prefix, and the snippets with an empty trigger must not count
    // as a match for that. In "x//y//nav" the last prefix starts at 4 and the text has 9 units, so
    // the range is 4 with length 5.
    const std::vector<Case> cases{
        {"a trigger", "//nav", -1, TRVCodeLanguage::html, "<nav/>", 0},
        {"in capitals", "//NAV", -1, TRVCodeLanguage::html, "<nav/>", 0},
        {"the language's folder wins", "//table", -1, TRVCodeLanguage::html, "<table/>", 0},
        {"else the first in order", "//table", -1, TRVCodeLanguage::css, "<table/>", 0},
        {"a name when no trigger matches", "//lists", -1, TRVCodeLanguage::html, "- a", 0},
        {"one letter", "x //h", -1, TRVCodeLanguage::html, "<h1/>", 2},
        {"no trigger", "a//", -1, TRVCodeLanguage::html, std::nullopt},
        {"the last prefix counts", "x//y//nav", -1, TRVCodeLanguage::html, "<nav/>", 4},
        {"a space in the trigger", "// nav", -1, TRVCodeLanguage::html, std::nullopt},
        {"a full stop in the trigger", "//a.b", -1, TRVCodeLanguage::html, std::nullopt},
        {"48 units", "//" + trigger48, -1, TRVCodeLanguage::html, "long", 0},
        {"49 units", "//" + trigger49, -1, TRVCodeLanguage::html, std::nullopt},
        {"an empty body is skipped", "//empty", -1, TRVCodeLanguage::html, std::nullopt},
        {"only text before the caret", "//nav and more", 5, TRVCodeLanguage::html, "<nav/>", 0},
        {"the caret at the start", "//nav", 0, TRVCodeLanguage::html, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        // Resolves -1 to the end of the text; a caret of 0 is a real position and stays.
        const qsizetype caret = c.caret < 0 ? c.text.size() : c.caret;
        const auto found = snippetExpansion(c.text, caret, c.language, store);
        // Both must be present or both absent, which makes the two dereferences below valid.
        ASSERT_EQ(found.has_value(), c.body.has_value());
        if (found) {
            EXPECT_EQ(found->body, *c.body);
            // The range runs from the prefix to the caret. In "//nav and more" with the caret at 5
            // it is 0 with length 5, and the rest of the line stays outside.
            EXPECT_EQ(found->range, (TRVTextRange{c.location, caret - c.location}));
        }
    }
}

TEST_F(SnippetStoreTest, thePrefixComesFromThePreferences) {
    TRVSnippetStore store(Preferences::standard());
    store.setLibrary({{{QUuid::createUuid(), "HTML", {snippet("Nav", "nav", "<nav/>")}}}, {}});
    // Blanks around the stored prefix are dropped, while the two semicolons remain.
    Preferences::standard().setString("TRVSnippetTriggerPrefix", "  ;; ");
    EXPECT_EQ(snippetTriggerPrefix(), ";;");
    EXPECT_TRUE(snippetExpansion(";;nav", 5, TRVCodeLanguage::html, store));
    // A prefix from the preferences replaces the default; the two slashes no longer work beside
    // it.
    EXPECT_FALSE(snippetExpansion("//nav", 5, TRVCodeLanguage::html, store));
    Preferences::standard().setString("TRVSnippetTriggerPrefix", "   ");
    // A blank value is not the same as no value: it yields no prefix and turns expansion off,
    // whereas removing the preference below brings back "//".
    EXPECT_FALSE(snippetTriggerPrefix());
    EXPECT_FALSE(snippetExpansion(";;nav", 5, TRVCodeLanguage::html, store));
    Preferences::standard().remove("TRVSnippetTriggerPrefix");
    EXPECT_EQ(snippetTriggerPrefix(), "//");
}

TEST_F(SnippetStoreTest, triggerRulesCountUTF16UnitsAndPreferTriggersToNames) {
    TRVSnippetStore store(Preferences::standard());
    // Deseret letters lie outside the basic plane: two UTF-16 units each.
    const QString upper = QString::fromUcs4(U"\U00010400");
    // The lower-case partner of the letter above. Triggers are stored with this one and typed with
    // the other, so case must be folded by whole code points, not by UTF-16 units.
    const QString lower = QString::fromUcs4(U"\U00010428");
    // "both" is a trigger in two folders and at the root. "other" is the trigger of one snippet
    // and the name of another. The folder "css" is in lower case to show that the match with the
    // language ignores case.
    store.setLibrary({{
                          {QUuid::createUuid(), "Markdown", {snippet("Both", "both", "markdown both"),
                                                             snippet("Astral", "", "astral")}},
                          {QUuid::createUuid(), "css", {snippet("Both", "both", "css both"),
                                                        snippet("named", "other", "by trigger")}},
                          {QUuid::createUuid(), "Names", {snippet("other", "x", "by name")}},
                      },
                      {snippet("long", lower.repeated(24).toUtf8().constData(), "24 astral"),
                       snippet("longer", lower.repeated(25).toUtf8().constData(), "25 astral"),
                       snippet("root both", "both", "root both"),
                       snippet("dotted", "a.b", "by dotted trigger"),
                       snippet("ab", "", "by the name ab"),
                       snippet("dotted i", "i\u0307x", "full case mapping")}});
    struct Case {
        const char *title;
        QString text;
        TRVCodeLanguage language;
        std::optional<QString> body;
    };
    // 24 letters of two units make 48 and fit; 25 make 50 and don't. In "//both//a.b" the last
    // prefix is followed by a full stop, so nothing is found, and the earlier "both" is not tried
    // in its place. U+0130 becomes two characters in lower case, "i" and a combining dot, so the
    // typed two match a stored trigger of three.
    const std::vector<Case> cases{
        {"24 astral letters are 48 units", "//" + upper.repeated(24), TRVCodeLanguage::html, "24 astral"},
        {"25 astral letters are too many", "//" + upper.repeated(25), TRVCodeLanguage::html, std::nullopt},
        {"a prefix beyond the window", "//" + QString(49, 'a'), TRVCodeLanguage::html, std::nullopt},
        {"only the last prefix is tried", "//both//a.b", TRVCodeLanguage::html, std::nullopt},
        {"a trigger match hides a name match", "//other", TRVCodeLanguage::html, "by trigger"},
        {"a name match when no trigger matches", "//NAMED", TRVCodeLanguage::html, "by trigger"},
        {"the language's folder breaks a tie, ignoring case", "//both", TRVCodeLanguage::css, "css both"},
        {"no language folder: the first", "//both", TRVCodeLanguage::php, "markdown both"},
        {"a stored trigger with a full stop is out of reach", "//a.b", TRVCodeLanguage::html, std::nullopt},
        {"a letter before the prefix", "a//", TRVCodeLanguage::html, std::nullopt},
        {"full lower-case mapping", QString::fromUtf8("//\u0130X"), TRVCodeLanguage::html, "full case mapping"},
        {"a hyphen and an underscore are allowed", "//a-b_c", TRVCodeLanguage::html, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        const auto found = snippetExpansion(c.text, c.text.size(), c.language, store);
        // A case such as "//a-b_c" expects nothing because no snippet has that trigger, not
        // because of its characters; the check below shows they are allowed.
        ASSERT_EQ(found.has_value(), c.body.has_value());
        if (found) {
            EXPECT_EQ(found->body, *c.body);
        }
    }
    // Letters outside the basic plane, accented letters, combining marks and digits of other
    // scripts are valid too, so the rule goes by kinds of character and not by an ASCII list.
    EXPECT_FALSE(snippetTriggerHasInvalidCharacter("a-b_c" + upper + QString::fromUtf8("é\u0301٣")));
    EXPECT_TRUE(snippetTriggerHasInvalidCharacter("a b"));
    EXPECT_TRUE(snippetTriggerHasInvalidCharacter(QString(QChar(0xD800)) + "a")) << "a lone surrogate";
    // An empty trigger has no invalid character, and a snippet may be stored with one.
    EXPECT_FALSE(snippetTriggerHasInvalidCharacter(""));

    // Two spaces as the prefix turn expansion off.
    Preferences::standard().setString("TRVSnippetTriggerPrefix", "  ");
    // The same typed text found "by trigger" in the cases above, so the blank prefix alone makes
    // the difference.
    EXPECT_FALSE(snippetExpansion("//other", 7, TRVCodeLanguage::html, store));
}

// The library's reader takes exactly JSON: any text JSON allows, nothing else.
TEST_F(SnippetStoreTest, theReaderTakesStrictJSON) {
    const QByteArray id = "\"id\":\"8C2C4F6A-0D3B-4D2A-9D7B-5A2B7F3E1C10\"";
    // A library of one root snippet whose members are `members` (after the id).
    const auto document = [&](const QByteArray &members) {
        // Puts the members into the one root snippet of an otherwise complete library, so what a
        // case adds decides whether the document is read.
        return "{\"folders\":[],\"rootSnippets\":[{" + id + "," + members + "}]}";
    };
    // Leaves the body out, because the cases supply it in their own ways: escaped, twice, cut off
    // or under an escaped key.
    const QByteArray plain = "\"name\":\"n\",\"trigger\":\"t\"";
    struct Case {
        const char *title;
        QByteArray data;
        std::optional<QString> body; // none: refused
    };
    // In the raw literals a backslash reaches the reader as a JSON escape; in the ordinary ones
    // the compiler has already turned it into a byte. The bytes ED A0 80 would encode the
    // surrogate U+D800 and C0 AF is a two-byte form of "/", and UTF-8 allows neither. Nesting is
    // limited somewhere between 100 and 600 levels, and the two cases fix no exact depth.
    const std::vector<Case> cases{
        {"white space between tokens",
         " \n{ \"folders\" : [ ] ,\r\n\t\"rootSnippets\" : [ { " + id + " , \"name\" : \"n\" , \"trigger\" : \"\" , "
         "\"body\" : \"b\" } ] } \n",
         "b"},
        {"escapes", document(plain + R"(,"body":"\u00e9\ud83d\ude00\n\/\"\\\b\f\r\t\u0000")"),
         QString::fromUtf8("é😀\n/\"\\\b\f\r\t") + QChar(0)},
        {"raw UTF-8", document(plain + ",\"body\":\"caf\xc3\xa9 \xf0\x9f\x98\x80\""), QString::fromUtf8("café 😀")},
        {"unknown members of every kind",
         document(plain + R"(,"extra":{"a":[1,-2.5e+3,0.5E-2,true,false,null,{"b":"c"},[]]},"body":"b")"), "b"},
        {"a key given twice: the last counts", document(plain + R"(,"body":"first","body":"second")"), "second"},
        {"an escaped key", document(plain + R"(,"b\u006fdy":"b")"), "b"},
        {"a lone high surrogate", document(plain + R"(,"body":"\ud800")"), std::nullopt},
        {"a lone low surrogate", document(plain + R"(,"body":"\udc00x")"), std::nullopt},
        {"a byte that is not UTF-8", document(plain + ",\"body\":\"\xff\""), std::nullopt},
        {"an encoded surrogate", document(plain + ",\"body\":\"\xed\xa0\x80\""), std::nullopt},
        {"an overlong form", document(plain + ",\"body\":\"\xc0\xaf\""), std::nullopt},
        {"a raw tab in a string", document(plain + ",\"body\":\"a\tb\""), std::nullopt},
        {"an unknown escape", document(plain + R"(,"body":"\x41")"), std::nullopt},
        {"a short unicode escape", document(plain + R"(,"body":"\u41")"), std::nullopt},
        {"an unclosed string", document(plain + R"(,"body":"b)"), std::nullopt},
        {"text after the document", document(plain + R"(,"body":"b")") + " x", std::nullopt},
        {"two documents", document(plain + R"(,"body":"b")") + "{}", std::nullopt},
        {"a byte order mark", "\xef\xbb\xbf" + document(plain + R"(,"body":"b")"), std::nullopt},
        {"a trailing comma", document(plain + R"(,"extra":[1,],"body":"b")"), std::nullopt},
        {"a leading zero", document(plain + R"(,"extra":01,"body":"b")"), std::nullopt},
        {"a bare fraction", document(plain + R"(,"extra":1.,"body":"b")"), std::nullopt},
        {"NaN", document(plain + R"(,"extra":NaN,"body":"b")"), std::nullopt},
        {"single quotes", document(plain + R"(,'body':'b')"), std::nullopt},
        {"nesting 600 deep",
         document(plain + ",\"extra\":" + QByteArray(600, '[') + QByteArray(600, ']') + ",\"body\":\"b\""),
         std::nullopt},
        {"nesting 100 deep",
         document(plain + ",\"extra\":" + QByteArray(100, '[') + QByteArray(100, ']') + ",\"body\":\"b\""), "b"},
        {"an empty input", "", std::nullopt},
        {"null", "null", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        // Unknown members and white space are gone after this call, so the round trip below
        // compares libraries and not the bytes of the documents.
        const auto library = TRVSnippetStore::decode(c.data);
        ASSERT_EQ(library.has_value(), c.body.has_value());
        if (library) {
            ASSERT_EQ(library->rootSnippets.size(), 1);
            // The body may hold a zero character, as in the escapes case; QString compares by
            // length and doesn't stop there.
            EXPECT_EQ(library->rootSnippets.first().body, *c.body);
            // What was read is written back and read again unchanged.
            EXPECT_EQ(TRVSnippetStore::decode(TRVSnippetStore::encode(*library)), library);
        }
    }
}
