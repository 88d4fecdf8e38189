/*
 * Checks how style sheets and the style elements of pages are read into rules, each with a key,
 * text ranges and declarations. The table cases run a text through parseCSSRules, flatten the
 * result with summary and compare one string, so a missing, extra or misordered rule shows as well
 * as a wrong value. Separate tests cover what that string leaves out: offsets, identifiers, lookup
 * by key and file name checks. The last test feeds large or broken input and asks mainly that the
 * parse returns with body ranges inside the text.
 */
#include "css/css_rules.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// A parse written as "key {property:value;...}" per rule, rules joined by spaces.
QString summary(const std::vector<TRVCSSRule> &rules) {
    // The key reads context|selector|ordinal, so a rule outside any at-rule starts with a bar, as
    // in "|a|0 {color:red}". No rules give an empty string, which is what the cases with dropped
    // input expect.
    QStringList parts;
    for (const TRVCSSRule &rule : rules) {
        QStringList declarations;
        // Only property and value are joined here, so white space around the colon in the source
        // does not show in the expected strings.
        for (const TRVCSSDeclaration &d : rule.declarations) declarations << d.property + u':' + d.value;
        parts << rule.key() + " {" + declarations.join(u';') + u'}';
    }
    return parts.join(u' ');
}

struct ParseCase {
    const char *title;
    QString fileName;
    QString text;
    QString expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ParseCase. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const ParseCase &c, std::ostream *os) { *os << c.title; }

class CSSParseTest : public testing::TestWithParam<ParseCase> {};

TEST_P(CSSParseTest, findsTheRulesAndDeclarations) {
    const ParseCase &c = GetParam();
    // Both sides become std::string so that a failure shows readable text.
    EXPECT_EQ(summary(parseCSSRules(c.text, c.fileName)).toStdString(), c.expected.toStdString());
}

