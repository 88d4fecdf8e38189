// The markup the Insert Element and Insert Table sheets write: attributes,
// wrap tags, the cursor path's snippet, lengths typed in the table form and
// the table generator.

#include "palettes/element_markup.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// Checks the text that element and table insertion produce: attributes, opening and closing tags,
// the choice between wrapping and inserting, parsed lengths and whole tables. Elements are built
// by markupElement(), which uses the tag as id and name too, so no test depends on the real
// library. Expected tables are given line by line to tableLines() and compared with the
// generator's complete output, so a changed tab or style order fails. The table tests start from
// default options and change just the fields they are about.
TRVElement markupElement(const QString &tag, const QString &snippet, bool isVoid = false) {
    return {tag, tag, QStringLiteral("square"), snippet, tag, isVoid};
}

// Joins with \n and adds none at the end, so a match also shows that the generated table ends
// without a line break.
QString tableLines(std::initializer_list<const char *> lines) {
    QStringList list;
    for (const char *line : lines) list.append(QString::fromUtf8(line));
    return list.join('\n');
}

} // namespace

TEST(ElementMarkupTest, attributesAreTrimmedEscapedOnceClassBeforeId) {
    // Blanks are cut at the ends and kept inside, as in "hero  box", and a value left empty drops
    // its attribute. An apostrophe stays as it is, since the values stand in double quotes.
    const struct {
        const char *cls;
        const char *id;
        const char *attributes;
    } cases[] = {
        {" hero  box ", "top", "class=\"hero  box\" id=\"top\""},
        {"a\"b<c>&d", "", "class=\"a&quot;b&lt;c&gt;&amp;d\""},
        {"", "x'y", "id=\"x'y\""},
        {" \t\n", "  ", ""},
        {"", "", ""},
        {"&amp;", "\nmain\n", "class=\"&amp;amp;\" id=\"main\""},
    };
    // Existing entities are not recognised: "&amp;" is taken as typed text and becomes
    // "&amp;amp;". Ampersands must be replaced before the other characters, or the & of a new &lt;
    // would be escaped again.
    for (const auto &c : cases) EXPECT_EQ(TRVElementMarkup::buildAttributes(c.cls, c.id), c.attributes) << c.cls;
}

TEST(ElementMarkupTest, wrapTagsAndTheCursorPathsSnippet) {
    const struct {
        const char *tag;
        const char *attributes;
        const char *open;
        const char *close;
    } wraps[] = {{"div", "", "<div>", "</div>"}, {"div", "class=\"a\"", "<div class=\"a\">", "</div>"},
                 {"p", "id=\"x\"", "<p id=\"x\">", "</p>"}};
    for (const auto &c : wraps) {
        const auto [open, close] = TRVElementMarkup::wrapTags(c.tag, c.attributes);
        // With no attributes the tag closes directly, with no blank before ">".
        EXPECT_EQ(open, c.open);
        EXPECT_EQ(close, c.close);
    }
    // The attributes go in after the first "<" + tag, wherever it stands: for the tag a in "<p><a
    // href...", the p stays untouched. If the snippet lacks that text, it comes back unchanged.
    // The search minds case, so "DIV" does not match "<div".
    const struct {
        TRVElement element;
        const char *attributes;
        const char *text;
    } cursor[] = {
        {markupElement("div", "<div>\n\t\n</div>"), "class=\"hero  box\" id=\"top\"", "<div class=\"hero  box\" id=\"top\">\n\t\n</div>"},
        {markupElement("img", "<img src=\"\" alt=\"\">", true), "class=\"x\"", "<img class=\"x\" src=\"\" alt=\"\">"},
        {markupElement("div", "<div>\n\t\n</div>"), "", "<div>\n\t\n</div>"},
        {markupElement("section", "<div></div>"), "id=\"a\"", "<div></div>"},
        {markupElement("DIV", "<div></div>"), "id=\"a\"", "<div></div>"},
        {markupElement("a", "<p><a href=\"\"></a></p>"), "id=\"a\"", "<p><a id=\"a\" href=\"\"></a></p>"},
    };
    for (const auto &c : cursor)
        EXPECT_EQ(TRVElementMarkup::snippetWithAttributes(c.element, c.attributes), c.text) << c.element.snippet.toStdString();
}

