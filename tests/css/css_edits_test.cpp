/*
 * Plans single edits of style sheets and compares the results byte for byte. An operation gets the
 * sheet's text, its file name and a rule's key, parses the text anew and returns a plan; the tests
 * then put the plan's replacement into that same text. Three outcomes are kept apart: the rule
 * isn't found, it is found with nothing to write, or it is found with one range to replace. The
 * range and indentation rules are tested first on their own, then through whole edits, and last
 * with the three kinds of line breaks.
 */
#include "css/css_edits.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

QString mid(const QString &text, TRVTextRange range) { return text.mid(range.location, range.length); }

// The range counts positions in the text the plan was made from, so it must be applied to that
// text and not to an already edited one.
QString applied(const QString &text, const TRVCSSEdit &edit) {
    return text.left(edit.range.location) + edit.replacement + text.mid(edit.range.end());
}

// A text without rules gives an empty rule, so a test that needs a declaration fails on its count
// instead of reading the front of an empty vector.
TRVCSSRule firstRule(const QString &text) {
    const std::vector<TRVCSSRule> rules = parseCSSRules(text, "a.css");
    return rules.empty() ? TRVCSSRule{} : rules.front();
}

TEST(CSSRemovalRangeTest, takesTheLineBreakOrBlanksBeforeTheDeclaration) {
    struct Case {
        QString text;
        int index;
        QString removed;
    };
    // In the first case the range runs from the line break behind "x: 1;" to the ";" of y, which
    // leaves "a {\n  x: 1;\n}" with no empty line. For CR LF both characters go. On one line only
    // the blank before the declaration goes with it.
    const Case cases[] = {
        {"a {\n  x: 1;\n  y: 2;\n}", 1, "\n  y: 2;"},
        {"a {\r\n  x: 1;\r\n  y: 2;\r\n}", 1, "\r\n  y: 2;"},
        {"a {\r  x: 1;\r  y: 2;\r}", 1, "\r  y: 2;"},
        {"a{x:1; y:2}", 1, " y:2"},
        {"a{x:1;y:2}", 1, "y:2"},
        {"a{\n\t\tx:1;}", 0, "\n\t\tx:1;"},
        // Without ";" the blanks and line breaks before the brace stay.
        {"a{ x:1 /* c */ }", 0, " x:1 /* c */"},
        {"a {\r\n  x: 1;\r\n  y: 2\r\n}", 1, "\r\n  y: 2"},
        // NBSP is not white space: it begins the property.
        {QString::fromUtf8("a{x:1;\u00A0y:2}"), 1, QString::fromUtf8("\u00A0y:2")},
    };
    for (const Case &c : cases) {
        const TRVCSSRule rule = firstRule(c.text);
        // Stops before the index is used if the parser found fewer declarations than the case
        // expects.
        ASSERT_GT(rule.declarations.size(), size_t(c.index)) << c.text.toStdString();
        const TRVTextRange range = declarationRemovalRange(rule.declarations[size_t(c.index)], c.text);
        EXPECT_EQ(mid(c.text, range).toStdString(), c.removed.toStdString()) << c.text.toStdString();
    }
    // Blanks reaching back to the start of the text go with the declaration.
    TRVCSSDeclaration atStart;
    // "x: 1;" starts at 2 and is 5 long. No brace or line break stands before it, so the search
    // backwards has to end at position 0, and the range becomes 0 with length 7.
    atStart.declarationRange = {2, 5};
    EXPECT_EQ(declarationRemovalRange(atStart, "  x: 1;"), (TRVTextRange{0, 7}));
}

