/*
 * Works the preview with real mouse and key events in a live web page and checks what reaches the
 * source text in the tab. Every test calls open() first, which builds the window, waits for the
 * page and keeps the starting text for comparison. Page scripts run in one of two JavaScript
 * worlds: the page's own, or the isolated one where the preview's script and its channel live.
 * Events and messages arrive asynchronously, so expected changes are waited for, and tests that
 * expect no change call settle() before they look.
 */
#include "app/workspace/content_view.h"
#include "app/editor/find_state.h"
#include "app/windows/main_window.h"
#include "app/preview/preview_pane_view.h"
#include "publishing/publisher.h"
#include "state/project_lifecycle.h"
#include "support/menu_items.h"
#include "support/page_script.h"
#include "support/window_test.h"
#include "workspace/editor_layout.h"
#include "workspace/tabs.h"
#include "workspace/window_layout.h"
#include "workspace/window_status.h"

#include <QSignalSpy>
#include <QTest>
#include <QWebEngineScript>

#include <gtest/gtest.h>

namespace {

// A project page shown in a split window, with the preview's page script in place.
class PreviewEditTest : public WindowTest {
protected:

    // Writes the page and a second one for its link to lead to, then opens the folder in a split
    // window. The page given must hold an element with id "a", as that is part of the sign that it
    // has loaded.
    void open(const QByteArray &index) {
        project = makeFolder("site");
        writeFile(project + "/index.html", index);
        writeFile(project + "/other.html", "<!doctype html><p id=other>other</p>");
        state->layout().setEditorLayout(TRVEditorLayout::split);
        window = std::make_unique<MainWindow>(state);
        window->resize(1400, 900);
        window->show();
        state->lifecycle().openLocalFolder(url(project));
        ASSERT_TRUE(waitUntil([&] { return window->editor() != nullptr; }));
        pane = window->contentView()->previewPane();
        ASSERT_NE(pane, nullptr);
        // Input sent before the preview's script is in place would go unnoticed, so both the
        // script and the page content are waited for.
        ASSERT_TRUE(waitUntil([&] {
            return evaluateIsolated("return !!window.__trvInspect && !!document.getElementById('a');").toBool();
        }, 30000));
        original = tabText();
    }

    // Runs in the page's own world, where variables set by the page's scripts can be read and the
    // preview's globals can't.
    QVariant evaluate(const QString &script) { return evaluateInPage(pane->webView()->page(), script); }
    // Runs in the application world: it shares the document with the page but not its variables,
    // and it is where the preview's script and the channel transport can be reached.
    QVariant evaluateIsolated(const QString &script) {
        return evaluateInPage(pane->webView()->page(), script, QWebEngineScript::ApplicationWorld);
    }
    QString tabText() const { return state->tabs().selectedFile()->text; }
    // The web view hands its input to an inner widget, its focus proxy, so simulated events have
    // to be sent there.
    QWidget *input() const { return pane->webView()->focusProxy(); }