TEST(ElementMarkupTest, theWrapPathAndItsHints) {
    const TRVElement div = markupElement("div", "<div></div>");
    TRVElement image = markupElement("img", "<img>", true);
    // The helper would leave the name as "img"; a different name proves that the hint shows the
    // name and not the tag.
    image.name = "Image";
    using P = TRVInsertPosition;
    // Wrapping needs all three: the wrap position, a selection, and an element that is not void. A
    // hint appears just when wrapping was chosen but cannot be done; choosing the cursor needs no
    // explanation.
    const struct {
        P position;
        bool selected;
        const TRVElement *element;
        bool wraps;
        const char *hint;
    } cases[] = {
        {P::wrapSelection, true, &div, true, nullptr},
        {P::wrapSelection, false, &div, false, "No text selected \u2014 the element will be inserted at the cursor."},
        {P::wrapSelection, true, &image, false, "Image has no closing tag \u2014 it will be inserted at the cursor."},
        {P::atCursor, true, &div, false, nullptr},
        {P::atCursor, false, &image, false, nullptr},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(TRVElementMarkup::wrapsSelection(c.position, c.selected, *c.element), c.wraps);
        const auto hint = TRVElementMarkup::positionHint(c.position, c.selected, *c.element);
        EXPECT_EQ(hint.has_value(), c.hint != nullptr);
        // Both are tested before the dereference, so a missing hint fails the check above without
        // reading an empty optional.
        if (c.hint && hint) {
            EXPECT_EQ(*hint, QString::fromUtf8(c.hint));
        }
    }
}

TEST(ElementMarkupTest, lengthsAreWholeNonNegativeNumbersBetweenBlanks) {
    // Blanks, tabs and no-break spaces are cut at the ends, but a line break is not, so " 12\n" is
    // refused. A sign is allowed if the number is not below zero: "+7" gives 7 and "-0" gives 0,
    // while "-3" gives nothing.
    const struct {
        QString text;
        std::optional<qint64> value;
    } cases[] = {
        {" 12 ", 12},
        {" 12\n", std::nullopt},
        {"\t7\u00A0", 7},
        {"12px", std::nullopt},
        {"1.5", std::nullopt},
        {"-3", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"auto", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"+7", 7},
        {"0", 0},
        {"-0", 0},
        {"1 2", std::nullopt},
        {"9223372036854775807", std::numeric_limits<qint64>::max()},
        {"9223372036854775808", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"\u0661\u0662", std::nullopt},
    };
    // The largest qint64 is still accepted, and one more gives nothing instead of wrapping or
    // being capped. Digits of other scripts are refused too: the last case is 12 in Arabic-Indic
    // digits.
    for (const auto &c : cases) EXPECT_EQ(TRVTableOptions::parseLength(c.text), c.value) << c.text.toStdString();
}

TEST(ElementMarkupTest, theFirstWorkedTableHasNineteenLines) {
    // The defaults are 3 rows, 3 columns, a width of 200 px and a border of 1, with no header.
    const QString html = TRVTableOptions{}.html();
    const char *cell = "\t\t\t<td style=\"border: 1px solid\"></td>";
    EXPECT_EQ(html, tableLines({"<table style=\"width: 200px; border: 1px solid; border-collapse: collapse\">", "\t<tbody>",
                                "\t\t<tr>", cell, cell, cell, "\t\t</tr>", "\t\t<tr>", cell, cell, cell, "\t\t</tr>", "\t\t<tr>",
                                cell, cell, cell, "\t\t</tr>", "\t</tbody>", "</table>"}));
    // Each row takes 5 lines, its tr pair and three cells: 3 * 5 = 15, and the table and tbody
    // pairs add 4.
    EXPECT_EQ(html.split('\n').size(), 19);
}

