/*
 * Checks TRVHTMLOutline by turning its results into short strings or ranges and comparing them
 * with expected values. The overloads of render flatten span trees, DOM trees and breadcrumb
 * paths, so a failure shows the differing tags and offsets on one line. Breadcrumb and selection
 * cases carry the caret or selection as marks inside the text, which MarkedText turns into
 * offsets. Single tests cover clamping and very deep nesting, and the last one feeds random markup
 * to the same functions and checks bounds, order and nesting instead of exact results.
 */
#include "editor/html_outline.h"
#include "editor_test_support.h"

#include <QRandomGenerator>
#include <QThread>

#include <gtest/gtest.h>

namespace {

using Span = TRVHTMLOutline::TRVElementSpan;

// "tag@location+length{children}", siblings separated by commas.
QString render(const QList<Span> &spans) {
    // Recurses once per nesting level, which suits the shallow table texts. The 100000-level text
    // further down is walked with a loop instead.
    QStringList parts;
    for (const Span &span : spans) {
        QString part = QStringLiteral("%1@%2+%3").arg(span.tag).arg(span.outer.location).arg(span.outer.length);
        // A leaf prints without braces, so br@0+4 has no children while p@5+12{p@11+6} holds a
        // second p.
        if (!span.children.isEmpty()) part += u'{' + render(span.children) + u'}';
        parts << part;
    }
    return parts.join(u',');
}

// "id:tag#elementID.class.class@location+length{children}".
QString render(const QList<TRVDOMNode> &nodes) {
    QStringList parts;
    for (const TRVDOMNode &node : nodes) {
        QString part = node.id + u':' + node.tag;
        // A missing identifier prints nothing, while one that is present but empty would still
        // print the "#". The classAndIdAttributeRules case relies on this: p#a shows that a later
        // empty id did not replace "a".
        if (node.elementID) part += u'#' + *node.elementID;
        for (const QString &c : node.classes) part += u'.' + c;
        part += QStringLiteral("@%1+%2").arg(node.range.location).arg(node.range.length);
        if (!node.children.isEmpty()) part += u'{' + render(node.children) + u'}';
        parts << part;
    }
    return parts.join(u',');
}

// "tag#elementID.firstClass@location+length > …".
QString render(const QList<TRVBreadcrumbSegment> &path) {
    QStringList parts;
    for (const TRVBreadcrumbSegment &segment : path) {
        QString part = segment.tag;
        if (segment.elementID) part += u'#' + *segment.elementID;
        if (segment.firstClass) part += u'.' + *segment.firstClass;
        // The segment's own id is left out of the string, so the breadcrumb test has to compare it
        // separately.
        parts << part + QStringLiteral("@%1+%2").arg(segment.range.location).arg(segment.range.length);
    }
    return parts.join(QStringLiteral(" > "));
}

// Holds plain pointers to string literals, which live as long as the program, so the table needs
// no cleanup. The name becomes part of the test's name, so it must be unique in its table and use
// only letters, digits and underscores.
struct OutlineCase {
    const char *name;
    const char16_t *text;
    const char16_t *spans;
    const char16_t *dom;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// OutlineCase. Without it a failing case would be printed as raw bytes instead of by name.
void PrintTo(const OutlineCase &c, std::ostream *os) { *os << c.name; }

class OutlineTable : public ::testing::TestWithParam<OutlineCase> {};

TEST_P(OutlineTable, spansAndTreeFollowTheScanRules) {
    const OutlineCase &c = GetParam();
    const QString text = QString::fromUtf16(c.text);
    // A span covers the element up to the end of its close tag. An element left open ends where
    // its parent's content ends: in noImpliedEndTags the close tag of the div starts at 17, so the
    // first p at 5 has length 12 and the second, nested at 11, has length 6.
    EXPECT_EQ(render(TRVHTMLOutline::spans(text)), QString::fromUtf16(c.spans));
    // A DOM node's range covers the start tag alone. The div in attributesAnyCaseAndClassWords
    // therefore has the span 0+35 but the node range 0+28. Node ids are child indexes joined by
    // dots, so 0.1.0 is the first child of the second child of the first root.
    EXPECT_EQ(render(TRVHTMLOutline::domTree(text)), QString::fromUtf16(c.dom));
}

// clang-format off
const OutlineCase outlineCases[] = {
    {"empty", u"", u"", u""},
    {"attributesAnyCaseAndClassWords",
     u"<DIV ID=Main CLASS='a  b a'>x</Div>",
     u"div@0+35",
     u"0:div#Main.a.b.a@0+28"},
    {"noImpliedEndTags",
     u"<div><p>one<p>two</div>",
     u"div@0+23{p@5+12{p@11+6}}",
     u"0:div@0+5{0.0:p@5+3{0.0.0:p@11+3}}"},
    {"strayCloseTagIgnored",
     u"</span><b>x</b>",
     u"b@7+8",
     u"0:b@7+3"},
    {"voidAndSelfClosingElementsAreLeaves",
     u"<br><img src=a.png><input/><x-widget/><div/>t",
     u"br@0+4,img@4+15,input@19+8,x-widget@27+11,div@38+6",
     u"0:br@0+4,1:img@4+15,2:input@19+8,3:x-widget@27+11,4:div@38+6"},
    {"scriptContentIsNotScanned",
     u"<script>if (a < b) { s = '<div>'; }</script><p>",
     u"script@0+44,p@44+3",
     u"0:script@0+8,1:p@44+3"},
    {"selfClosingScriptCoversItsStartTag",
     u"<script src=x.js/>t<b>",
     u"script@0+18,b@19+3",
     u"0:script@0+18,1:b@19+3"},
    {"unclosedStyleRunsToTheEnd",
     u"<style>a<b>",
     u"style@0+11",
     u"0:style@0+7"},
    {"commentDoesNotHideRawTextClose",
     u"<style><!-- </style> --></style>",
     u"style@0+20",
     u"0:style@0+7"},
    {"rawTextCloseNeedsADelimiter",
     u"<script>a</scripts>b</SCRIPT >c<title>x</title/><p>",
     u"script@0+30,title@31+17,p@48+3",
     u"0:script@0+8,1:title@31+7,2:p@48+3"},
    {"elementsInsideCommentAreIgnored",
     u"<!-- <div> --><i>",
     u"i@14+3",
     u"0:i@14+3"},
    {"unclosedCommentStopsTheWalk",
     u"<p><!-- unclosed <div>",
     u"p@0+22",
     u"0:p@0+3"},
    {"emptyCommentIsComplete",
     u"<!----><b>",
     u"b@7+3",
     u"0:b@7+3"},
    {"shortCommentOpenersDoNotEnd",
     u"<!--><b>--><i><!---><u>--><s>",
     u"i@11+18{s@26+3}",
     u"0:i@11+3{0.0:s@26+3}"},
    {"tooShortCommentAtTheEndStopsTheWalk",
     u"<p><!--->",
     u"p@0+9",
     u"0:p@0+3"},
    {"processingInstructionEndsAtFirstGreaterThan",
     u"<?php if ($a > 1) { ?><div>",
     u"div@22+5",
     u"0:div@22+5"},
    {"doctypeIsSkipped",
     u"<!DOCTYPE html><html>",
     u"html@15+6",
     u"0:html@15+6"},
    {"quotedGreaterThanAndUnquotedSlashValue",
     u"<a title='x > y' href=/b/>t</a>",
     u"a@0+26",
     u"0:a@0+26"},
    {"unquotedValueKeepsInnerSlash",
     u"<a href=a/b>t</a>",
     u"a@0+17",
     u"0:a@0+12"},
    {"unclosedQuotedValueSwallowsTheRest",
     u"<p title='x><b>z",
     u"p@0+16",
     u"0:p@0+16"},
    {"classAndIdAttributeRules",
     u"<p class><p class='' class='x'><p id=a id=''><p id=a id=b><p class=\"a\tb\fc\r\nd\" = id=z>",
     u"p@0+85{p@9+76{p@31+54{p@45+40{p@58+27}}}}",
     u"0:p@0+9{0.0:p.x@9+22{0.0.0:p#a@31+14{0.0.0.0:p#b@45+13{0.0.0.0.0:p#z.a.b.c.d@58+27}}}}"},
    {"lessThanBeforeSpaceOrDigitIsText",
     u"< div><1><p>",
     u"p@9+3",
     u"0:p@9+3"},
    {"closeTagWithEmptyNameIsSkipped",
     u"<b></><i></ i></b>",
     u"b@0+18{i@6+8}",
     u"0:b@0+3{0.0:i@6+3}"},
    {"dottedIdentifiers",
     u"<html><head></head><body><p></p><p></p></body></html>",
     u"html@0+53{head@6+13,body@19+27{p@25+7,p@32+7}}",
     u"0:html@0+6{0.0:head@6+6,0.1:body@19+6{0.1.0:p@25+3,0.1.1:p@32+3}}"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(TRVHTMLOutline, OutlineTable, ::testing::ValuesIn(outlineCases),
                         [](const auto &info) { return std::string(info.param.name); });

struct BreadcrumbCase {
    const char *name;
    const char16_t *marked; // "‸" the caret
    const char16_t *path;
};

void PrintTo(const BreadcrumbCase &c, std::ostream *os) { *os << c.name; }

class BreadcrumbTable : public ::testing::TestWithParam<BreadcrumbCase> {};

TEST_P(BreadcrumbTable, pathAtTheCaret) {
    const BreadcrumbCase &c = GetParam();
    const MarkedText marked(QString::fromUtf16(c.marked));
    // The table fixes which edge belongs to an element. A caret right before a start tag is
    // already inside that element, while one right before the close tag has left it. An element
    // never closed still holds a caret at the very end of the text.
    const auto path = TRVHTMLOutline::breadcrumb(marked.caret, marked.text);
    EXPECT_EQ(render(path), QString::fromUtf16(c.path));
    // Ids must equal the position in the path, counted from 0 at the outermost element.
    for (qsizetype i = 0; i < path.size(); ++i) EXPECT_EQ(path[i].id, i);
}

// clang-format off
const BreadcrumbCase breadcrumbCases[] = {
    {"insideText",
     u"<html><body><div id=a class='x y'>te‸xt</div></body></html>",
     u"html@0+6 > body@6+6 > div#a.x@12+22"},
    {"rightBeforeTheCloseTag",
     u"<html><body><div id=a class='x y'>text‸</div></body></html>",
     u"html@0+6 > body@6+6"},
    {"insideAVoidStartTag",
     u"<p><img s‸rc=x.png>after</p>",
     u"p@0+3 > img@3+15"},
    {"rightAfterAVoidStartTag",
     u"<p><img src=x.png>‸after</p>",
     u"p@0+3"},
    {"rightBeforeAStartTag",
     u"<div>x‸<p>y</p></div>",
     u"div@0+5 > p@6+3"},
    {"insideAComment",
     u"<div><!-- x‸ <b> --></div>",
     u"div@0+5"},
    {"insideRawText",
     u"<div><script>va‸r a</script></div>",
     u"div@0+5"},
    {"atTheVeryEnd",
     u"<div><p>x‸",
     u"div@0+5 > p@5+3"},
    {"atTheStart",
     u"‸<p>x",
     u"p@0+3"},
    {"emptyText",
     u"‸",
     u""},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(TRVHTMLOutline, BreadcrumbTable, ::testing::ValuesIn(breadcrumbCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(TRVHTMLOutline, breadcrumbClampsTheOffset) {
    const QString text = QStringLiteral("<div><p>x");
    // The text has 9 units, so -7 becomes 0, where the div starts, and 999 becomes 9, which is
    // still inside both open elements.
    EXPECT_EQ(render(TRVHTMLOutline::breadcrumb(-7, text)), "div@0+5");
    EXPECT_EQ(render(TRVHTMLOutline::breadcrumb(999, text)), "div@0+5 > p@5+3");
}

struct SelectionCase {
    const char *name;
    const char16_t *marked;                  // "‸" a caret, or "«…»" a selection
    std::optional<TRVTextRange> enclosing;   // Select Parent Tag
    std::optional<TRVTextRange> firstChild;  // Select Child
};

void PrintTo(const SelectionCase &c, std::ostream *os) { *os << c.name; }

class SelectionTable : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(SelectionTable, parentAndChildSelections) {
    const SelectionCase &c = GetParam();
    const MarkedText marked(QString::fromUtf16(c.marked));
    // A negative caret means that the text had no caret mark, so the marked range is used. A caret
    // becomes a selection of length 0.
    const TRVTextRange selection = marked.caret >= 0 ? TRVTextRange{marked.caret, 0} : marked.range;
    // An element that is already selected exactly must yield its parent, or repeating the command
    // would get stuck: the range 5+10 in elementSelected grows to 0+21. With no parent left, as in
    // rootSelected, the result is empty. A caret between two siblings touches both, and the first
    // one wins, giving 4+10.
    EXPECT_EQ(TRVHTMLOutline::enclosingRange(selection, marked.text), c.enclosing);
    // The child is looked up in the element that the selection belongs to. On the whitespace
    // inside the ul that is the ul, so its li at 7+10 is found, but a caret touching the li
    // belongs to the li, which has no child elements.
    EXPECT_EQ(TRVHTMLOutline::firstChildRange(selection, marked.text), c.firstChild);
}

// clang-format off
const SelectionCase selectionCases[] = {
    {"caretInText",            u"<div><p>o‸ne</p></div>",         TRVTextRange{5, 10}, std::nullopt},
    {"elementSelected",        u"<div>«<p>one</p>»</div>",        TRVTextRange{0, 21}, std::nullopt},
    {"rootSelected",           u"«<div><p>one</p></div>»",        std::nullopt,        TRVTextRange{5, 10}},
    {"caretBetweenSiblings",   u"<ul><li>a</li>‸<li>b</li></ul>", TRVTextRange{4, 10}, std::nullopt},
    {"caretOnWhitespace",      u"<ul>‸\n  <li>a</li>\n</ul>",     TRVTextRange{0, 23}, TRVTextRange{7, 10}},
    {"caretTouchingStartTag",  u"<ul>\n  ‸<li>a</li>\n</ul>",     TRVTextRange{7, 10}, std::nullopt},
    {"caretOutsideElements",   u"x‸ <b>y</b>",                    std::nullopt,        std::nullopt},
    {"emptyText",              u"‸",                              std::nullopt,        std::nullopt},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(TRVHTMLOutline, SelectionTable, ::testing::ValuesIn(selectionCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(TRVHTMLOutline, deeplyNestedDocumentDoesNotExhaustTheStack) {
    // Unclosed elements nest. Scanned on a thread with a small stack, as
    // background work may be, 100000 of them would overflow a recursive teardown.
    const QString text = QStringLiteral("<div>").repeated(100000);
    // Both counters are written by the thread through references, so they are declared out here
    // and read after the wait below.
    qsizetype depth = 0;
    qsizetype pathLength = 0;
    QThread *thread = QThread::create([&] {
        {
            const auto spans = TRVHTMLOutline::spans(text);
            // Follows the first child at each level by pointer, without recursion or copies, so
            // the count itself needs no more stack for a deeper tree.
            for (const QList<Span> *level = &spans; !level->isEmpty(); level = &level->first().children) ++depth;
        } // the tree is freed here
        pathLength = TRVHTMLOutline::breadcrumb(text.size(), text).size();
    });
    // Must be set before start, since it has no effect on a running thread. 512 KiB shared by
    // 100000 levels leaves about 5 bytes a level, far too little for a call frame, so recursion
    // over the depth can't pass.
    thread->setStackSize(512 * 1024);
    thread->start();
    // Turns a hang into a failure after 60 seconds. Once it succeeds the thread has finished, so
    // its results can be read and the object deleted.
    ASSERT_TRUE(thread->wait(QDeadlineTimer(60000)));
    // QThread::create hands ownership to the caller, and a QThread may be deleted only when it is
    // no longer running.
    delete thread;
    EXPECT_EQ(depth, 100000);
    EXPECT_EQ(pathLength, 100000);

    // Identifiers grow with the depth, so the tree is checked less deep.
    const auto tree = TRVHTMLOutline::domTree(QStringLiteral("<p>").repeated(3000));
    // Points into the tree, which must therefore outlive the loop. The scan has to find at least
    // one element, as first() needs a non-empty list.
    const TRVDOMNode *node = &tree.first();
    while (!node->children.isEmpty()) node = &node->children.first();
    // The 3000 levels give 3000 components, a "0" followed by 2999 times ".0", which is 5999
    // characters. The ids of the whole chain add up to 9 million characters, and that sum grows
    // with the square of the depth.
    EXPECT_EQ(node->id, QStringLiteral("0") + QStringLiteral(".0").repeated(2999));
}

::testing::AssertionResult nestsInside(const QList<Span> &spans, qsizetype start, qsizetype end) {
    qsizetype previous = start;
    for (const Span &span : spans) {
        // Compares a span's start with the start of the sibling before it, so it proves document
        // order as well as containment in the parent.
        if (span.outer.length < 0 || span.outer.location < previous || span.outer.end() > end)
            return ::testing::AssertionFailure() << span.tag.toStdString() << " at " << span.outer.location << "+"
                                                 << span.outer.length << " is outside " << start << ".." << end;
        previous = span.outer.location;
        // Children are held to the bounds of their own element, not those of the whole text, and
        // the innermost failure message is passed up unchanged.
        if (auto inner = nestsInside(span.children, span.outer.location, span.outer.end()); !inner) return inner;
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult rangesInside(const QList<TRVDOMNode> &nodes, qsizetype n) {
    for (const TRVDOMNode &node : nodes) {
        // A node's range is a start tag and so can't be empty, unlike the spans above, where
        // length 0 is let through.
        if (node.range.location < 0 || node.range.length <= 0 || node.range.end() > n)
            return ::testing::AssertionFailure() << node.id.toStdString() << " has a range outside the text";
        // Passes on the same limit, because a child's start tag lies after its parent's start tag
        // and not inside it.
        if (auto inner = rangesInside(node.children, n); !inner) return inner;
    }
    return ::testing::AssertionSuccess();
}

// Random markup never crashes, and every span nests inside its parent and the text.
TEST(TRVHTMLOutline, randomInputGivesNestedRangesInsideTheText) {
    // The pieces are smaller than whole tags, so joining them gives broken markup as well as valid
    // markup. The last one takes two UTF-16 units, which tests offsets around surrogate pairs.
    static const char16_t *const fragments[] = {
        u"<", u">", u"</", u"/", u"/>", u"!", u"-", u"--", u"<!--", u"-->", u"<!", u"<?", u"?", u"'", u"\"",
        u"=", u" ", u"\n", u"\t", u"\f", u"\r\n", u"div", u"p", u"br", u"img", u"script", u"style", u"title",
        u"textarea", u"SCRIPT", u"id", u"class", u"a", u"x-y", u"1", u"\u00e9", u"\U0001F600"};
    // A fixed seed gives the same texts on each run, so a failure can be repeated.
    QRandomGenerator random(42);
    for (int round = 0; round < 1500; ++round) {
        QString text;
        // Yields 0 to 199 pieces, so the empty text can occur too.
        const int count = int(random.bounded(200));
        for (int i = 0; i < count; ++i) text += QString::fromUtf16(fragments[random.bounded(int(std::size(fragments)))]);
        const qsizetype n = text.size();
        ASSERT_TRUE(nestsInside(TRVHTMLOutline::spans(text), 0, n)) << text.toStdString();
        ASSERT_TRUE(rangesInside(TRVHTMLOutline::domTree(text), n)) << text.toStdString();

        // The bound is exclusive, so adding 1 lets the caret stand after the last unit and keeps
        // the bound above zero for an empty text.
        const qsizetype caret = qsizetype(random.bounded(int(n) + 1));
        const auto path = TRVHTMLOutline::breadcrumb(caret, text);
        for (qsizetype i = 0; i < path.size(); ++i) {
            ASSERT_EQ(path[i].id, i);
            ASSERT_TRUE(path[i].range.location >= 0 && path[i].range.location <= caret && path[i].range.end() <= n)
                << text.toStdString();
        }
        // The length is drawn from what remains after the caret, so the selection stays inside the
        // text.
        const TRVTextRange selection{caret, qsizetype(random.bounded(int(n - caret) + 1))};
        for (const auto &range : {TRVHTMLOutline::enclosingRange(selection, text),
                                  TRVHTMLOutline::firstChildRange(selection, text)}) {
            // No range is a valid answer, for instance when the caret is outside any element.
            if (range) {
                ASSERT_TRUE(range->location >= 0 && range->length >= 0 && range->end() <= n);
            }
        }
    }
}

} // namespace
