/*
 * Runs a CodeDocument over a plain string and checks that the string, the blocks of the
 * QTextDocument and the undo history agree after edits, undo and redo. Edits enter through a
 * QTextCursor or through insert and replace, and come back to the string through the source's
 * replace callback. Two kinds of position are in play: exact offsets in the string, and document
 * positions, where CR LF takes one place and a soft break takes one that the string does not have.
 * isInStep is the common check after an edit. Work put off to a later turn needs settle before the
 * blocks are examined. The line start helpers are tested on bare strings, and one test builds the
 * document on a worker thread.
 */
#include "app/editor/line_number_ruler.h"
#include "editor/code_document.h"
#include "support/async_helpers.h"

#include <QCoreApplication>
#include <QPointer>
#include <QRandomGenerator>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include <thread>

#include <gtest/gtest.h>

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the global namespace,
// where QString lives, and not in the unnamed one below. It is inline because another test source
// defines the same function; the two bodies must stay identical.
inline void PrintTo(const QString &text, std::ostream *os) {
    *os << '"';
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            *os << "\\u" << QString::number(c.unicode(), 16).rightJustified(4, '0').toStdString();
        else
            *os << char(c.unicode());
    }
    *os << '"';
}

namespace {

// A document over a string the test owns, counting the changes it receives.
struct Owned {
    // Declared before the document, so it is destroyed after it: the document's callbacks refer to
    // this string until the end.
    QString text;
    int changes = 0;
    std::unique_ptr<CodeDocument> document;

    // The callbacks capture this, so an Owned has to stay where it was constructed; moving it
    // would leave them pointing at the old object. A test that needs to control its lifetime holds
    // it by unique_ptr.
    explicit Owned(QString initial) : text(std::move(initial)) {
        CodeDocument::TextSource source;
        source.text = [this]() -> const QString & { return text; };
        source.replace = [this](qsizetype position, qsizetype length, const QString &replacement) {
            // Counts calls, not characters: a paste of thousands of units that arrives in one call
            // adds one.
            ++changes;
            text.replace(position, length, replacement);
        };
        document = std::make_unique<CodeDocument>(std::move(source));
    }
    QTextDocument *doc() const { return document->textDocument(); }
    // Takes a document position, not an exact offset. In "ab\r\ncd" position 4 lies between c and
    // d, while the exact offset there is 5.
    QTextCursor cursorAt(int position) const {
        QTextCursor cursor(doc());
        cursor.setPosition(position);
        return cursor;
    }
};

void settle() { QCoreApplication::processEvents(); }

// Numbered words make a piece that is lost or moved show up in a comparison, which a run of one
// letter would hide. The text has no line breaks, and the final cut makes the length exact even in
// the middle of a word.
QString longLine(int length) {
    QString line;
    for (int i = 0; line.size() < length; ++i) line += QStringLiteral("word%1 ").arg(i % 97);
    return line.left(length);
}

} // namespace

