// The editor and find tools, called over 127.0.0.1 by curl, against the code
// editor of a real window offscreen: text and selection in, text, selections,
// undo state and answer out.

#include "window_tool_fixture.h"

#include "app/editor/code_text_view.h"
#include "app/editor/find_state.h"
#include "app/editor/multi_selection.h"
#include "automation/command_frame.h"
#include "editor/code_document.h"
#include "workspace/editor_layout.h"
#include "workspace/open_file.h"
#include "workspace/tabs.h"
#include "workspace/window_layout.h"

#include <QElapsedTimer>

#include <random>

namespace {

// Tests share one pattern: a tool is called, then its answer is checked against the view's text,
// the tab's text and the find state. Locations and lengths are UTF-16 units, so an emoji counts as
// two.
class EditorToolsTest : public WindowToolCallTest {
protected:
    // The base set-up has to run first, because state() is used right after it. The code layout
    // matters too: in the preview layout editor.goToLine answers "failed" instead of working.
    void SetUp() override {
        WindowToolCallTest::SetUp();
        state().layout().setEditorLayout(TRVEditorLayout::code);
    }

    // A project file opened in a tab through the tools, shown in the editor.
    void openDocument(const QString &name, const QByteArray &bytes) {
        // The file must exist before tabs.open names it. A failed ASSERT in this helper only
        // returns from the helper, so the calling test would still go on.
        writeFile(at(name), bytes);
        const ToolAnswer a = call("tabs.open", {{"path", name}});
        ASSERT_TRUE(a.ok()) << a;
        runPostedWork();
        // The view is looked up only after the posted work has run. select() dereferences it
        // without a check, so a test must not go on without one.
        ASSERT_NE(TRVFindState::of(state())->textView(), nullptr);
        // The comparison is exact, line endings included: a CR or CR LF in the bytes has to reach
        // the editor unchanged. Callers pass valid UTF-8.
        ASSERT_EQ(editorText(), QString::fromUtf8(bytes));
    }
    // Reads the text from the view. With no view or no document it gives an empty string, which a
    // test can't tell from an empty file.
    QString editorText() {
        const CodeTextView *view = TRVFindState::of(state())->textView();
        return view && view->codeDocument() ? view->codeDocument()->exactText() : QString();
    }
    // Reads the text from the selected tab's document rather than from the view, so comparing it
    // with editorText() shows whether an edit has reached both.
    QString tabText() {
        const OpenDocument *document = state().tabs().selectedDocument();
        return document ? document->text() : QString();
    }
    // One selected range, as a click and drag makes it.
    void select(qsizetype location, qsizetype length) {
        // Ranges left by an earlier selectAll or addNext have to go first, or the new selection
        // wouldn't be the only one and the range lists expected later would be longer.
        TRVFindState::of(state())->textView()->multiSelection()->collapse();
        TRVFindState::of(state())->select(location, length);
    }
};

// An answer without selections gives an empty object, since QJsonArray reads past its end as
// undefined. The comparison then fails without stopping the run.
QJsonObject firstSelection(const ToolAnswer &a) {
    return a.object().value("selections").toArray().first().toObject();
}

// Keeps the order of the answer, so comparing with an expected list checks the order of the ranges
// as well as their places.
QList<std::pair<qint64, qint64>> selectionRanges(const ToolAnswer &a) {
    QList<std::pair<qint64, qint64>> out;
    for (const QJsonValue &s : a.object().value("selections").toArray())
        out.append({s.toObject().value("location").toInteger(), s.toObject().value("length").toInteger()});
    return out;
}

using Ranges = QList<std::pair<qint64, qint64>>;

} // namespace

