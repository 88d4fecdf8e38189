/*
 * Edits code documents through the view and checks that the document keeps each character and line
 * break exactly. FindEditor ties together the text, the view and the find commands, and the
 * helpers send it keys and then let it settle. Two fixed scenarios test undo across long lines and
 * mixed line breaks. The Fuzzer then draws random edits from a seed, and after each step the
 * view's document must be in step with the text. At the end the whole history is undone and
 * redone, which must give the first and last text again.
 */
#include "app/editor/multi_selection.h"
#include "editor/code_document.h"
#include "editor/code_reindenter.h"
#include "find_test_support.h"
#include "support/test_paths.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QKeyEvent>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace {

QString fixture(const QString &name) {
    QFile file(testFixturesDir() + QStringLiteral("/editor/") + name);
    // The file is opened without the Text flag, so CR LF reaches the test unchanged. A file that
    // can't be opened gives an empty string, which the callers assert against.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll());
}

CodeDocument *documentOf(const FindEditor &f) { return f.view()->codeDocument(); }

void key(CodeTextView *view, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(view, Qt::Key(key), modifiers);
    FindEditor::settle();
}

// Types text as one key event, as an input method hands over an emoji or a
// letter with its combining mark.
void type(CodeTextView *view, const QString &text) {
    // The whole text travels in one event under an unknown key, so a letter with its combining
    // mark, or both halves of a surrogate pair, arrive as one insertion.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, text);
    QApplication::sendEvent(view, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, text);
    QApplication::sendEvent(view, &release);
    FindEditor::settle();
}

// The start and end (line break excluded) of the line around an exact offset.
std::pair<qsizetype, qsizetype> lineAround(const QString &text, qsizetype at) {
    // CR and LF each end a line, so an offset between the two halves of a CR LF gives an empty
    // line: in "a\r\nb", offset 2 returns {2, 2}. The offset may equal the text's size, as neither
    // loop reads past the end.
    qsizetype start = at;
    while (start > 0 && text[start - 1] != u'\n' && text[start - 1] != u'\r') --start;
    qsizetype end = at;
    while (end < text.size() && text[end] != u'\n' && text[end] != u'\r') ++end;
    return {start, end};
}

bool undoAll(FindEditor &f) {
    // The guard turns a history that never runs out into a false result instead of an endless
    // loop.
    for (int guard = 0; guard < 100000 && f.find.canUndo(); ++guard) f.find.undo();
    return !f.find.canUndo();
}

bool redoAll(FindEditor &f) {
    for (int guard = 0; guard < 100000 && f.find.canRedo(); ++guard) f.find.redo();
    return !f.find.canRedo();
}

} // namespace

