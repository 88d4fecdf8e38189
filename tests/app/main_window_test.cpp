/*
 * Drives real main windows through Qt's event loop and checks what a user would see: titles, tabs,
 * the status line, questions, and files on disk. Tests build a window on a fresh state, bring it
 * up through the launch sequence or by calling the state's parts directly, then act and poll with
 * waitUntil, because much of the work finishes in later turns of the loop or on a worker. Answers
 * to questions come from the fixture's scripted list, unless a test sets the dialog handler to
 * null and clicks the real message boxes itself. Restarts are played by destroying one window and
 * building another in the same process.
 */
#include "app/windows/app_delegate.h"
#include "app/editor/code_editor_view.h"
#include "app/editor/code_text_view.h"
#include "app/workspace/editor_tab_strip.h"
#include "app/windows/launch_sequence.h"
#include "app/windows/main_window.h"
#include "app/dialogs/dialogs.h"
#include "app/windows/main_window_close_guard.h"
#include "app/common/window_fit.h"
#include "editor/code_document.h"
#include "editor/html_syntax_highlighter.h"
#include "editor/undo_manager.h"
#include "platform/detached_task.h"
#include "platform/fs_ops.h"
#include "platform/single_instance.h"
#include "publishing/publisher.h"
#include "publishing/server_session.h"
#include "state/item_duplicate.h"
#include "state/outside_changes.h"
#include "state/project_lifecycle.h"
#include "state/tree_opening.h"
#include "transfer/connection_config.h"
#include "transfer/file_transfer_client.h"
#include "workspace/open_file.h"
#include "workspace/project_fixture.h"
#include "workspace/tabs.h"
#include "workspace/window_status.h"

#include <QAbstractButton>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTabBar>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

// The application's launch sequence for the window, with the command line's
// arguments handed to the delegate first (the welcome window left out).
void launch(MainWindow &window, const QStringList &arguments = {}) {
    TRVAppDelegate delegate;
    delegate.openURLs(SingleInstance::urlsForArguments(arguments, QDir::currentPath()));
    LaunchServices services = LaunchServices::standard();
    // The process-wide welcome window and main-window hook are left alone.
    services.setOpenMainWindowHook = [](std::function<void()>) {};
    services.setWelcomeState = [](std::shared_ptr<AppState>) {};
    services.setWelcomeOpenSettings = [](std::function<void()>) {};
    services.showWelcomeAtLaunch = [] {};
    // Returning from here does not mean the launch is over: later steps are left to the event
    // loop. A test that claims something did not happen has to run the posted work before it
    // checks.
    runLaunchSequence(services, window.sharedState(), delegate, &window, [] {}, [] {});
}

// The texts come in bar order, so comparing the list checks the order of the tabs as well as their
// names.
QStringList tabTexts(const MainWindow &window) {
    QStringList texts;
    for (int i = 0; i < window.tabBar()->count(); ++i) texts.append(window.tabBar()->tabText(i));
    return texts;
}

// Reads the first label found under the status bar. An empty result can mean an empty label or no
// label at all.
QString statusText(const MainWindow &window) {
    const auto *status = window.statusBar()->findChild<QLabel *>();
    return status ? status->text() : QString();
}

// Whether the second line of the editor's document starts with a tag in the tag colour.
bool secondLineIsColoured(CodeEditorView &editor) {
    // A syntax highlighter puts its colours in the block's layout and leaves the document's own
    // character formats alone, so the layout is the place to look. The document needs at least two
    // lines. A coloured range that starts past column 0 does not count.
    const QTextBlock block = editor.activeDocument()->textDocument()->firstBlock().next();
    for (const QTextLayout::FormatRange &range : block.layout()->formats())
        if (range.start == 0 && range.format.foreground().color() == HTMLSyntaxHighlighter::syntaxKeywordColor())
            return true;
    return false;
}

// A server session that only records what is asked of it.
class RecordingClient : public FileTransferClient {
public:
    // The operations complete at once without suspending, and those that return something return
    // an empty or fixed value. Of them, disconnect and list leave an entry in the record; a
    // connect or an upload would not show up there.
    QCoro::Task<> connect(ConnectionConfig, QString) override { co_return; }
    QCoro::Task<> disconnect() override {
        calls << QStringLiteral("disconnect");
        co_return;
    }
    QCoro::Task<QString> currentDirectory() override { co_return QStringLiteral("/"); }
    QCoro::Task<RemoteFileList> list(QString path) override {
        calls << QStringLiteral("list ") + path;
        co_return RemoteFileList{};
    }
    QCoro::Task<QByteArray> download(QString) override { co_return QByteArray(); }
    QCoro::Task<> upload(QByteArray, QString) override { co_return; }
    QCoro::Task<> deleteFile(QString) override { co_return; }
    QCoro::Task<> makeDirectory(QString) override { co_return; }
    QCoro::Task<> removeDirectory(QString) override { co_return; }
    QCoro::Task<> rename(QString, QString) override { co_return; }