TEST(CSSIndentationTest, copiesTheFirstDeclarationsBlanksElseTwoSpaces) {
    struct Case {
        QString text;
        QString indentation;
    };
    // Only the blanks directly before the first declaration count: with four before x and two
    // before y the result is four. With none there, as in "a {x: 1}", or with no declaration at
    // all, it is two spaces. A no-break space belongs to the property's name and so isn't copied.
    const Case cases[] = {
        {"a {}", "  "},
        {"a {\n    x: 1;\n  y: 2;\n}", "    "},
        {"a {\n\tx: 1;\n}", "\t"},
        {"a {x: 1}", "  "},
        {"a { x: 1 }", " "},
        {"a {\n \t x: 1 }", " \t "},
        {QString::fromUtf8("a {\n\u00A0x:1}"), "  "},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ruleIndentation(firstRule(c.text), c.text).toStdString(), c.indentation.toStdString()) << c.text.toStdString();
}

using Operation = std::function<TRVCSSEditPlan(const QString &text, const QString &fileName)>;

// One edit and the whole text expected after it. The expected text also decides which of the
// plan's outcomes is checked.
struct WriteBackCase {
    const char *title;
    QString fileName;
    QString text;
    Operation operation;
    // None: the rule is not found; equal to text: found, nothing written.
    std::optional<QString> expected;
};

// Found through the namespace of its argument; it makes GoogleTest show a case by its title
// instead of its bytes.
void PrintTo(const WriteBackCase &c, std::ostream *os) { *os << c.title; }

// The arguments are captured by value, because the operation is stored in a table and runs long
// after this call has returned. The builders below do the same.
Operation setProperty(QString key, QString name, QString value) {
    return [=](const QString &text, const QString &file) { return cssSetProperty(text, file, key, name, value); };
}
// The index counts the rule's declarations from 0, whatever their names, so it can reach the
// second of two with the same property, which setProperty can't.
Operation setValue(QString key, int index, QString value) {
    return [=](const QString &text, const QString &file) { return cssSetDeclarationValue(text, file, key, index, value); };
}
Operation setName(QString key, int index, QString name) {
    return [=](const QString &text, const QString &file) { return cssSetDeclarationName(text, file, key, index, name); };
}
Operation remove(QString key, int index) {
    return [=](const QString &text, const QString &file) { return cssRemoveDeclaration(text, file, key, index); };
}
Operation insert(QString key, QString name, QString value) {
    return [=](const QString &text, const QString &file) { return cssInsertDeclaration(text, file, key, name, value); };
}

class CSSWriteBackTest : public testing::TestWithParam<WriteBackCase> {};

TEST_P(CSSWriteBackTest, replacesOneRange) {
    const WriteBackCase &c = GetParam();
    const TRVCSSEditPlan plan = c.operation(c.text, c.fileName);
    if (!c.expected) {
        EXPECT_FALSE(plan.ruleFound);
        EXPECT_FALSE(plan.edit);
        return;
    }
    ASSERT_TRUE(plan.ruleFound);
    // A plan without an edit leaves the text as it is, so both kinds of case go through the same
    // comparison.
    const QString result = plan.edit ? applied(c.text, *plan.edit) : c.text;
    EXPECT_EQ(result.toStdString(), c.expected->toStdString());
    // Equal text isn't enough here: a plan that replaced something with the same characters would
    // still be an edit to carry out.
    if (*c.expected == c.text) {
        EXPECT_FALSE(plan.edit);
    }
}

// Two declarations of one property show that an edit by name touches the first and leaves the
// other.
const QString twoColors = "a {\n  color: red;\n  color: blue;\n}";
// Four spaces differ from the default of two, so an indentation that wasn't copied from the rule
// shows up in the result.
const QString fourSpaces = "a {\n    color: red;\n    margin: 0;\n}";
const QString crlf = "a {\r\n  color: red;\r\n  margin: 0;\r\n}\r\n";
// The count in a key runs on through the style elements of a page: the first ".a" is "|.a|0" and
// the one in the second element "|.a|1". The ".a" in the paragraph isn't a rule and doesn't count.
const QString page = "<style>.a{x:1}</style>\n<p>.a</p>\n<style media=print>\n.a {\n\tx: 2;\n}\n</style>\n";