    // A point inside the element, or inside its text from `offset` on.
    QPoint pointIn(const QString &id, int offset = -1) {
        // With an offset, the rectangle is that of the single character at that place in the
        // element's first child, which must be a text node. Offsets count the text as shown, where
        // an escaped ampersand is one character: in "Hello & bye", 8 is the "b".
        const QString rect = offset < 0 ? "document.getElementById('" + id + "').getBoundingClientRect()"
                                        : "(() => { const r = document.createRange(); const t = document.getElementById('" + id +
                                              "').firstChild; r.setStart(t, " + QString::number(offset) + "); r.setEnd(t, " +
                                              QString::number(offset + 1) + "); return r.getBoundingClientRect(); })()";
        // Two pixels in from the left edge at half height: in a paragraph that starts with plain
        // text, this hits that text and not a link further along.
        const QVariantList point = evaluate("const r = " + rect + "; return [r.x + 2, r.y + r.height / 2];").toList();
        // An expectation and not an assertion, because a googletest assertion can't return from a
        // function that has a value to give. On failure the point is the origin.
        EXPECT_EQ(point.size(), 2);
        return point.size() == 2 ? QPoint(point[0].toInt(), point[1].toInt()) : QPoint();
    }
    void doubleClick(const QString &id, int offset = -1) {
        // Two clicks in quick succession, which the engine counts as a double click
        // (QTest spaces its clicks out so they never count as one).
        const QPoint point = pointIn(id, offset);
        QTest::lastMouseTimestamp += 1000; // apart from any click before
        for (int i = 0; i < 2; ++i) {
            QTest::mousePress(input(), Qt::LeftButton, {}, point);
            QTest::mouseRelease(input(), Qt::LeftButton, {}, point);
            // QTest moves its mouse clock on by a double-click interval with each release. Taking
            // back all but 20 ms puts the second press about 20 ms after the first release, well
            // within the limit.
            QTest::lastMouseTimestamp -= QTest::mouseDoubleClickInterval - 20;
        }
    }
    void click(const QString &id) { QTest::mouseClick(input(), Qt::LeftButton, {}, pointIn(id)); }
    // Waits until keys typed into the element have reached the page.
    bool pageReads(const QString &id, const QString &text) {
        return waitUntil([&] { return evaluate("return document.getElementById('" + id + "').textContent;").toString() == text; },
                         10000);
    }
    bool isEditing(const QString &id) {
        return evaluate("return document.getElementById('" + id + "').isContentEditable;").toBool();
    }
    // Opens the element for editing with a real double click and puts the caret at its end.
    void beginEdit(const QString &id) {
        // Switches edit mode on only if it is off, so a test can open one element after another; a
        // plain toggle would turn it off the second time.
        if (!pane->isEditingText()) pane->toggleEditing();
        doubleClick(id);
        ASSERT_TRUE(waitUntil([&] { return isEditing(id); }, 10000)) << id.toStdString();
        // End goes to the end of the line, so keys typed next are appended; this relies on the
        // element's text fitting on one line.
        QTest::keyClick(input(), Qt::Key_End);
    }
    // Lets any message still on its way arrive: a last one sent over the
    // same channel comes after them.
    void settle() {
        // Set up before the message is posted, so its arrival can't be missed.
        QSignalSpy arrived(pane->coordinator(), &WebPreview::Coordinator::scriptMessageArrived);
        // Opens a channel of its own to the same bridge object and posts a message with a name
        // used nowhere else in these tests. Once it has arrived, whatever the page sent earlier
        // has arrived too, so a check that nothing changed is not merely early.
        evaluateIsolated(R"(
            return new Promise((resolve) => new QWebChannel(qt.webChannelTransport, (c) => resolve(c.objects.trvBridge))).then((b) => {
                b.post("trvSettled", String(location.href), {});
                return 1;
            });)");
        ASSERT_TRUE(waitUntil([&] {
            for (const QList<QVariant> &message : arrived)
                if (message.at(0).toString() == "trvSettled") return true;
            return false;
        }, 30000));
    }