    // Entries in call order, for example "list /www" and then "disconnect". Tests compare the
    // whole list, so an unexpected extra call fails them too.
    QStringList calls;
};

} // namespace

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class MainWindowTest : public ProjectTest {};

TEST_F(MainWindowTest, theLaunchOpensTheSampleSiteInTheEditor_andTheNextLaunchBringsItsTabsBack) {
    // The first run lives inside a lambda so that its window and state are destroyed before the
    // second run starts. It hands back the path of the second page, or an empty string if no
    // editor came up. Expectations are used inside because gtest's ASSERT macros need a function
    // that returns void; the check after the lambda stops the test instead.
    const QString teas = [] {
        MainWindow window(AppState::create());
        window.show();
        EXPECT_EQ(window.windowTitle(), "Corvallo Pro");
        launch(window);
        EXPECT_EQ(window.windowTitle(), "Divov Ovevo — Corvallo Pro");
        EXPECT_EQ(statusText(window), "Project Divov Ovevo");

        EXPECT_TRUE(waitUntil([&] { return window.editor() != nullptr; }));
        EXPECT_EQ(tabTexts(window), QStringList{"Home.dc.html"});
        CodeEditorView *editor = window.editor();
        if (!editor) return QString();
        EXPECT_TRUE(editor->activeDocument()->exactText().contains("Slow tea, high above the valley."));
        EXPECT_TRUE(editor->activeDocument()->isInStep());
        EXPECT_TRUE(secondLineIsColoured(*editor)) << "<html> is highlighted";
        EXPECT_EQ(statusText(window), "Opened Home.dc.html");

        // The status message set by the opening is still there, so this shows which of the two
        // lines has priority when both are present.
        window.state().status().setErrorMessage(QString("Something went wrong."));
        EXPECT_EQ(statusText(window), "Something went wrong.") << "the error line wins";

        // Another page opens through the same path as a click, and stays selected.
        const QString path = window.state().localFolder()->toLocalFile() + "/teas.html";
        // Opened after the home page, this tab lands at index 1 and is the selected one when the
        // first window goes away. The second run has to restore both facts.
        runTask(
            window.state().treeOpening().openFile(RemoteFile{"teas.html", path, false, 0, std::nullopt}, true, true));
        return path;
    }();
    ASSERT_FALSE(teas.isEmpty());

    newRun();
    // This window gets a new state object, so the tabs it shows have to come from what the first
    // run stored.
    MainWindow window(AppState::create());
    window.show();
    launch(window);
    EXPECT_EQ(window.windowTitle(), "Divov Ovevo — Corvallo Pro");
    EXPECT_EQ(tabTexts(window), (QStringList{"Home.dc.html", "teas.html"}));
    ASSERT_TRUE(window.editor());
    // Index 1 is teas.html. Had the home page step run as on a first launch, Home.dc.html at index
    // 0 could have been selected instead.
    EXPECT_EQ(window.tabBar()->currentIndex(), 1);
    EXPECT_EQ(window.editor()->activeDocument()->exactText(), QString::fromUtf8(readFile(teas)));
    // The launch hands its later steps to the event loop; once they have run,
    // the home page step has neither opened nor selected a tab.
    ASSERT_TRUE(runPostedWork());
    EXPECT_EQ(tabTexts(window), (QStringList{"Home.dc.html", "teas.html"})) << "the home page step did not run";
    EXPECT_EQ(window.tabBar()->currentIndex(), 1);
}

TEST_F(MainWindowTest, aFolderOnTheCommandLineIsTheProject_andFilesBesideItStayClosed) {
    const QString project = makeProject("site");
    // The file lies inside the project folder; what it stands beside is the folder's argument on
    // the command line. It exists on disk, so its staying closed is not due to a missing file.
    writeFile(project + "/about.html", "<p>about</p>");
    MainWindow window(AppState::create());
    window.show();
    launch(window, {project, project + "/about.html"});
    EXPECT_EQ(window.state().localFolder(), url(project));
    EXPECT_EQ(window.windowTitle(), "site — Corvallo Pro");
    ASSERT_TRUE(waitUntil([&] { return tabTexts(window).size() == 1; }));
    // Waiting for one tab is not enough, as a second could still open in a later turn. The posted
    // work runs first, then the list is checked again in full.
    ASSERT_TRUE(runPostedWork());
    EXPECT_EQ(tabTexts(window), QStringList{"index.html"}) << "a file beside the folder is not opened";
    EXPECT_EQ(window.state().localFolder(), url(project)) << "the last project was not reopened over it";
}