// Ordinals count equal selectors within one context: ".a{x:1}@media screen{.a{x:2}}" gives ordinal
// 0 twice, while two .a rules in separate style elements get 0 and 1. An at-rule name needs a
// space after it to open a context. With a line break instead, "@media\nscreen" becomes a
// selector, and its body ".a{color: red}" is one declaration with the property ".a{color" and the
// value "red}". Input left open keeps what was complete before it: "a{x:1;y:'2}" still gives x:1
// and loses y.
INSTANTIATE_TEST_SUITE_P(
    Cases, CSSParseTest,
    testing::Values(
        ParseCase{"one rule without a semicolon", "a.css", "a{color:red}", "|a|0 {color:red}"},
        ParseCase{"ordinals count equal selectors", "a.css", ".a{x:1}\n.a{x:2}", "|.a|0 {x:1} |.a|1 {x:2}"},
        ParseCase{"a media block has its own ordinals", "a.css", ".a{x:1}@media screen{.a{x:2}}",
                  "|.a|0 {x:1} @media screen|.a|0 {x:2}"},
        ParseCase{"ordinals count across style elements", "p.html",
                  "<style>.a{x:1}</style><p>.a{x:9}</p><STYLE type=\"text/css\" media=all>\n.a{x:2}</STYLE>",
                  "|.a|0 {x:1} |.a|1 {x:2}"},
        ParseCase{"a style element without end tag runs to the end", "p.htm", "<style>.a{x:1}\n.b{y:2}",
                  "|.a|0 {x:1} |.b|0 {y:2}"},
        ParseCase{"a text file has no rules", "notes.txt", "a{x:1}", ""},
        ParseCase{"the extension's case does not count", "STYLE.CSS", "a{x:1}", "|a|0 {x:1}"},
        ParseCase{"a folder's dot is no extension", "site.css/readme", "a{x:1}", ""},
        ParseCase{"statements without a block are dropped", "a.css", "@import url(a.css);\nb{c:d}", "|b|0 {c:d}"},
        ParseCase{"a stray closing brace is skipped", "a.css", "}\nb{c:d}", "|b|0 {c:d}"},
        ParseCase{"a comment before the selector is not part of it", "a.css", "/* c */\n a{x:1}", "|a|0 {x:1}"},
        ParseCase{"a comment before the brace is", "a.css", "a /* c */ {x:1}", "|a /* c */|0 {x:1}"},
        ParseCase{"an at-rule keeps its capitals as context", "a.css", "@MEDIA print{a{x:1}}",
                  "@MEDIA print|a|0 {x:1}"},
        ParseCase{"an at-rule name followed by a line break is a rule", "a.css", "@media\nscreen{.a{color: red}}",
                  "|@media\nscreen|0 {.a{color:red}}"},
        ParseCase{"font-face is a rule", "a.css", "@font-face{font-family:x;src:url(a.woff)}",
                  "|@font-face|0 {font-family:x;src:url(a.woff)}"},
        ParseCase{"keyframes hold from and to", "a.css", "@keyframes spin{from{a:b}to{a:c}}",
                  "@keyframes spin|from|0 {a:b} @keyframes spin|to|0 {a:c}"},
        ParseCase{"only the innermost at-rule is the context", "a.css", "@media print{@supports (x:y){a{b:c}}}",
                  "@supports (x:y)|a|0 {b:c}"},
        ParseCase{"a block with nothing before it", "a.css", "{x:1}", "|(anonymous)|0 {x:1}"},
        ParseCase{"a block never closed", "a.css", "a{x:1;y:2", "|a|0 {x:1;y:2}"},
        ParseCase{"a brace in a string does not end the rule", "a.css", "a{content:\"}\";b:c}",
                  "|a|0 {content:\"}\";b:c}"},
        ParseCase{"an escaped quotation mark stays in its string", "a.css", "a{content:'\\'}';b:c}",
                  "|a|0 {content:'\\'}';b:c}"},
        ParseCase{"a semicolon inside parentheses", "a.css", "a{background:url(data:x;base64,y);b:c}",
                  "|a|0 {background:url(data:x;base64,y);b:c}"},
        ParseCase{"empty properties and texts without a colon are dropped", "a.css", "a{:x;y;z:}", "|a|0 {z:}"},
        ParseCase{"an open comment at the start", "a.css", "/* open a{x:1}", ""},
        ParseCase{"an open comment after a rule", "a.css", "a{x:1}/* open b{y:2}", "|a|0 {x:1}"},
        ParseCase{"an open string ends the scan", "a.css", "a{x:1}'b{y:2}", "|a|0 {x:1}"},
        ParseCase{"a declaration with an open string is dropped", "a.css", "a{x:1;y:'2}", "|a|0 {x:1}"},
        ParseCase{"CR LF and tabs are white space", "a.css", "a\r\n{\tx\t:\r\n1\r\n}", "|a|0 {x:1}"},
        ParseCase{"a vertical tab and NBSP are not", "a.css", QString::fromUtf8("\va{x:\u00A01\v}"),
                  QString::fromUtf8("|\va|0 {x:\u00A01\v}")},
        ParseCase{"a slash, asterisk and slash open a comment that stays open", "a.css", "/*/ a{x:1}", ""},
        ParseCase{"important and comments stay in the value", "a.css", "a{x:1 !important /* c */;}",
                  "|a|0 {x:1 !important /* c */}"},
        ParseCase{"a colon inside parentheses does not divide", "a.css", "a{(b:c):d}", "|a|0 {(b:c):d}"},
        ParseCase{"an empty text", "a.css", "", ""}));

