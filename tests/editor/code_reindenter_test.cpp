/*
 * Checks that re-indenting markup and brace code changes leading whitespace as expected and
 * settles after one run. Two tables drive the parameterised tests: a row's input goes through the
 * re-indenter, the result is compared with the expected text, and that result is fed back in and
 * must come out unchanged. The remaining tests cover the choice of family from a path, a
 * caller-supplied indentation unit, and random text built from awkward fragments. The random test
 * has no expected output to compare with, so it relies on two properties: trimmed lines stay the
 * same, and a second run changes nothing.
 */
#include "editor/code_reindenter.h"

#include <QRandomGenerator>
#include <QStringList>

#include <gtest/gtest.h>

namespace {

// The expected strings in both tables spell out two spaces per level, so changing this value means
// rewriting them.
const QString unit = QStringLiteral("  ");

struct MarkupCase {
    // Becomes the suffix of the generated test name, so GoogleTest needs it to be unique within
    // the table and made of ASCII letters, digits or underscores.
    const char *name;
    // Read up to the terminating zero, because fromUtf16 is called without a length; a row
    // therefore cannot contain U+0000 inside its text.
    const char16_t *input;
    const char16_t *expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// MarkupCase. Without it, parameters would be printed as raw bytes.
void PrintTo(const MarkupCase &c, std::ostream *os) { *os << c.name; }

class MarkupTable : public ::testing::TestWithParam<MarkupCase> {};

TEST_P(MarkupTable, reindentsAndIsStableWhenRunAgain) {
    const MarkupCase &c = GetParam();
    const QString once = TRVCodeReindenter::reindentMarkup(QString::fromUtf16(c.input), unit);
    // A non-fatal check, so the stability check below still runs when the text differs. In the row
    // with "a < b", the div gives depth 1 and the stray "<" raises it to 2, so "c" gets four
    // spaces and "</div>" comes back only to two.
    EXPECT_EQ(once, QString::fromUtf16(c.expected));
    // Depth has to come from the tags and not from whitespace already present; otherwise
    // indentation would grow with repeated runs.
    EXPECT_EQ(TRVCodeReindenter::reindentMarkup(once, unit), once);
}

// clang-format off
const MarkupCase markupCases[] = {
    {"nestedElement",
     u"<div>\n<p>x</p>\n</div>",
     u"<div>\n  <p>x</p>\n</div>"},
    {"voidAndSelfClosingTagsDoNotIndent",
     u"<div>\n<br>\n<img src=x>\n<hr/>\n<x-widget />\n<p>a</p>\n</div>",
     u"<div>\n  <br>\n  <img src=x>\n  <hr/>\n  <x-widget />\n  <p>a</p>\n</div>"},
    {"slashInsideQuotesIsNotSelfClosing",
     u"<a href=\"/\">\nx\n</a>",
     u"<a href=\"/\">\n  x\n</a>"},
    {"twoLeadingClosesMoveTwoLevelsOut",
     u"<div>\n<ul>\n<li>a</li>\n</ul></div>\nx",
     u"<div>\n  <ul>\n    <li>a</li>\n</ul></div>\nx"},
    {"closeAfterTextStaysAtDepth",
     u"<div>\ntext</div>\nafter",
     u"<div>\n  text</div>\nafter"},
    {"preKeepsItsLinesAndTheClosingLine",
     u"<div>\n<pre>\n   keep\n  </pre> <b>\n<p>x</p>\n</div>",
     u"<div>\n  <pre>\n   keep\n  </pre> <b>\n  <p>x</p>\n</div>"},
    {"textareaKeepsItsLines",
     u"<form>\n<textarea>\n a\n</TEXTAREA>\n</form>",
     u"<form>\n  <textarea>\n a\n</TEXTAREA>\n</form>"},
    {"scriptAndStyleKeepTheirOwnIndentation",
     u"<body>\n<script>\n    if (a) {\n  b();\n    }\n</script>\n<style>\n x{}\n</style>\n</body>",
     u"<body>\n  <script>\n    if (a) {\n  b();\n    }\n</script>\n  <style>\n x{}\n</style>\n</body>"},
    {"oneLineScriptOpensNothing",
     u"<SCRIPT>x()</SCRIPT>\n<p>\ny\n</p>",
     u"<SCRIPT>x()</SCRIPT>\n<p>\n  y\n</p>"},
    {"multiLineCommentKeepsItsLines",
     u"<div>\n<!-- a\n      b -->\n<p>c</p>\n</div>",
     u"<div>\n  <!-- a\n      b -->\n  <p>c</p>\n</div>"},
    {"oneLineCommentAndUnclosedCommentMarker",
     u"<div>\n<!-- <p> -->\n<!--> x\n  -->\n</div>",
     u"<div>\n  <!-- <p> -->\n  <!--> x\n  -->\n</div>"},
    {"strayLessThanCountsAsOpeningTag",
     u"<div>\na < b\nc\n</div>",
     u"<div>\n  a < b\n    c\n  </div>"},
    {"doctypeAndProcessingInstruction",
     u"<!DOCTYPE html>\n<html>\n<?php if ($a) { ?>\n</html>",
     u"<!DOCTYPE html>\n<html>\n  <?php if ($a) { ?>\n</html>"},
    {"blankLinesBecomeEmptyAndTrailingSpacesStay",
     u"<div>\n   \t\n<p>x</p>   \n</div>",
     u"<div>\n\n  <p>x</p>   \n</div>"},
    {"crLfAndFinalLineFeedSurvive",
     u"<div>\r\n<p>x</p>\r\n  \r\n</div>\r\n",
     u"<div>\r\n  <p>x</p>\r\n\r\n</div>\r\n"},
    {"loneCarriageReturnsAreNotLineBreaks",
     u"  <div>\r<p>\r</div>",
     u"<div>\r<p>\r</div>"},
    {"depthNeverGoesBelowZero",
     u"</div></div>\n<p>\nx",
     u"</div></div>\n<p>\n  x"},
    // A quote that carries a combining mark is one character and no quote; the
    // indentation before a combining mark is still indentation.
    {"combiningMarksAfterIndentation",
     u"<div>\n \u0301x\n\u0301y\n</div>",
     u"<div>\n  \u0301x\n  \u0301y\n</div>"},
    {"quoteWithCombiningMarkOpensNoValue",
     u"<p a=\"\u0301/>\nx",
     u"<p a=\"\u0301/>\nx"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(TRVCodeReindenter, MarkupTable, ::testing::ValuesIn(markupCases),
                         [](const auto &info) { return std::string(info.param.name); });

struct BraceCase {
    const char *name;
    // Selects the lexical rules as well as labelling the input. The text "a { // {" followed by
    // "b: c;" puts the second line at four spaces for a.css, where both braces count, but at two
    // for a.SCSS, where "//" hides the second brace.
    const char *path;
    const char16_t *input;
    const char16_t *expected;
};

void PrintTo(const BraceCase &c, std::ostream *os) { *os << c.name; }

// Separate from MarkupTable because the parameter type differs. Both tables are instantiated under
// the same prefix and share a row name, and the fixture name keeps the resulting test names apart.
class BraceTable : public ::testing::TestWithParam<BraceCase> {};

TEST_P(BraceTable, reindentsAndIsStableWhenRunAgain) {
    const BraceCase &c = GetParam();
    const QString path = QString::fromUtf8(c.path);
    const QString once = TRVCodeReindenter::reindentCode(QString::fromUtf16(c.input), path, unit);
    EXPECT_EQ(once, QString::fromUtf16(c.expected));
    // The second run needs the same path, since another extension could count different braces and
    // move lines that were already settled.
    EXPECT_EQ(TRVCodeReindenter::reindentCode(once, path, unit), once);
}

// clang-format off
const BraceCase braceCases[] = {
    {"cssDeclarations", "site/style.css",
     u"a {\ncolor: red;\n    }",
     u"a {\n  color: red;\n}"},
    {"cssDoubleSlashIsNotAComment", "a.css",
     u"a { // {\nb: c;\n}\n}",
     u"a { // {\n    b: c;\n  }\n}"},
    {"scssDoubleSlashIsAComment", "a.SCSS",
     u"a { // {\nb: c;\n}\n}",
     u"a { // {\n  b: c;\n}\n}"},
    {"jsBracesInStringsAndCommentsDoNotCount", "app.js",
     u"function f() {\nif (a) {\nb('}', \"{\");\n} else {\nc(); /* } */\n}\n}",
     u"function f() {\n  if (a) {\n    b('}', \"{\");\n  } else {\n    c(); /* } */\n  }\n}"},
    {"jsTemplateLinesStayAsTheyAre", "app.mjs",
     u"x = `\n  keep {\n`;\nif (a) {\nb();\n}",
     u"x = `\n  keep {\n`;\nif (a) {\n  b();\n}"},
    {"jsEscapedBacktickInsideTemplate", "app.js",
     u"x = `a \\` {\n }`; {\ny\n}",
     u"x = `a \\` {\n }`; {\n  y\n}"},
    {"blockCommentLinesStayAsTheyAre", "a.css",
     u"a {\n/* x\n   { y\n*/ b: c;\n}",
     u"a {\n  /* x\n   { y\n*/ b: c;\n}"},
    {"phpHashCommentAndAttribute", "index.php",
     u"<?php\nif ($a) { # comment {\nfoo();\n#[Attr]\n}\n",
     u"<?php\nif ($a) { # comment {\n  foo();\n  #[Attr]\n}\n"},
    {"jsHashIsNotAComment", "a.js",
     u"x = {\n# {\n}\n}",
     u"x = {\n  # {\n  }\n}"},
    {"crLfAndFinalLineFeedSurvive", "a.json",
     u"{\r\n\"a\": 1\r\n}\r\n",
     u"{\r\n  \"a\": 1\r\n}\r\n"},
    {"unclosedStringEndsWithItsLine", "a.js",
     u"a {\nb = 'x {\nc\n}",
     u"a {\n  b = 'x {\n  c\n}"},
    {"quoteWithCombiningMarkOpensNoString", "a.js",
     u"x = '\u0301{';\ny\n}",
     u"x = '\u0301{';\n  y\n}"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(TRVCodeReindenter, BraceTable, ::testing::ValuesIn(braceCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(TRVCodeReindenter, familyFollowsTheExtension) {
    using Family = TRVCodeReindenter::Family;
    // The pairs pin the edges of the lookup: letter case is ignored, PHP files count as brace code
    // and not markup, php3 and phps are accepted while php6 is not, and "dir.html/file" gives none
    // because a dot in a directory name is no extension.
    const std::pair<const char *, Family> cases[] = {
        {"index.html", Family::markup}, {"A.HTM", Family::markup},     {"icon.svg", Family::markup},
        {"App.vue", Family::markup},    {"feed.xml", Family::markup},  {"x.xhtml", Family::markup},
        {"style.css", Family::brace},   {"x.Less", Family::brace},     {"x.tsx", Family::brace},
        {"data.json5", Family::brace},  {"index.PHP", Family::brace},  {"old.php3", Family::brace},
        {"a.phps", Family::brace},      {"readme.md", Family::none},   {"notes.txt", Family::none},
        {"x.php6", Family::none},       {"Makefile", Family::none},    {"dir.html/file", Family::none},
    };
    // The path is added to the failure message because all pairs share one test and the loop
    // carries on after a mismatch.
    for (const auto &[path, family] : cases) EXPECT_EQ(TRVCodeReindenter::family(path), family) << path;
}

TEST(TRVCodeReindenter, indentationUnitIsTheCallers) {
    // The unit is repeated once per level, so "c" inside two open braces gets two tabs.
    EXPECT_EQ(TRVCodeReindenter::reindentCode("a {\nb {\nc\n}\n}", "a.js", "\t"), "a {\n\tb {\n\t\tc\n\t}\n}");
}

// Any text keeps its line count and line content, and a second run changes nothing.
TEST(TRVCodeReindenter, randomInputKeepsLinesAndIsStable) {
    // Pieces of tokens as well as whole ones, so joining them can build new tokens across a
    // boundary: "<", "pre" and ">" make an opening tag, "\r" and "\n" make one line ending, and
    // U+0301 can attach to a preceding quote.
    static const char16_t *const fragments[] = {
        u"<", u">", u"</", u"/", u"/>", u"<!--", u"-->", u"<!", u"<?", u"?>", u"'", u"\"", u"`", u"\\", u"{",
        u"}", u"/*", u"*/", u"//", u"#", u"#[", u" ", u"\t", u"\n", u"\r\n", u"\r", u"div", u"pre", u"script",
        u"style", u"textarea", u"br", u"x", u"\u00e9", u"\U0001F600", u"\u0301"};
    // The fixed seed yields the same texts on each run, so a failure can be reproduced.
    QRandomGenerator random(7);
    for (int round = 0; round < 400; ++round) {
        QString text;
        // The upper bound is exclusive, giving 0 to 149 fragments; zero leaves the text empty,
        // which must also pass.
        const int count = int(random.bounded(150));
        for (int i = 0; i < count; ++i) text += QString::fromUtf16(fragments[random.bounded(int(std::size(fragments)))]);
        // Splits at line feeds only, matching the rule that a lone carriage return is no line
        // break. A final line feed yields a last empty entry, so losing it would change the list.
        // Trimming hides trailing spaces and "\r" as well as indentation, so preservation of those
        // is left to the table rows.
        const auto trimmedLines = [](const QString &s) {
            QStringList lines = s.split(u'\n');
            for (QString &line : lines) line = line.trimmed();
            return lines;
        };
        const QString markup = TRVCodeReindenter::reindentMarkup(text, unit);
        // A fatal check: the first bad text ends the test, and the message carries that text so it
        // can be turned into a table row.
        ASSERT_EQ(trimmedLines(markup), trimmedLines(text)) << text.toStdString();
        ASSERT_EQ(TRVCodeReindenter::reindentMarkup(markup, unit), markup) << text.toStdString();
        // These extensions differ in their rules: css reads "//" as ordinary text, js has backtick
        // templates that span lines, and php treats "#" as a comment start but not "#[".
        for (const char *path : {"a.css", "a.js", "a.php"}) {
            const QString code = TRVCodeReindenter::reindentCode(text, path, unit);
            ASSERT_EQ(trimmedLines(code), trimmedLines(text)) << path << ": " << text.toStdString();
            ASSERT_EQ(TRVCodeReindenter::reindentCode(code, path, unit), code) << path << ": " << text.toStdString();
        }
    }
}

} // namespace
