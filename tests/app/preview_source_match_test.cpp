/*
 * Checks the way back from the rendered page to the HTML source. An element clicked or edited in
 * the page arrives as a tag and a path of child indexes; ContentView finds it in the outline of
 * the source and answers with a range to select, or with a replacement or a status saying why
 * there is none. Most tests are tables of rows run through one loop, with the row's name or texts
 * printed on failure. Positions and lengths count UTF-16 units, as QString does.
 */
#include "app/workspace/content_view.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// The source text a range covers; "<none>" without one.
QString covered(const QString &source, const std::optional<TRVTextRange> &range) {
    // The marker keeps a missing range apart from an empty one, which gives an empty string.
    if (!range) return QStringLiteral("<none>");
    return source.mid(range->location, range->length);
}

// The source after a replacement.
QString applied(QString source, const ContentView::Replacement &replacement) {
    // The source is taken by value, so the replacement changes a copy and the row's own text stays
    // as it was.
    return source.replace(replacement.range.location, replacement.range.length, replacement.text);
}

// The path counts child elements only, from the top of the document: in "<p>a <em>b
// <b>c</b></em></p>" the b is {0, 0, 0}, whatever text stands before it. Start and end are offsets
// into the element's text as the page shows it, not into the source.
TRVInspectHit hit(const QString &tag, QList<qint64> path, std::optional<qint64> start = {}, std::optional<qint64> end = {}) {
    return TRVInspectHit{tag, std::move(path), start, end, std::nullopt};
}

// Builds an accepted commit: the false is the flag that a refused one sets to true. The last value
// is the element's text before the edit, which is compared with the source to tell whether the
// path still leads to the same element.
TRVEditCommit commit(const QString &tag, QList<qint64> path, const QString &text, const QString &before) {
    return TRVEditCommit{tag, std::move(path), text, false, before};
}

// This prefix is 25 characters long, so the first element's content after a "<p>" starts at 28.
// With it, {0, 1, 0} means html, then body (head is child 0), then the first element in the body.
const QString kDoc = QStringLiteral("<html><head></head><body>");
const QString kEnd = QStringLiteral("</body></html>");

TEST(PreviewSourceMatch, AnInspectHitSelectsTheElementsTextOrItsOpeningTag) {
    struct Row {
        const char *name;
        QString source;
        TRVInspectHit hit;
        QString selected; // the text selected, or "<none>"
        std::optional<qsizetype> location; // where an empty selection lies
    };
    const QString table = kDoc + "<table><tr><td>cell</td></tr><tr><td>two</td></tr></table>" + kEnd;
    // Offsets are in decoded text: in "Tom & Jerry" the name covers 6 to 11, although the source
    // spends five characters on "&amp;". A CR LF counts as one, so "two" after "one" starts at 4.
    // An emoji counts as two, and an end that falls inside its numeric reference is widened to the
    // whole reference. For the table, {0, 1, 0, 0, 1, 0} passes through the tbody a browser adds,
    // which the source lacks.
    const Row rows[] = {
        {"an entity counts as one character", kDoc + "<p>Tom &amp; Jerry</p>" + kEnd, hit("p", {0, 1, 0}, 6, 11), "Jerry", {}},
        {"a numeric reference is taken whole", kDoc + "<p>a&#x1F600;b</p>" + kEnd, hit("p", {0, 1, 0}, 1, 2), "&#x1F600;", {}},
        {"a cell of a table without a body", table, hit("td", {0, 1, 0, 0, 1, 0}), "two", {}},
        {"the implicit body itself selects its first row's tag", table, hit("tbody", {0, 1, 0, 0}), "<tr>", {}},
        {"text followed by an element selects the opening tag", kDoc + "<div>text <b>bold</b></div>" + kEnd,
         hit("div", {0, 1, 0}), "<div>", {}},
        {"an empty element places the caret between its tags", kDoc + "<p></p>" + kEnd, hit("p", {0, 1, 0}), "", 28},
        {"a dead path selects nothing", kDoc + "<p>x</p>" + kEnd, hit("p", {0, 1, 5}), "<none>", {}},
        {"a negative index selects nothing", kDoc + "<p>x</p>" + kEnd, hit("p", {0, -1, 0}), "<none>", {}},
        {"a path deeper than the outline selects nothing", kDoc + "<p>x</p>" + kEnd, hit("p", {0, 1, 0, 0, 0}), "<none>", {}},
        {"another tag at the path selects nothing", kDoc + "<p>x</p>" + kEnd, hit("div", {0, 1, 0}), "<none>", {}},
        {"a tag in capitals still matches", kDoc + "<P>x</P>" + kEnd, hit("P", {0, 1, 0}), "x", {}},
        {"words across a CR LF", "<p>one\r\ntwo three</p>", hit("p", {0}, 4, 7), "two", {}},
        {"the pre's leading newline is not counted", "<pre>\ncode here</pre>", hit("pre", {0}, 5, 9), "here", {}},
        {"the pre's text starts after its leading newline", "<pre>\r\ncode</pre>", hit("pre", {0}), "code", {}},
        {"non-ASCII text counts UTF-16 units", QString::fromUtf8("<p>\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80 ok</p>"),
         hit("p", {0}, 7, 9), "ok", {}},
        {"an end past the text selects all of it", "<p>short</p>", hit("p", {0}, 1, 40), "short", {}},
        {"a selection that ends before it starts selects all", "<p>short</p>", hit("p", {0}, 3, 2), "short", {}},
        {"nested inline tags leave the paragraph not plain", "<p>a <em>b <b>c</b></em></p>", hit("b", {0, 0, 0}), "c", {}},
    };
    for (const Row &row : rows) {
        const auto range = ContentView::inspectSelection(row.source, row.hit);
        EXPECT_EQ(covered(row.source, range), row.selected) << row.name;
        // An empty selection covers the same empty string wherever it lies, so its position needs
        // a check of its own.
        if (row.location) {
            ASSERT_TRUE(range) << row.name;
            EXPECT_EQ(range->location, *row.location) << row.name;
        }
    }
}