// One long session in which each step starts from the text, selection and undo stack the step
// before left, so steps can't be reordered or dropped on their own.
TEST_F(EditorToolsTest, findFormatUndoReplaceAndSaveGoThroughTheEditor) {
    const QByteArray page = "<p>Hello world</p>\n<p>Hello world</p>\n";
    openDocument("index.html", page);

    ToolAnswer a = call("editor.find", {{"query", "Hello"}});
    ASSERT_TRUE(a.ok()) << a;
    EXPECT_EQ(a.object().value("currentMatch").toInteger(), 1);
    EXPECT_EQ(a.object().value("matchCount").toInteger(), 2);
    EXPECT_EQ(a.object().value("query").toString(), "Hello");
    EXPECT_EQ(a.object().value("name").toString(), "index.html");
    EXPECT_EQ(a.object().value("path").toString(), at("index.html"));
    // The page is plain ASCII, so its byte count is also its length in characters.
    EXPECT_EQ(a.object().value("length").toInteger(), page.size());
    // "<p>" takes offsets 0 to 2, so the first "Hello" starts at 3. Lines count from 1.
    EXPECT_EQ(firstSelection(a), QJsonObject({{"location", 3}, {"length", 5}, {"text", "Hello"}, {"line", 1}}));
    EXPECT_FALSE(a.object().value("canUndo").toBool());
    // The find bar shares the search.
    EXPECT_EQ(TRVFindState::of(state())->query(), "Hello");

    // No range is passed: the bold goes around the current selection, which is the match the find
    // call has just selected.
    a = call("editor.format", {{"kind", "bold"}});
    ASSERT_TRUE(a.ok()) << a;
    EXPECT_EQ(editorText(), "<p><strong>Hello</strong> world</p>\n<p>Hello world</p>\n");
    EXPECT_EQ(tabText(), editorText());
    EXPECT_TRUE(a.object().value("canUndo").toBool());
    a = call("editor.undo");
    EXPECT_EQ(a.object().value("undone"), true) << a;
    EXPECT_EQ(tabText(), QString::fromUtf8(page));
    EXPECT_TRUE(a.object().value("canRedo").toBool());

    a = call("editor.replace", {{"query", "world"}, {"replacement", "there"}, {"all", true}});
    EXPECT_EQ(a.object().value("replaced").toInteger(), 2) << a;
    // The matches are counted again in the new text. With no "world" left the count is 0, and
    // currentMatch is left out of the answer rather than sent as 0.
    EXPECT_EQ(a.object().value("matchCount").toInteger(), 0);
    EXPECT_FALSE(a.object().contains("currentMatch"));
    EXPECT_EQ(tabText(), "<p>Hello there</p>\n<p>Hello there</p>\n");
    // Replace all is one undo step.
    a = call("editor.undo");
    EXPECT_EQ(tabText(), QString::fromUtf8(page));
    a = call("editor.redo");
    EXPECT_EQ(a.object().value("redone"), true) << a;
    EXPECT_EQ(tabText(), "<p>Hello there</p>\n<p>Hello there</p>\n");

    a = call("tabs.list");
    // Read before the save, to show that edits made by the tools mark the tab as changed.
    EXPECT_TRUE(a.object().value("tabs").toArray().first().toObject().value("isDirty").toBool());
    ASSERT_TRUE(call("tabs.save").ok());
    EXPECT_EQ(readFile(at("index.html")), "<p>Hello there</p>\n<p>Hello there</p>\n");
    // The saved text can still be undone in the editor.
    a = call("editor.undo");
    EXPECT_EQ(tabText(), QString::fromUtf8(page));
    // The undo goes back past the save, so the tab holds "world" while the disk holds "there", and
    // the tab counts as modified again.
    EXPECT_TRUE(state().tabs().selectedFile()->isModified());
}