TEST(ElementMarkupTest, theSecondWorkedTableHasTwentyLines) {
    TRVTableOptions options;
    // The header row is taken from the 3 rows and not added to them, so one goes to thead and two
    // stay in tbody.
    options.rows = 3;
    options.columns = 2;
    options.width = 100;
    options.widthUnit = TRVTableWidthUnit::percent;
    // A border of 0 leaves the border out of both the table and the cell styles, so the cells
    // carry padding alone.
    options.border = 0;
    options.cellPadding = TRVTableOptions::parseLength("4");
    options.cellSpacing = TRVTableOptions::parseLength("2");
    // With both headers the corner cell belongs to the top row and has scope "col"; the first cell
    // of each body row has scope "row".
    options.header = TRVTableHeader::both;
    options.caption = "Q1 \"Sales\"";
    options.summary = "Totals & notes";
    const char *row = "\t\t\t<th scope=\"row\" style=\"padding: 4px\"></th>";
    const char *cell = "\t\t\t<td style=\"padding: 4px\"></td>";
    // Spacing switches border-collapse from collapse to separate, because CSS ignores
    // border-spacing when borders collapse. The summary comes before the table as an HTML comment.
    EXPECT_EQ(options.html(),
              tableLines({"<!-- Summary: Totals &amp; notes -->",
                          "<table style=\"width: 100%; border-collapse: separate; border-spacing: 2px\">",
                          "\t<caption>Q1 &quot;Sales&quot;</caption>", "\t<thead>", "\t\t<tr>",
                          "\t\t\t<th scope=\"col\" style=\"padding: 4px\"></th>",
                          "\t\t\t<th scope=\"col\" style=\"padding: 4px\"></th>", "\t\t</tr>", "\t</thead>", "\t<tbody>",
                          "\t\t<tr>", row, cell, "\t\t</tr>", "\t\t<tr>", row, cell, "\t\t</tr>", "\t</tbody>", "</table>"}));
}

TEST(ElementMarkupTest, tableEdgeCases) {
    // Starts each case from fresh defaults, so a change made for one case cannot reach the next.
    auto make = [](auto change) {
        TRVTableOptions options;
        change(options);
        return options.html();
    };
    // Border 0 and no padding: bare cells, no border in the table style.
    const QString bare = make([](TRVTableOptions &s) { s.border = 0; s.rows = 1; s.columns = 1; });
    EXPECT_EQ(bare, tableLines({"<table style=\"width: 200px; border-collapse: collapse\">", "\t<tbody>", "\t\t<tr>",
                                "\t\t\t<td></td>", "\t\t</tr>", "\t</tbody>", "</table>"}));
    EXPECT_EQ(make([](TRVTableOptions &s) { s.border = -4; s.rows = 1; s.columns = 1; }), bare) << "negative border as 0";
    // Unlike the border, a negative width is written as it is and not raised to 0.
    EXPECT_TRUE(make([](TRVTableOptions &s) { s.width = -5; }).startsWith("<table style=\"width: -5px;"));
    // A spacing of 0 is not the same as none: set to 0 it still gives separate borders and writes
    // 0px, while an unset one collapses them.
    EXPECT_TRUE(make([](TRVTableOptions &s) { s.cellSpacing = TRVTableOptions::parseLength("0"); })
                    .startsWith("<table style=\"width: 200px; border: 1px solid; border-collapse: separate; border-spacing: 0px\">"));
    // The single row becomes the header, which leaves no body rows; the empty tbody pair is still
    // written.
    EXPECT_EQ(make([](TRVTableOptions &s) { s.header = TRVTableHeader::top; s.rows = 1; s.columns = 1; s.border = 0; }),
              tableLines({"<table style=\"width: 200px; border-collapse: collapse\">", "\t<thead>", "\t\t<tr>",
                          "\t\t\t<th scope=\"col\"></th>", "\t\t</tr>", "\t</thead>", "\t<tbody>", "\t</tbody>", "</table>"}));
    // With one column the row header takes the only cell, so no td is left.
    EXPECT_EQ(make([](TRVTableOptions &s) { s.header = TRVTableHeader::left; s.rows = 2; s.columns = 1; s.border = 0; }),
              tableLines({"<table style=\"width: 200px; border-collapse: collapse\">", "\t<tbody>", "\t\t<tr>",
                          "\t\t\t<th scope=\"row\"></th>", "\t\t</tr>", "\t\t<tr>", "\t\t\t<th scope=\"row\"></th>", "\t\t</tr>",
                          "\t</tbody>", "</table>"}));
    // Blank caption and summary leave no line; a summary cannot close its comment early.
    const QString blank = make([](TRVTableOptions &s) { s.caption = " \n "; s.summary = "\t\n"; });
    EXPECT_EQ(blank, TRVTableOptions{}.html());
    // Escaping turns the ">" of "-->" into &gt;, so the comment ends at its own mark and the table
    // follows on the next line. The blanks around the summary are cut first.
    EXPECT_TRUE(make([](TRVTableOptions &s) { s.summary = " a --> b "; }).startsWith("<!-- Summary: a --&gt; b -->\n<table"));
}