// A duplicate copies on a worker: the status bar shows how far it got and a
// Stop, which ends it without a trace.
TEST_F(MainWindowTest, aRunningCopyShowsItsProgressAndStopInTheStatusBar) {
    const QString project = QDir(makeProject("site")).canonicalPath();
    // Four pages leave files still to be copied when the worker is held before its third entry, so
    // the stop has something to prevent.
    for (int i = 0; i < 4; ++i) writeFile(project + QStringLiteral("/pages/p%1.html").arg(i), "page");
    MainWindow window(AppState::create());
    window.show();
    launch(window, {project});
    ASSERT_TRUE(waitUntil([&] { return tabTexts(window).size() == 1; }));
    ASSERT_TRUE(runPostedWork());
    EXPECT_FALSE(window.stopCopiesButton()->isVisible());
    EXPECT_FALSE(window.copyProgressLabel()->isVisible());

    WorkerGate gate;
    std::atomic_int entries{0};
    // Runs before each entry is copied and holds the worker at the third. By then the folder and
    // one page have gone through, which is why the label is expected to read "1 file" and not "2
    // files".
    setBeforeCopyEntryHookForTesting([&] {
        if (++entries == 3) gate.pass();
    });
    RemoteFile item;
    item.name = "pages";
    item.path = project + "/pages";
    item.isDirectory = true;
    bool done = false;
    // The copy runs beside the test, which has to keep handling events to see the label and press
    // the button. The coroutine refers to the test's locals, so the test waits for done before
    // going on to its end.
    startDetached([&]() -> QCoro::Task<> {
        co_await duplicateItem(window.state(), item, true);
        done = true;
    });
    ASSERT_TRUE(waitUntil([&] { return gate.reached() == 1; }));
    // The gate being reached does not mean the label is up to date: the count still has to travel
    // from the worker to the window, so its text is waited for separately.
    ASSERT_TRUE(waitUntil([&] { return window.copyProgressLabel()->text() == QString::fromUtf8("Copying\u2026 1 file"); }))
        << window.copyProgressLabel()->text().toStdString();
    EXPECT_TRUE(window.copyProgressLabel()->isVisible());
    ASSERT_TRUE(window.stopCopiesButton()->isVisible());
    // The click comes while the worker is held, and the gate opens after it. In the other order
    // the remaining pages could be copied before the stop arrived, and the result would depend on
    // timing.
    QTest::mouseClick(window.stopCopiesButton(), Qt::LeftButton);
    gate.open();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    // The hook refers to the gate and the counter, both locals of this test, so it is taken out as
    // soon as the copy has ended.
    setBeforeCopyEntryHookForTesting({});
    EXPECT_FALSE(window.stopCopiesButton()->isVisible());
    EXPECT_FALSE(window.copyProgressLabel()->isVisible());
    // One page had been copied by the time of the stop, yet the message says nothing was: a
    // stopped duplicate takes back its partial work. The next two checks look for leftovers under
    // the final name and under the temporary one.
    EXPECT_EQ(statusText(window), "Stopped duplicating pages: nothing was copied");
    EXPECT_FALSE(QFileInfo::exists(project + "/pages copy"));
    // The temporary name starts with a dot, so the listing has to include hidden entries for a
    // leftover to be found.
    EXPECT_TRUE(QDir(project).entryList(QDir::Hidden | QDir::AllEntries).filter(".corvallo-copy-").isEmpty());
}