    // Set by open(), and looked up again by the test that changes the layout afterwards.
    PreviewPaneView *pane = nullptr;
    QString project;
    // The tab's text as loaded; expected results are made from it by replacing one piece, so any
    // other change to the source fails the comparison too.
    QString original;
};

// As child indexes from the html element, the three paragraphs are 0, 1, 0 to 0, 1, 2. The escaped
// ampersand, the raw accented letter and the CRLFs are there to show that an edit leaves the rest
// of the source as written.
const QByteArray kPage = "<!doctype html>\r\n<html><head><style>p { font: 20px sans-serif; }</style></head><body>\r\n"
                         "<p id=a>Hello &amp; bye</p>\r\n"
                         "<p id=b>see <a id=l href=\"other.html\">link</a></p>\r\n"
                         "<p id=c>caf\xc3\xa9 line</p>\r\n"
                         "</body></html>\r\n";

TEST_F(PreviewEditTest, EnterWritesTheTypedTextAsOneUndoStep) {
    open(kPage);
    beginEdit("a");
    QTest::keyClicks(input(), "!");
    QTest::keyClick(input(), Qt::Key_Return);
    // The page reports "Hello & bye!" with a bare ampersand, yet the source must keep its escaped
    // form and gain just the exclamation mark.
    const QString edited = QString(original).replace("bye</p>", "bye!</p>");
    ASSERT_TRUE(waitUntil([&] { return tabText() == edited; }, 10000)) << tabText().toStdString() << state->status().statusMessage().value_or("").toStdString();
    EXPECT_FALSE(isEditing("a"));
    EXPECT_FALSE(state->status().statusMessage());

    EXPECT_TRUE(TRVFindState::of(*state)->undo());
    EXPECT_EQ(tabText(), original) << "one undo step restores the source";
    // Leaving the element after Enter also fires a blur, which could report the text again. Such a
    // report would come late, so the text is checked once more after everything has arrived.
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(tabText(), original) << "the blur after Enter sends no second commit";
}

TEST_F(PreviewEditTest, EscapeSendsNothingAndTurningEditOffCommits) {
    open(kPage);
    beginEdit("a");
    QTest::keyClicks(input(), "?");
    QTest::keyClick(input(), Qt::Key_Escape);
    // Escape should produce no message at all, and that can only be judged once any message on its
    // way has had time to land.
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(tabText(), original);
    EXPECT_TRUE(pageReads("a", "Hello & bye?")) << "the typed text stays in the page";

    QTest::keyClicks(input(), "x"); // nothing is open: nothing is typed into the source
    beginEdit("c");
    QTest::keyClicks(input(), "s");
    // Keys take time to reach the page; switching edit off before the "s" is there could commit
    // the text without it.
    ASSERT_TRUE(pageReads("c", "caf\u00e9 lines"));
    // Edit mode is on since the first beginEdit, so this turns it off while the paragraph is still
    // open.
    pane->toggleEditing();
    EXPECT_TRUE(waitUntil([&] { return tabText() == QString(original).replace("line</p>", "lines</p>"); }, 10000)) << tabText().toStdString() << state->status().statusMessage().value_or("").toStdString();
}

TEST_F(PreviewEditTest, AParagraphHoldingALinkIsRefusedButTheLinkCanBeEdited) {
    open(kPage);
    pane->toggleEditing();
    // Lands on the word "see" at the start of the paragraph, not on the link, so it is the
    // paragraph itself that gets refused.
    doubleClick("b");
    EXPECT_TRUE(waitUntil([&] { return state->status().statusMessage().has_value(); }, 10000));
    EXPECT_EQ(state->status().statusMessage().value_or(""),
              "This element contains other tags: double-click the text of an inner element, or change it in the code.");
    EXPECT_EQ(tabText(), original);

    // Edit mode is still on after the refusal; a single click must neither follow the link nor
    // open anything.
    click("l");
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(pane->webView()->url().path(), "/index.html") << "with edit on, a link click doesn't navigate";

    beginEdit("l");
    QTest::keyClicks(input(), "s");
    QTest::keyClick(input(), Qt::Key_Return);
    // The angle brackets in the search text tie the replacement to the link's content.
    EXPECT_TRUE(waitUntil([&] { return tabText() == QString(original).replace(">link<", ">links<"); }, 10000)) << tabText().toStdString() << state->status().statusMessage().value_or("").toStdString();
}

TEST_F(PreviewEditTest, InspectSelectsTheElementOrTheWordInTheEditorAndThePageNeverSeesTheClick) {
    open(kPage);
    // Counts the clicks that bubble up to the document in the page's own world, as a site's script
    // would see them.
    evaluate("window.pageClicks = 0; document.addEventListener('click', () => window.pageClicks++); return 1;");
    click("c");
    // A click with inspect off has to be counted first; otherwise a counter that never worked
    // would pass the check below.
    ASSERT_TRUE(waitUntil([&] { return evaluate("return window.pageClicks;").toInt() == 1; }, 10000));

    pane->toggleInspecting();
    click("l");
    // One click on the link selects its text in the source, found through the editor's own
    // selection.
    ASSERT_TRUE(waitUntil([&] { return TRVFindState::of(*state)->selectedText() == QString("link"); }, 10000));
    EXPECT_EQ(pane->webView()->url().path(), "/index.html") << "with inspect on, a link click selects it";
    // Still 1: the inspect click was taken before the page's listener could count it.
    EXPECT_EQ(evaluate("return window.pageClicks;").toInt(), 1) << "the page never saw the inspect click";

    // Offset 8 is the "b" of "bye", so the double click must select that word alone and not the
    // whole paragraph text.
    doubleClick("a", 8); // the word "bye"
    EXPECT_TRUE(waitUntil([&] { return TRVFindState::of(*state)->selectedText() == QString("bye"); }, 10000))
        << TRVFindState::of(*state)->selectedText().value_or("<none>").toStdString();
}

TEST_F(PreviewEditTest, SavingCollectsAnEditStillOpenInThePage) {
    open(kPage);
    beginEdit("c");
    QTest::keyClicks(input(), "!");
    // The typed character has to be in the page before saving, since the save reads the text from
    // there.
    ASSERT_TRUE(pageReads("c", "caf\u00e9 line!"));
    // No Enter, Escape or loss of focus comes first: the save itself has to fetch the open edit
    // before it writes the file.
    runTask(state->publisher().save());
    // Compared as bytes on disk, so the CRLFs, the escaped ampersand and the two-byte accented
    // letter are covered too.
    const QByteArray expected = QByteArray(kPage).replace("line</p>", "line!</p>");
    EXPECT_EQ(readFile(project + "/index.html"), expected);
}

TEST_F(PreviewEditTest, AnEditLandsWhileOnlyThePreviewShows) {
    open(kPage);
    state->layout().setEditorLayout(TRVEditorLayout::preview);
    // The pane is taken afresh after the layout change instead of relying on the split layout's
    // pointer, and its page is waited for again before any input.
    pane = window->contentView()->previewPane();
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(waitUntil([&] { return evaluateIsolated("return !!document.getElementById('c');").toBool(); }, 30000));
    beginEdit("c");
    QTest::keyClicks(input(), "!");
    QTest::keyClick(input(), Qt::Key_Return);
    EXPECT_TRUE(waitUntil([&] { return tabText() == QString(original).replace("line</p>", "line!</p>"); }, 10000))
        << tabText().toStdString();
}

TEST_F(PreviewEditTest, ThePagesOwnScriptsCanNeitherSeeNorFakeTheReports) {
    // Everything a page could try: the preview's globals, a channel, synthetic
    // double clicks, keys and blurs, and a same-origin frame doing the same.
    const QByteArray forger = R"(<script>
function forge(doc, win) {
    var report = [typeof win.__trvInspect, typeof win.__trvEdit, typeof win.qt, typeof win.QWebChannel];
    try { win.webkit.messageHandlers.trvEditCommit.postMessage({tag: "p", path: [0, 1, 0], text: "x"}); } catch (e) {}
    try { win.qt.webChannelTransport.send("{}"); } catch (e) {}
    var p = doc.getElementById("a") || doc.body;
    p.dispatchEvent(new MouseEvent("dblclick", {bubbles: true}));
    p.setAttribute("contenteditable", "true");
    p.focus();
    p.textContent = "forged";
    p.dispatchEvent(new KeyboardEvent("keydown", {key: "Enter", bubbles: true}));
    p.dispatchEvent(new FocusEvent("blur"));
    p.dispatchEvent(new MouseEvent("click", {bubbles: true}));
    return report.join(",");
}
window.addEventListener("load", function () {
    window.seen = forge(document, window);
    var frame = document.createElement("iframe");
    frame.srcdoc = "<p id=a>inner</p>";
    frame.onload = function () { window.frameSeen = forge(frame.contentDocument, frame.contentWindow); };
    document.body.appendChild(frame);
});
</script>)";
    // The script goes in after the paragraphs, so their child indexes stay as they are in the
    // plain page.
    open(QByteArray(kPage).replace("</body>", forger + "</body>"));
    pane->toggleEditing();
    pane->toggleInspecting();
    // The frame is added only after the top page's attempt has run, and this value is set when the
    // frame's own attempt returns, so waiting for it covers both.
    ASSERT_TRUE(waitUntil([&] { return evaluate("return window.frameSeen || '';").toString() != ""; }, 10000));
    // One word for each of the four globals looked up. open() has already found the first of them
    // in the isolated world, so it exists but is out of the page's reach.
    EXPECT_EQ(evaluate("return window.seen;").toString(), "undefined,undefined,undefined,undefined");
    EXPECT_EQ(evaluate("return window.frameSeen;").toString(), "undefined,undefined,undefined,undefined");
    ASSERT_NO_FATAL_FAILURE(settle());
    // The page did change its own paragraph to "forged"; what counts is that none of it reached
    // the source.
    EXPECT_EQ(tabText(), original);
    EXPECT_FALSE(state->status().statusMessage());
    EXPECT_FALSE(TRVFindState::of(*state)->selectedText()) << "no inspect report selected anything";
}

