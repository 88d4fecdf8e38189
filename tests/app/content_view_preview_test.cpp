/*
 * Drives a whole MainWindow in the split layout and checks what the preview pane is told and what
 * its web page ends up showing. Typed text changes the pane's inputs at once, while the rendered
 * page catches up later, so inputs are compared directly and page text is polled with waitUntil.
 * The tests share the fixture's state and window, and a project has to be open with an editor
 * present before they ask for the pane. The last test also suspends the renderer process to see
 * that saving does not depend on it.
 */
#include "app/workspace/content_view.h"
#include "app/editor/code_editor_view.h"
#include "app/editor/code_text_view.h"
#include "app/windows/main_window.h"
#include "app/common/chrome_button.h"
#include "app/editor/code_editor_view.h"
#include "app/editor/code_text_view.h"
#include "app/preview/preview_pane_view.h"
#include "publishing/publisher.h"
#include "state/project_lifecycle.h"
#include "state/tree_opening.h"
#include "support/window_test.h"
#include "workspace/editor_layout.h"
#include "workspace/tabs.h"
#include "workspace/window_layout.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <signal.h>

#include <gtest/gtest.h>

namespace {

class ContentViewPreviewTest : public WindowTest {
protected:
    // A window in the split layout on a fresh project, with its page loaded.
    PreviewPaneView *showSite() {
        // Returns null when no editor appears in time, so callers assert on the result before
        // using the pane.
        state->layout().setEditorLayout(TRVEditorLayout::split);
        window = std::make_unique<MainWindow>(state);
        window->show();
        state->lifecycle().openLocalFolder(url(makeProject("site")));
        if (!waitUntil([&] { return window->editor() != nullptr; })) return nullptr;
        return window->contentView()->previewPane();
    }
    // The text of the first element matching the selector in the preview's page.
    QString pageText(PreviewPaneView *pane, const QString &selector) {
        // The slot is shared with the callback because the answer may arrive after the wait has
        // timed out and this function has returned. The optional tells "no answer yet" from an
        // empty text.
        auto answer = std::make_shared<std::optional<QString>>();
        // The selector is pasted between single quotes, so it must not contain one itself; write
        // h1 or #typed, not an attribute test with single quotes.
        pane->webView()->page()->runJavaScript(
            "(function () { var e = document.querySelector('" + selector + "'); return e ? e.textContent : ''; })()",
            [answer](const QVariant &value) { *answer = value.toString(); });
        // A timeout is not reported: it gives an empty string, the same as a missing element.
        // Callers therefore poll for the text they expect.
        waitUntil([&] { return answer->has_value(); }, 10000);
        return answer->value_or(QString());
    }

};

TEST_F(ContentViewPreviewTest, ThePreviewShowsTheSelectedTabAsItIsTyped) {
    PreviewPaneView *pane = showSite();
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->inputs().title, "index.html · local");
    EXPECT_TRUE(pane->inputs().isHTMLDocument);
    ASSERT_TRUE(waitUntil([&] { return pageText(pane, "h1") == "site"; }, 30000));
    EXPECT_TRUE(pane->inputs().isSynced);
    EXPECT_FALSE(pane->syncLabel()->isHidden());

    CodeEditorView *editor = window->editor();
    editor->textView()->setFocus();
    editor->textView()->moveCursor(QTextCursor::End);
    QTest::keyClicks(editor->textView(), "<p id=typed>cafe</p>");
    // No wait comes before this check: the inputs must already be out of sync when the last key
    // click returns.
    EXPECT_FALSE(pane->inputs().isSynced) << "unsaved edits";
    EXPECT_TRUE(pane->syncLabel()->isHidden());
    EXPECT_TRUE(waitUntil([&] { return pageText(pane, "#typed") == "cafe"; }, 30000))
        << "the unsaved text shows in the preview";
    EXPECT_EQ(pane->webView()->url().scheme(), "trvpreview");
    EXPECT_EQ(pane->webView()->url().path(), "/index.html");

    state->tabs().setSelectedFileID(std::nullopt);
    EXPECT_EQ(pane->inputs().title, "No file");
    EXPECT_FALSE(pane->inputs().isHTMLDocument);
}