// Two tables show the order of the checks. With an image tab in front, "invalid_arguments" means
// the argument was refused before the editor was looked for, and "not_found" means the editor came
// first. With a text tab in front, the later checks get their turn.
TEST_F(EditorToolsTest, checksRunInOrder_argumentsBeforeTheEditorWhereTheyCan) {
    writeFile(at("logo.png"), "\x89PNG");
    ASSERT_TRUE(call("tabs.open", {{"path", "logo.png"}}).ok());
    const QString noTab = "No editable tab is open in this window.";
    const struct Case {
        const char *tool;
        QJsonObject arguments;
        QString code;
        QString message;
    } imageCases[] = {
        {"editor.undo", {}, "not_found", noTab},
        {"editor.find", {{"query", "x"}}, "not_found", noTab},
        {"editor.format", {{"kind", "huge"}}, "invalid_arguments",
         "\"huge\" isn't a formatting kind: use bold, italic, underline, color, code, strikethrough, superscript or subscript."},
        {"editor.format", {{"kind", "Bold"}}, "invalid_arguments",
         "\"Bold\" isn't a formatting kind: use bold, italic, underline, color, code, strikethrough, superscript or subscript."},
        {"editor.format", {{"kind", "color"}}, "invalid_arguments", "\"color\" is required and must be a string."},
        {"editor.format", {{"kind", "color"}, {"color", "#12345"}}, "invalid_arguments", "\"color\" must be written as #rrggbb."},
        {"editor.format", {{"kind", "bold"}}, "not_found", noTab},
        {"editor.paragraph", {{"tag", "H7"}}, "invalid_arguments",
         "\"h7\" isn't a paragraph format: use p, h1, h2, h3, h4, h5, h6, pre, blockquote, div."},
        {"editor.list", {{"type", "bulleted"}}, "not_found", noTab},
        {"editor.list", {}, "invalid_arguments", "\"type\" is required and must be a string."},
        {"editor.goToLine", {{"line", 0}}, "not_found", noTab},
    };
    for (const Case &c : imageCases) {
        SCOPED_TRACE(QStringLiteral("%1 %2").arg(c.tool, QJsonDocument(c.arguments).toJson(QJsonDocument::Compact)).toStdString());
        EXPECT_EQ(call(c.tool, c.arguments).failure(), std::make_pair(c.code, c.message));
    }

    openDocument("style.css", "a { color: red; }\n");
    // Row order matters: the find without a query expects that no search is set, so it must stand
    // before the replace row, which stores "red". It also shows that the find for "x" on the image
    // tab stored nothing.
    const Case textCases[] = {
        {"editor.list", {{"type", "bulleted"}}, "invalid_arguments",
         "\"bulleted\" isn't a list type: use unordered, ordered or item."},
        {"editor.undo", {}, "failed", "There is nothing to undo in this tab."},
        {"editor.redo", {}, "failed", "There is nothing to redo in this tab."},
        {"editor.selectParent", {}, "invalid_arguments", "style.css isn't an HTML document."},
        {"editor.goToLine", {}, "invalid_arguments", "\"line\" must be a whole number from 1 up."},
        {"editor.goToLine", {{"line", 0}}, "invalid_arguments", "\"line\" must be a whole number from 1 up."},
        {"editor.goToLine", {{"line", "two"}}, "invalid_arguments", "\"line\" must be a whole number."},
        {"editor.find", {}, "invalid_arguments", "\"query\" is required: no search is set yet."},
        {"editor.find", {{"query", ""}}, "invalid_arguments", "\"query\" can't be empty."},
        {"editor.find", {{"query", "a"}, {"regex", "yes"}}, "invalid_arguments", "\"regex\" must be true or false."},
        {"editor.find", {{"action", "Next"}, {"query", "a"}}, "invalid_arguments",
         "\"Next\" isn't a find action: use next, previous, open, selectAll, addNext, skipNext or useSelection."},
        {"editor.find", {{"action", "useSelection"}}, "invalid_arguments", "Nothing is selected in the editor."},
        {"editor.replace", {{"query", "red"}}, "invalid_arguments", "\"replacement\" is required and must be a string."},
    };
    for (const Case &c : textCases) {
        SCOPED_TRACE(QStringLiteral("%1 %2").arg(c.tool, QJsonDocument(c.arguments).toJson(QJsonDocument::Compact)).toStdString());
        EXPECT_EQ(call(c.tool, c.arguments).failure(), std::make_pair(c.code, c.message));
        // Checked after each row, so a refused call that still changed the text is caught at the
        // row that did it.
        EXPECT_EQ(tabText(), "a { color: red; }\n");
    }
    // The replacement's search settings stay stored after it failed.
    EXPECT_EQ(TRVFindState::of(state())->query(), "red");

    // With only the preview shown, the code editor isn't on screen.
    state().layout().setEditorLayout(TRVEditorLayout::preview);
    EXPECT_EQ(call("editor.goToLine", {{"line", 1}}).failure(),
              std::make_pair(QString("failed"), QString("The code editor isn't on screen in this window. Switch View to "
                                                        "Code or Split (view.layout) and try again.")));
    // Split shows the code editor next to the preview, and that is enough for the same call to
    // succeed.
    state().layout().setEditorLayout(TRVEditorLayout::split);
    EXPECT_TRUE(call("editor.goToLine", {{"line", 1}}).ok());
}