TEST(CodeDocumentHistoryTest, deletingALongLineAndTheBreakBeforeItUndoesToTheSameBytes) {
    const QString original = fixture("minified-lf.js");
    ASSERT_FALSE(original.isEmpty());
    FindEditor f(original);
    // The second line is longer than a soft break allows: it is shown as several blocks.
    const auto [start, end] = lineAround(original, original.indexOf(u'\n') + 1);
    // If the fixture's line were shorter, the test would still pass but no longer cover a line
    // split into several blocks.
    ASSERT_GT(end - start, CodeDocument::softBreakLength);
    f.select(start, end - start);
    key(f.view(), Qt::Key_Delete);
    key(f.view(), Qt::Key_Backspace);
    // Delete takes the line's content and Backspace the break before it, so the text joins at
    // start - 1 and end. The break after the line stays.
    EXPECT_EQ(f.text, original.left(start - 1) + original.mid(end));
    // There is one undo for each of the two key presses, and below one redo for each.
    key(f.view(), Qt::Key_Z, Qt::ControlModifier);
    key(f.view(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(f.text, original);
    EXPECT_TRUE(documentOf(f)->isInStep());
    key(f.view(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    key(f.view(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(f.text, original.left(start - 1) + original.mid(end));
    EXPECT_TRUE(documentOf(f)->isInStep());
}

TEST(CodeDocumentHistoryTest, anEmptyLineBetweenMixedBreaksComesBackWithItsOwnBreak) {
    const QString original = fixture("mixed-endings.txt");
    // The offsets below depend on this exact text: CR LF fills 1 and 2, and the line feed of the
    // empty line is at 3.
    ASSERT_EQ(original, "a\r\n\nb");
    FindEditor f(original);
    f.select(3, 0); // the start of the empty line
    key(f.view(), Qt::Key_Delete);
    EXPECT_EQ(f.text, "a\r\nb");
    // Backspace removes the CR LF as one break, both characters at once, and the undo has to bring
    // back both.
    key(f.view(), Qt::Key_Backspace);
    EXPECT_EQ(f.text, "ab");
    key(f.view(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(f.text, "a\r\nb");
    key(f.view(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(f.text, original);
    EXPECT_TRUE(documentOf(f)->isInStep());
}

namespace {

// Random editing through the view, the way a user and the editor's commands
// edit, checking after every step that the view shows exactly the text.
class Fuzzer {
public:
    Fuzzer(FindEditor &f, quint32 seed) : m_f(f), m_random(seed) {}

    // The result runs from 0 to n - 1. An empty choice gives 0, so callers can pass a size or a
    // remaining length without checking it.
    int bounded(int n) { return n <= 0 ? 0 : int(m_random.bounded(n)); }

    QString piece() {
        // Several pieces are more than one UTF-16 unit or look like something else:
        // QTextDocument's toPlainText returns a no-break space as a plain space and U+2028 as a
        // line feed. A document that relied on it would lose these bytes.
        static const QStringList pieces{
            "a", "word", " ", "<p>", "</p>", "{", "}", "\t", "é", "e\u0301", "\U0001F600", "\U0001F469\u200D\U0001F4BB",
            "\u4E2D\u6587", "\u00A0", "\r\n", "\n", "\r", "x\r\ny", "\n\n", "\u2028"};
        return pieces.at(bounded(int(pieces.size())));
    }

    QString typed() {
        // No line breaks are typed here, since those come from the Return key in a step of their
        // own.
        static const QStringList typed{"a", "Z", " ", "<", ">", "é", "e\u0301", "\U0001F600", "\u4E2D", "\t", ";"};
        return typed.at(bounded(int(typed.size())));
    }

    void selectSomething() {
        const QString &text = m_f.text;
        const qsizetype n = text.size();
        // Adding 1 makes the end of the text a possible place. The offset is not aligned, so it
        // can fall inside a CR LF or a surrogate pair.
        const qsizetype at = bounded(int(n) + 1);
        switch (bounded(4)) {
        case 0: m_f.select(at, 0); break;
        // The length is cut to what is left after the start, so a selection never passes the end
        // of the text.
        case 1: m_f.select(at, std::min<qsizetype>(n - at, bounded(40))); break;
        case 2: { // a whole line, with or without its line break
            const auto [start, end] = lineAround(text, at);
            qsizetype stop = end;
            // A CR directly followed by LF is one break of two characters, and any other break is
            // one. Taking only the CR would split the pair.
            if (bounded(2) && stop < n) stop += (text[stop] == u'\r' && stop + 1 < n && text[stop + 1] == u'\n') ? 2 : 1;
            m_f.select(start, stop - start);
            break;
        }
        default: m_f.select(at, std::min<qsizetype>(n - at, bounded(3000))); break;
        }
    }

    void step() {
        CodeTextView *view = m_f.view();
        // One step in four scrolls first, to any position up to the maximum, so edits are not tied
        // to the part of the text that was on show.
        if (bounded(4) == 0) {
            QScrollBar *bar = view->verticalScrollBar();
            bar->setValue(bounded(bar->maximum() + 1));
        }
        // Typing has two of the thirteen numbers and is twice as likely as any other kind of step.
        switch (bounded(13)) {
        case 0:
        case 1: selectSomething(); type(view, typed()); break;
        case 2: selectSomething(); key(view, Qt::Key_Return); break;
        case 3: selectSomething(); key(view, Qt::Key_Backspace); break;
        case 4: selectSomething(); key(view, Qt::Key_Delete); break;
        case 5: {
            selectSomething();
            QString pasted;
            // Counting down to 0 joins one to four pieces. A lone CR followed by a lone LF becomes
            // a CR LF in the pasted text.
            for (int i = bounded(4); i >= 0; --i) pasted += piece();
            QApplication::clipboard()->setText(pasted);
            key(view, Qt::Key_V, Qt::ControlModifier);
            break;
        }
        case 6: {
            static const QStringList queries{"e", "a", "\n", "\r\n", "<", "word"};
            static const QStringList replacements{"", "E", "\r\n", "\n", "<<", "\U0001F600"};
            // Some pairs turn LF into CR LF or the other way round, so the line breaks change all
            // over the text in one command. An empty replacement deletes each match.
            m_f.find.setQuery(queries.at(bounded(int(queries.size()))));
            m_f.find.setReplacement(replacements.at(bounded(int(replacements.size()))));
            m_f.find.replaceAll();
            FindEditor::settle();
            break;
        }
        case 7: { // several ranges typed into at once
            m_f.select(bounded(int(m_f.text.size()) + 1), 0);
            std::vector<TRVTextRange> ranges;
            for (int i = 1 + bounded(6); i > 0; --i) {
                const qsizetype at = bounded(int(m_f.text.size()) + 1);
                ranges.push_back({at, std::min<qsizetype>(m_f.text.size() - at, bounded(3))});
            }
            // Sorting comes first because the filter below compares a range only with the last one
            // kept.
            std::sort(ranges.begin(), ranges.end(), [](auto a, auto b) { return a.location < b.location; });
            // Ranges that overlap or touch are dropped: after {5, 2}, which ends at 7, a range at
            // 7 is left out and one at 8 is kept. This also removes a second caret at the same
            // place.
            std::vector<TRVTextRange> disjoint;
            for (const TRVTextRange &r : ranges)
                if (disjoint.empty() || r.location > disjoint.back().end()) disjoint.push_back(r);
            view->multiSelection()->setRanges(disjoint);
            // The two zeros stand for typed text, so two of five draws insert a character at each
            // range and the others press a key.
            static const int keys[] = {Qt::Key_Backspace, Qt::Key_Delete, Qt::Key_Return, 0, 0};
            const int which = keys[bounded(5)];
            if (which) key(view, which);
            else type(view, typed());
            break;
        }
        case 8:
            selectSomething();
            if (bounded(2)) m_f.find.wrapSelection("<b>", "</b>");
            else m_f.find.insertList(bounded(2) == 0);
            FindEditor::settle();
            break;
        case 9: {
            // This replaces the whole document in one call and goes past the keyboard path, so it
            // tests the document's own replace and its place in the history.
            const QString reindented = TRVCodeReindenter::reindentMarkup(m_f.text, "  ");
            view->codeDocument()->replace(0, m_f.text.size(), reindented);
            FindEditor::settle();
            break;
        }
        case 10: m_f.find.goToLine(bounded(400)); break;
        case 11:
            m_f.find.undo();
            FindEditor::settle();
            // Half the time the undone step is not redone, and the next edit then starts from the
            // middle of the history.
            if (bounded(2)) m_f.find.redo();
            FindEditor::settle();
            break;
        default:
            // One to three undos are followed by one to three redos, drawn separately, so the text
            // may end earlier in the history than it began. The calls are made even when nothing
            // is left to undo or redo.
            for (int i = bounded(3); i >= 0; --i) m_f.find.undo();
            FindEditor::settle();
            for (int i = bounded(3); i >= 0; --i) m_f.find.redo();
            FindEditor::settle();
            break;
        }
    }

private:
    FindEditor &m_f;
    QRandomGenerator m_random;
};

} // namespace

TEST(CodeDocumentFuzzTest, randomEditingUndoAndRedoKeepEveryByte) {
    const QString longLine = fixture("minified-lf.js");
    ASSERT_FALSE(longLine.isEmpty());
    struct Text {
        const char *title;
        QString text;
    };
    // The fixture has LF breaks, so this gives the same long line with CR LF breaks, and the
    // document has to keep each kind.
    QString crlf = longLine;
    crlf.replace("\n", "\r\n");
    const std::vector<Text> texts{
        {"LF", "<html>\n<body>\n<p>one</p>\n\n" + longLine + "</body>\n</html>\n"},
        {"CR LF", "<ul>\r\n<li>a</li>\r\n</ul>\r\n" + crlf},
        {"mixed", "a\r\n\nb\rc\r\n\r\n" + longLine + "\r<div>\n\u2029x\r\n"},
    };
    const quint32 seeds[] = {11, 2024, 777};
    for (const quint32 seed : seeds) {
        for (const Text &t : texts) {
            SCOPED_TRACE(std::string(t.title) + " seed " + std::to_string(seed));
            FindEditor f(t.text);
            Fuzzer fuzzer(f, seed);
            for (int step = 0; step < 1000; ++step) {
                fuzzer.step();
                // A failure stops at the first bad step, and the seed, title and step number in
                // the message are enough to run it again.
                ASSERT_TRUE(documentOf(f)->isInStep()) << "after step " << step;
                ASSERT_EQ(documentOf(f)->exactText(), f.text) << "after step " << step;
            }
            // This copy is taken before undoAll, which changes f.text.
            const QString final = f.text;
            ASSERT_TRUE(undoAll(f));
            // The texts are compared inside EXPECT_TRUE so that a failure does not print the whole
            // long text.
            EXPECT_TRUE(f.text == t.text) << "undoing everything gives the original bytes";
            ASSERT_TRUE(redoAll(f));
            EXPECT_TRUE(f.text == final) << "redoing everything gives the final bytes";
            EXPECT_TRUE(documentOf(f)->isInStep());
        }
    }
}

// A real minified file, when the system has one, edited the same way.
TEST(CodeDocumentFuzzTest, aRealMinifiedFileKeepsEveryByte) {
    QFile file(QStringLiteral("/usr/share/javascript/jquery/jquery.min.js"));
    if (!file.open(QIODevice::ReadOnly)) GTEST_SKIP() << "libjs-jquery is not installed";
    const QString original = QString::fromUtf8(file.readAll());
    FindEditor f(original);
    Fuzzer fuzzer(f, 5);
    // Fewer steps run on this file, and after each one only isInStep is asked. The full text is
    // compared after undoing and redoing everything.
    for (int step = 0; step < 120; ++step) {
        fuzzer.step();
        ASSERT_TRUE(documentOf(f)->isInStep()) << "after step " << step;
    }
    const QString final = f.text;
    ASSERT_TRUE(undoAll(f));
    EXPECT_TRUE(f.text == original);
    ASSERT_TRUE(redoAll(f));
    EXPECT_TRUE(f.text == final);
}