TEST_F(ContentViewPreviewTest, TheEditTextButtonInTheWindowTurnsOnEditingAlone) {
    PreviewPaneView *pane = showSite();
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(waitUntil([&] { return pageText(pane, "h1") == "site"; }, 30000));
    QWidget *button = pane->editTextButton();
    // A simulated click goes straight to the widget it is given, so it would succeed even under an
    // overlay. Looking up the child at the button's centre, in window coordinates, catches that
    // case.
    const QPoint centre = button->mapTo(window.get(), button->rect().center());
    EXPECT_EQ(window->childAt(centre), button) << "nothing covers the button";
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    EXPECT_TRUE(waitUntil([&] { return pane->isEditingText(); }, 30000));
    EXPECT_FALSE(pane->isInspecting()) << "Edit Text lights itself, not Inspect";
    EXPECT_EQ(pane->editTextButton()->tint(), QColor(0x11, 0x7A, 0x3C));
    EXPECT_EQ(pane->inspectButton()->tint(), QColor(0x3A, 0x37, 0x33));
}

TEST_F(ContentViewPreviewTest, AMarkdownPageIsBuiltWhenTheTypingPausesNeverPerKeystroke) {
    state->layout().setEditorLayout(TRVEditorLayout::split);
    window = std::make_unique<MainWindow>(state);
    window->show();
    const QString project = makeProject("site");
    writeFile(project + "/notes.md", "# Notes\n");
    state->lifecycle().openLocalFolder(url(project));
    ASSERT_TRUE(waitUntil([&] { return window->editor() != nullptr; }));
    runTask(state->treeOpening().openFile(RemoteFile{"notes.md", project + "/notes.md", false, 0, std::nullopt}, true,
                                          false));
    PreviewPaneView *pane = window->contentView()->previewPane();
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(waitUntil([&] { return pageText(pane, "#trv-md h1") == "Notes"; }, 30000));

    CodeEditorView *editor = window->editor();
    ASSERT_NE(editor, nullptr);
    editor->textView()->setFocus();
    editor->textView()->moveCursor(QTextCursor::End);
    QTest::keyClick(editor->textView(), Qt::Key_Return);
    QTest::keyClicks(editor->textView(), "## Typed");
    // The file ends in a newline, so the cursor starts on an empty second line; Return adds one
    // more newline and the heading lands on the third line.
    EXPECT_EQ(pane->inputs().html.source(), "# Notes\n\n## Typed");
    // Has to be checked before the next wait, which lets the load run and build the page.
    EXPECT_FALSE(pane->inputs().html.isMade()) << "no page is built for a keystroke";
    EXPECT_TRUE(waitUntil([&] { return pageText(pane, "#trv-md h2") == "Typed"; }, 30000))
        << "the page is built when its load runs";
}

TEST_F(ContentViewPreviewTest, SavingWithAStoppedRendererStillWritesTheFile) {
    state->layout().setEditorLayout(TRVEditorLayout::split);
    window = std::make_unique<MainWindow>(state);
    window->show();
    ContentView &view = *window->contentView();
    const QString project = makeProject("site");
    state->lifecycle().openLocalFolder(url(project));
    ASSERT_TRUE(waitUntil([&] { return window->editor() != nullptr; }));
    PreviewPaneView *pane = view.previewPane();
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(waitUntil([&] { return pageText(pane, "h1") == "site"; }, 30000));
    ASSERT_TRUE(state->previewEditFlush);
    ASSERT_TRUE(state->previewLiveDOM);

    CodeEditorView *editor = window->editor();
    editor->textView()->setFocus();
    editor->textView()->moveCursor(QTextCursor::End);
    QTest::keyClicks(editor->textView(), "<p>saved</p>");
    pane->toggleEditing();
    const qint64 pid = pane->webView()->page()->renderProcessPid();
    // Needed before the signal is sent: kill with pid 0 would stop the test's own process group.
    ASSERT_GT(pid, 0);
    // SIGSTOP suspends the renderer without ending it, so the page still exists but cannot answer
    // while the save runs.
    ASSERT_EQ(::kill(pid_t(pid), SIGSTOP), 0);
    QElapsedTimer clock;
    clock.start();
    runTask(state->publisher().save());
    const qint64 elapsed = clock.elapsed();
    ::kill(pid_t(pid), SIGCONT);
    // The page gets 2 s to answer; the rest is the save itself.
    EXPECT_LT(elapsed, 4000);
    QFile file(project + "/index.html");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The typed paragraph follows the project's original heading, so the editor's unsaved text
    // reached the disk without the renderer's help.
    EXPECT_EQ(file.readAll(), "<h1>site</h1><p>saved</p>");

    // Leaving the split layout must clear both hooks, which were asserted as set while the preview
    // was showing.
    state->layout().setEditorLayout(TRVEditorLayout::code);
    EXPECT_FALSE(state->previewEditFlush);
    EXPECT_FALSE(state->previewLiveDOM);
}

} // namespace