// The Part's tolerance keeps these; an edit still changes only the range it names.
INSTANTIATE_TEST_SUITE_P(
    DocumentedLimits, CSSParseTest,
    testing::Values(
        ParseCase{"a backslash counts only inside strings", "a.css", "a\\{b{x:1}", "|a\\|0 {b{x:1}}"},
        ParseCase{"nested rules become junk declarations", "a.css", ".a{color:red; .b{color:blue}}",
                  "|.a|0 {color:red;.b{color:blue}}"},
        ParseCase{"a layer statement is dropped", "a.css", "@layer a,b;\na{x:1}", "|a|0 {x:1}"},
        ParseCase{"<style is found in a comment", "p.html", "<!-- <style> -->\n<p>a{x:1}</p>",
                  "|-->\n<p>a|0 {x:1}"},
        ParseCase{"<style is found in a longer tag name", "p.html", "<stylesheet>a{x:1}</stylesheet>",
                  "|a|0 {x:1}"},
        ParseCase{"a selector written (anonymous) shares the key of an empty one", "a.css", "(anonymous){x:1}{y:2}",
                  "|(anonymous)|0 {x:1} |(anonymous)|0 {y:2}"},
        ParseCase{"32 nested at-rules are read", "a.css", QString("@media a{").repeated(32) + "b{x:1}",
                  "@media a|b|0 {x:1}"},
        ParseCase{"what a 33rd holds is skipped", "a.css", QString("@media a{").repeated(33) + "b{x:1}", ""}));

TEST(CSSRulesTest, rangesPointAtTheTextAndCountSurrogatePairsAsTwoUnits) {
    // The emoji takes two UTF-16 units, so the comment fills offsets 0 to 5 and the selector
    // starts at 6. Counting code points would put it at 5.
    const QString text = QString::fromUtf8("/*\U0001F600*/.a { color : red ; margin:}");
    const std::vector<TRVCSSRule> rules = parseCSSRules(text, "a.css");
    ASSERT_EQ(rules.size(), 1u);
    const TRVCSSRule &rule = rules[0];
    EXPECT_EQ(rule.selectorRange, (TRVTextRange{6, 2}));
    // The body starts after the brace at offset 9 and leaves out the closing brace, hence a length
    // of size - 11.
    EXPECT_EQ(rule.bodyRange, (TRVTextRange{10, text.size() - 11}));
    ASSERT_EQ(rule.declarations.size(), 2u);
    const TRVCSSDeclaration &color = rule.declarations[0];
    // The declaration's range takes in its semicolon, and the value's range has the white space
    // around it trimmed off.
    EXPECT_EQ(text.mid(color.declarationRange.location, color.declarationRange.length), "color : red ;");
    EXPECT_EQ(text.mid(color.valueRange.location, color.valueRange.length), "red");
    const TRVCSSDeclaration &margin = rule.declarations[1];
    EXPECT_EQ(margin.value, "");
    // An empty value still has a place, a range of length 0 right after the colon, where a new
    // value can be put in.
    EXPECT_EQ(margin.valueRange, (TRVTextRange{text.indexOf("margin:") + 7, 0}));
    // No semicolon: the declaration runs to the closing brace.
    EXPECT_EQ(margin.declarationRange.end(), text.size() - 1);
}

TEST(CSSRulesTest, anEmptySelectorSitsAtTheBraceAndTheBlockRunsToTheEndOfTheStyleElement) {
    // The block has no closing brace, so the end of the style element closes both the rule and its
    // declaration. The {c:d} after the end tag is page text and gives no second rule.
    const QString text = "<p>x</p><style>\n{a:b</style>{c:d}";
    const std::vector<TRVCSSRule> rules = parseCSSRules(text, "page.html");
    ASSERT_EQ(rules.size(), 1u);
    // With no selector to point at, the range is empty and sits at the brace itself, not at the
    // line break before it.
    EXPECT_EQ(rules[0].selectorRange, (TRVTextRange{text.indexOf('{'), 0}));
    EXPECT_EQ(rules[0].bodyRange.end(), text.indexOf("</style>"));
    EXPECT_EQ(rules[0].declarations[0].declarationRange.end(), text.indexOf("</style>"));
}