TEST_F(MainWindowTest, theKeepOrReloadQuestionIsWindowModalAndTheWindowGoesOnMeanwhile) {
    TRVDialogs::setHandler(nullptr); // the real dialogs
    const QString project = makeProject("modal");
    MainWindow window(AppState::create());
    window.show();
    AppState &state = window.state();
    state.setLocalFolder(url(project));
    const QString path = project + "/index.html";
    openTab(state, path);
    const QUuid id = state.tabs().selectedFileID().value();
    // Replaces zero characters at position 0, which inserts the text at the start. The saved text
    // stays as it was, so the tab now counts as modified, and a change on disk raises a question
    // instead of a plain reload.
    state.tabs().document(id)->edit(0, 0, "mine ", TRVSavedText::stays);

    writeFile(path, "<h1>theirs</h1>");
    // Reports the changed path directly, so the test does not depend on when a file watcher would
    // notice it.
    state.outsideChanges().handle({path});
    // The call came back with the question open: no event loop of its own ran it.
    QMessageBox *box = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        const auto boxes = window.findChildren<QMessageBox *>();
        box = boxes.isEmpty() ? nullptr : boxes.first();
        return box && box->isVisible();
    }));
    EXPECT_TRUE(state.outsideChanges().isResolvingConflict());
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    // The alert holds words together with invisible joiners.
    EXPECT_EQ(box->text().remove(QChar(0x2060)).remove(QChar(0x200B)), "\"index.html\" was modified by another app");
    // Meanwhile the window's model takes other work: a write to the tab.
    state.tabs().document(id)->write("<h1>later</h1>", TRVSavedText::stays);
    // Both sides have now moved on since the question was asked: the tab holds "later" and the
    // disk holds "theirs, again". An answer worked out from the texts at the time of asking would
    // give "theirs" and fail below.
    writeFile(path, "<h1>theirs, again</h1>");

    QPushButton *reload = nullptr;
    for (QAbstractButton *button : box->buttons())
        if (button->text() == "Reload and Discard Mine") reload = qobject_cast<QPushButton *>(button);
    ASSERT_TRUE(reload);
    reload->click();
    ASSERT_TRUE(waitUntil([&] { return !state.outsideChanges().isResolvingConflict(); }));
    const OpenFile tab = state.tabs().openFiles().first();
    EXPECT_EQ(tab.text, "<h1>theirs, again</h1>") << "the disk as it is when the answer comes";
    EXPECT_FALSE(tab.isModified());
    // One undo leads to "later", the text just before the reload, and not to the older "mine "
    // edit that the question was asked about.
    state.tabs().document(id)->undo();
    EXPECT_EQ(state.tabs().openFiles().first().text, "<h1>later</h1>") << "what the tab held is one undo away";
}

namespace {

// The visible keep-or-reload questions over the window.
QList<QMessageBox *> visibleQuestions(const MainWindow &window) {
    // A message box can remain a child of the window after it was answered, until it is deleted.
    // Counting just the visible ones keeps finished questions out.
    QList<QMessageBox *> shown;
    for (QMessageBox *box : window.findChildren<QMessageBox *>())
        if (box->isVisible()) shown.append(box);
    return shown;
}

// Does nothing if no button has that title, so a renamed button shows up in the callers as a wait
// that times out.
void clickButton(QMessageBox *box, const QString &title) {
    for (QAbstractButton *button : box->buttons())
        if (button->text() == title) button->click();
}

} // namespace

// Another program rewrites an open, edited file again and again, as a
// formatter or a --watch build does: one question at a time is on screen,
// each answer is taken while the rewrites go on, and the edit is never lost.
TEST_F(MainWindowTest, aFileRewrittenOverAndOverAsksOneQuestionAtATimeAndTheEditStays) {
    TRVDialogs::setHandler(nullptr); // the real dialogs
    const QString project = makeProject("rewritten");
    MainWindow window(AppState::create());
    window.show();
    AppState &state = window.state();
    state.lifecycle().openLocalFolder(url(project));
    // Here the changes are meant to be noticed by the watcher itself, so it has to be running
    // before the first rewrite.
    waitForWatcher(state);
    const QString path = project + "/index.html";
    openTab(state, path);
    const QUuid id = state.tabs().selectedFileID().value();
    state.tabs().document(id)->edit(0, 0, "mine ", TRVSavedText::stays);
    // The tab's whole text including the inserted "mine ", kept for the comparison at the end. The
    // tab is looked up by its id, not by an assumed position.
    const QString edited = state.tabs().openFiles().at(*state.tabs().tabIndex(id)).text;

    // Replaced whole, as `echo … > tmp && mv tmp file` does, every 20 ms.
    std::atomic<bool> rewriting{true};
    std::thread rewriter([&] {
        const QByteArray target = QFile::encodeName(path);
        const QByteArray temporary = QFile::encodeName(project + "/tmp");
        for (int round = 0; round < 150; ++round) {
            QFile file(QFile::decodeName(temporary));
            if (file.open(QIODevice::WriteOnly)) file.write("<p>outside " + QByteArray::number(round) + "</p>\n");
            // Closing flushes the buffered bytes before the rename puts the file in place. The
            // rename swaps whole files, so a reader finds the old text or the new one, not half of
            // either.
            file.close();
            ::rename(temporary.constData(), target.constData());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        rewriting = false;
    });
    qsizetype most = 0;
    int answered = 0;
    // Measures how long the present question has been on screen. An invalid timer means that no
    // question is being timed.
    QElapsedTimer seen;
    bool savedMeanwhile = false;
    // Each pass handles events for up to about 10 ms, then takes one branch. For a question first
    // noticed at 0 ms, the timer starts; on a pass after 50 ms a save is started, once; on a pass
    // after 150 ms the question is answered and the timer reset, so that the next question starts
    // from the beginning.
    while (rewriting) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        const QList<QMessageBox *> shown = visibleQuestions(window);
        most = std::max(most, shown.size());
        if (shown.isEmpty()) {
            seen.invalidate();
            savedMeanwhile = false;
        } else if (!seen.isValid()) {
            seen.start();
        } else if (!savedMeanwhile && seen.elapsed() > 50) {
            // A save meanwhile (an agent's Publish All) asks nothing more.
            savedMeanwhile = true;
            // Started detached so that the loop keeps turning while the save runs against the open
            // question.
            startDetached([&state, id]() -> QCoro::Task<> { co_await state.publisher().saveTab(id); });
        } else if (seen.elapsed() > 150) {
            // A user who answers now and then, while the rewrites go on.
            clickButton(shown.first(), "Keep My Changes");
            ++answered;
            seen.invalidate();
            savedMeanwhile = false;
        }
    }
    // After the join the file no longer changes, so the wait that follows compares the tab with a
    // settled disk.
    rewriter.join();
    // The last rewrite's question, answered once it comes.
    ASSERT_TRUE(waitUntil([&] {
        // The condition also does the answering: whatever question is still up gets its click on
        // every poll. It holds once the tab's saved text equals the file, no conflict is being
        // resolved and no question is visible.
        for (QMessageBox *box : visibleQuestions(window)) clickButton(box, "Keep My Changes");
        const std::optional<qsizetype> at = state.tabs().tabIndex(id);
        return at && state.tabs().openFiles().at(*at).savedText == QString::fromUtf8(readFile(path)) &&
               !state.outsideChanges().isResolvingConflict() && visibleQuestions(window).isEmpty();
    }, 20000));
    EXPECT_EQ(most, 1) << "one question at a time";
    EXPECT_GE(answered, 1) << "a question came while the file was being rewritten";
    const OpenFile tab = state.tabs().openFiles().at(*state.tabs().tabIndex(id));
    EXPECT_EQ(tab.text, edited) << "the edit is kept";
    // Keeping the changes takes over the disk's text as the saved text, while the tab's own text
    // stays. The two differ, so the tab remains modified.
    EXPECT_TRUE(tab.isModified());
    EXPECT_EQ(state.status().statusMessage(), QString("index.html: kept the editor's changes"));
}