TEST_F(PreviewEditTest, TextThePageWritesIntoAnOpenEditIsNeverCommitted) {
    // The page waits for the user to open an edit, then rewrites the text and
    // takes the focus away, which would commit it.
    const QByteArray tamper = R"(<script>
document.addEventListener("focusin", function (e) {
    if (e.target.id !== "c") return;
    setTimeout(function () { e.target.textContent = "forged"; e.target.blur(); }, 200);
});
</script>)";
    open(QByteArray(kPage).replace("</body>", tamper + "</body>"));
    // The page waits 200 ms after the focus arrives, which leaves time for the paragraph to be
    // seen open before its text is replaced.
    beginEdit("c");
    // Closing an edit by blur normally commits it, so this is the moment when the forged text
    // would be sent.
    ASSERT_TRUE(waitUntil([&] { return !isEditing("c"); }, 10000)) << "the page's blur ended the edit";
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(tabText(), original);
    // The text is kept out of the source but left standing in the page, which proves that the
    // rewrite did take place.
    EXPECT_EQ(evaluate("return document.getElementById('c').textContent;").toString(), "forged");
}

TEST_F(PreviewEditTest, MalformedMessagesOnTheChannelChangeNothing) {
    open(kPage);
    // Stands in for a page script gone wrong: the channel itself, fed garbage.
    const QString garbage = R"(
        return new Promise((resolve) => new QWebChannel(qt.webChannelTransport, (c) => resolve(c.objects.trvBridge))).then((b) => {
        const here = String(location.href);
        const sent = [
            ["trvEditCommit", here, {tag: "p", path: [0, 1, 0], text: "x"}],
            ["trvEditCommit", here, {tag: "p", path: [0, 1, NaN], text: "x", before: "Hello & bye"}],
            ["trvEditCommit", here, {tag: "p", path: "0,1,0", text: "x", before: "Hello & bye"}],
            ["trvEditCommit", here, {tag: "", path: [0, 1, 0], text: "x", before: "Hello & bye"}],
            ["trvEditCommit", here, {tag: "p", path: new Array(1025).fill(0), text: "x", before: "Hello & bye"}],
            ["trvEditCommit", here, {tag: "p", path: [0, 1, 1e12], text: "x", before: "Hello & bye"}],
            ["trvEditCommit", here, {tag: "p", path: [0, 1, 0], text: 5, before: "Hello & bye"}],
            ["trvEditCommit", "https://example.com/", {tag: "p", path: [0, 1, 0], text: "x", before: "Hello & bye"}],
            ["trvEditCommit", here, "not an object"],
            [17, here, {tag: "p", path: [0, 1, 0], text: "x", before: "Hello & bye"}],
            ["trvOther", here, {tag: "p", path: [0, 1, 0], text: "x", before: "Hello & bye"}],
            ["trvInspect", here, {tag: "p", path: [0, 1, 0], panelJSON: 3}],
            ["trvInspect", here, {tag: {}, path: [0, 1, 0], panelJSON: "{}"}],
        ];
        for (const m of sent) b.post(m[0], m[1], m[2]);
        b.post("trvEditCommit", here, {tag: "p", path: [0, 1, 1], text: "see link!", before: "see link"});
        b.post("trvEditCommit", here, {tag: "p", path: [0, 1, 2], text: "changed", before: "not what it says"});
        b.post("trvEditCommit", here, {tag: "p", path: [0, 1, 0], text: "Hello & bye", before: "Hello & bye"});
        return sent.length;
        });
    )";
    // The count covers the malformed list alone, and getting it back shows that the script ran to
    // its end. Three well-formed commits follow the list: one for a paragraph holding a link, one
    // whose old text doesn't match, and one whose text is unchanged.
    EXPECT_EQ(evaluateIsolated(garbage).toInt(), 13);
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(tabText(), original) << "nothing malformed, stale or unchanged writes anything";
    // The unchanged edit is sent last and must neither replace nor clear the message left by a
    // refused one.
    EXPECT_EQ(state->status().statusMessage().value_or(""), "Couldn't match the edited element to the source.");
    EXPECT_FALSE(TRVFindState::of(*state)->canUndo()) << "the unchanged edit added no undo step";
    // The same route does work for a well-formed report.
    evaluateIsolated(R"(
        return new Promise((resolve) => new QWebChannel(qt.webChannelTransport, (c) => resolve(c.objects.trvBridge))).then((b) => {
            b.post("trvEditCommit", String(location.href), {tag: "p", path: [0, 1, 0], text: "Hello & bye!", before: "Hello & bye"});
            return 1;
        });)");
    // Shows that the earlier messages were turned down for their content and not lost on a dead
    // channel: the same kind of message with a matching old text does write.
    EXPECT_TRUE(waitUntil([&] { return tabText() == QString(original).replace("bye</p>", "bye!</p>"); }, 10000));
}

