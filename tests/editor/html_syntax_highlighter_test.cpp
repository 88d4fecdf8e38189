/*
 * Tests HTMLSyntaxHighlighter in two roles: colouring a whole text, and colouring just the range
 * that an edit widens to. maskOf turns colour runs into one letter per UTF-16 unit for comparison
 * with written masks, while runsTileRange proves that the runs leave no gap, which a mask alone
 * can't show. The colours of an edited range must equal the same slice of the whole document's
 * mask. Two separate implementations, literal::widen and referenceHTMLMask, supply the expected
 * results for random texts.
 */
#include "editor/html_syntax_highlighter.h"
#include "editor_test_support.h"

#include <QRandomGenerator>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

using Color = HTMLSyntaxHighlighter::Color;

// The letters are those used in the expected masks, so changing one here means changing the tables
// too.
char letterOf(Color color) {
    switch (color) {
    case Color::base: return '.';
    case Color::keyword: return 'k';
    case Color::name: return 'n';
    case Color::string: return 's';
    case Color::comment: return 'c';
    case Color::doctype: return 'd';
    case Color::number: return '#';
    case Color::function: return 'f';
    }
    // No expected mask contains "?", so a colour without a letter makes the comparison fail
    // instead of passing unseen.
    return '?';
}

// One letter per UTF-16 unit of the highlighted range.
std::string maskOf(const HTMLSyntaxHighlighter::Highlight &highlight) {
    // Uses only the lengths of the runs, not their starts. Unit i of the mask therefore stands for
    // offset range.location + i only if the runs tile the range, which is why the tests also call
    // runsTileRange.
    std::string mask;
    for (const auto &run : highlight.runs) mask.append(size_t(run.length), letterOf(run.color));
    return mask;
}

// The runs cover the range from end to end, in order, neighbours differing.
::testing::AssertionResult runsTileRange(const HTMLSyntaxHighlighter::Highlight &highlight) {
    // Holds the offset where the next run has to start. An empty range with no runs passes,
    // because this then already equals the range's end.
    qsizetype at = highlight.range.location;
    for (size_t i = 0; i < highlight.runs.size(); ++i) {
        const auto &run = highlight.runs[i];
        if (run.start != at || run.length <= 0)
            return ::testing::AssertionFailure() << "run " << i << " starts at " << run.start << ", expected " << at;
        // Two neighbours of the same colour give the same mask as one long run, so only this check
        // notices that they were not merged.
        if (i > 0 && highlight.runs[i - 1].color == run.color)
            return ::testing::AssertionFailure() << "runs " << i - 1 << " and " << i << " were not merged";
        at += run.length;
    }
    // Catches runs that stop short of the range's end or go beyond it.
    if (at != highlight.range.end())
        return ::testing::AssertionFailure() << "runs end at " << at << ", range ends at " << highlight.range.end();
    return ::testing::AssertionSuccess();
}

// The mask needs one letter for each UTF-16 unit of the text, so a line break counts as one and a
// character outside the basic plane as two.
struct ColourCase {
    const char *name;
    TRVCodeLanguage language;
    const char16_t *text;
    const char *mask; // k keyword, n name, s string, c comment, d doctype, # number, f function, . base
};

// Lets GoogleTest print the case's name instead of the bytes of the struct.
void PrintTo(const ColourCase &c, std::ostream *os) { *os << c.name; }

class ColourTable : public ::testing::TestWithParam<ColourCase> {};

TEST_P(ColourTable, wholeDocumentGetsTheGoldenColours) {
    const ColourCase &c = GetParam();
    const QString text = QString::fromUtf16(c.text);
    const auto highlight = HTMLSyntaxHighlighter::highlightDocument(text, c.language);
    // Stops the case at once, since the mask lines up with the text only when the range starts at
    // 0. The extra parentheses keep the comma inside the braces from splitting the macro's
    // arguments.
    ASSERT_EQ(highlight.range, (TRVTextRange{0, text.size()}));
    EXPECT_TRUE(runsTileRange(highlight));
    // Some masks show one scan painting over another. In htmlScriptInsideCommentIsStillJavaScript
    // the word "var" takes the keyword colour, while the uncoloured " a" after it keeps the
    // comment colour. In the JavaScript cases a slash after a value such as "a" or "this" is
    // division, while after "return" or "typeof" it starts a regular expression.
    EXPECT_EQ(maskOf(highlight), c.mask) << "text: " << text.toStdString();
}