// The window's real question about its edited index.html, changed on disk.
struct EditedTabQuestion {
    QUuid id;
    QString path;
    // The tab's text with the insertion, taken before the file changes on disk, so callers can
    // tell whether the edit survived.
    QString edited;
};
// Edits the tab before the file is rewritten, because an unmodified tab would be reloaded without
// a question. It returns a value and so can only use EXPECT; callers that need the question check
// for it again.
EditedTabQuestion askAboutAnEditedTab(MainWindow &window, const QString &project) {
    AppState &state = window.state();
    state.setLocalFolder(QUrl::fromLocalFile(project));
    EditedTabQuestion asked{{}, project + "/index.html", {}};
    ProjectTest::openTab(state, asked.path);
    asked.id = state.tabs().selectedFileID().value();
    state.tabs().document(asked.id)->edit(0, 0, "mine ", TRVSavedText::stays);
    asked.edited = state.tabs().openFiles().first().text;
    ProjectTest::writeFile(asked.path, "<h1>theirs</h1>");
    state.outsideChanges().handle({asked.path});
    EXPECT_TRUE(waitUntil([&] { return visibleQuestions(window).size() == 1; }));
    return asked;
}

// A question ends however it ends without losing the edit: finished twice in
// one turn (Return's delayed click landing after a mouse click) it takes the
// first answer only, and the second reaches nothing of the question that has
// gone on; its tab closed, it goes from the screen with it.
TEST_F(MainWindowTest, aQuestionFinishedTwiceTakesTheFirstAnswer_andOneWhoseTabClosesGoes) {
    TRVDialogs::setHandler(nullptr);
    {
        MainWindow window(AppState::create());
        window.show();
        AppState &state = window.state();
        const EditedTabQuestion asked = askAboutAnEditedTab(window, makeProject("twice"));
        ASSERT_EQ(visibleQuestions(window).size(), 1);
        QMessageBox *box = visibleQuestions(window).first();
        // Both clicks come with no turn of the event loop between them. The two answers leave
        // different traces: keeping leaves the edited text with "theirs" as saved text, reloading
        // would put "theirs" in the tab itself.
        clickButton(box, "Keep My Changes");
        clickButton(box, "Reload and Discard Mine");
        ASSERT_TRUE(waitUntil([&] { return !state.outsideChanges().isResolvingConflict(); }));
        // Gives a late effect of the second click the chance to appear before the tab is checked.
        ASSERT_TRUE(runPostedWork());
        const OpenFile tab = state.tabs().openFiles().first();
        EXPECT_EQ(tab.text, asked.edited);
        EXPECT_EQ(tab.savedText, "<h1>theirs</h1>");
        EXPECT_EQ(state.status().statusMessage(), QString("index.html: kept the editor's changes"));
        EXPECT_TRUE(visibleQuestions(window).isEmpty());
    }
    {
        MainWindow window(AppState::create());
        window.show();
        AppState &state = window.state();
        const EditedTabQuestion asked = askAboutAnEditedTab(window, makeProject("closing"));
        state.tabs().closeFile(asked.id);
        ASSERT_TRUE(waitUntil([&] { return visibleQuestions(window).isEmpty(); }));
        EXPECT_FALSE(state.outsideChanges().isResolvingConflict());
        // Closing the tab decides nothing about the file: the other program's text is still there,
        // and the discarded edit was not written over it.
        EXPECT_EQ(readFile(asked.path), "<h1>theirs</h1>");
    }
}