TEST(PreviewSourceMatch, AnEditRewritesOnlyWhatChanged) {
    struct Row {
        const char *name;
        QString source;
        TRVEditCommit commit;
        QString result;             // the source after the edit
        QString inserted;           // the replacement's text
        // When set, the edit was turned down with this message and there must be no replacement;
        // the loop then skips the result and inserted text.
        std::optional<QString> status;
    };
    const QString table = "<table><tr><td>cell</td></tr></table>";
    // The page reports line breaks as a plain LF, so the commits below use "\n" while the file has
    // CR LF. The breaks between tags don't count in the path.
    const QString crlf = "<html>\r\n<head></head>\r\n<body>\r\n<p>first line\r\nsecond line</p>\r\n</body>\r\n</html>\r\n";
    // The old text must match the decoded source before anything is written: with
    // "<p>one</p><p>two</p>", path {1} finds "two", but the commit says "inserted", so it is
    // turned down. An unknown reference such as "&bogus;" skips that comparison. For a pre, an
    // HTML parser drops one newline right after the opening tag, so a typed leading newline is
    // written as two. Text that didn't change keeps its spelling, "&amp;" and "&nbsp;" included.
    const Row rows[] = {
        {"an entity stays as written", "<p>Hello &amp; bye</p>", commit("p", {0}, "Hello & bye!", "Hello & bye"),
         "<p>Hello &amp; bye!</p>", "!", {}},
        {"markup typed in the page is escaped", "<p>ab</p>", commit("p", {0}, "a<b", "ab"), "<p>a&lt;b</p>", "&lt;", {}},
        {"a cell of a table without a body", table, commit("td", {0, 0, 0, 0}, "new", "cell"),
         "<table><tr><td>new</td></tr></table>", "new", {}},
        {"an edit inside CR LF lines keeps them", crlf, commit("p", {0, 1, 0}, "first line\nsecond line!", "first line\nsecond line"),
         QString(crlf).replace("line</p>", "line!</p>"), "!", {}},
        {"a line break typed into a CR LF file is CR LF", crlf, commit("p", {0, 1, 0}, "first\nline\nsecond line", "first line\nsecond line"),
         QString(crlf).replace("first line", "first\r\nline"), "\r\n", {}},
        {"a pre keeps its leading newline", "<pre>\ncode</pre>", commit("pre", {0}, "codes", "code"), "<pre>\ncodes</pre>", "s", {}},
        {"a leading newline typed into a pre survives the parser", "<pre>code</pre>", commit("pre", {0}, "\ncode", "code"),
         "<pre>\n\ncode</pre>", "\n\n", {}},
        {"two emoji sharing a high surrogate", QString::fromUtf8("<p>\xf0\x9f\x98\x80</p>"),
         commit("p", {0}, QString::fromUtf8("\xf0\x9f\x98\x81"), QString::fromUtf8("\xf0\x9f\x98\x80")),
         QString::fromUtf8("<p>\xf0\x9f\x98\x81</p>"), QString::fromUtf8("\xf0\x9f\x98\x81"), {}},
        {"a non-breaking space entity stays as written", "<p>a&nbsp;b</p>",
         commit("p", {0}, QString::fromUtf8("a\xc2\xa0" "b!"), QString::fromUtf8("a\xc2\xa0" "b")), "<p>a&nbsp;b!</p>", "!", {}},
        {"the engine's trailing space is a no-break space", "<p>ab</p>", commit("p", {0}, QString::fromUtf8("ab\xc2\xa0"), "ab"),
         QString::fromUtf8("<p>ab\xc2\xa0</p>"), QString::fromUtf8("\xc2\xa0"), {}},
        {"an unknown reference skips the comparison and stays", "<p>x &bogus; y</p>", commit("p", {0}, "x &bogus; z", "anything"),
         "<p>x &bogus; z</p>", "z", {}},
        {"a raw greater-than sign the page kept stays raw", "<p>a > b</p>", commit("p", {0}, "a > bc", "a > b"), "<p>a > bc</p>", "c", {}},
        {"references decode before the comparison", "<p>&lt;&#65;&#x42;&eacute;\r\n</p>", commit("p", {0}, "<AB\xc3\xa9\n!", "<AB\xc3\xa9\n"),
         "<p>&lt;&#65;&#x42;&eacute;\r\n!</p>", "!", {}},
        {"the page inserted a sibling: the old text differs", "<p>one</p><p>two</p>", commit("p", {1}, "changed", "inserted"),
         "<p>one</p><p>two</p>", "", "Couldn't match the edited element to the source."},
        {"no text before: nothing written", "<p>one</p>", TRVEditCommit{"p", {0}, "x", false, std::nullopt}, "<p>one</p>", "",
         "Couldn't match the edited element to the source."},
        {"no element at the path", "<p>one</p>", commit("p", {3}, "x", "one"), "<p>one</p>", "",
         "Couldn't match the edited element to the source."},
        {"a fragment file: the page's implied html and body shift the path", "<p>one</p>", commit("p", {0, 1, 0}, "x", "one"),
         "<p>one</p>", "", "Couldn't match the edited element to the source."},
        {"an element with children", "<p>a <b>b</b></p>", commit("p", {0}, "x", "a b"), "<p>a <b>b</b></p>", "",
         "Only plain-text elements can be edited from the preview."},
        {"a refused commit only says why", "<p>a <b>b</b></p>", TRVEditCommit{"p", {0}, "", true, std::nullopt},
         "<p>a <b>b</b></p>", "",
         "This element contains other tags: double-click the text of an inner element, or change it in the code."},
    };
    for (const Row &row : rows) {
        const ContentView::EditOutcome outcome = ContentView::previewEditOutcome(row.source, row.commit);
        EXPECT_EQ(outcome.status, row.status) << row.name;
        if (row.status) {
            EXPECT_FALSE(outcome.replacement) << row.name;
            continue;
        }
        // Guards the dereferences below; an expected success without a replacement ends the test.
        ASSERT_TRUE(outcome.replacement) << row.name;
        EXPECT_EQ(applied(row.source, *outcome.replacement), row.result) << row.name;
        // The result alone would also match if the whole element were rewritten. Comparing the
        // inserted text proves that only the changed part is touched, such as "!" for "Hello &
        // bye!".
        EXPECT_EQ(outcome.replacement->text, row.inserted) << row.name;
    }
}