// clang-format off
const ColourCase colourCases[] = {
    // HTML
    {"htmlOneCharacter", TRVCodeLanguage::html,
     u"x",
     "."},
    {"htmlTagInsideCommentStaysComment", TRVCodeLanguage::html,
     u"<!-- <b>x</b> --><i>",
     "ccccccccccccccccckkk"},
    {"htmlUnclosedCommentRunsToTheEnd", TRVCodeLanguage::html,
     u"<p>a<!-- <b>",
     "kkk.cccccccc"},
    {"htmlDoctypeInAnyCase", TRVCodeLanguage::html,
     u"<!DOCTYPE html><!doctype x><!DocType y>",
     "ddddddddddddddddddddddddddddddddddddddd"},
    {"htmlDoctypeInsideCommentIsComment", TRVCodeLanguage::html,
     u"<!-- <!doctype html> -->",
     "cccccccccccccccccccccccc"},
    {"htmlQuotedValueIsGreenAsAWhole", TRVCodeLanguage::html,
     uR"(<p class="a b c">t</p>)",
     "kkknnnnnksssssssk.kkkk"},
    {"htmlSingleQuotesAndUnquotedValues", TRVCodeLanguage::html,
     uR"(<a href='x' id=y data-n:v.w>)",
     "kkknnnnksssknnkkknnnnnnnnnnk"},
    {"htmlQuotedGreaterThanDoesNotEndTheTag", TRVCodeLanguage::html,
     uR"(<a title="x > y">z</a>)",
     "kkknnnnnksssssssk.kkkk"},
    {"htmlStyleContentIsCss", TRVCodeLanguage::html,
     u"<style>a{color:red}</style>",
     "kkkkkkkk.nnnnn.....kkkkkkkk"},
    {"htmlModuleScriptContentIsJavaScript", TRVCodeLanguage::html,
     uR"(<script type="module">let x = 1;</script>)",
     "kkkkkkkknnnnkssssssssk" "kkk.....#." "kkkkkkkkk"},
    {"htmlScriptInsideCommentIsStillJavaScript", TRVCodeLanguage::html,
     u"<!-- <script>var a</script> -->",
     "ccccccccccccckkkccccccccccccccc"},
    {"htmlScriptClosedBySpacedStyleTag", TRVCodeLanguage::html,
     u"<SCRIPT>f(1)</style >",
     "kkkkkkkkf.#.kkkkkkkkk"},
    {"htmlScriptWithoutCloseTagIsMarkup", TRVCodeLanguage::html,
     u"<script>var <b>",
     "kkkkkkkk....kkk"},
    {"htmlScriptNameNeedsAWordBoundary", TRVCodeLanguage::html,
     u"<scripts>x</scripts>",
     "kkkkkkkkk.kkkkkkkkkk"},
    {"htmlNoTagAfterSpaceOrDigit", TRVCodeLanguage::html,
     u"a < b <1> c",
     "..........."},
    {"htmlQuoteInTagNameReopensAsValue", TRVCodeLanguage::html,
     uR"(<a"b c" d>)",
     "kkkkknkknk"},
    {"htmlUnclosedTagIsNotColoured", TRVCodeLanguage::html,
     uR"(<p title="x>)",
     "............"},
    {"htmlSelfClosingAndCloseTagWithSpace", TRVCodeLanguage::html,
     u"<br/></div >",
     "kkkkkkkkkkkk"},

    // CSS
    {"cssRuleWithHexNumbersAndUnits", TRVCodeLanguage::css,
     u"a:hover { color: #fff; margin: -2px 0; }",
     "k.kkkkk...nnnnn..####..nnnnnn..####.#..."},
    {"cssAtRuleImportantAndNestedRule", TRVCodeLanguage::css,
     u"@media screen{a{b:c !important}}",
     "ffffff.kkkkkk.n.n...ffffffffff.."},
    {"cssFunctionName", TRVCodeLanguage::css,
     u"b{background:url (x.png)}",
     "k.nnnnnnnnnn.fff........."},
    {"cssCommentAndString", TRVCodeLanguage::css,
     u"/* c */a{content:'x\\'y'}",
     "ccccccck.nnnnnnn.ssssss."},
    {"cssSelectorPunctuation", TRVCodeLanguage::css,
     u".a > #b, *",
     "kk.k.kkk.k"},
    {"cssHashAtTopLevelIsASelector", TRVCodeLanguage::css,
     u"#fff{}",
     "kkkk.."},
    {"cssSignedAndFractionalNumbers", TRVCodeLanguage::css,
     u"a{b:+.5em -1.5% .7}",
     "k.n.#####.#####.##."},
    {"cssUnclosedStringAndComment", TRVCodeLanguage::css,
     u"a{b:'x",
     "k.n.ss"},

    // JavaScript
    {"jsDivisionIsNotARegex", TRVCodeLanguage::javascript,
     u"x = a / b / c",
     "............."},
    {"jsRegexAfterReturn", TRVCodeLanguage::javascript,
     u"return /ab+c/g.test(s)",
     "kkkkkk.sssssss.ffff..."},
    {"jsLiteralKeywordEndsAValue", TRVCodeLanguage::javascript,
     u"this / 2",
     "kkkk...#"},
    {"jsOtherKeywordStartsARegex", TRVCodeLanguage::javascript,
     u"typeof /x/i",
     "kkkkkk.ssss"},
    {"jsNumbers", TRVCodeLanguage::javascript,
     u"0x1Fn 1.5e-3 1_000 .5",
     "#####.######.#####.##"},
    {"jsCalledFunction", TRVCodeLanguage::javascript,
     u"foo (1)",
     "fff..#."},
    {"jsTemplateWithSubstitution", TRVCodeLanguage::javascript,
     u"`a ${b} c`;x",
     "ssssssssss.."},
    {"jsStringEndsAtLineEnd", TRVCodeLanguage::javascript,
     u"'ab\nc'",
     "sss..s"},
    {"jsCommentsLineAndBlock", TRVCodeLanguage::javascript,
     u"a // b\n/* c */ d",
     "..cccc.ccccccc.."},
    {"jsRegexClassHoldsSlash", TRVCodeLanguage::javascript,
     u"=/[/]/g",
     ".ssssss"},
    {"jsRegexNotClosedOnLineIsOperator", TRVCodeLanguage::javascript,
     u"=/x\ny",
     "....."},
    {"jsLastSlashIsOneUnitLiteral", TRVCodeLanguage::javascript,
     u"=/",
     ".s"},
    {"jsKeywordsAreCaseSensitive", TRVCodeLanguage::javascript,
     u"If if",
     "...kk"},

    // PHP
    {"phpEchoVariableAndTags", TRVCodeLanguage::php,
     u"<?php echo $x; ?>",
     "kkkkk.kkkk.nn..kk"},
    {"phpShortEchoTag", TRVCodeLanguage::php,
     u"<?= $y ?>",
     "kkk.nn.kk"},
    {"phpXmlDeclarationIsMarkup", TRVCodeLanguage::php,
     u"<?xml version=\"1.0\"?><b>",
     ".....................kkk"},
    {"phpCloseTagInsideStringStaysString", TRVCodeLanguage::php,
     u"<?php $a = 'x ?> y'; ?>",
     "kkkkk.nn...ssssssss..kk"},
    {"phpCloseTagInsideLineCommentEndsPhp", TRVCodeLanguage::php,
     u"<?php // c ?> <b>x</b>",
     "kkkkk.ccccckk.kkk.kkkk"},
    {"phpKeywordsIgnoreCase", TRVCodeLanguage::php,
     u"<?php ECHO 1.5;",
     "kkkkk.kkkk.###."},
    {"phpFunctionCallAndHashComment", TRVCodeLanguage::php,
     u"<?php foo ($a); # c\n#[Attr]",
     "kkkkk.fff..nn...ccc........"},
    {"phpHeredocRunsToIndentedCloser", TRVCodeLanguage::php,
     u"<?php $s = <<<EOT\na\n  EOTX\n  eot;\nb",
     "kkkkk.nn...sssssssssssssssssssss..."},
    {"phpHeredocWithoutCloserRunsToEnd", TRVCodeLanguage::php,
     u"<?php <<<'X'\nab",
     "kkkkk.sssssssss"},
    {"phpMarkupAroundCode", TRVCodeLanguage::php,
     u"<b><?php if?><i>",
     "kkkkkkkk.kkkkkkk"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(HTMLSyntaxHighlighter, ColourTable, ::testing::ValuesIn(colourCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(HTMLSyntaxHighlighter, emptyTextHasNothingToColour) {
    for (TRVCodeLanguage language : {TRVCodeLanguage::html, TRVCodeLanguage::css, TRVCodeLanguage::javascript,
                                     TRVCodeLanguage::php}) {
        // An empty text must give the default range in each of the four languages, and the next
        // check asks the same of an edit: no runs at all, not one run of length 0.
        EXPECT_EQ(HTMLSyntaxHighlighter::highlightDocument(QString(), language).range, TRVTextRange{});
        EXPECT_TRUE(HTMLSyntaxHighlighter::highlightEditedRange(QString(), 0, 0, language).runs.empty());
    }
}

TEST(HTMLSyntaxHighlighter, colourConstantsHaveTheirValues) {
    EXPECT_EQ(HTMLSyntaxHighlighter::syntaxKeywordColor(), QColor(255, 122, 178));
    EXPECT_EQ(HTMLSyntaxHighlighter::color(Color::function), QColor(197, 157, 240));
    // The document type colour is a constant of its own with the comment's value.
    EXPECT_EQ(HTMLSyntaxHighlighter::syntaxDoctypeColor(), HTMLSyntaxHighlighter::syntaxCommentColor());
    // Compares addresses, because the values are equal by the check above. It needs both functions
    // to return references to two separate objects.
    EXPECT_NE(&HTMLSyntaxHighlighter::syntaxDoctypeColor(), &HTMLSyntaxHighlighter::syntaxCommentColor());
}

// One string carries both the input and the expected result: the caret mark places the edit and
// the brackets enclose the range it must widen to.
struct WideningCase {
    const char *name;
    TRVCodeLanguage language;
    const char16_t *marked; // "‸" the edit, "«…»" the widened range
};

void PrintTo(const WideningCase &c, std::ostream *os) { *os << c.name; }

class WideningTable : public ::testing::TestWithParam<WideningCase> {};

TEST_P(WideningTable, editWidensToASafeRangeThatColoursLikeTheDocument) {
    const WideningCase &c = GetParam();
    const MarkedText marked(QString::fromUtf16(c.marked));
    // The edit is the single unit after the caret. Offsets count the text without its marks: in
    // jsPlainLine the caret is at 7 and the second line, with its line break, is the range 5+5.
    const TRVTextRange widened = HTMLSyntaxHighlighter::widenedRange(marked.text, marked.caret, 1, c.language);
    EXPECT_EQ(widened, marked.range) << "widened to: " << marked.text.mid(widened.location, widened.length).toStdString();

    const auto edited = HTMLSyntaxHighlighter::highlightEditedRange(marked.text, marked.caret, 1, c.language);
    // The slice taken below uses the widened range, so a different range here would make the mask
    // comparison meaningless.
    ASSERT_EQ(edited.range, widened);
    EXPECT_TRUE(runsTileRange(edited));
    const std::string whole = maskOf(HTMLSyntaxHighlighter::highlightDocument(marked.text, c.language));
    // This is the property that makes partial colouring usable: starting at the widened range must
    // give the colours that a scan from the start of the text gives. For jsPlainLine, units 5 to 9
    // of the whole mask are "f....", and the edit must produce the same.
    EXPECT_EQ(maskOf(edited), whole.substr(size_t(widened.location), size_t(widened.length)));
}

// clang-format off
const WideningCase wideningCases[] = {
    {"cssRuleFromSelectorToClosingBrace", TRVCodeLanguage::css,
     u"a { x: 1; }«\nb {\n  co‸lor: red;\n}»\nc { }"},
    {"cssOpenComment", TRVCodeLanguage::css,
     u"a { }\n«/* one\ntw‸o */\nb { }»"},
    {"jsTemplateLiteralAcrossLines", TRVCodeLanguage::javascript,
     u"let a = 1;\nlet s = «`x\ny‸y\nz`»;\nlet b = 2;"},
    {"jsBlockComment", TRVCodeLanguage::javascript,
     u"a();\n«/* one\ntw‸o\nthree */» b();\nc();"},
    // The comment's end is looked for after the edited line only.
    {"jsBlockCommentClosedOnTheEditedLine", TRVCodeLanguage::javascript,
     u"a();\n«/* one\ntw‸o */ b();\nc();»"},
    {"jsPlainLine", TRVCodeLanguage::javascript,
     u"a();\n«b(‸);\n»c();"},
    {"htmlComment", TRVCodeLanguage::html,
     u"<p>a</p>\n«<!-- x\ny‸y\nz -->»\n<p>b</p>"},
    {"htmlStyleElement", TRVCodeLanguage::html,
     u"<p>x</p>\n«<style>\na {\n  co‸lor: red;\n}\n</style>»\n<p>x</p>"},
    {"htmlScriptElementInAnyCase", TRVCodeLanguage::html,
     u"<p>x</p>\n«<SCRIPT>\nf(‸);\n</Script>»\n<p>x</p>"},
    {"htmlTagStartedOnAnEarlierLine", TRVCodeLanguage::html,
     u"<p>x</p>\n«<a href=\"x\"\n   ti‸tle=\"y\">z</a>»"},
    {"htmlTagContinuingOnTheNextLine", TRVCodeLanguage::html,
     u"<p>\n«<a hr‸ef=\"x\"\n title=\"y\">»z</a>"},
    {"htmlFirstParagraph", TRVCodeLanguage::html,
     u"«<p>‸a</p>\n»<p>b</p>"},
    {"phpOpenAndCloseTags", TRVCodeLanguage::php,
     u"<p>x</p>\n«<?php\n$a = 1;\n$b‸ = 2;\n?>»\n<p>y</p>"},
    {"phpCloseTagInsideLineComment", TRVCodeLanguage::php,
     u"<?php\n// a ?> b\n«$x‸ = 1;\n»"},
    {"phpBlockOpenAtTheEnd", TRVCodeLanguage::php,
     u"<b>x</b>\n«<i>‸y</i> <?php\n$a = 1;\n?>»\n<b>z</b>"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(HTMLSyntaxHighlighter, WideningTable, ::testing::ValuesIn(wideningCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(HTMLSyntaxHighlighter, editedRangeIsClampedToTheText) {
    const QString text = QStringLiteral("a();\nb();");
    // The start is moved into the text and the length 2 is kept, so the edit lies in the first
    // line, which is 5 units long with its line break.
    EXPECT_EQ(HTMLSyntaxHighlighter::widenedRange(text, -5, 2, TRVCodeLanguage::javascript), (TRVTextRange{0, 5}));
    // The start 99 becomes 9, the end of the text, which leaves no room for a length. The last
    // line, 5+4, is still found from there.
    EXPECT_EQ(HTMLSyntaxHighlighter::widenedRange(text, 99, 3, TRVCodeLanguage::javascript), (TRVTextRange{5, 4}));
    // The length 99 is cut to the 7 units that remain, so the edit reaches both lines.
    EXPECT_EQ(HTMLSyntaxHighlighter::widenedRange(text, 2, 99, TRVCodeLanguage::javascript), (TRVTextRange{0, 9}));
    // A caret at the very end after a line break widens to nothing.
    const QString ended = QStringLiteral("a();\n");
    EXPECT_TRUE(HTMLSyntaxHighlighter::highlightEditedRange(ended, 5, 0, TRVCodeLanguage::javascript).runs.empty());
}

TEST(HTMLSyntaxHighlighter, paragraphsEndAtCrLfCrAndParagraphSeparator) {
    // The offsets are a 0, CR 1, LF 2, b 3, CR 4, c 5, paragraph separator 6 and d 7. A paragraph
    // includes its terminator, so the one with b is 3+2, while the last has none and is 7+1.
    const QString text = QStringLiteral("a\r\nb\rc") + QChar(0x2029) + QStringLiteral("d");
    const auto javascript = TRVCodeLanguage::javascript;
    EXPECT_EQ(HTMLSyntaxHighlighter::widenedRange(text, 3, 0, javascript), (TRVTextRange{3, 2}));
    EXPECT_EQ(HTMLSyntaxHighlighter::widenedRange(text, 5, 0, javascript), (TRVTextRange{5, 2}));
    EXPECT_EQ(HTMLSyntaxHighlighter::widenedRange(text, 7, 0, javascript), (TRVTextRange{7, 1}));
    // Between the CR and the LF of a line break: the paragraph that ends there.
    EXPECT_EQ(HTMLSyntaxHighlighter::widenedRange(text, 2, 0, javascript), (TRVTextRange{0, 3}));
}

TEST(HTMLSyntaxHighlighter, nonAsciiLettersBelongToIdentifiers) {
    // "é" and both halves of a surrogate pair are identifier characters.
    const QString text = QStringLiteral("caf\u00e9 = \U0001F600x(1)");
    const auto highlight = HTMLSyntaxHighlighter::highlightDocument(text, TRVCodeLanguage::javascript);
    // The call's name takes three units, 7 to 9: the two halves of the surrogate pair and the x.
    // Were the halves not identifier characters, only the x would be coloured as a function.
    EXPECT_EQ(maskOf(highlight), ".......fff.#.");
}

// The range widening written out directly from its rules with plain literal
// searches, to check the fast backward scans against.
namespace literal {

// The match has to end at or before the given offset, so an opener that straddles it is not found.
// Returns -1 when there is none, as the other searches here do.
qsizetype lastBefore(const QString &text, qsizetype to, const QString &needle, Qt::CaseSensitivity cs = Qt::CaseSensitive) {
    return QStringView(text).left(to).lastIndexOf(needle, -1, cs);
}
qsizetype firstFrom(const QString &text, qsizetype from, const QString &needle, Qt::CaseSensitivity cs = Qt::CaseSensitive) {
    return text.indexOf(needle, from, cs);
}
// Both ends of the match must lie in the range. The view counts from its own start, so the offset
// is added back, except to -1, which would otherwise look like a real position.
qsizetype firstInside(const QString &text, qsizetype from, qsizetype to, const QString &needle) {
    const qsizetype i = QStringView(text).mid(from, to - from).indexOf(needle);
    return i < 0 ? -1 : from + i;
}
// Tells whether the last opener is still open, given the last closer before the same point. The
// opener must start after the whole closer, not just after its first unit: in star, slash, star
// the closer is at 0 and the opener at 1, which share the slash, and 1 is less than 0 + 2, so
// nothing is open.
bool isOpen(qsizetype open, qsizetype close, qsizetype closeLength) {
    return open >= 0 && (close < 0 || open >= close + closeLength);
}

// Expects a location and length already clamped to the text, as widen does. Returns the start and
// the end, not the start and the length, and the end includes the line break.
std::pair<qsizetype, qsizetype> paragraph(const QString &text, qsizetype location, qsizetype length) {
    const auto separator = [](QChar c) { return c == u'\n' || c == u'\r' || c == QChar(0x2029); };
    const qsizetype n = text.size();
    qsizetype start = location;
    // Between a CR and its LF, the start first steps back over the CR. Otherwise the loop below
    // would stop at once and cut the pair in two.
    if (start > 0 && start < n && text[start] == u'\n' && text[start - 1] == u'\r') --start;
    while (start > 0 && !separator(text[start - 1])) --start;
    // Starts at the last unit of the edit, not after it, so an edit that ends with a line break
    // doesn't pull in the next paragraph. For "a();", a line break and "b();", an edit at 2 of
    // length 3 ends on the break at 4 and gives 0 to 5.
    qsizetype end = length > 0 ? location + length - 1 : location;
    while (end < n && !separator(text[end])) ++end;
    // Takes CR LF as one terminator of two units. At the end of the text there is no terminator to
    // add.
    if (end < n) end += (text[end] == u'\r' && end + 1 < n && text[end + 1] == u'\n') ? 2 : 1;
    return {start, end};
}

// Applies the rules in a fixed order: an open style or script element, then an open comment, then
// an open tag. The first two return at once, since the tag rule would misread a "<" or ">" inside
// their content.
std::pair<qsizetype, qsizetype> html(const QString &text, std::pair<qsizetype, qsizetype> p) {
    const qsizetype n = text.size();
    auto [start, end] = p;
    if (p.first > 0) {
        for (const QString &name : {QStringLiteral("style"), QStringLiteral("script")}) {
            // Searches without the closing ">", so start tags with attributes are found as well,
            // in upper or lower case.
            const qsizetype open = lastBefore(text, p.first, "<" + name, Qt::CaseInsensitive);
            const qsizetype close = lastBefore(text, p.first, "</" + name, Qt::CaseInsensitive);
            // The closer's length is the name plus its two leading units, so 7 for style.
            if (isOpen(open, close, name.size() + 2)) {
                // Searches only after the edited paragraph, so a close tag inside it doesn't count
                // and the range runs on to a later one or to the end of the text. The ">" must
                // follow the name directly. The added 3 covers the "<", the slash and the ">",
                // which makes 8 for style.
                const qsizetype closeTag = firstFrom(text, p.second, "</" + name + ">", Qt::CaseInsensitive);
                return {open, closeTag < 0 ? n : closeTag + name.size() + 3};
            }
        }
        const qsizetype open = lastBefore(text, p.first, "<!--");
        if (isOpen(open, lastBefore(text, p.first, "-->"), 3)) {
            const qsizetype close = firstFrom(text, p.second, "-->");
            return {open, close < 0 ? n : close + 3};
        }
        // A "<" with no ">" after it means that the paragraph starts inside a tag. In
        // htmlTagStartedOnAnEarlierLine the edited line starts at 21, the last "<" is at 9 and the
        // last ">" at 7, so the range starts at 9.
        const qsizetype lt = lastBefore(text, p.first, "<"), gt = lastBefore(text, p.first, ">");
        if (lt >= 0 && (gt < 0 || gt < lt)) start = lt;
    }
    if (end < n) {
        // Looks from the start as moved above, so a tag opened on an earlier line and still open
        // at the end is followed too.
        const QStringView inside = QStringView(text).mid(start, end - start);
        const qsizetype lt = inside.lastIndexOf(u'<'), gt = inside.lastIndexOf(u'>');
        if (lt >= 0 && (gt < 0 || lt > gt)) {
            // In htmlTagContinuingOnTheNextLine the paragraph is 4 to 16 and holds a "<" but no
            // ">". The next ">" is at 26, so the end becomes 27. Without one the range runs to the
            // end of the text.
            const qsizetype close = firstFrom(text, end, ">");
            end = close < 0 ? n : close + 1;
        }
    }
    return {start, end};
}

TRVTextRange widen(const QString &text, qsizetype location, qsizetype length, TRVCodeLanguage language) {
    const qsizetype n = text.size();
    if (n == 0) return {};
    location = std::clamp<qsizetype>(location, 0, n);
    // Has to follow the line above, as the room for the length depends on the clamped location. A
    // negative length becomes 0.
    length = std::clamp<qsizetype>(length, 0, n - location);
    const auto p = paragraph(text, location, length);
    qsizetype start = p.first, end = p.second;
    switch (language) {
    case TRVCodeLanguage::html:
        std::tie(start, end) = html(text, p);
        break;
    case TRVCodeLanguage::css: {
        if (p.first > 0) {
            const qsizetype open = lastBefore(text, p.first, "/*");
            if (isOpen(open, lastBefore(text, p.first, "*/"), 2)) start = open;
            int depth = 0;
            // Walks back to the brace that encloses the paragraph, skipping closed blocks by
            // counting. Braces in strings and comments count as well, because these rules are
            // purely textual.
            for (qsizetype i = p.first - 1; i >= 0; --i) {
                if (text[i] == u'}') {
                    ++depth;
                } else if (text[i] == u'{') {
                    if (depth == 0) {
                        // Steps back from the brace over the selector to just after the previous
                        // semicolon or brace. In cssRuleFromSelectorToClosingBrace the "{" is at
                        // 14 and the earlier "}" at 10, so the start is 11, which takes in the
                        // line break before the selector.
                        qsizetype k = i;
                        while (k > 0 && text[k - 1] != u';' && text[k - 1] != u'{' && text[k - 1] != u'}') --k;
                        start = std::min(start, k);
                        break;
                    }
                    --depth;
                }
            }
        }
        int depth = 0;
        // Counts from the widened start, so the enclosing block's own "{" is included and the
        // matching "}" brings the depth back to 0. A stray "}" with no opener gives -1 and also
        // ends the scan.
        for (qsizetype i = start; i < n; ++i) {
            if (text[i] == u'{') ++depth;
            else if (text[i] == u'}' && --depth <= 0) {
                // Never lets the end fall before the end of the edited paragraph, even if the
                // first block closes earlier. With no such brace the end stays at the paragraph.
                end = std::max(end, i + 1);
                break;
            }
        }
        break;
    }
    case TRVCodeLanguage::javascript:
        if (p.first > 0) {
            const qsizetype open = lastBefore(text, p.first, "/*");
            if (isOpen(open, lastBefore(text, p.first, "*/"), 2)) {
                start = open;
                const qsizetype close = firstFrom(text, p.second, "*/");
                // An unclosed comment takes the range to the end of the text.
                end = std::max(p.second, close < 0 ? n : close + 2);
            }
            // Backticks open and close in turn, so an odd number before the paragraph means it
            // starts inside a template literal, and the last of them is the one that opened it. In
            // jsTemplateLiteralAcrossLines there is one, at 19, which becomes the start.
            if (QStringView(text).left(p.first).count(u'`') % 2 == 1) {
                // A comment and a template can both look open to these textual rules, so the
                // smaller start and the larger end are kept.
                start = std::min(start, lastBefore(text, p.first, "`"));
                const qsizetype close = firstFrom(text, p.second, "`");
                end = std::max(end, close < 0 ? n : close + 1);
            }
        }
        break;
    case TRVCodeLanguage::php: {
        // PHP first widens as HTML does, and the block rules below then work on that wider range,
        // not on the paragraph.
        const auto h = html(text, p);
        start = std::min(h.first, p.first);
        end = std::max(h.second, p.second);
        if (start > 0) {
            const qsizetype open = lastBefore(text, start, "<?");
            if (isOpen(open, lastBefore(text, start, "?>"), 2)) start = std::min(start, open);
        }
        if (end < n) {
            // An opener with no closer before it means that the range may end inside a block. The
            // tag rule in html stops at the first ">", which can be the one in "->": for an
            // opening tag line followed by "$a->b;" and the closing tag on lines of their own, it
            // ends at 10, and this rule moves the end to 15.
            const qsizetype open = firstInside(text, start, end, "<?"), close = firstInside(text, start, end, "?>");
            if (open >= 0 && (close < 0 || close < open)) {
                const qsizetype after = firstFrom(text, end, "?>");
                // With no closer later on, the end stays where it is, unlike the other rules,
                // which then run to the end of the text.
                if (after >= 0) end = after + 2;
            }
        }
        break;
    }
    }
    return {start, end - start};
}

} // namespace literal

TEST(HTMLSyntaxHighlighter, wideningMatchesItsLiteralRulesOnRandomText) {
    // Holds whole and half-written markers, so they can join up or straddle a paragraph start. The
    // long s, U+017F, folds to a plain "s" in Unicode case folding, which tests that both sides
    // match letters outside ASCII in the same way.
    static const char16_t *const fragments[] = {
        u"<style>", u"</style>", u"<STYLE", u"</Style", u"<\u017Ftyle>", u"<script>", u"</SCRIPT>", u"</script",
        u"<s", u"</s", u"<!--", u"-->", u"<!-", u"--", u"<!", u"<", u">", u"{", u"}", u";", u"/*", u"*/", u"/",
        u"*", u"`", u"<?", u"?>", u"?", u"<?php", u"\n", u"\r\n", u"\r", u"\u2029", u" ", u"a", u"x y"};
    QRandomGenerator random(99);
    const TRVCodeLanguage languages[] = {TRVCodeLanguage::html, TRVCodeLanguage::css, TRVCodeLanguage::javascript,
                                         TRVCodeLanguage::php};
    for (int round = 0; round < 3000; ++round) {
        QString text;
        const int count = int(random.bounded(80));
        for (int i = 0; i < count; ++i) text += QString::fromUtf16(fragments[random.bounded(int(std::size(fragments)))]);
        const qsizetype location = qsizetype(random.bounded(int(text.size()) + 1));
        // A length of up to 2 may reach beyond the end of the text, so the clamping is compared as
        // well.
        const qsizetype length = qsizetype(random.bounded(3));
        for (TRVCodeLanguage language : languages) {
            // The same text and edit go through the four languages, and the first difference stops
            // the test and prints what is needed to repeat it.
            ASSERT_EQ(HTMLSyntaxHighlighter::widenedRange(text, location, length, language),
                      literal::widen(text, location, length, language))
                << languageName(language) << " at " << location << "+" << length << ": " << text.toStdString();
        }
    }
}

// Random markup, style, script and PHP fragments: no crash, and the runs
// always tile the range, for whole documents and for edits anywhere.
TEST(HTMLSyntaxHighlighter, randomInputAlwaysGivesTilingRuns) {
    // Mixes pieces of several languages, so strings, comments and blocks are often left open.
    // U+212A, the Kelvin sign, folds to "k", and the emoji takes two units.
    static const char16_t *const fragments[] = {
        u"<", u">", u"</", u"/", u"!", u"-", u"--", u"?", u"<?php ", u"?>", u"<?=", u"'", u"\"", u"`", u"=",
        u" ", u"\n", u"\r\n", u"\t", u"{", u"}", u":", u";", u"#", u"@", u"(", u")", u"[", u"]", u"\\", u"*",
        u"/*", u"*/", u"//", u"<!--", u"-->", u"<<<", u"EOT", u"$a", u"div", u"script", u"style", u"<script>",
        u"</script>", u"<style>", u"</style>", u"<!doctype", u"0x1F", u"1.5e3", u"return", u"echo", u"\u00e9",
        u"\U0001F600", u"\u2029", u"\u00a0", u"\u212A"};
    QRandomGenerator random(20240611);
    const TRVCodeLanguage languages[] = {TRVCodeLanguage::html, TRVCodeLanguage::css, TRVCodeLanguage::javascript,
                                         TRVCodeLanguage::php};
    for (int round = 0; round < 600; ++round) {
        QString text;
        const int count = int(random.bounded(120));
        for (int i = 0; i < count; ++i) text += QString::fromUtf16(fragments[random.bounded(int(std::size(fragments)))]);
        for (TRVCodeLanguage language : languages) {
            const auto whole = HTMLSyntaxHighlighter::highlightDocument(text, language);
            ASSERT_TRUE(runsTileRange(whole)) << languageName(language) << ": " << text.toStdString();
            // Gives -1 to one past the end of the text, so edits outside it on both sides are
            // covered.
            const qsizetype location = qsizetype(random.bounded(int(text.size()) + 3)) - 1;
            const qsizetype length = qsizetype(random.bounded(4));
            const auto edited = HTMLSyntaxHighlighter::highlightEditedRange(text, location, length, language);
            ASSERT_TRUE(runsTileRange(edited)) << languageName(language) << ": " << text.toStdString();
            // The runs tile whatever range was returned, so that range still has to be checked
            // against the text.
            ASSERT_GE(edited.range.location, 0);
            ASSERT_LE(edited.range.end(), text.size());
        }
    }
}

// The HTML scan written straight from its patterns (comments, document type,
// tags with their attribute names and quoted values), for texts without style
// or script elements.
std::string referenceHTMLMask(const QString &text) {
    // Starts with the base colour and paints comments, then document types, then tags. Ranges of
    // the first two go into the covered list, and a later match that overlaps one is dropped
    // whole.
    std::string mask(size_t(text.size()), '.');
    std::vector<std::pair<qsizetype, qsizetype>> covered;
    const auto intersects = [&covered](qsizetype s, qsizetype e) {
        // Ranges exclude their end, so two that only touch, such as a comment directly followed by
        // a tag, don't intersect.
        return std::any_of(covered.begin(), covered.end(), [&](auto c) { return c.first < e && s < c.second; });
    };
    const auto fill = [&mask](qsizetype s, qsizetype e, char letter) {
        for (qsizetype i = s; i < e; ++i) mask[size_t(i)] = letter;
    };
    // The lazy match stops at the first closer, and the end-of-text alternative makes an unclosed
    // comment run to the end.
    static const QRegularExpression comment(QStringLiteral("<!--[\\s\\S]*?(?:-->|\\z)"));
    static const QRegularExpression doctype(QStringLiteral("<!doctype[^>]*>"), QRegularExpression::CaseInsensitiveOption);
    // A quoted value is matched as one piece, so a ">" inside it doesn't end the tag. With a quote
    // that never closes the pattern can't match there, and the text keeps its base colour.
    static const QRegularExpression tag(QStringLiteral("</?[A-Za-z][^\\s/>]*(?:\"[^\"]*\"|'[^']*'|[^>\"'])*>"));
    static const QRegularExpression name(QStringLiteral("\\s([A-Za-z_:][-A-Za-z0-9_:.]*)"));
    static const QRegularExpression value(QStringLiteral("\"[^\"]*\"|'[^']*'"));
    for (auto it = comment.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        fill(m.capturedStart(), m.capturedEnd(), 'c');
        covered.emplace_back(m.capturedStart(), m.capturedEnd());
    }
    for (auto it = doctype.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        if (intersects(m.capturedStart(), m.capturedEnd())) continue;
        fill(m.capturedStart(), m.capturedEnd(), 'd');
        covered.emplace_back(m.capturedStart(), m.capturedEnd());
    }
    for (auto it = tag.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        const qsizetype o = m.capturedStart();
        const qsizetype e = m.capturedEnd();
        if (intersects(o, e)) continue;
        fill(o, e, 'k');
        qsizetype a = o;
        while (a < e && !text[a].isSpace()) ++a;
        // Without a space before the final ">" there are no attributes, and the tag keeps its one
        // colour.
        if (a >= e - 1) continue;
        const QString attributes = text.mid(a, e - 1 - a);
        // Names need a space before them, which is not part of the capture. An unquoted value
        // follows its "=" directly, so it keeps the tag's colour.
        for (auto n = name.globalMatch(attributes); n.hasNext();) {
            const auto nm = n.next();
            fill(a + nm.capturedStart(1), a + nm.capturedEnd(1), 'n');
        }
        // Has to run after the names. In class="a b c" the b and the c follow spaces and were just
        // painted as names, and the value now paints over them.
        for (auto v = value.globalMatch(attributes); v.hasNext();) {
            const auto vm = v.next();
            fill(a + vm.capturedStart(), a + vm.capturedEnd(), 's');
        }
    }
    return mask;
}

TEST(HTMLSyntaxHighlighter, unclosedTagStartsColourAsTheirPatternsSay) {
    std::vector<QString> texts;
    // Runs of "<" that no ">" closes, quotes that open and never close, names
    // that run on, and the same with a ">" at the very end.
    for (const QString &unit : {QStringLiteral("a<b "), QStringLiteral("if i<n and j<m:\n"), QStringLiteral("<a\"b "),
                                QStringLiteral("x<y'z\""), QStringLiteral("<p<q"), QStringLiteral("a<b c=\"<\" ")}) {
        // The long run leaves hundreds of tag starts open, and the next text adds a ">" that may
        // close one of them only at the very end.
        texts.push_back(unit.repeated(300));
        texts.push_back(unit.repeated(300) + QStringLiteral(">"));
        texts.push_back(QStringLiteral("<i>") + unit.repeated(40) + QStringLiteral("'>\"> <b>"));
    }
    // No piece contains the letter "s", so neither style nor script can arise, which
    // referenceHTMLMask depends on.
    static const char16_t *const fragments[] = {u"<",   u">",    u"</",  u"a",      u"b",  u"div", u" ",
                                                u"\n",  u"\t",   u"\"",  u"'",      u"=",  u"x=\"1\"", u"<!--",
                                                u"-->", u"<!doctype", u"<b ", u"a<b ", u"/", u"i<n and j<m:"};
    QRandomGenerator random(4242);
    for (int round = 0; round < 800; ++round) {
        QString text;
        const int count = int(random.bounded(80));
        for (int i = 0; i < count; ++i) text += QString::fromUtf16(fragments[random.bounded(int(std::size(fragments)))]);
        texts.push_back(text);
    }
    for (const QString &text : texts) {
        const auto whole = HTMLSyntaxHighlighter::highlightDocument(text, TRVCodeLanguage::html);
        // Shows only the first 200 units of the text, since the repeated ones are thousands long.
        ASSERT_EQ(maskOf(whole), referenceHTMLMask(text)) << text.left(200).toStdString();
    }
}

// The scans look at many units at a time: a construct colours the same
// wherever it falls in the text, at the start, in the middle of a block of
// units, or at the very end.
TEST(HTMLSyntaxHighlighter, coloursDoNotDependOnWhereAConstructFalls) {
    // None of these leaves a comment or a quote open, so letters added after them remain plain
    // text.
    static const char16_t *const cores[] = {
        u"<!-- a comment --><p>",     u"<!DOCTYPE html><b>",          u"<script>var a = 1;</script><i>",
        u"<\u017Fcript>x</SCRIPT ><i>", u"<STYLE>p { color: red }</style>", u"<p class=\"a>b\" id='c'>t</p>",
        u"a<b a<b a<b ",              u"if i<n and j<m: x>",          u"<a\n href='q'>\r\n</a>\u2029<b>"};
    for (const char16_t *core : cores) {
        const QString text = QString::fromUtf16(core);
        for (TRVCodeLanguage language : {TRVCodeLanguage::html, TRVCodeLanguage::php}) {
            // The text without padding gives the expected mask, so this test checks that position
            // doesn't matter, not that the colours are right.
            const std::string mask = maskOf(HTMLSyntaxHighlighter::highlightDocument(text, language));
            // Moves the construct through 41 start offsets, which covers each position within a
            // block of 8, 16 or 32 units. The lengths after it lie on and around multiples of 8
            // and 16, where a scan changes from whole blocks to the remaining units.
            for (int before = 0; before <= 40; ++before) {
                for (int after : {0, 1, 7, 8, 9, 15, 16, 17, 33}) {
                    const QString padded = QString(before, u'x') + text + QString(after, u'y');
                    const auto whole = HTMLSyntaxHighlighter::highlightDocument(padded, language);
                    // The padding is plain text outside tags and PHP blocks, so it must show as
                    // base colour on both sides of an unchanged mask.
                    ASSERT_EQ(maskOf(whole), std::string(size_t(before), '.') + mask + std::string(size_t(after), '.'))
                        << languageName(language) << ", " << before << " before, " << after << " after: "
                        << text.toStdString();
                    // An edit inside the construct colours it as the whole document does.
                    const auto edited = HTMLSyntaxHighlighter::highlightEditedRange(padded, before + 2, 1, language);
                    ASSERT_TRUE(runsTileRange(edited));
                    // The widened range may take in padding or only part of the construct, so the
                    // slice is cut by the range that was returned.
                    ASSERT_EQ(maskOf(edited), maskOf(whole).substr(size_t(edited.range.location),
                                                                   size_t(edited.range.length)))
                        << languageName(language) << ", " << before << " before: " << text.toStdString();
                }
            }
        }
    }
}

} // namespace