TEST_F(MainWindowTest, theFolderPanelIsWindowModalAndTheChosenFolderOpensOnceItIsAnswered) {
    TRVDialogs::setHandler(nullptr); // the real dialogs
    const QString project = makeProject("chosen");
    MainWindow window(AppState::create());
    window.show();
    window.state().lifecycle().chooseAndOpenLocalFolder();
    QFileDialog *panel = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        const auto panels = window.findChildren<QFileDialog *>();
        panel = panels.isEmpty() ? nullptr : panels.first();
        return panel && panel->isVisible();
    }));
    EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
    EXPECT_FALSE(window.state().localFolder()) << "nothing is opened while the panel is up";
    // The panel is pointed at the parent folder first, then the project is selected in it by its
    // full path, as a user would pick it from the list.
    panel->setDirectory(QFileInfo(project).path());
    panel->selectFile(project);
    // QFileDialog declares accept as protected, while QDialog has it public. The call through the
    // base class is still virtual, so the file dialog's own version runs.
    static_cast<QDialog *>(panel)->accept();
    ASSERT_TRUE(waitUntil([&] { return window.state().localFolder().has_value(); }));
    // Canonical paths on both sides keep a symbolic link in the temporary folder's path from
    // making equal folders look different.
    EXPECT_EQ(QDir(window.state().localFolder()->toLocalFile()).canonicalPath(), QDir(project).canonicalPath());
}