// An empty value has two meanings: setting one removes the declaration, while inserting one writes
// "inherit". A last declaration without a semicolon gets one before the new line, even when its
// value is empty, so "a{color:}" becomes "a{color:;\n  margin: 0;}"; without it the two would run
// together into one declaration. A name that matches in another case is left as the sheet spells
// it.
INSTANTIATE_TEST_SUITE_P(
    Cases, CSSWriteBackTest,
    testing::Values(
        WriteBackCase{"an empty value removes only the first of two", "a.css", twoColors,
                      setProperty("|a|0", "color", " "), "a {\n  color: blue;\n}"},
        WriteBackCase{"a value changes only the first of two", "a.css", twoColors,
                      setProperty("|a|0", "color", "green"), "a {\n  color: green;\n  color: blue;\n}"},
        WriteBackCase{"the name matches whatever its case", "a.css", "a{COLOR:red}", setProperty("|a|0", "color", "blue"),
                      "a{COLOR:blue}"},
        WriteBackCase{"a new property follows the first declaration's indentation", "a.css", fourSpaces,
                      setProperty("|a|0", "font-size", "12px"),
                      "a {\n    color: red;\n    margin: 0;\n    font-size: 12px;\n}"},
        WriteBackCase{"an empty rule gets its brace on a line of its own", "a.css", "a {}",
                      setProperty("|a|0", "color", "red"), "a {\n  color: red;\n}"},
        WriteBackCase{"an empty value of a missing property writes nothing", "a.css", "a {}",
                      setProperty("|a|0", "color", "\n"), "a {}"},
        WriteBackCase{"the value is trimmed of blanks and line breaks", "a.css", fourSpaces,
                      setValue("|a|0", 1, " \r\n 1px\t\n"), "a {\n    color: red;\n    margin: 1px;\n}"},
        WriteBackCase{"an empty value removes the declaration", "a.css", fourSpaces, setValue("|a|0", 0, "\u2028"),
                      "a {\n    margin: 0;\n}"},
        WriteBackCase{"an index past the end writes nothing", "a.css", fourSpaces, setValue("|a|0", 2, "x"),
                      fourSpaces},
        WriteBackCase{"a rename replaces only the property", "a.css", fourSpaces, setName("|a|0", 1, " padding\n"),
                      "a {\n    color: red;\n    padding: 0;\n}"},
        WriteBackCase{"an empty rename writes nothing", "a.css", fourSpaces, setName("|a|0", 1, " \t"), fourSpaces},
        WriteBackCase{"a removal takes the line break and indentation before", "a.css", fourSpaces,
                      remove("|a|0", 1), "a {\n    color: red;\n}"},
        WriteBackCase{"a removal in a CR LF file takes the whole line break", "a.css", crlf, remove("|a|0", 1),
                      "a {\r\n  color: red;\r\n}\r\n"},
        WriteBackCase{"the second of a one-line rule goes with its space", "a.css", "a{color:red; margin:0}",
                      remove("|a|0", 1), "a{color:red;}"},
        WriteBackCase{"the brace keeps its place after a last declaration without a semicolon", "a.css",
                      "a { color:red; margin:0 }", remove("|a|0", 1), "a { color:red; }"},
        WriteBackCase{"an added declaration with an empty value inherits", "a.css", crlf, insert("|a|0", "x", ""),
                      "a {\r\n  color: red;\r\n  margin: 0;\r\n  x: inherit;\r\n}\r\n"},
        WriteBackCase{"after a declaration without a semicolon one is put first", "a.css", "a {\n  color: red\n}",
                      insert("|a|0", "font-size", "12px"), "a {\n  color: red;\n  font-size: 12px;\n}"},
        WriteBackCase{"after a one-line declaration without a semicolon", "a.css", "a{color:red /* c */}",
                      setProperty("|a|0", "margin", "0"), "a{color:red /* c */;\n  margin: 0;}"},
        WriteBackCase{"after an empty value without a semicolon", "a.css", "a{color:}",
                      insert("|a|0", "margin", "0"), "a{color:;\n  margin: 0;}"},
        WriteBackCase{"a rule of the second style element", "p.html", page, setProperty("|.a|1", "X", "3"),
                      QString(page).replace("x: 2;", "x: 3;")},
        WriteBackCase{"a rule inside media keeps its context in the key", "a.css", "@media print{a{x:1}}",
                      setValue("@media print|a|0", 0, "2"), "@media print{a{x:2}}"},
        WriteBackCase{"a changed selector is no longer found", "a.css", "a.b{x:1}", setValue("|a|0", 0, "2"),
                      std::nullopt},
        WriteBackCase{"a file that is not a style sheet has no rules", "a.txt", "a{x:1}", setValue("|a|0", 0, "2"),
                      std::nullopt}));

} // namespace