TEST(PreviewSourceMatch, AnEditThatChangesNothingHasNoReplacement) {
    const ContentView::EditOutcome outcome =
        ContentView::previewEditOutcome("<p>Tom &amp; Jerry</p>", commit("p", {0}, "Tom & Jerry", "Tom & Jerry"));
    // An unchanged text is not an error: there is neither a message nor anything to write, so
    // callers must allow for both being empty.
    EXPECT_FALSE(outcome.status);
    EXPECT_FALSE(outcome.replacement);
}

TEST(PreviewSourceMatch, ImplicitTableBodiesGroupEachRunOfRows) {
    const QString source = "<table><caption>c</caption><tr><td>1</td></tr><tr><td>2</td></tr>"
                           "<tbody><tr><td>3</td></tr></tbody><tr><td>4</td></tr></table>";
    // In the source the table's children are caption 0, rows 1 and 2, tbody 3 and row 4.
    // Neighbouring rows are put together in one added tbody, the written tbody stays as it is, and
    // the row after it starts a new group.
    const QList<TRVDOMNode> adjusted = ContentView::addingImplicitTbody(TRVHTMLOutline::domTree(source));
    ASSERT_EQ(adjusted.size(), 1);
    QStringList shape;
    for (const TRVDOMNode &child : adjusted[0].children)
        shape << child.tag + "(" + child.id + ":" + QString::number(child.children.size()) + ")";
    // An added body takes its id from its first row plus ".tbody", while the real nodes keep their
    // source ids. Position and id therefore drift apart: the written tbody is now child 2 but
    // still "0.3".
    EXPECT_EQ(shape.join(' '), "caption(0.0:0) tbody(0.1.tbody:2) tbody(0.3:1) tbody(0.4.tbody:1)");
    // An added body has no tag of its own in the source, so its range is the opening tag of its
    // first row.
    EXPECT_EQ(source.mid(adjusted[0].children[1].range.location, adjusted[0].children[1].range.length), "<tr>");
    // The direct lookup wins when the tag matches there.
    const auto explicitBody = ContentView::domNodeForHit(TRVHTMLOutline::domTree(source), {0, 3}, "tbody");
    ASSERT_TRUE(explicitBody);
    EXPECT_EQ(explicitBody->id, "0.3");
    // Looked up directly, {0, 1} is the first row, which has no child 1. With the added bodies it
    // is the first group, whose second row holds the cell with "2", and that cell's source id is
    // 0.2.0.
    const auto implicitCell = ContentView::domNodeForHit(TRVHTMLOutline::domTree(source), {0, 1, 1, 0}, "td");
    ASSERT_TRUE(implicitCell);
    EXPECT_EQ(implicitCell->id, "0.2.0");
}