TEST(CodeDocumentTest, everyLineBreakAndSpecialCharacterStaysAsItIs) {
    const QString nbsp(QChar(0x00A0));
    const QString ls(QChar(0x2028));
    const QString ps(QChar(0x2029));
    const QString bom(QChar(0xFEFF));
    struct Case {
        const char *title;
        QString text;
        int blocks;
    };
    // The block counts follow from the breaks: "a\r\r\nb" has a lone CR and then a CR LF, so 3
    // blocks. U+2028 stays inside its block, while U+2029 and the two frame marks each start a new
    // one. The long line is 3 * softBreakLength + 12 units with its tags, so it needs four blocks,
    // and "end" is the fifth.
    const std::vector<Case> cases{
        {"empty", "", 1},
        {"CR LF", "a\r\nb\r\n", 3},
        {"lone CR", "a\rb\r", 3},
        {"mixed breaks", "a\r\nb\nc\rd\r\n\r\n", 6},
        {"CR then LF after an empty line", "a\r\r\nb", 3},
        {"no-break space", "a" + nbsp + "b", 1},
        {"line separator inside a block", "a" + ls + "b\n", 2},
        {"paragraph separator", "a" + ps + "b", 2},
        {"byte order mark", bom + "<p>\n", 2},
        {"frame marks", QString("x") + QChar(0xFDD0) + "y" + QChar(0xFDD1), 3},
        {"long line", "<p>" + longLine(3 * CodeDocument::softBreakLength + 5) + "</p>\r\nend", 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        Owned owned(c.text);
        EXPECT_EQ(owned.text, c.text);
        EXPECT_EQ(owned.changes, 0);
        EXPECT_EQ(owned.doc()->blockCount(), c.blocks);
        EXPECT_TRUE(owned.document->isInStep());
        EXPECT_FALSE(owned.document->isUndoAvailable());
        // Positions map both ways at every block boundary.
        for (QTextBlock block = owned.doc()->firstBlock(); block.isValid(); block = block.next()) {
            // For "a\r\nb\r\n" the second block starts at document position 2 and exact offset 3;
            // both directions must agree on that pair.
            const qsizetype exact = owned.document->toExact(block.position());
            EXPECT_EQ(owned.document->toDocument(exact), block.position());
            // QTextBlock::length counts the separator after the block, hence the minus one.
            EXPECT_EQ(c.text.mid(exact, block.length() - 1), block.text());
        }
        // characterCount includes the final paragraph separator that a QTextDocument has even when
        // empty. One less is the last cursor position, which must map to the end of the string.
        EXPECT_EQ(owned.document->toExact(owned.doc()->characterCount() - 1), c.text.size());
    }
}

TEST(CodeDocumentTest, typingReachesTheExactTextAsOneSmallChange) {
    struct Case {
        const char *title;
        QString before;
        int documentPosition;
        QString typed;
        QString after;
    };
    // A typed "\n" takes on the break the file uses. In "ab\r\ncd\r\n" at position 1 it puts two
    // units into the string, and in the CR file it puts in a single CR.
    const std::vector<Case> cases{
        {"after a CR LF line", "ab\r\ncd", 4, "X", "ab\r\ncXd"},
        {"a line break in a CR LF file", "ab\r\ncd\r\n", 1, "\n", "a\r\nb\r\ncd\r\n"},
        {"a line break in a CR file", "ab\rcd\r", 4, "\n", "ab\rc\rd\r"},
        {"before a no-break space", QString("a") + QChar(0xA0), 1, "b", QString("ab") + QChar(0xA0)},
        {"at the end", "x\n", 2, "y", "x\ny"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        Owned owned(c.before);
        QTextCursor cursor = owned.cursorAt(c.documentPosition);
        cursor.insertText(c.typed);
        settle();
        EXPECT_EQ(owned.text, c.after);
        // A typed break that becomes CR LF still has to arrive as one replacement.
        EXPECT_EQ(owned.changes, 1);
        EXPECT_TRUE(owned.document->isInStep());
    }
}

// Document positions 2 to 10 span 8 places but 9 exact units, offsets 2 to 11, because the CR LF
// counts twice in the string. Undo has to restore the kind of both breaks, CR LF first and CR
// second, which paragraph separators alone do not tell.
TEST(CodeDocumentTest, deletingAcrossLineBreaksRemovesTheirExactUnits) {
    Owned owned("one\r\ntwo\rthree\n");
    QTextCursor cursor = owned.cursorAt(2);
    cursor.setPosition(10, QTextCursor::KeepAnchor); // "e", CR LF, "two", CR, "th"
    cursor.removeSelectedText();
    EXPECT_EQ(owned.text, "onree\n");
    EXPECT_TRUE(owned.document->isInStep());
    owned.document->undo();
    EXPECT_EQ(owned.text, "one\r\ntwo\rthree\n");
    owned.document->redo();
    EXPECT_EQ(owned.text, "onree\n");
    EXPECT_TRUE(owned.document->isInStep());
}

// insert keeps the breaks as they were given, unlike text typed through a cursor, where "\n"
// becomes the document's own break. Redo must also bring back the CR LF and the CR rather than two
// line feeds.
TEST(CodeDocumentTest, pastedTextKeepsItsOwnLineBreaks) {
    Owned owned("a\nb");
    QTextCursor cursor = owned.cursorAt(1);
    owned.document->insert(cursor, "1\r\n2\r3");
    EXPECT_EQ(owned.text, "a1\r\n2\r3\nb");
    EXPECT_TRUE(owned.document->isInStep());
    owned.document->undo();
    EXPECT_EQ(owned.text, "a\nb");
    owned.document->redo();
    EXPECT_EQ(owned.text, "a1\r\n2\r3\nb");
    EXPECT_TRUE(owned.document->isInStep());
}

TEST(CodeDocumentTest, longLinesAreShownInBlocksThatStandForNothing) {
    const QString line = longLine(CodeDocument::softBreakLength * 3);
    Owned owned("x\n" + line + "\ny");
    EXPECT_GE(owned.doc()->blockCount(), 5);
    for (QTextBlock block = owned.doc()->firstBlock(); block.isValid(); block = block.next())
        EXPECT_LE(block.length() - 1, CodeDocument::softBreakLength);
    // The ruler counts the three lines only.
    EXPECT_EQ(owned.document->lineStarts(), (std::vector<qsizetype>{0, 2, 3 + line.size()}));

    // Typing at a soft break's block start lands in the line.
    const QTextBlock second = owned.doc()->findBlockByNumber(2);
    // Block 0 is "x", block 1 the first piece of the long line and block 2 its second piece. The
    // rest of the test depends on that, so it stops here if the split differs.
    ASSERT_EQ(owned.document->separatorBefore(2), CodeDocument::Separator::soft);
    // Taken before typing, since the insertion below shifts what follows it.
    const qsizetype exact = owned.document->toExact(second.position());
    owned.cursorAt(second.position()).insertText("Z");
    EXPECT_EQ(owned.text.at(exact), QLatin1Char('Z'));
    EXPECT_EQ(owned.changes, 1);

    // A line break typed inside a long line is a real line break.
    owned.cursorAt(second.position() + 3).insertText("\n");
    settle();
    EXPECT_EQ(owned.text.count('\n'), 3);
    EXPECT_TRUE(owned.document->isInStep());
    // The two undos cover the line break and the Z. Blocks split or joined while settling must not
    // cost an undo step of their own.
    owned.document->undo();
    owned.document->undo();
    EXPECT_EQ(owned.text, "x\n" + line + "\ny");
    EXPECT_TRUE(owned.document->isInStep());
}

TEST(CodeDocumentTest, aLongPasteIsSplitAndUndoneInOneStep) {
    Owned owned("<script></script>");
    const QString pasted = longLine(CodeDocument::softBreakLimit * 2);
    // Position 8 is just after "<script>", so the paste lands between the tags.
    QTextCursor cursor = owned.cursorAt(8);
    owned.document->insert(cursor, pasted);
    settle(); // the split runs on the next turn
    for (QTextBlock block = owned.doc()->firstBlock(); block.isValid(); block = block.next())
        EXPECT_LE(block.length() - 1, CodeDocument::softBreakLength);
    EXPECT_EQ(owned.text, "<script>" + pasted + "</script>");
    EXPECT_TRUE(owned.document->isInStep());
    owned.document->undo();
    EXPECT_EQ(owned.text, "<script></script>");
    // The soft breaks were added after the paste, on a later turn, yet they must go away with it:
    // the short text is one block again.
    EXPECT_EQ(owned.doc()->blockCount(), 1);
    owned.document->redo();
    EXPECT_EQ(owned.text, "<script>" + pasted + "</script>");
    EXPECT_TRUE(owned.document->isInStep());
}

TEST(CodeDocumentTest, replacingAnExactRangeIsOneUndoableEdit) {
    Owned owned("a\r\nbb\r\nc");
    // Offsets 1 to 5 hold "\r\nbb", so the CR LF before bb goes and the one after it stays. The
    // line feed in the replacement is kept although the file uses CR LF.
    owned.document->replace(1, 4, "--\n--");
    EXPECT_EQ(owned.text, "a--\n--\r\nc");
    EXPECT_TRUE(owned.document->isInStep());
    owned.document->undo();
    EXPECT_EQ(owned.text, "a\r\nbb\r\nc");
    EXPECT_FALSE(owned.document->isUndoAvailable());
}

TEST(CodeDocumentTest, randomEditsKeepTheDocumentAndTheTextInStep) {
    // The fixed seed makes a failing step repeatable.
    QRandomGenerator random(20240611);
    const QString start = "<html>\r\n<body>\n" + longLine(9000) + "\r" + QChar(0x2028) + "x" + QChar(0xA0) + "\r\n</body>";
    Owned owned(start);
    const QStringList pieces{"a", "\n", "\r\n", "\r", "xyz", QString(QChar(0x2029)), QString(QChar(0x2028)),
                             longLine(5000), QString(QChar(0xA0)), "é"};
    for (int step = 0; step < 400; ++step) {
        const int length = owned.doc()->characterCount() - 1;
        // Of ten values, four type through a cursor, two insert with exact breaks, two delete, one
        // undoes and one redoes. With an empty document the delete values fall through to redo,
        // which avoids bounded(0).
        const int operation = int(random.bounded(10));
        if (operation < 4) {
            // The upper bound is exclusive, so length + 1 lets the edit fall at the very end too.
            QTextCursor cursor = owned.cursorAt(int(random.bounded(length + 1)));
            cursor.insertText(pieces.at(int(random.bounded(pieces.size()))));
        } else if (operation < 6) {
            QTextCursor cursor = owned.cursorAt(int(random.bounded(length + 1)));
            owned.document->insert(cursor, pieces.at(int(random.bounded(pieces.size()))));
        } else if (operation < 8 && length > 0) {
            const int a = int(random.bounded(length));
            // Removes 1 to 300 positions, cut off at the end of the document.
            const int b = std::min(length, a + 1 + int(random.bounded(300)));
            QTextCursor cursor = owned.cursorAt(a);
            cursor.setPosition(b, QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
        } else if (operation == 8) {
            owned.document->undo();
        } else {
            owned.document->redo();
        }
        // Splitting that was put off must have run before the comparison, or the next step would
        // start from a half-finished layout.
        settle();
        ASSERT_TRUE(owned.document->isInStep()) << "after step " << step;
    }
    while (owned.document->isUndoAvailable()) owned.document->undo();
    // Undoing everything must give back the mixed breaks and special characters exactly, not just
    // text of equal length.
    EXPECT_EQ(owned.text, start);
}

TEST(LineNumberRulerTest, lineStarts) {
    struct Case {
        const char *title;
        QString text;
        std::vector<qsizetype> starts;
    };
    // The result has at least one entry, and a final break opens an empty last line, so "a\n"
    // gives {0, 2}. LF CR is two breaks, unlike CR LF. U+2028 starts a line here although it does
    // not start a block.
    const std::vector<Case> cases{
        {"empty text", "", {0}},
        {"one line", "abc", {0}},
        {"final line feed", "a\n", {0, 2}},
        {"CR LF is one break", "a\r\nb", {0, 3}},
        {"final CR LF", "a\r\n", {0, 3}},
        {"lone CR", "a\rb\r", {0, 2, 4}},
        {"LF CR", "a\n\rb", {0, 2, 3}},
        {"line and paragraph separators", QString("a") + QChar(0x2028) + "b" + QChar(0x2029), {0, 2, 4}},
        {"empty lines", "\n\n", {0, 1, 2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(CodeDocument::computeLineStarts(c.text), c.starts);
    }
}

// An edit can change breaks just outside its own range. Putting "a" between the CR and LF of
// "one\r\n" turns the starts 0, 5 into 0, 4, 6. The short pieces and removals are there to hit
// such joins and splits often.
TEST(LineNumberRulerTest, updatedLineStartsEqualComputedOnes) {
    QRandomGenerator random(7);
    const QStringList pieces{"a", "\n", "\r", "\r\n", "bc", QString(QChar(0x2028)), ""};
    QString text = "one\r\ntwo\nthree\rfour";
    std::vector<qsizetype> starts = CodeDocument::computeLineStarts(text);
    for (int step = 0; step < 2000; ++step) {
        const qsizetype position = random.bounded(int(text.size()) + 1);
        const qsizetype removed = std::min<qsizetype>(random.bounded(4), text.size() - position);
        QString inserted;
        for (int i = int(random.bounded(3)); i > 0; --i) inserted += pieces.at(int(random.bounded(pieces.size())));
        text.replace(position, removed, inserted);
        // The order matters: the text is already the new one while starts still describes the old
        // one.
        CodeDocument::updateLineStarts(starts, text, position, removed, inserted.size());
        ASSERT_EQ(starts, CodeDocument::computeLineStarts(text)) << step;
    }
}

TEST(LineNumberRulerTest, lineIndexFindsTheLastStartAtOrBefore) {
    const std::vector<qsizetype> starts{0, 4, 9};
    EXPECT_EQ(CodeDocument::lineIndex(starts, 0), 0);
    EXPECT_EQ(CodeDocument::lineIndex(starts, 3), 0);
    EXPECT_EQ(CodeDocument::lineIndex(starts, 4), 1);
    EXPECT_EQ(CodeDocument::lineIndex(starts, 100), 2);
}

TEST(CodeDocumentTest, aChangeOfFormatsAloneChangesNoText) {
    const QString text = "a\r\n" + longLine(CodeDocument::softBreakLength * 3) + "\rz";
    Owned owned(text);
    // Qt reports a format change through the same contentsChange signal as an edit, with equal
    // counts removed and added. The document must not pass it on as a replacement of the string.
    QTextCursor cursor(owned.doc());
    cursor.select(QTextCursor::Document);
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    cursor.mergeCharFormat(bold);
    settle();
    EXPECT_EQ(owned.text, text);
    EXPECT_EQ(owned.changes, 0);
    EXPECT_TRUE(owned.document->isInStep());
}

TEST(CodeDocumentTest, typedLineBreaksAreTheDocumentsOwn) {
    struct Case {
        const char *title;
        QString text;
        QString lineBreak;
    };
    // A mixed text gets a single answer, CR LF for two CR LF and one LF, and a text without breaks
    // falls back to LF.
    const std::vector<Case> cases{
        {"LF", "a\nb\n", "\n"},
        {"CR LF", "a\r\nb\r\nc\n", "\r\n"},
        {"CR", "a\rb\r", "\r"},
        {"none", "abc", "\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        Owned owned(c.text);
        EXPECT_EQ(owned.document->lineBreak(), c.lineBreak);
    }
}

TEST(CodeDocumentTest, aLargeDocumentIsTakenApartOnLaterTurns_aSmallOneAtOnce) {
    struct Case {
        int lines;
        bool later;
    };
    for (const Case &c : {Case{20, false}, Case{9000, true}}) {
        QString text;
        for (int i = 0; i < c.lines; ++i) text += QStringLiteral("<p>line %1</p>\n").arg(i);
        auto owned = std::make_unique<Owned>(text);
        // The QPointer turns null when the QTextDocument is destroyed, which shows when that
        // happens without keeping it alive.
        QPointer<QTextDocument> shown = owned->doc();
        // The string goes away with Owned here, so teardown that runs on later turns must not call
        // the source any more.
        owned.reset();
        EXPECT_EQ(!shown.isNull(), c.later) << c.lines;
        EXPECT_TRUE(waitUntil([&] { return shown.isNull(); })) << c.lines;
    }
}

TEST(CodeDocumentTest, anEngineMadeOnAWorkerShowsTheTextAndKeepsItsColoursForTheLayout) {
    struct Case {
        const char *name;
        QString text;
    };
    const QString crlf = QStringLiteral("<p>a</p>\r\n<b>b</b>\r\n");
    const QList<Case> cases{{"line feeds", QStringLiteral("<p class=\"x\">a</p>\n<b>b</b>\n")},
                            {"CR LF", crlf},
                            {"a long line", QStringLiteral("<p>") + longLine(3 * CodeDocument::softBreakLength) + "</p>\n<i>x</i>"}};
    for (const Case &c : cases) {
        const auto highlight = HTMLSyntaxHighlighter::highlightDocument(c.text, TRVCodeLanguage::html);
        std::unique_ptr<CodeDocument> made;
        // A QObject belongs to the thread that made it and can be moved only from there, so
        // prepare has to hand it to the application's thread before the worker ends.
        std::thread worker([&] { made = CodeDocument::prepare(c.text, [&] { return highlight; }, qApp->thread()); });
        // The join comes before made is read, so the two threads need no lock.
        worker.join();
        ASSERT_TRUE(made) << c.name;
        EXPECT_EQ(made->thread(), qApp->thread()) << c.name;
        QString owner = c.text;
        CodeDocument::TextSource source;
        source.text = [&owner]() -> const QString & { return owner; };
        source.replace = [&owner](qsizetype position, qsizetype length, const QString &replacement) {
            owner.replace(position, length, replacement);
        };
        // Until now the document had no string to write to. The owner's string must equal the
        // prepared text at this point for the two to be in step.
        made->setSource(std::move(source));
        EXPECT_TRUE(made->isInStep()) << c.name;
        // The last line's colours reach it as it is laid out: the keyword colour of its tag.
        QTextBlock last = made->textDocument()->lastBlock();
        while (last.text().isEmpty()) last = last.previous();
        // No view lays out this document, so the test makes the call for the block itself.
        made->applyPendingColors(last);
        const QList<QTextLayout::FormatRange> formats = last.layout()->formats();
        ASSERT_FALSE(formats.isEmpty()) << c.name;
        // The last line with text starts with a tag in all three cases, so the first range has to
        // begin at 0.
        EXPECT_EQ(formats.first().start, 0) << c.name;
        EXPECT_EQ(formats.first().format.foreground().color(), HTMLSyntaxHighlighter::syntaxKeywordColor()) << c.name;
        // An edit still reaches the owner's text.
        made->replace(0, 0, QStringLiteral("x"));
        EXPECT_EQ(owner, "x" + c.text) << c.name;
        EXPECT_TRUE(made->isInStep()) << c.name;
    }
}