namespace {

TEST(CSSAddRowTest, trimsOnlySpacesAndTabsAndABlankNameDoesNothing) {
    const QString text = "a {\n  color: red;\n}";
    // The value loses its leading space and its trailing tab, but trimming stops at the line
    // break, which therefore follows "x: " in the result. cssSetDeclarationValue, in contrast,
    // trims line breaks as well.
    const std::optional<TRVCSSEditPlan> plan =
        cssAddDeclaration(text, "a.css", "|a|0", QString::fromUtf8("\t x\u00A0 "), " \n 1px\t");
    ASSERT_TRUE(plan && plan->edit);
    EXPECT_EQ(applied(text, *plan->edit), "a {\n  color: red;\n  x: \n 1px;\n}");
    const std::optional<TRVCSSEditPlan> empty = cssAddDeclaration(text, "a.css", "|a|0", "x", " \t");
    ASSERT_TRUE(empty && empty->edit);
    EXPECT_EQ(applied(text, *empty->edit), "a {\n  color: red;\n  x: inherit;\n}");
    // A blank name gives no plan at all, while a missing rule gives a plan with ruleFound false.
    // The add row needs the difference: it keeps its fields in the first case and empties them in
    // the second.
    EXPECT_FALSE(cssAddDeclaration(text, "a.css", "|a|0", QString::fromUtf8(" \t\u3000"), "red"));
    const std::optional<TRVCSSEditPlan> lost = cssAddDeclaration(text, "a.css", "|b|0", "x", "red");
    ASSERT_TRUE(lost);
    EXPECT_FALSE(lost->ruleFound);
}

} // namespace