TEST_F(MainWindowTest, aTabReloadedFromDiskReloadsTheEditorAsOneUndoStep) {
    struct Case {
        const char *title;
        bool keepTyping; // the tab still has unsaved edits when the file changes
    };
    const std::vector<Case> cases{{"unmodified tab", false}, {"modified tab, reloaded", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        const QString project = makeProject(QString("site%1").arg(c.keepTyping));
        MainWindow window(AppState::create());
        window.show();
        window.state().lifecycle().openLocalFolder(url(project));
        waitForWatcher(window.state());
        ASSERT_TRUE(waitUntil([&] { return window.editor() != nullptr; })) << "the home page opens once the folder is listed";
        CodeEditorView &editor = *window.editor();
        editor.textView()->selectExactRange({0, 0});
        QTest::keyClick(editor.textView(), 'X');
        QCoreApplication::processEvents();
        // Undoing the typed X leaves an unmodified tab that still has a redo step. Both cases thus
        // enter the reload with some undo history, and the later check that nothing can be redone
        // has something to prove.
        if (!c.keepTyping) editor.activeUndoManager()->undo();
        ASSERT_EQ(window.state().tabs().openFiles().first().isModified(), c.keepTyping);
        ASSERT_TRUE(editor.activeUndoManager()->canUndo() || editor.activeUndoManager()->canRedo());
        // Answer 1 picks the reload. It is used up in the modified case alone, since the
        // unmodified tab reloads without asking.
        dialogs->alertAnswers = {1};

        writeFile(project + "/index.html", "<h1>from another editor</h1>\n");
        ASSERT_TRUE(waitUntil([&] { return editor.activeDocument()->exactText() == "<h1>from another editor</h1>\n"; }));
        EXPECT_EQ(dialogs->alerts.size(), c.keepTyping ? 1 : 0);
        // The reload happens inside the same editor; a replaced one would also leave the reference
        // used here dangling.
        EXPECT_EQ(window.editor(), &editor);
        EXPECT_TRUE(editor.activeDocument()->isInStep());
        EXPECT_FALSE(editor.activeUndoManager()->canRedo());
        EXPECT_FALSE(window.state().tabs().openFiles().first().isModified());
        EXPECT_EQ(tabTexts(window), QStringList{"index.html"});
        // What the tab held before the reload is one undo away.
        const QString reloaded = editor.activeDocument()->exactText();
        ASSERT_TRUE(editor.activeUndoManager()->canUndo());
        editor.activeUndoManager()->undo();
        // The undo returns to the text right before the reload: with the leading X in the modified
        // case, and the original page in the other.
        EXPECT_EQ(editor.activeDocument()->exactText().startsWith("X"), c.keepTyping);
        EXPECT_NE(editor.activeDocument()->exactText(), reloaded);
        // The saved text is now the disk's new content, so going back to the earlier text makes
        // the tab modified, even in the case that began unmodified.
        EXPECT_TRUE(window.state().tabs().openFiles().first().isModified());
        EXPECT_TRUE(editor.activeDocument()->isInStep());
        dialogs->alerts.clear();
    }
}

TEST_F(MainWindowTest, saveShortcutAndUnsavedTabsAreNeverLostSilently) {
    MainWindow window(AppState::create());
    window.show();
    launch(window);
    ASSERT_TRUE(waitUntil([&] { return window.editor() != nullptr; }));
    AppState &state = window.state();
    // A copy taken at this moment. Its id and path stay usable, but later states of the tab have
    // to be read from the tabs again.
    const OpenFile home = *state.tabs().selectedFile();
    const QString path = home.source.url().toLocalFile();
    const QByteArray original = readFile(path);

    // Ctrl+S saves the selected tab.
    state.tabs().document(home.id)->edit(0, 0, "<!-- saved -->", TRVSavedText::stays);
    QTest::keySequence(&window, QKeySequence::Save);
    ASSERT_TRUE(waitUntil([&] { return !state.tabs().selectedFile()->isModified(); }));
    EXPECT_EQ(readFile(path), "<!-- saved -->" + original);

    // Closing a modified tab asks; Cancel keeps it, Don't Save closes it and
    // leaves the file as it was.
    state.tabs().document(home.id)->edit(0, 0, "x", TRVSavedText::stays);
    // Answers are button positions: 0 is Save, 1 is Cancel and 2 is Don't Save.
    dialogs->alertAnswers = {1};
    window.tabBar()->tab(0)->closeButton()->click();
    ASSERT_EQ(dialogs->alerts.size(), 1);
    EXPECT_EQ(dialogs->alerts.last().message, "Do you want to save the changes you made to Home.dc.html?");
    EXPECT_EQ(state.tabs().openFiles().size(), 1);
    dialogs->alertAnswers = {2};
    window.tabBar()->tab(0)->closeButton()->click();
    EXPECT_TRUE(state.tabs().openFiles().isEmpty());
    EXPECT_EQ(readFile(path), "<!-- saved -->" + original);

    // Closing the window with unsaved edits asks; Cancel keeps it open, Save
    // saves and then closes.
    runTask(state.treeOpening().openFile(RemoteFile{"Home.dc.html", path, false, 0, std::nullopt}, true, true));
    const QUuid id = state.tabs().selectedFile()->id;
    state.tabs().document(id)->edit(0, 0, "y", TRVSavedText::stays);
    dialogs->alertAnswers = {1};
    window.close();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(dialogs->alerts.last().message, "Do you want to save the changes you made in this project?");
    dialogs->alertAnswers = {0};
    window.close();
    // The save has to finish before the window may close, so the window goes away in a later turn.
    // The cancelled close above could be checked at once.
    ASSERT_TRUE(waitUntil([&] { return !window.isVisible(); }));
    EXPECT_EQ(readFile(path), "y<!-- saved -->" + original);
}

TEST_F(MainWindowTest, closingTheWindowEndsItsServerSessionFirst) {
    MainWindow window(AppState::create());
    // No launch sequence runs in this test, so the guard is attached by hand, before the window
    // can be closed.
    TRVMainWindowCloseGuard::shared().attach(&window, window.sharedState());
    window.show();
    AppState &state = window.state();
    auto client = std::make_shared<RecordingClient>();
    ConnectionConfig connection;
    connection.id = QUuid::createUuid();
    connection.host = QStringLiteral("example.test");
    connection.remotePath = QStringLiteral("/www");
    // The session is put into its connected state piece by piece without calling connect or list,
    // so the client's record is still empty when the window closes.
    state.session().setActiveConnection(connection);
    state.session().setClient(client);
    state.session().setConnectionState(ConnectionState::connected());
    state.session().storeLastConnectedConnectionID(connection.id);

    window.close();
    EXPECT_FALSE(window.isVisible()) << "a slow server does not hold the window";
    // The teardown ends the session.
    ASSERT_TRUE(waitUntil([&] { return !client->calls.isEmpty() && !state.session().client(); }));
    EXPECT_EQ(client->calls, QStringList{"disconnect"});
    EXPECT_TRUE(state.session().connectionState().is(ConnectionState::Case::disconnected));
    EXPECT_FALSE(state.session().client());
    EXPECT_FALSE(state.session().activeConnection());
    EXPECT_EQ(state.session().lastConnectedConnectionID(), connection.id) << "the next launch connects again";
}

TEST_F(MainWindowTest, theStatusLineAndTheTitleShowFormatCharactersOfNamesAsSymbols) {
    // U+202E makes the text after it display from right to left, so the name would look as if it
    // ended in "sj.html" although it is a .js file.
    const QString reversing = QString("rlo") + QChar(0x202E) + "lmth.js";
    MainWindow window(AppState::create());
    window.state().lifecycle().openLocalFolder(url(makeProject(QString("site") + QChar(0x2067) + "x")));
    EXPECT_TRUE(waitUntil([&] { return window.windowTitle() == "siteU+2067x — Corvallo Pro"; }))
        << window.windowTitle().toStdString();
    struct Case {
        QString message;
        QString shown;
    };
    // Invisible characters are expected as U+ and their hexadecimal code, and the line feed as the
    // single symbol U+240A. The last case has nothing to replace and must come through unchanged.
    const QList<Case> cases = {
        {"Selected " + reversing + " and more", "Selected rloU+202Elmth.js and more"},
        {QString("Renamed a") + QChar(0x2028) + "b.html", "Renamed aU+2028b.html"},
        {QString("Opened ") + QChar(0xFEFF) + "in" + QChar(0x200B) + "dex.html", "Opened U+FEFFinU+200Bdex.html"},
        {"Opened two\nlines.html", QString::fromUtf8("Opened two\xe2\x90\x8alines.html")},
        {"Opened index.html", "Opened index.html"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shown.toStdString());
        // The error line has priority over the status message, so the error left by the previous
        // case is cleared first.
        window.state().status().setErrorMessage(std::nullopt);
        window.state().status().setStatusMessage(c.message);
        EXPECT_EQ(statusText(window), c.shown);
        // Drops the first word from both the message and the expected text: "Renamed a…" becomes
        // "Couldn't save a…". This checks the same characters on the error path.
        window.state().status().setErrorMessage("Couldn't save " + c.message.mid(c.message.indexOf(' ') + 1) + ".");
        EXPECT_EQ(statusText(window), "Couldn't save " + c.shown.mid(c.shown.indexOf(' ') + 1) + ".");
    }
}

TEST_F(MainWindowTest, aProjectFillsTheScreenWithTheTitleBarOnIt) {
    MainWindow window(AppState::create());
    // A position off the usual screen area, so that the later move to the corner cannot be
    // mistaken for where the window already was.
    window.move(-500, -500);
    window.state().lifecycle().openLocalFolder(url(makeProject("site")));
    const QRect available = window.screen()->availableGeometry();
    // (A screen smaller than the window's minimum size leaves the minimum.)
    EXPECT_EQ(window.size(), available.size().expandedTo(window.minimumSize())) << "sized before it is shown";
    EXPECT_EQ(window.pos(), QPoint(-500, -500)) << "placed only once on screen";
    window.show();
    // The frame geometry includes the title bar, which the window's own size and geometry leave
    // out. The move may take some turns of the loop, hence the wait.
    ASSERT_TRUE(waitUntil([&] { return window.frameGeometry().topLeft() == available.topLeft(); }));
    EXPECT_GE(window.frameGeometry().top(), available.top()) << "the title bar is on the screen";
}

TEST_F(MainWindowTest, aResizeAfterTheWindowSettledStays_evenWhenTheEventLoopStalledMeanwhile) {
    MainWindow window(AppState::create());
    window.show();
    ASSERT_TRUE(waitUntil([&] { return !TRVWindowFit::isSettling(&window); }, 30000));
    TRVWindowFit::fillScreen(&window);
    // The main thread stalls past the settling time, as on a loaded machine:
    // the framing's later fill is still to come, so the window still settles.
    std::this_thread::sleep_for(std::chrono::milliseconds(3200));
    ASSERT_TRUE(TRVWindowFit::isSettling(&window)) << "a fill is still to come";
    ASSERT_TRUE(waitUntil([&] { return !TRVWindowFit::isSettling(&window); }, 30000));
    // Larger than the screen on purpose: with 1920 by 1080 available it asks for 2320 by 1240. A
    // late fill would bring the window back to the available size and be noticed.
    const QSize wanted = window.screen()->availableGeometry().size() + QSize(400, 160);
    window.resize(wanted);
    ASSERT_TRUE(runPostedWork());
    EXPECT_EQ(window.size(), wanted) << "no fit of the framing comes after the window settled";
}