TEST(CSSRulesTest, aFreshParseGivesTheSameKeysAndNewIds) {
    // The five keys in order are |.a|0, @media print|.a|0, @media print|.a|1, |(anonymous)|0 and
    // |.a|1. The last .a goes on counting from the first one, because the media block keeps its
    // own ordinals.
    const QString text = ".a{x:1}@media print{.a{x:2}.a{y:3}}{z:4}.a{x:5}";
    const std::vector<TRVCSSRule> first = parseCSSRules(text, "a.css");
    const std::vector<TRVCSSRule> second = parseCSSRules(text, "a.css");
    ASSERT_EQ(first.size(), 5u);
    ASSERT_EQ(second.size(), first.size());
    std::set<QString> keys;
    for (size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i].key(), second[i].key());
        // Identifiers are random for each parse, so only the key can find the same rule again
        // after the text was read anew.
        EXPECT_NE(first[i].id, second[i].id);
        EXPECT_EQ(first[i].id.version(), QUuid::Random);
        keys.insert(first[i].key());
    }
    // A set drops duplicates, so equal sizes prove that all five keys differ.
    EXPECT_EQ(keys.size(), first.size());
    // The lookup returns a pointer into the vector passed in, not a copy, so it holds only as long
    // as that vector is unchanged. An ordinal past the last equal selector gives null.
    EXPECT_EQ(findCSSRule(first, "@media print|.a|1"), &first[2]);
    EXPECT_EQ(findCSSRule(first, "|.a|2"), nullptr);
}

TEST(CSSRulesTest, onlyStyleSheetsAndPagesAreDesignerFiles) {
    for (const char *name : {"a.css", "A.HTML", "index.htm", "dir.x/b.Css"}) EXPECT_TRUE(isCSSDesignerFile(name)) << name;
    // The whole extension must match, so scss fails although it ends in css. A name without a dot
    // and a path ending in a slash have no extension to match.
    for (const char *name : {"a.scss", "a.txt", "css", "a.html/", "page.php"}) EXPECT_FALSE(isCSSDesignerFile(name)) << name;
}

// Hostile input returns, with some rules or none.
TEST(CSSRulesTest, badInputReturns) {
    // One rule is 31 characters long, so 330000 of them make 10,230,000 characters without a line
    // break.
    const QString big = QString(".a{color:red;background:url(x)}").repeated(330000);
    struct Hostile {
        const char *title;
        QString fileName;
        QString text;
    };
    // The nested inputs go 100000 to 200000 levels deep, where a parser that called itself for
    // each brace could run out of stack. The unclosed ones make a scan run to the end of the text
    // without finding its closing mark.
    const std::vector<Hostile> inputs{
        {"an unclosed comment", "a.css", "a{x:1}/*" + QString(100000, u'x')},
        {"an unclosed string", "a.css", "a{x:'" + QString(100000, u'{')},
        {"an unclosed brace", "a.css", QString(100000, u'{')},
        {"a closing style tag alone", "a.html", "</style>a{x:1}</style"},
        {"an opening style tag without >", "a.html", "<style a{x:1}"},
        {"lone surrogates", "a.css", QString("a") + QChar(0xD800) + "{x:" + QChar(0xDC00) + "}" + QChar(0xDBFF)},
        {"deep at-rule nesting", "a.css", QString("@media a{").repeated(200000)},
        {"deep braces", "a.css", "a" + QString(200000, u'{') + QString(200000, u'}')},
        {"parentheses never closed", "a.css", "a{b:" + QString(100000, u'(') + ";c:d}"},
        {"10 MB on one line", "a.css", big},
    };
    for (const Hostile &input : inputs) {
        SCOPED_TRACE(input.title);
        const std::vector<TRVCSSRule> rules = parseCSSRules(input.text, input.fileName);
        // The size picks out the big row, as no other input here is as long. It is the only valid
        // sheet in the list, so its rule count is known exactly.
        if (input.text.size() == big.size()) {
            EXPECT_EQ(rules.size(), 330000u);
        }
        for (const TRVCSSRule &rule : rules) {
            EXPECT_GE(rule.bodyRange.location, 0);
            // The end may equal the text's size, since a block never closed runs to the end of the
            // text.
            EXPECT_LE(rule.bodyRange.end(), input.text.size());
        }
    }
}

} // namespace