// Two ways of counting lines meet here: the one editor.goToLine uses to find a line, and the one
// the answer reports for a selection. They differ on a lone CR.
TEST_F(EditorToolsTest, selectionsCountLineFeedsAndCutLongTexts) {
    const struct Case {
        const char *text;
        // The line asked for. A number past the end goes to the last line: 9 in "one\ntwo\n"
        // selects "two" at 4, so the final line feed doesn't open an empty third line.
        qint64 line;
        Ranges expected;
        // One more than the number of line feeds before the selection. In "a\r\nb\r\nc" the "c" at
        // 6 has two before it, which gives 3.
        qint64 reportedLine;
    } cases[] = {
        {"a\r\nb\r\nc", 3, {{6, 1}}, 3},
        {"a\rb\rc", 2, {{2, 1}}, 1},  // a lone CR ends a line for going there, but counts no line
        {"one\ntwo\n", 9, {{4, 3}}, 2},
        {"one\ntwo", 9, {{4, 3}}, 2},
        {"", 4, {{0, 0}}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        openDocument("lines.txt", c.text);
        const ToolAnswer a = call("editor.goToLine", {{"line", c.line}});
        ASSERT_TRUE(a.ok()) << a;
        EXPECT_EQ(selectionRanges(a), c.expected);
        EXPECT_EQ(firstSelection(a).value("line").toInteger(), c.reportedLine);
        // An empty selection, as in the empty file, has no "text" key at all.
        EXPECT_EQ(firstSelection(a).contains("text"), c.expected.first().second > 0);
        // The next case writes the same file name again, so the tab has to be closed for the new
        // bytes to be opened afresh.
        ASSERT_TRUE(call("tabs.close", {{"id", ToolFrame::identifierText(state().tabs().selectedFile()->id)}}).ok());
    }

    // 2,500 characters, each two UTF-16 units: 2,000 are kept, then "…".
    const QString flag = QString::fromUtf8("\xF0\x9F\x98\x80");
    openDocument("long.html", flag.repeated(2500).toUtf8());
    select(0, 5000);
    const ToolAnswer a = call("editor.goToLine", {{"line", 1}});
    // The call selects the only line, which is the whole text. The length stays the true 5,000
    // units although the text is cut, and the cut falls after 4,000 units, between two characters.
    ASSERT_TRUE(a.ok()) << a;
    EXPECT_EQ(firstSelection(a).value("length").toInteger(), 5000);
    EXPECT_EQ(firstSelection(a).value("text").toString(), flag.repeated(2000) + QChar(0x2026));
}

// Many selections in one answer: each has to be reported, with a line number that matches its own
// location.
TEST_F(EditorToolsTest, selectAllGivesEverySelectionItsOwnLine) {
    // Lines of "cat" at shifting places, ended by LF, CR LF or a lone CR in turn.
    QString many;
    const char *const endings[] = {"\n", "\r\n", "\r"};
    for (int i = 0; i < 600; ++i) many += QString(i % 7, u' ') + "cat" + QString(i % 3, u'-') + endings[i % 3];
    const struct Case {
        QString text;
        QList<qint64> lines;  // empty: counted from the text below
    } cases[] = {
        {"cat\r\ncat\rcat\ncat", {1, 2, 2, 3}},
        {"\n\ncat cat\n\r\ncat", {3, 3, 5}},
        {many, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.left(40).toStdString());
        openDocument("cats.txt", c.text.toUtf8());
        const ToolAnswer a = call("editor.find", {{"action", "selectAll"}, {"query", "cat"}});
        ASSERT_TRUE(a.ok()) << a;
        const QJsonArray selections = a.object().value("selections").toArray();
        // No cap is allowed on the number of selections: the long text must give all 600.
        ASSERT_EQ(selections.size(), c.text.count("cat"));
        QList<qint64> lines;
        for (const QJsonValue &value : selections) {
            const QJsonObject s = value.toObject();
            EXPECT_EQ(s.value("text").toString(), "cat");
            const qint64 location = s.value("location").toInteger();
            // The location has to fit the text with its CR characters kept. An offset counted with
            // CR LF as one character would miss "cat" after the first such ending.
            EXPECT_EQ(c.text.mid(location, 3), "cat");
            if (c.lines.isEmpty()) {
                EXPECT_EQ(s.value("line").toInteger(), c.text.left(location).count(u'\n') + 1) << location;
            }
            lines.append(s.value("line").toInteger());
        }
        if (!c.lines.isEmpty()) {
            EXPECT_EQ(lines, c.lines);
        }
        ASSERT_TRUE(call("tabs.close", {{"id", ToolFrame::identifierText(state().tabs().selectedFile()->id)}}).ok());
    }
}

// The stored query, options, anchor and selection carry over from call to call, so each
// expectation depends on the calls above it. "cat" stands at 0, 8 and 17.
TEST_F(EditorToolsTest, findActionsFollowTheFindMenu) {
    const QString text = "cat dog cat bird cat";
    openDocument("pets.txt", text.toUtf8());
    // Gives -1 when the answer has no currentMatch, which no real match number can equal.
    const auto current = [](const ToolAnswer &a) { return a.object().value("currentMatch").toInteger(-1); };

    // next and previous step through the matches with wrap-around.
    EXPECT_EQ(current(call("editor.find", {{"query", "cat"}})), 1);
    // The same query sent again doesn't restart the search, it steps on. Leaving the query out
    // does the same with the stored one.
    EXPECT_EQ(current(call("editor.find", {{"query", "cat"}})), 2);
    EXPECT_EQ(current(call("editor.find")), 3);
    ToolAnswer a = call("editor.find");
    EXPECT_EQ(current(a), 1);
    EXPECT_EQ(selectionRanges(a), Ranges({{0, 3}}));
    a = call("editor.find", {{"action", "previous"}});
    EXPECT_EQ(current(a), 3);
    EXPECT_EQ(selectionRanges(a), Ranges({{17, 3}}));
    // A changed query restarts at the anchor (the last match).
    a = call("editor.find", {{"query", "CAT"}, {"caseSensitive", true}});
    // A search without matches leaves the anchor where it was, so the next query that does match
    // starts from 17 and lands on match 3.
    EXPECT_EQ(a.object().value("matchCount").toInteger(), 0);
    EXPECT_EQ(current(a), -1);
    a = call("editor.find", {{"query", "Cat"}, {"caseSensitive", false}});
    EXPECT_EQ(current(a), 3);

    // open with a one-word selection searches for it.
    select(4, 3);
    a = call("editor.find", {{"action", "open"}});
    EXPECT_EQ(a.object().value("query").toString(), "dog");
    EXPECT_EQ(current(a), 1);
    EXPECT_TRUE(TRVFindState::of(state())->isVisible());

    // selectAll: one cursor per match.
    a = call("editor.find", {{"action", "selectAll"}, {"query", "cat"}});
    EXPECT_EQ(selectionRanges(a), Ranges({{0, 3}, {8, 3}, {17, 3}}));
    EXPECT_EQ(a.object().value("matchCount").toInteger(), 3);

    // addNext adds the next occurrence of the selected text; skipNext moves the primary one.
    select(0, 3);
    a = call("editor.find", {{"action", "addNext"}});
    EXPECT_EQ(selectionRanges(a), Ranges({{0, 3}, {8, 3}}));
    a = call("editor.find", {{"action", "skipNext"}});
    // The primary range (the first) gives way to the next occurrence not selected yet.
    EXPECT_EQ(selectionRanges(a), Ranges({{8, 3}, {17, 3}}));

    // useSelection takes the selected text as the query.
    select(12, 4);
    a = call("editor.find", {{"action", "useSelection"}});
    EXPECT_EQ(a.object().value("query").toString(), "bird");
    EXPECT_EQ(a.object().value("matchCount").toInteger(), 1);

    // A pattern that doesn't compile stays stored, and the call fails.
    EXPECT_EQ(call("editor.find", {{"query", "("}, {"regex", true}}).failure(),
              std::make_pair(QString("invalid_arguments"), QString("\"query\" isn't a valid regular expression.")));
    EXPECT_EQ(TRVFindState::of(state())->query(), "(");
    EXPECT_TRUE(TRVFindState::of(state())->isRegex());

    // Templates, then one undo for the whole replace-all.
    a = call("editor.replace", {{"query", "(c)(at)"}, {"replacement", "$2$1"}, {"all", true}});
    EXPECT_EQ(a.object().value("replaced").toInteger(), 3) << a;
    EXPECT_EQ(tabText(), "atc dog atc bird atc");
    // Finding nothing to replace is a success with 0, not a failure. It adds no undo step either,
    // since the single undo below brings back the first text.
    EXPECT_EQ(call("editor.replace", {{"query", "(c)(at)"}, {"replacement", "$2$1"}, {"all", true}}).object().value("replaced"),
              0);
    ASSERT_TRUE(call("editor.undo").ok());
    EXPECT_EQ(tabText(), text);

    // One replacement at a time: the first match from the anchor (0 after a
    // replace-all), then the next one is selected.
    a = call("editor.replace", {{"query", "cat"}, {"regex", false}, {"replacement", ""}});
    EXPECT_EQ(a.object().value("replaced").toInteger(), 1) << a;
    EXPECT_EQ(a.object().value("matchCount").toInteger(), 2);
    EXPECT_EQ(current(a), 1);
    EXPECT_EQ(tabText(), " dog cat bird cat");
    EXPECT_EQ(selectionRanges(a), Ranges({{5, 3}}));
}

// The "b" at the end keeps "$" from matching after the run of "a", and "(a|aa)+" can split that
// run in a huge number of ways, so a backtracking search tries them until it's stopped.
TEST_F(EditorToolsTest, aSearchThatRunsOutOfTimeFails_insteadOfFindingNothing) {
    openDocument("slow.txt", QByteArray(30000, 'a') + "b");
    QElapsedTimer timer;
    timer.start();
    const ToolAnswer a = call("editor.find", {{"query", "(a|aa)+$"}, {"regex", true}});
    EXPECT_EQ(a.failure(), std::make_pair(QString("failed"), QString("The search took too long and was stopped."))) << a;
    EXPECT_LT(timer.elapsed(), 5000);
    // Neither query nor regex is passed, so this runs the stored pattern: the search that ran out
    // of time stays set. No partial replacement may be left behind.
    const ToolAnswer r = call("editor.replace", {{"replacement", "x"}, {"all", true}});
    EXPECT_EQ(r.failure(), std::make_pair(QString("failed"), QString("The search took too long and was stopped."))) << r;
    EXPECT_EQ(tabText().size(), 30001);
}

// Random edits through the tools, with hostile texts, each one undo step:
// undoing them one by one gives back every earlier text, down to the file's
// bytes.
TEST_F(EditorToolsTest, fuzz_randomEditsUndoBackToTheOriginalBytes) {
    // Holds CR LF, a lone CR, LF, a tab, trailing spaces, a two-byte and a four-byte character, so
    // any tidying on load, edit or save would show in the last comparison.
    const QByteArray original = "<p>caf\xC3\xA9 \xF0\x9F\x98\x80 one</p>\r\n<div>two  \r three\n</div>\n\t<p>Hello</p>\n";
    openDocument("fuzz.html", original);
    // The seed is fixed, so a step that fails can be met again on the next run.
    std::mt19937 random(20261216);
    // Some pieces look like templates or escapes ("$1", "\\") but must be taken literally in a
    // plain search. CR and LF also come singly, so an edit can split a CR LF pair.
    const QStringList pieces = {"p", "caf\u00e9", "\U0001F600", " ", "\r\n", "\n", "\r", "<", ">", "Hello", "o", "$1",
                                "\\", "two  ", "\u2026", "</div>"};
    const auto piece = [&] { return pieces[int(random() % pieces.size())]; };
    // The original, then one entry for each edit that changed the text, in step with the editor's
    // undo stack.
    QStringList history{QString::fromUtf8(original)};
    for (int step = 0; step < 60; ++step) {
        SCOPED_TRACE(step);
        const qsizetype length = editorText().size();
        // The start may equal the length. The second draw is then taken modulo 1 and gives 0, an
        // empty selection at the end. Either end may fall between the two units of the emoji.
        const qsizetype from = qsizetype(random() % (length + 1));
        select(from, qsizetype(random() % (length - from + 1)));
        ToolAnswer a;
        switch (random() % 6) {
        case 0:
            a = call("editor.replace", {{"query", piece()}, {"replacement", piece() + piece()}, {"all", true}});
            break;
        case 1:
            a = call("editor.replace", {{"query", piece()}, {"replacement", piece()}, {"regex", false}});
            break;
        case 2:
            a = call("editor.format", {{"kind", random() % 2 ? "bold" : "superscript"}});
            break;
        case 3:
            a = call("editor.paragraph", {{"tag", "blockquote"}});
            break;
        case 4:
            a = call("editor.list", {{"type", random() % 2 ? "ordered" : "item"}});
            break;
        default:
            // The pattern matches "o" or a CR, so "\r\n" becomes "[\r]\n" and a line ending is
            // broken apart in the middle of a run of edits.
            a = call("editor.replace", {{"query", "(o|\\r)"}, {"regex", true}, {"replacement", "[$1]"}, {"all", true}});
            break;
        }
        ASSERT_TRUE(a.ok()) << a;
        EXPECT_EQ(tabText(), editorText());
        // A step may succeed and change nothing, for example when the piece isn't found. Adding it
        // would leave more entries than undo steps and put the loop below out of step.
        if (editorText() != history.last()) history.append(editorText());
        // Back to the plain search, so later queries are literal.
        TRVFindState::of(state())->setIsRegex(false);
    }
    // If most steps changed nothing, undoing them would prove little.
    ASSERT_GT(history.size(), 30);
    while (history.size() > 1) {
        // The newest text is on screen, so it's dropped first and the undo has to arrive at the
        // one before it.
        history.removeLast();
        const ToolAnswer a = call("editor.undo");
        ASSERT_TRUE(a.ok()) << a << " with " << history.size() << " texts left";
        ASSERT_EQ(tabText(), history.last());
    }
    // Nothing may be left to undo once the original is back, so no edit has added a second step.
    EXPECT_EQ(call("editor.undo").failure().second, "There is nothing to undo in this tab.");
    ASSERT_TRUE(call("tabs.save").ok());
    EXPECT_EQ(readFile(at("fuzz.html")), original);
}