TEST(PreviewSourceMatch, MinimalReplacementNeverSplitsASurrogatePair) {
    struct Row {
        QString oldText;
        QString newText;
        TRVTextRange range;
        QString text;
    };
    // This and the next emoji share their high surrogate and differ only in the low one, so a
    // plain unit-by-unit comparison would cut between the two halves.
    const QString grin = QString::fromUtf8("\xf0\x9f\x98\x80");  // D83D DE00
    const QString beam = QString::fromUtf8("\xf0\x9f\x98\x81");  // D83D DE01
    // Three bytes in UTF-8 but a single UTF-16 unit, so removing it must give length 1.
    const QString bang = QString::fromUtf8("\xe2\x80\xbc");
    // The common start and end are left out and the rest is replaced. From "abc" to "abXc" the
    // shared "ab" moves the start to 12 and the shared "c" leaves nothing to remove. For two grins
    // turned into grin and beam, three units agree, but the start steps back from 13 to 12 so the
    // pair is replaced whole.
    const Row rows[] = {
        {"abc", "abc", {13, 0}, ""},
        {"abc", "abXc", {12, 0}, "X"},
        {"abc", "", {10, 3}, ""},
        {grin, beam, {10, 2}, beam},
        {"x" + grin + "y", "x" + beam + "y", {11, 2}, beam},
        {grin + grin, grin + beam, {12, 2}, beam},
        {bang + "a", "a", {10, 1}, ""},
    };
    for (const Row &row : rows) {
        // The last argument is where the old text starts in the source; the expected ranges are
        // counted from the source's start, so unchanged text gives an empty range at 13.
        const ContentView::Replacement replacement = ContentView::minimalReplacement(row.oldText, row.newText, 10);
        EXPECT_EQ(replacement.range, row.range) << row.oldText.toStdString() << " -> " << row.newText.toStdString();
        EXPECT_EQ(replacement.text, row.text) << row.oldText.toStdString() << " -> " << row.newText.toStdString();
    }
}

} // namespace