namespace {

// The line breaks of a text other than `kept`, by kind ("CR LF", "LF", "CR").
QStringList foreignLineBreaks(const QString &text, const QString &kept) {
    QStringList found;
    for (qsizetype i = 0; i < text.size(); ++i) {
        QString lineBreak;
        // The pair is tested before the single characters; otherwise one CR LF would be counted as
        // a CR and an LF.
        if (text.at(i) == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n') lineBreak = "\r\n";
        else if (text.at(i) == u'\r' || text.at(i) == u'\n') lineBreak = text.at(i);
        if (lineBreak.isEmpty()) continue;
        if (lineBreak != kept) found << (lineBreak == "\r\n" ? "CR LF" : lineBreak == "\n" ? "LF" : "CR");
        // Steps over the second character of a CR LF: the size less one is 1 for the pair and 0
        // for a single character, and the loop adds its own one.
        i += lineBreak.size() - 1;
    }
    return found;
}

// Every edit of a sheet written with LF, CR LF or CR line breaks: the result
// is the sheet with the one change, byte for byte, and holds no other kind
// of line break. "%n" stands for the sheet's line break.
TEST(CSSLineBreakTest, editsUseTheSheetsLineBreakAndChangeNothingElse) {
    const QString sheet = "a {%n  color: red;%n  margin: 0%n}%nb {}%n.c { x: 1; }%n";
    struct Case {
        const char *title;
        Operation operation;
        QString expected;
    };
    // The sheet mixes a rule whose last declaration has no semicolon, an empty rule and a one-line
    // rule. In the last, y takes over the single blank before x as its indentation, but still goes
    // on a new line: "{ x: 1;%n y: 2; }".
    const Case cases[] = {
        {"remove the first", remove("|a|0", 0), "a {%n  margin: 0%n}%nb {}%n.c { x: 1; }%n"},
        {"remove the last, which has no semicolon", remove("|a|0", 1), "a {%n  color: red;%n}%nb {}%n.c { x: 1; }%n"},
        {"empty a value", setValue("|a|0", 0, " "), "a {%n  margin: 0%n}%nb {}%n.c { x: 1; }%n"},
        {"insert after a last declaration without a semicolon", insert("|a|0", "padding", "1px"),
         "a {%n  color: red;%n  margin: 0;%n  padding: 1px;%n}%nb {}%n.c { x: 1; }%n"},
        {"insert into an empty rule", setProperty("|b|0", "color", "blue"),
         "a {%n  color: red;%n  margin: 0%n}%nb {%n  color: blue;%n}%n.c { x: 1; }%n"},
        {"insert into a one-line rule", setProperty("|.c|0", "y", "2"),
         "a {%n  color: red;%n  margin: 0%n}%nb {}%n.c { x: 1;%n y: 2; }%n"},
        {"change a value", setValue("|a|0", 1, "4px"), "a {%n  color: red;%n  margin: 4px%n}%nb {}%n.c { x: 1; }%n"},
        {"rename", setName("|a|0", 0, "background"), "a {%n  background: red;%n  margin: 0%n}%nb {}%n.c { x: 1; }%n"},
    };
    for (const QString &lineBreak : {QString("\n"), QString("\r\n"), QString("\r")}) {
        // replace works in place, so a copy is taken and the pattern stays whole for the next line
        // break.
        const QString text = QString(sheet).replace("%n", lineBreak);
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.title) + (lineBreak == "\n" ? " (LF)" : lineBreak == "\r" ? " (CR)" : " (CR LF)"));
            const TRVCSSEditPlan plan = c.operation(text, "a.css");
            // Each case must write something; a plan without an edit would have nothing to apply
            // below.
            ASSERT_TRUE(plan.ruleFound && plan.edit);
            const QString result = applied(text, *plan.edit);
            EXPECT_EQ(result.toStdString(), QString(c.expected).replace("%n", lineBreak).toStdString());
            // The comparison above already covers the bytes, but this one names the kind of line
            // break that got in.
            EXPECT_EQ(foreignLineBreaks(result, lineBreak), QStringList());
            // The range never splits a CR LF, which the editor would widen.
            const TRVTextRange r = plan.edit->range;
            // mid gives an empty string at the end of the text, so a range that starts or ends
            // there is compared without reading past it.
            EXPECT_FALSE(r.location > 0 && text.at(r.location - 1) == u'\r' && text.mid(r.location, 1) == "\n");
            EXPECT_FALSE(r.end() > 0 && text.at(r.end() - 1) == u'\r' && text.mid(r.end(), 1) == "\n");
        }
    }
    // A sheet without line breaks takes a line feed; a rule takes the kind its own lines use.
    EXPECT_EQ(applied("a {}", *cssSetProperty("a {}", "a.css", "|a|0", "x", "1").edit).toStdString(), "a {\n  x: 1;\n}");
    // The first break in the sheet is a LF, inside rule "a", while "b" uses CR LF inside. The new
    // line for y must therefore come from "b" itself and not from the start of the sheet.
    const QString mixed = "a {\n}\r\nb {\r\n  x: 1;\r\n}";
    EXPECT_EQ(applied(mixed, *cssSetProperty(mixed, "a.css", "|b|0", "y", "2").edit).toStdString(),
              "a {\n}\r\nb {\r\n  x: 1;\r\n  y: 2;\r\n}");
}

} // namespace