TEST_F(PreviewEditTest, TypingInThePageUndoesInThePageNeverInTheEditor) {
    open(kPage);
    // An edit written back gives the editor's history a step of its own.
    beginEdit("a");
    QTest::keyClicks(input(), "!");
    QTest::keyClick(input(), Qt::Key_Return);
    const QString edited = QString(original).replace("bye</p>", "bye!</p>");
    ASSERT_TRUE(waitUntil([&] { return tabText() == edited; }, 10000)) << tabText().toStdString();
    // The editor must have a step it could undo, or a Ctrl+Z sent to it by mistake would do
    // nothing and go unnoticed.
    ASSERT_TRUE(TRVFindState::of(*state)->canUndo());

    beginEdit("c");
    QTest::keyClicks(input(), "xy");
    ASSERT_TRUE(pageReads("c", "caf\u00e9 linexy"));
    // One Ctrl+Z takes back both letters, since the page groups typing done in one go.
    QTest::keyClick(input(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(pageReads("c", "caf\u00e9 line")) << "Ctrl+Z takes the typing back in the page";
    QTest::keyClick(input(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(pageReads("c", "caf\u00e9 linexy")) << "Ctrl+Shift+Z puts it back";
    // Had either shortcut reached the editor, the first edit's exclamation mark would have been
    // undone here.
    EXPECT_EQ(tabText(), edited) << "the editor's text is untouched";

    // The menu items, as the window's Edit menu shows them while the page has the focus.
    QAction *undo = menuItem(window->menuBar(), {"Edit", "Undo"});
    QAction *redo = menuItem(window->menuBar(), {"Edit", "Redo"});
    ASSERT_TRUE(undo && redo);
    // Triggering the action directly opens no menu, so the focus stays in the page and the command
    // has to be routed there.
    undo->trigger();
    EXPECT_TRUE(pageReads("c", "caf\u00e9 line")) << "the menu's Undo undoes in the page";
    EXPECT_EQ(tabText(), edited);
    redo->trigger();
    EXPECT_TRUE(pageReads("c", "caf\u00e9 linexy")) << "the menu's Redo redoes in the page";
    EXPECT_EQ(tabText(), edited);

    // Once written back, the page's text is one step of the editor's history.
    QTest::keyClick(input(), Qt::Key_Return);
    const QString both = QString(edited).replace("line</p>", "linexy</p>");
    ASSERT_TRUE(waitUntil([&] { return tabText() == both; }, 10000)) << tabText().toStdString();
    // The typing, undoing and redoing in the page must count as a single step here: one undo
    // removes "xy" and leaves the first edit in place.
    EXPECT_TRUE(TRVFindState::of(*state)->undo());
    EXPECT_EQ(tabText(), edited);
}

} // namespace
