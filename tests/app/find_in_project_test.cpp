// The Find in Project window over real window models and real project
// folders: opened from the Find menu, searching on Return, its results by
// file, opening matches, Replace All behind its question, following the
// window that showed it last, and its frame.

#include "app/editor/code_editor_view.h"
#include "app/editor/code_text_view.h"
#include "app/windows/main_window.h"
#include "app/windows/project_window_controller.h"
#include "app/search/find_in_project.h"
#include "app/search/find_in_project_results.h"
#include "app/common/theme.h"
#include "platform/json_coding.h"
#include "platform/preferences.h"
#include "search/project_search.h"
#include "state/project_lifecycle.h"
#include "state/project_search_window.h"
#include "support/manual_clock.h"
#include "support/project_windows.h"
#include "support/window_test.h"
#include "support/xvfb_display.h"
#include "workspace/project_bookmark.h"
#include "workspace/tabs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QProcess>
#include <QPushButton>
#include <QImage>
#include <QKeyEvent>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

#include <gtest/gtest.h>


#include <sys/stat.h>
#include <unistd.h>

namespace {

// Drives the Find in Project panel by menu item, keys and clicks, and checks it against the search
// model, the editor and the files on disk. showProject writes a folder and opens a window on it;
// choose triggers the menu item and returns the view of the one shared panel, which then works on
// that window's search; finish waits until the search is idle. Questions are answered from
// dialogs->alertAnswers, indexes into the alert's buttons that must be set before the click. Two
// tests start this program again as a child process to run a disabled test under another user or
// on another display.
const QString kMenuTitle = QString::fromUtf8("Find and Replace in Files\u2026");

// Looks only inside the menu titled "Find" and compares whole titles, ellipsis character included.
// Gives null when the menu or the item isn't there.
QAction *menuItem(QMainWindow &window, const QString &title) {
    for (QAction *top : window.menuBar()->actions()) {
        // A menu bar action need not have a menu, so that is checked before its items are read.
        if (!top->menu() || top->text() != "Find") continue;
        for (QAction *item : top->menu()->actions())
            if (item->text() == title) return item;
    }
    return nullptr;
}

// Counts the search runs started on a search.
class RunCounter : public QObject {
public:
    // Starts from the search's present state, so a run already under way when the counter is made
    // isn't counted.
    explicit RunCounter(TRVProjectSearch &search) : m_search(search), m_was(search.isSearching()) {
        connect(&search, &TRVProjectSearch::changed, this, [this] {
            // The signal can come many times during one run, so only the change from idle to
            // searching counts. States read as true, true, false, true after an idle start give 2.
            if (m_search.isSearching() && !m_was) ++runs;
            m_was = m_search.isSearching();
        });
    }
    int runs = 0;

private:
    TRVProjectSearch &m_search;
    bool m_was;
};

// Counts the Return keys that reach a widget (passed on by its children too).
class ReturnWatch : public QObject {
public:
    // An event filter on the widget sees its own key events and those its children ignored and Qt
    // passed up. A Return that a child accepts never gets here.
    explicit ReturnWatch(QWidget &widget) { widget.installEventFilter(this); }
    int returns = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Return) ++returns;
        // False lets the event go on to the widget, so watching doesn't change what the key does.
        return false;
    }
};

} // namespace

// Keeps one project window from the base class and a second with a model of its own. The panel
// belongs to a shared controller and outlasts neither test nor window by itself, so the fixture
// closes it.
class FindInProjectTest : public WindowTest {
protected:
    void TearDown() override {
        // The panel goes first, because its parent is one of the windows and its view refers to
        // that window's search. The second window is then destroyed before the model it was built
        // on.
        closePanel();
        closeProjectWindowsDroppingEdits(*dialogs);
        other.reset();
        otherState.reset();
        WindowTest::TearDown();
    }

    static TRVFindInProjectController &controller() { return TRVFindInProjectController::shared(); }
    static void closePanel() {
        // Closing clears the controller's panel at once but deletes the widget through a posted
        // event. Sending that event here makes sure the old panel is really gone before the next
        // step. Without a panel only the flush happens.
        if (TRVFindInProjectPanel *panel = controller().panel()) panel->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // A window over a project folder of the given files.
    MainWindow &showProject(const QList<std::pair<QString, QByteArray>> &files, const QString &name = "site") {
        // The canonical path has symbolic links resolved, so that paths built from it compare
        // equal to the ones the search reports, as in the check for a collapsed file.
        project = QDir(makeFolder(name)).canonicalPath();
        // Written before the folder is opened, and the folder opened before the window is made, so
        // the window starts out on a complete project.
        for (const auto &[name, bytes] : files) writeFile(project + "/" + name, bytes);
        state->lifecycle().openLocalFolder(url(project));
        window = std::make_unique<MainWindow>(state);
        window->resize(1000, 700);
        window->show();
        return *window;
    }

    // Chooses Find and Replace in Files… in the window and gives the panel's view.
    TRVFindInProjectView &choose(MainWindow &from) {
        QAction *item = menuItem(from, kMenuTitle);
        // These are EXPECTs because an ASSERT can't be used in a function that returns a value.
        EXPECT_NE(item, nullptr);
        EXPECT_TRUE(item && item->isEnabled());
        // The item opens the panel within this call, so the panel can be read on the next line.
        // The returned view lives as long as the panel does and must not be used after closePanel.
        if (item) item->trigger();
        TRVFindInProjectPanel *panel = controller().panel();
        EXPECT_NE(panel, nullptr);
        return *panel->view();
    }

    static void finish(TRVProjectSearch &search) {
        // Both flags are needed: Replace All may search before it asks and searches again after it
        // has written. The posted work run afterwards lets the view catch up with the final state.
        ASSERT_TRUE(waitUntil([&] { return !search.isSearching() && !search.isReplacing(); }))
            << search.status().toStdString();
        runPostedWork();
    }

    // The row of the file's header whose display path is given; -1 when none.
    static int headerRow(const TRVFindInProjectView &view, const QString &displayPath) {
        const TRVProjectResultsModel *model = view.resultsModel();
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex index = model->index(row);
            // Headers and matches are rows of one flat model, and a negative match index marks a
            // header. Without that test a matching line whose text equals the path could be taken
            // for the file's header.
            if (index.data(TRVProjectResultsModel::matchIndexRole).toLongLong() < 0 &&
                index.data(Qt::DisplayRole).toString() == displayPath)
                return row;
        }
        return -1;
    }

    static void clickRow(TRVFindInProjectView &view, int row) {
        QTreeView *list = view.results();
        const QModelIndex index = view.resultsModel()->index(row);
        // Scrolled into view and laid out first, because the rectangle of a row outside the
        // viewport can't be clicked.
        list->scrollTo(index);
        list->doItemsLayout();
        const QRect rect = list->visualRect(index);
        ASSERT_TRUE(rect.isValid()) << "row " << row;
        // Item views take mouse events on their viewport, and visualRect is in its coordinates.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    }

    QString project;
    std::shared_ptr<AppState> otherState;
    std::unique_ptr<MainWindow> other;
};

TEST_F(FindInProjectTest, theMenuItemNeedsAProjectFolder_andFindInFilesStillOpensTheBar) {
    window = std::make_unique<MainWindow>(state);
    window->show();
    QAction *item = menuItem(*window, kMenuTitle);
    ASSERT_NE(item, nullptr);
    EXPECT_FALSE(item->isEnabled());
    EXPECT_TRUE(item->shortcut().isEmpty());
    // showProject makes another window on the same state, so the one without a project is closed
    // first.
    window.reset();

    MainWindow &shown = showProject({{"a.html", "tea"}});
    item = menuItem(shown, kMenuTitle);
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->isEnabled());
    // A different item of the same menu. It shows the search bar in the window and must not create
    // the panel.
    menuItem(shown, QString::fromUtf8("Find in Files\u2026"))->trigger();
    EXPECT_TRUE(state->projectSearch().isBarVisible());
    EXPECT_EQ(controller().panel(), nullptr);
}

TEST_F(FindInProjectTest, returnSearchesOnce_theMatchesShowByFile_andAClickSelectsTheMatchInTheEditor) {
    MainWindow &shown = showProject({{"a.html", "<p>tea</p>\n<p>tea</p>"},
                                     {"b/c.css", "Tea {}"},
                                     {"crlf.txt", "one\r\ntwo\r\nthe tea\r\n"}});
    TRVFindInProjectView &view = choose(shown);
    TRVProjectSearch &search = state->projectSearch();
    // Compares addresses: the view works on the state's own search object, so what is typed in the
    // panel can be read from the model.
    EXPECT_EQ(&view.search(), &search);
    EXPECT_EQ(search.app(), &state->searchWindow());
    QDialog *panel = controller().panel();
    EXPECT_EQ(panel->windowTitle(), "Find in Project");
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->parentWidget(), &shown);
    // A tool window with a parent stays above that parent, but without the stays-on-top flag it
    // doesn't cover other applications.
    EXPECT_TRUE(panel->windowFlags().testFlag(Qt::Tool));
    EXPECT_FALSE(panel->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_FALSE(panel->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(panel->isModal());
    EXPECT_EQ(view.caption()->text(), "In site");
    EXPECT_TRUE(view.captionIcon()->isVisible());
    EXPECT_FALSE(view.findButton()->isEnabled()) << "no query yet";
    EXPECT_FALSE(view.replaceAllButton()->isEnabled());
    EXPECT_EQ(view.replaceAllButton()->toolTip(), "Replace every match across the project");
    EXPECT_EQ(view.queryField()->placeholderText(), "Find");
    ASSERT_TRUE(waitUntil([&] { return view.queryField()->hasFocus(); })) << "the query field takes the keyboard";
    EXPECT_EQ(view.replacementField()->placeholderText(), "Replace with");

    RunCounter counter(search);
    // A clock that moves only when told to. A wait asked for by typing would show in its list of
    // requests, and advancing it by the debounce time would set off such a search at once.
    auto clock = std::make_shared<ManualClock>();
    search.setClock(clock);
    QTest::keyClicks(view.queryField(), "tea");
    EXPECT_EQ(search.query(), "tea");
    EXPECT_TRUE(view.findButton()->isEnabled());
    QTest::mouseClick(view.caseBox(), Qt::LeftButton);
    EXPECT_TRUE(search.isCaseSensitive());
    // Ticked twice to end where it began. The search below must ignore case, or "Tea {}" in
    // b/c.css would be missed and the count be 3 instead of 4.
    QTest::mouseClick(view.caseBox(), Qt::LeftButton);
    EXPECT_FALSE(search.isCaseSensitive());
    EXPECT_TRUE(clock->requested.empty()) << "typing waits for no pause in this window";
    clock->advance(std::chrono::milliseconds(TRVProjectSearch::debounceMilliseconds));
    ASSERT_TRUE(runPostedWork());
    EXPECT_EQ(counter.runs, 0) << "neither typing nor an option searches in this window";

    ReturnWatch watch(*panel);
    QTest::keyClick(view.queryField(), Qt::Key_Return);
    // Read before finish: the run starts within the key press, and the second check after finish
    // catches one started late.
    EXPECT_EQ(counter.runs, 1);
    EXPECT_EQ(watch.returns, 0) << "the field took the key: the panel's default button never saw it";
    finish(search);
    EXPECT_EQ(counter.runs, 1) << "the panel's Return-key button didn't search a second time";
    EXPECT_EQ(view.statusLine()->text(), "4 matches in 3 files");

    // Three headers and four matches, each header before its file's matches.
    TRVProjectResultsModel *model = view.resultsModel();
    EXPECT_EQ(model->rowCount(), 7);
    const int a = headerRow(view, "a.html");
    const int css = headerRow(view, "b/c.css");
    const int crlf = headerRow(view, "crlf.txt");
    ASSERT_GE(a, 0);
    ASSERT_GE(css, 0);
    ASSERT_GE(crlf, 0);
    EXPECT_EQ(model->index(a).data(TRVProjectResultsModel::matchCountRole).toLongLong(), 2);
    EXPECT_EQ(model->index(a).data(TRVProjectResultsModel::extensionRole).toString(), "html");
    const QModelIndex second = model->index(a + 2);
    EXPECT_EQ(second.data(TRVProjectResultsModel::lineRole).toLongLong(), 2);
    EXPECT_EQ(second.data(Qt::DisplayRole).toString(), "<p>tea</p>");
    EXPECT_EQ(second.data(TRVProjectResultsModel::matchStartRole).toLongLong(), 3);
    EXPECT_EQ(second.data(TRVProjectResultsModel::matchLengthRole).toLongLong(), 3);
    EXPECT_EQ(second.data(Qt::ToolTipRole).toString(), "Open this match in the editor");
    EXPECT_FALSE(model->index(a).data(Qt::ToolTipRole).isValid()) << "headers have no tooltip";

    // A header folds its file away and back.
    clickRow(view, a);
    EXPECT_TRUE(search.collapsed().contains(project + "/a.html"));
    // Two match rows are gone from the 7 and the header stays. Rows are looked up again after each
    // fold, since folding a file moves the rows below it.
    EXPECT_EQ(model->rowCount(), 5);
    EXPECT_TRUE(model->index(headerRow(view, "a.html")).data(TRVProjectResultsModel::collapsedRole).toBool());
    clickRow(view, headerRow(view, "a.html"));
    EXPECT_TRUE(search.collapsed().isEmpty());
    EXPECT_EQ(model->rowCount(), 7);

    // A match in a CR LF file selects exactly its range.
    const int match = headerRow(view, "crlf.txt") + 1;
    // locate turns a row into a file index and a match index. In this file the match starts at
    // offset 14: two lines of 5 characters including their breaks, then "the ". Counting each CR
    // LF as one character would give 12 and select the wrong text.
    const TRVProjectMatch expected = search.fileHits().at(model->locate(match).first).matches.at(0);
    EXPECT_EQ(expected.line, 3);
    clickRow(view, match);
    EXPECT_EQ(selectedName(*state), "crlf.txt");
    CodeTextView *editor = shown.editor()->textView();
    // The click opens the file's tab first and the selection follows later, so it is waited for.
    ASSERT_TRUE(waitUntil([&] {
        return editor->selectedExactRange() == TRVTextRange{expected.range.location, expected.range.length};
    })) << editor->selectedExactRange().location;
    // The same range cut out of the model's text must give the match, which ties the search's
    // offsets to those of the open file.
    EXPECT_EQ(state->tabs().selectedFile()->text.mid(expected.range.location, expected.range.length), "tea");
    EXPECT_FALSE(search.currentMatchID()) << "opening from the window doesn't step the bar's counter";
    EXPECT_EQ(counter.runs, 1);
}

TEST_F(FindInProjectTest, aMatchOfAnotherLinkedProjectOpensInThatProjectsWindow) {
    MainWindow &shown = showProject({{"index.html", "tea here"}});
    {
        TRVFindInProjectView &view = choose(shown);
        QTest::mouseClick(view.allProjectsButton(), Qt::LeftButton);
        EXPECT_EQ(view.caption()->text(), "Across 1 linked project") << "the window's own project";
        // Set back to the current project, so that choosing the wider scope later is a real
        // change.
        QTest::mouseClick(view.currentProjectButton(), Qt::LeftButton);
    }
    const QString shop = QDir(makeFolder("shop")).canonicalPath();
    writeFile(shop + "/menu.html", "green tea");
    const ProjectBookmark bookmark = state->projects().add(url(shop));
    // Project windows are looked up in the controller under this key, which is how the test
    // reaches the state of the window that the click opens.
    const QString key = QStringLiteral("p:") + json::uuidText(bookmark.id);

    // Chosen again after the second project was linked; the caption must now count 2 where it
    // counted 1 before.
    TRVFindInProjectView &view = choose(shown);
    TRVProjectSearch &search = state->projectSearch();
    QTest::mouseClick(view.allProjectsButton(), Qt::LeftButton);
    EXPECT_EQ(search.scope(), TRVSearchScope::allProjects);
    EXPECT_EQ(view.caption()->text(), "Across 2 linked projects");
    QTest::keyClicks(view.queryField(), "tea");
    QTest::mouseClick(view.findButton(), Qt::LeftButton);
    finish(search);
    ASSERT_EQ(search.fileHits().size(), 2);
    EXPECT_FALSE(view.replaceAllButton()->isEnabled()) << "whatever the results";
    EXPECT_EQ(view.replaceAllButton()->toolTip(), "Replace All is limited to the current project.");

    // Across projects a display path starts with the project's name, so the header reads
    // "shop/menu.html" and not just "menu.html".
    const int header = headerRow(view, "shop/menu.html");
    ASSERT_GE(header, 0);
    EXPECT_EQ(view.resultsModel()->index(header + 1).data(Qt::ToolTipRole).toString(),
              "Open this match in a window for shop");
    EXPECT_EQ(view.resultsModel()->index(headerRow(view, "site/index.html") + 1).data(Qt::ToolTipRole).toString(),
              "Open this match in the editor");
    const QStringList tabsBefore = tabNames(*state);
    clickRow(view, header + 1);
    TRVProjectWindowController &windows = TRVProjectWindowController::shared();
    ASSERT_TRUE(waitUntil([&] {
        // There is no state under the key until the window exists, so the pointer is tested before
        // its tabs are read.
        AppState *opened = windows.state(key);
        return opened && selectedName(*opened) == "menu.html";
    }));
    EXPECT_EQ(tabNames(*state), tabsBefore) << "nothing opened in this window";

    // Back to the current project: the list and the status line empty at once.
    QTest::mouseClick(view.currentProjectButton(), Qt::LeftButton);
    // Checked without waiting: the change of scope itself empties the results, in the click.
    EXPECT_TRUE(search.fileHits().isEmpty());
    EXPECT_EQ(view.resultsModel()->rowCount(), 0);
    EXPECT_EQ(view.statusLine()->text(), "");
}

TEST_F(FindInProjectTest, replaceAllAsksFirst_withTheCountsInItsTitle_andCancelWritesNothing) {
    // One case for the singular and one for the plural: 5 + 4 + 3 = 12 matches in 3 files.
    const struct {
        QList<std::pair<QString, QByteArray>> files;
        const char *title;
    } cases[] = {
        {{{"one.html", "a cup"}}, "Replace 1 match in 1 file?"},
        {{{"a.html", "cup cup cup cup cup"}, {"b.css", "cup cup cup cup"}, {"c/d.js", "cup cup cup"}},
         "Replace 12 matches in 3 files?"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        // The panel refers to the search inside the state and the window is built on the state, so
        // both are closed before the state is replaced for the next case.
        closePanel();
        window.reset();
        state = AppState::create();
        // The distance from the array's start is the case's index, which gives each case its own
        // folder: case0, then case1.
        MainWindow &shown = showProject(c.files, QStringLiteral("case%1").arg(&c - cases));
        TRVFindInProjectView &view = choose(shown);
        TRVProjectSearch &search = state->projectSearch();
        QTest::keyClicks(view.queryField(), "cup");
        QTest::keyClicks(view.replacementField(), "mug");
        EXPECT_EQ(search.replacement(), "mug");
        QTest::keyClick(view.queryField(), Qt::Key_Return);
        finish(search);
        ASSERT_TRUE(view.replaceAllButton()->isEnabled());
        // Kept to show that a cancelled question leaves the status line as the search wrote it.
        const QString status = view.statusLine()->text();

        dialogs->alerts.clear();
        // Answers with button 1, which the checks below show to be Cancel.
        dialogs->alertAnswers = {1};
        bool confirmingMeanwhile = false;
        // Runs while the question is open. The view must say it is confirming at that moment and
        // no longer afterwards.
        dialogs->duringAlert = [&] { confirmingMeanwhile = view.confirmingReplace(); };
        QTest::mouseClick(view.replaceAllButton(), Qt::LeftButton);
        runPostedWork();
        ASSERT_EQ(dialogs->alerts.size(), 1);
        const TRVAlert &alert = dialogs->alerts.first();
        EXPECT_EQ(alert.message, c.title);
        EXPECT_EQ(alert.informativeText,
                  "Open files are updated in the editor and left unsaved; other files are written to disk.");
        ASSERT_EQ(alert.buttons.size(), 2);
        EXPECT_EQ(alert.buttons[0].title, "Replace All");
        EXPECT_TRUE(alert.buttons[0].destructive);
        EXPECT_EQ(alert.buttons[1].title, "Cancel");
        // With Return on Cancel, a Return pressed without reading the question writes nothing.
        EXPECT_EQ(alert.buttons[1].shortcut, QKeySequence(Qt::Key_Return)) << "Cancel is the default";
        EXPECT_TRUE(confirmingMeanwhile);
        EXPECT_FALSE(view.confirmingReplace());
        for (const auto &[name, bytes] : c.files) EXPECT_EQ(readFile(project + "/" + name), bytes) << name.toStdString();
        EXPECT_EQ(view.statusLine()->text(), status);
        // The hook refers to variables of this turn of the loop, so it is removed before they go
        // out of scope.
        dialogs->duringAlert = nullptr;
    }
}

// The question counts what Replace All then replaces, with the options as
// they are when it is asked: results found with other options, or another
// query, are searched again first.
TEST_F(FindInProjectTest, replaceAllAfterAnOptionChanged_asksAboutWhatItThenReplaces) {
    // The change is made between the search and Replace All. The first search ignores case and
    // finds 3 + 1 + 1 = 5. With Match Case only "Harbour" counts, once in a.html and once in c.js,
    // so 2 matches in 2 files are replaced and b.css keeps its text.
    const struct {
        const char *what;
        std::function<void(TRVFindInProjectView &)> change;
        const char *title;
        const char *summary;
        const char *a, *b, *c;
    } cases[] = {
        {"Match Case ticked", [](TRVFindInProjectView &view) { QTest::mouseClick(view.caseBox(), Qt::LeftButton); },
         "Replace 2 matches in 2 files?", "Replaced 2 matches in 2 files", "Port harbour HARBOUR", "harbour", "Port"},
        {"the query edited",
         [](TRVFindInProjectView &view) {
             // Selected so that typing replaces the query. "Harbour harbour" fits a.html once,
             // over its first two words; the remaining HARBOUR alone doesn't match, which gives
             // "Port HARBOUR".
             view.queryField()->selectAll();
             QTest::keyClicks(view.queryField(), "Harbour harbour");
         },
         "Replace 1 match in 1 file?", "Replaced 1 match in 1 file", "Port HARBOUR", "harbour", "Harbour"},
        {"nothing changed", [](TRVFindInProjectView &) {}, "Replace 5 matches in 3 files?",
         "Replaced 5 matches in 3 files", "Port Port Port", "Port", "Port"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        closePanel();
        window.reset();
        state = AppState::create();
        MainWindow &shown = showProject({{"a.html", "Harbour harbour HARBOUR"}, {"b.css", "harbour"}, {"c.js", "Harbour"}},
                                        QStringLiteral("options%1").arg(&c - cases));
        TRVFindInProjectView &view = choose(shown);
        TRVProjectSearch &search = state->projectSearch();
        QTest::keyClicks(view.queryField(), "Harbour");
        QTest::keyClick(view.queryField(), Qt::Key_Return);
        finish(search);
        ASSERT_EQ(search.totalMatches(), 5);

        c.change(view);
        QTest::keyClicks(view.replacementField(), "Port");
        dialogs->alerts.clear();
        // Button 0 is Replace All.
        dialogs->alertAnswers = {0};
        ASSERT_TRUE(view.replaceAllButton()->isEnabled());
        QTest::mouseClick(view.replaceAllButton(), Qt::LeftButton);
        // When the results are out of date a search runs before the question, so the question has
        // to be waited for rather than expected right after the click.
        ASSERT_TRUE(waitUntil([&] { return !dialogs->alerts.isEmpty(); }));
        EXPECT_EQ(dialogs->alerts.first().message, c.title);
        finish(search);
        // The report is compared apart from the status line, because the search that follows the
        // replace also has something to say there.
        ASSERT_TRUE(waitUntil([&] { return search.replaceReport() == c.summary; })) << search.status().toStdString();
        EXPECT_EQ(readFile(project + "/a.html"), c.a);
        EXPECT_EQ(readFile(project + "/b.css"), c.b);
        EXPECT_EQ(readFile(project + "/c.js"), c.c);
        // Searching again must not lead to a second question.
        EXPECT_EQ(dialogs->alerts.size(), 1);
    }
}

// A search stopped after Replace All started it asks nothing and writes nothing.
TEST_F(FindInProjectTest, replaceAllAsksNothingWhenItsSearchIsStopped) {
    MainWindow &shown = showProject({{"a.html", "Tea tea"}, {"b.html", "tea"}});
    TRVFindInProjectView &view = choose(shown);
    TRVProjectSearch &search = state->projectSearch();
    QTest::keyClicks(view.queryField(), "tea");
    QTest::keyClick(view.queryField(), Qt::Key_Return);
    finish(search);
    // Makes the found results out of date, so Replace All has to search before it can ask. That
    // search is the one to be stopped.
    QTest::mouseClick(view.caseBox(), Qt::LeftButton);
    WorkerGate gate;
    // Holds the run's results back until the gate opens, so the Stop click surely comes while the
    // search is still running, however fast the worker is.
    search.setBeforeDeliverHookForTesting([&gate] { gate.pass(); });
    dialogs->alerts.clear();
    dialogs->alertAnswers = {0};
    QTest::mouseClick(view.replaceAllButton(), Qt::LeftButton);
    ASSERT_TRUE(search.isSearching());
    QTest::mouseClick(view.stopButton(), Qt::LeftButton);
    // Opened only after Stop: the late results now arrive at a search that was stopped and must
    // not bring up the question.
    gate.open();
    // Once no worker runs, nothing waits at the gate any more, and the posted work after this
    // shows whether a late result still has an effect.
    ASSERT_TRUE(waitUntil([&] { return search.workersRunning() == 0; }));
    runPostedWork();
    EXPECT_TRUE(dialogs->alerts.isEmpty());
    EXPECT_FALSE(search.isReplacing());
    EXPECT_EQ(readFile(project + "/a.html"), "Tea tea");
    EXPECT_EQ(readFile(project + "/b.html"), "tea");
    // The hook holds a reference to the local gate, so it is taken out before the gate is
    // destroyed.
    search.setBeforeDeliverHookForTesting({});
}

// Replace All over a project with a read-only file: the others are written,
// and the panel says what it did and lists the file with its reason until the
// next search.
class FindInProjectReplaceTest : public FindInProjectTest {
protected:
    // The body is shared by two tests, because it has to hold for root and for an ordinary user
    // alike. Of the 6 matches, 3 + 1 are replaced in two files and the 2 in locked.html stay.
    void replaceBesideAReadOnlyFile() {
        MainWindow &shown = showProject({{"a.html", "x x x"}, {"b/c.css", "x {}"}, {"locked.html", "x x"}});
        // Done after the file was written, since the mode takes the write permission away from its
        // owner too.
        ASSERT_EQ(::chmod(QFile::encodeName(project + "/locked.html").constData(), 0444), 0);
        TRVFindInProjectView &view = choose(shown);
        TRVProjectSearch &search = state->projectSearch();
        QTest::keyClicks(view.queryField(), "x");
        QTest::keyClicks(view.replacementField(), "y");
        QTest::keyClick(view.queryField(), Qt::Key_Return);
        finish(search);
        EXPECT_FALSE(view.leftAloneList()->isVisible());

        dialogs->alertAnswers = {0};
        QTest::mouseClick(view.replaceAllButton(), Qt::LeftButton);
        runPostedWork();
        finish(search);
        EXPECT_EQ(readFile(project + "/a.html"), "y y y");
        EXPECT_EQ(readFile(project + "/b/c.css"), "y {}");
        EXPECT_EQ(readFile(project + "/locked.html"), "x x");
        EXPECT_EQ(view.statusLine()->text(),
                  QString::fromUtf8("Replaced 4 matches in 2 files \u00b7 1 file could not be written"));
        ASSERT_TRUE(view.leftAloneList()->isVisible());
        ASSERT_EQ(view.leftAloneList()->count(), 1);
        EXPECT_EQ(view.leftAloneList()->item(0)->text(), QString::fromUtf8("locked.html \u2014 read-only"));
        // The search after the replace shows what is left: the read-only file's matches.
        EXPECT_EQ(search.fileHits().size(), 1);
        // One header and the two matches of locked.html.
        EXPECT_EQ(view.resultsModel()->rowCount(), 3);

        // The next search puts the list away.
        QTest::mouseClick(view.findButton(), Qt::LeftButton);
        // Checked before finish: the list goes when the next search starts, not when it ends.
        EXPECT_FALSE(view.leftAloneList()->isVisible());
        finish(search);
        EXPECT_EQ(view.statusLine()->text(), "2 matches in 1 files");
    }
};

TEST_F(FindInProjectReplaceTest, replaceAllWritesTheOthers_andListsTheReadOnlyFileWithItsReason) {
    replaceBesideAReadOnlyFile();
    // Root can normally write to a file whatever its mode, so the run above shows only that the
    // read-only mode itself is respected. Any other user has already had a real refusal and needs
    // no second run.
    if (::geteuid() != 0) return;
    // Again as an unprivileged user, for whom the file's mode is what refuses the write.
    QTemporaryDir home(QStringLiteral("/tmp/corvallo-find-XXXXXX"));
    ASSERT_TRUE(home.isValid());
    // The temporary folder is made for its owner alone; the child runs under another user and must
    // be able to write there.
    ASSERT_EQ(::chmod(QFile::encodeName(home.path()).constData(), 0777), 0);
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TMPDIR", home.path());
    environment.insert("HOME", home.path());
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    // These would lead the child to folders or a display of the user who started the tests.
    // Without them its paths follow the HOME set above.
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "DISPLAY"})
        environment.remove(name);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // setpriv changes user and group, drops the extra groups and then runs this same test program,
    // with a filter for the one disabled test below.
    child.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", QCoreApplication::applicationFilePath(),
                            "--gtest_also_run_disabled_tests",
                            "--gtest_filter=FindInProjectReplaceTest.DISABLED_asGiven"});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QString output = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // An exit code of 0 isn't enough: a filter that matches no test also ends with 0. The output
    // must name the one test that passed.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

// Runs only in the unprivileged process the test above starts.
TEST_F(FindInProjectReplaceTest, DISABLED_asGiven) {
    // Stops the test when it is run by hand as root, where the file's mode alone wouldn't refuse
    // the write.
    ASSERT_NE(::geteuid(), 0u);
    replaceBesideAReadOnlyFile();
}

TEST_F(FindInProjectTest, thePanelActsOnTheWindowThatShowedItLast) {
    MainWindow &a = showProject({{"a.html", "tea"}});
    const QString projectA = project;
    const QString projectB = QDir(makeFolder("harbour")).canonicalPath();
    writeFile(projectB + "/b.html", "tea and tea");
    writeFile(projectB + "/c.html", "more tea");
    otherState = AppState::create();
    otherState->lifecycle().openLocalFolder(url(projectB));
    other = std::make_unique<MainWindow>(otherState);
    other->resize(900, 600);
    other->show();
    // B's search already has a query and results of its own.
    TRVProjectSearch &searchB = otherState->projectSearch();
    // B gets its results through the bar of its own window, without the panel, and the bar is
    // hidden again before the panel comes.
    searchB.showBar(otherState->searchWindow());
    searchB.setQuery("tea");
    searchB.search();
    finish(searchB);
    searchB.hideBar();

    TRVFindInProjectView &view = choose(a);
    TRVFindInProjectPanel *panel = controller().panel();
    // Typed but not searched, so A ends up with a query and no results. Both are checked once the
    // panel has gone over to B.
    QTest::keyClicks(view.queryField(), "tea");
    panel->move(40, 50);
    const QRect frame = panel->geometry();

    TRVFindInProjectView &again = choose(*other);
    EXPECT_EQ(controller().panel(), panel) << "the same panel";
    EXPECT_EQ(&again, &view);
    EXPECT_EQ(&view.search(), &searchB);
    EXPECT_EQ(panel->parentWidget(), other.get());
    EXPECT_EQ(panel->geometry(), frame) << "nothing moved";
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(view.caption()->text(), "In harbour");
    EXPECT_EQ(view.queryField()->text(), "tea");
    // Two headers and 2 + 1 matches, read from B's existing results without a new search.
    EXPECT_EQ(view.resultsModel()->rowCount(), 5);
    EXPECT_EQ(view.statusLine()->text(), "3 matches in 2 files");
    EXPECT_EQ(state->projectSearch().query(), "tea") << "A's search keeps its own state";
    EXPECT_TRUE(state->projectSearch().fileHits().isEmpty());

    QTest::keyClicks(view.replacementField(), "coffee");
    dialogs->alertAnswers = {0};
    QTest::mouseClick(view.replaceAllButton(), Qt::LeftButton);
    runPostedWork();
    ASSERT_EQ(dialogs->alerts.size(), 1);
    EXPECT_EQ(dialogs->alerts[0].message, "Replace 3 matches in 2 files?");
    // Waits on B's search, the one the panel now works on; A's has nothing running.
    finish(searchB);
    EXPECT_EQ(readFile(projectB + "/b.html"), "coffee and coffee");
    EXPECT_EQ(readFile(projectB + "/c.html"), "more coffee");
    EXPECT_EQ(readFile(projectA + "/a.html"), "tea") << "A's project is untouched";

    // Back to A: its own search again.
    choose(a);
    EXPECT_EQ(&view.search(), &state->projectSearch());
    EXPECT_EQ(view.caption()->text(), "In site");
    // A's query was never searched, so its list is empty, and B's rows must not be left standing.
    EXPECT_EQ(view.resultsModel()->rowCount(), 0);
}

TEST_F(FindInProjectTest, thePanelOpensCentredAtItsSize_keepsItsPlace_andReopensAtTheSavedFrame) {
    MainWindow &shown = showProject({{"a.html", "tea"}});
    EXPECT_FALSE(Preferences::standard().stringValue(TRVFindInProjectController::frameName));
    choose(shown);
    // A QPointer turns null when its object is deleted, which lets the test tell a closed panel
    // from a deleted one.
    QPointer<TRVFindInProjectPanel> panel = controller().panel();
    EXPECT_EQ(panel->size(), QSize(420, 520));
    const QRect screen = shown.screen()->availableGeometry();
    // Allows 2 pixels in all, since the centres of rectangles with even sizes are rounded.
    EXPECT_LE((panel->geometry().center() - screen.center()).manhattanLength(), 2);
    EXPECT_EQ(panel->minimumSize(), QSize(360, 380));
    // Smaller than the minimum in both directions, so the size ends at 360 by 380.
    panel->resize(200, 100);
    EXPECT_EQ(panel->size(), QSize(360, 380));

    // Moved and resized, then shown again: it stays where it is.
    panel->setGeometry(30, 40, 500, 600);
    choose(shown);
    EXPECT_EQ(controller().panel(), panel.data());
    EXPECT_EQ(panel->geometry(), QRect(30, 40, 500, 600));

    // Escape in its query field closes it, as the close button does, and keeps its frame.
    QTest::keyClick(panel->view()->queryField(), Qt::Key_Escape);
    // The controller lets go of the panel at once, while the widget itself lives until the posted
    // deletion is sent on the next line.
    EXPECT_EQ(controller().panel(), nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(panel.isNull());
    // The frame is stored as x, y, width and height, the form in which the saved values further
    // down are written.
    EXPECT_EQ(Preferences::standard().stringValue(TRVFindInProjectController::frameName), "30,40,500,600");

    choose(shown);
    ASSERT_NE(controller().panel(), nullptr);
    EXPECT_EQ(controller().panel()->geometry(), QRect(30, 40, 500, 600));
    EXPECT_FALSE(controller().panel()->view()->confirmingReplace());
    closePanel();

    // A frame no screen can show, or not a frame at all: centred at its first size.
    for (const char *saved : {"-9000,-9000,420,520", "1,2,three,4", "10,10,0,10"}) {
        // One frame lies off the screens, one has parts that aren't numbers and one has a width of
        // 0. Each must be passed over as a whole, not used in part.
        Preferences::standard().setString(TRVFindInProjectController::frameName, saved);
        choose(shown);
        EXPECT_EQ(controller().panel()->size(), QSize(420, 520)) << saved;
        EXPECT_LE((controller().panel()->geometry().center() - screen.center()).manhattanLength(), 2) << saved;
        closePanel();
    }
}

// Replace All runs on while the user goes on typing: the panel shows how
// many files it has looked at and a Stop, which ends it after the files it
// is at and says what was done.
TEST_F(FindInProjectTest, whileReplaceAllRunsTheUserTypes_andThePanelShowsItsProgressAndStop) {
    // The open tab holds no match, so what is typed there is no part of the replace and must come
    // through it unchanged.
    QList<std::pair<QString, QByteArray>> files{{"notes.txt", "nothing to replace"}};
    // Numbers are padded to two digits, p00 to p59, and each file holds exactly one match, so a
    // file reading "milk" is one file written.
    for (int i = 0; i < 60; ++i) files.append({QStringLiteral("pages/p%1.html").arg(i, 2, 10, QChar('0')), "tea"});
    MainWindow &shown = showProject(files);
    openTab(*state, project + "/notes.txt");
    TRVFindInProjectView &view = choose(shown);
    TRVProjectSearch &search = state->projectSearch();
    QTest::keyClicks(view.queryField(), "tea");
    QTest::keyClicks(view.replacementField(), "milk");
    QTest::keyClick(view.queryField(), Qt::Key_Return);
    finish(search);
    EXPECT_FALSE(view.stopReplacingButton()->isVisible());

    // The first write waits until the user has typed and stopped the replace.
    WorkerGate gate;
    // The hook is static and so applies to whatever search writes next. It is set after the search
    // and must be removed before the gate goes.
    TRVProjectSearch::setBeforeWriteHookForTesting([&gate](const QString &) { gate.pass(); });
    dialogs->alertAnswers = {0};
    QTest::mouseClick(view.replaceAllButton(), Qt::LeftButton);
    runPostedWork();
    // Once something has reached the gate the replace is running but has written nothing yet,
    // which makes the checks below independent of speed.
    ASSERT_TRUE(waitUntil([&] { return gate.reached() > 0; }, 20000));
    ASSERT_TRUE(search.isReplacing());
    EXPECT_TRUE(view.replaceProgress()->isVisible());
    EXPECT_TRUE(view.replacedCount()->isVisible());
    EXPECT_TRUE(view.stopReplacingButton()->isVisible());
    EXPECT_FALSE(view.replaceAllButton()->isEnabled());
    CodeEditorView *editor = shown.editor();
    ASSERT_NE(editor, nullptr);
    editor->textView()->setFocus();
    editor->textView()->moveCursor(QTextCursor::End);
    // Typing works while a write is held at the gate, because the writing isn't done on the thread
    // that handles the keys.
    QTest::keyClicks(editor->textView(), " typed");
    EXPECT_EQ(state->tabs().selectedFile()->text, "nothing to replace typed");
    // Stop comes before the gate opens. The writes already at the gate still finish and the
    // remaining files are left, so the number written lies between 0 and 60.
    QTest::mouseClick(view.stopReplacingButton(), Qt::LeftButton);
    gate.open();
    finish(search);
    TRVProjectSearch::setBeforeWriteHookForTesting({});
    EXPECT_TRUE(view.statusLine()->text().startsWith(QString::fromUtf8("Stopped \u00b7 Replaced ")))
        << view.statusLine()->text().toStdString();
    EXPECT_FALSE(view.stopReplacingButton()->isVisible());
    EXPECT_FALSE(view.replacedCount()->isVisible());
    EXPECT_EQ(state->tabs().selectedFile()->text, "nothing to replace typed");
    int written = 0;
    for (int i = 0; i < 60; ++i)
        written += readFile(QStringLiteral("%1/pages/p%2.html").arg(project).arg(i, 2, 10, QChar('0'))) == "milk";
    EXPECT_GT(written, 0);
    EXPECT_LT(written, 60);
}

TEST_F(FindInProjectTest, whileASearchRunsFindReadsStop_andReturnStartsNothing) {
    MainWindow &shown = showProject({{"a.html", "tea"}, {"b.html", "tea"}});
    TRVFindInProjectView &view = choose(shown);
    TRVProjectSearch &search = state->projectSearch();
    RunCounter counter(search);
    QTest::keyClicks(view.queryField(), "tea");
    QTest::mouseClick(view.findButton(), Qt::LeftButton);
    // The run hands its end back through the event loop: it is still running here.
    ASSERT_TRUE(search.isSearching());
    EXPECT_FALSE(view.findButton()->isVisible());
    EXPECT_TRUE(view.stopButton()->isVisible());
    EXPECT_TRUE(view.searchProgress()->isVisible());
    EXPECT_FALSE(view.replaceAllButton()->isEnabled());
    // Return is tried in both fields and on the panel itself, since each could start a search by a
    // way of its own.
    QTest::keyClick(view.queryField(), Qt::Key_Return);
    QTest::keyClick(view.replacementField(), Qt::Key_Return);
    QTest::keyClick(controller().panel(), Qt::Key_Return);
    EXPECT_EQ(counter.runs, 1);
    QTest::mouseClick(view.stopButton(), Qt::LeftButton);
    EXPECT_FALSE(search.isSearching());
    EXPECT_TRUE(view.findButton()->isVisible());
    EXPECT_FALSE(view.stopButton()->isVisible());
    // Which text appears depends on how far the run had got when it was stopped, so both are
    // accepted.
    EXPECT_TRUE(view.statusLine()->text() == "Search cancelled" ||
                view.statusLine()->text().startsWith(QString::fromUtf8("Stopped \u00b7 ")))
        << view.statusLine()->text().toStdString();
    runPostedWork();
    // Counted again after the posted work, in case one of the Returns had only put off its search.
    EXPECT_EQ(counter.runs, 1);

    // Return in the replacement field is the panel's Find; an invalid pattern reads red.
    QTest::keyClick(view.replacementField(), Qt::Key_Return);
    EXPECT_EQ(counter.runs, 2);
    finish(search);
    QTest::mouseClick(view.regexBox(), Qt::LeftButton);
    // The parenthesis opens a group that is never closed, so the pattern can't be compiled.
    QTest::keyClicks(view.queryField(), "(");
    QTest::keyClick(view.queryField(), Qt::Key_Return);
    // Read without finish: a pattern that doesn't compile is reported at the key press itself.
    EXPECT_EQ(view.statusLine()->text(), "Invalid expression");
    EXPECT_EQ(view.statusLine()->palette().color(QPalette::WindowText), TRVTheme::red());
}

TEST_F(FindInProjectTest, threeHundredFilesOfFiveHundredMatchesAreRowsOfAModel_notWidgets) {
    QList<std::pair<QString, QByteArray>> files;
    const QByteArray body = QByteArray("tea\n").repeated(500);
    // Each file has 500 lines with one match each, so 300 files give 150000 matches, plus one
    // header row per file in the model.
    for (int i = 0; i < 300; ++i) files.append({QStringLiteral("f%1.txt").arg(i, 3, 10, QLatin1Char('0')), body});
    MainWindow &shown = showProject(files);
    TRVFindInProjectView &view = choose(shown);
    TRVProjectSearch &search = state->projectSearch();
    QTest::keyClicks(view.queryField(), "tea");
    QTest::keyClick(view.queryField(), Qt::Key_Return);
    // Waits here instead of in finish, to give this much larger search up to 30 seconds.
    ASSERT_TRUE(waitUntil([&] { return !search.isSearching(); }, 30000));
    runPostedWork();
    EXPECT_EQ(search.totalMatches(), 150000);
    TRVProjectResultsModel *model = view.resultsModel();
    EXPECT_EQ(model->rowCount(), 300 + 150000);
    QTreeView *list = view.results();
    EXPECT_TRUE(list->viewport()->findChildren<QWidget *>().isEmpty()) << "no widget per row";
    EXPECT_EQ(list->indexWidget(model->index(1)), nullptr);

    // Rows anywhere are read from the search's results as they are asked for.
    const QModelIndex last = model->index(model->rowCount() - 1);
    EXPECT_EQ(last.data(TRVProjectResultsModel::lineRole).toLongLong(), 500);
    list->scrollToBottom();
    list->doItemsLayout();
    EXPECT_TRUE(list->viewport()->rect().intersects(list->visualRect(last)));
    const auto [file, match] = model->locate(model->rowCount() - 1);
    // Both indexes count from 0, so the 300th file is 299 and its 500th match 499.
    EXPECT_EQ(file, 299);
    EXPECT_EQ(match, 499);

    // Folding the last file takes its 500 rows out, unfolding puts them back.
    search.toggleCollapsed(search.fileHits().last().id);
    // Only the match rows go, 150000 - 500 = 149500; the header of the folded file still counts
    // among the 300.
    EXPECT_EQ(model->rowCount(), 300 + 149500);
    search.toggleCollapsed(search.fileHits().last().id);
    EXPECT_EQ(model->rowCount(), 300 + 150000);
}

// The panel on a real desktop (Xvfb with openbox): pictures of it with results
// and with the files a Replace All left alone, written to CORVALLO_SHOTS_DIR
// when it is set.
TEST_F(FindInProjectTest, picturesOfThePanelOnADesktop) {
    if (QStandardPaths::findExecutable("Xvfb").isEmpty() || QStandardPaths::findExecutable("openbox").isEmpty()) {
        // Where the variable is 1 a missing Xvfb or openbox is a failure, so that such a setup
        // can't pass by skipping the test.
        if (qEnvironmentVariable("CORVALLO_TEST_REQUIRE_SERVICES") == QLatin1String("1"))
            FAIL() << "This test needs Xvfb and openbox (scripts/install-deps installs them).";
        GTEST_SKIP() << "no Xvfb or openbox";
    }
    // The process id picks a display number from 600 to 688, which makes it unlikely that test
    // processes running side by side ask for the same one.
    const XvfbDisplay display(600 + int(getpid() % 89), 13, "1280x900x24", XvfbDisplay::WindowManager::openbox);
    ASSERT_TRUE(display.failure().isEmpty()) << display.failure().toStdString();
    const QString shots = makeFolder("shots");
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", display.name());
    // The child has to use the X display just started, not the platform this process may have been
    // given.
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.insert("CORVALLO_SHOTS_DIR", shots);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_also_run_disabled_tests", "--gtest_filter=FindInProjectTest.DISABLED_picturesOnTheDisplay"});
    ASSERT_TRUE(child.waitForFinished(90000));
    const QString output = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
    for (const char *name : {"find-in-project-results.png", "find-in-project-left-alone.png"}) {
        // A picture that is missing or can't be read loads as an empty image of width 0, so the
        // size checks cover that too. The limits are the panel's minimum size.
        const QImage picture(shots + "/" + name);
        EXPECT_GE(picture.width(), 360) << name;
        EXPECT_GE(picture.height(), 380) << name;
    }
}

// Runs only on the display the test above starts.
TEST_F(FindInProjectTest, DISABLED_picturesOnTheDisplay) {
    // Stops the test on any other platform, where there is no window manager's frame to wait for.
    ASSERT_EQ(QGuiApplication::platformName(), "xcb");
    const QString shots = qEnvironmentVariable("CORVALLO_SHOTS_DIR");
    ASSERT_FALSE(shots.isEmpty());
    MainWindow &shown = showProject(
        {{"index.html", "<!doctype html>\n<html>\n<head><link rel=\"stylesheet\" href=\"css/site.css\"></head>\n"
                        "<body class=\"brand\">\n<h1 class=\"brand-title\">Harbour Tea</h1>\n"
                        "<p>Our brand new blends arrive every week.</p>\n</body>\n</html>\n"},
         {"about.html", "<h2>About the brand</h2>\n<p>The brand started in a small harbour shop.</p>\n"},
         {"css/site.css", ".brand { color: #1f6f5c; }\n.brand-title { font-size: 2rem; }\n"},
         {"js/menu.js", "const brand = document.querySelector('.brand');\nbrand.classList.add('ready');\n"},
         {"blog/2024/spring/first-flush-darjeeling-notes.html", "<p>A brand of first flush we keep.</p>\n"}},
        "harbour-tea");
    shown.setGeometry(40, 40, 1100, 760);
    TRVFindInProjectView &view = choose(shown);
    TRVFindInProjectPanel *panel = controller().panel();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    TRVProjectSearch &search = state->projectSearch();
    QTest::keyClicks(view.queryField(), "brand");
    QTest::keyClicks(view.replacementField(), "house");
    QTest::keyClick(view.queryField(), Qt::Key_Return);
    finish(search);
    // Folds the last file, so the picture shows a collapsed header among the open ones.
    search.toggleCollapsed(search.fileHits().last().id);
    // Its ASSERTs leave only the lambda. A picture that couldn't be taken fails the child's run
    // and is then missing for the test that started it.
    const auto picture = [&](const QString &name) {
        // Shown, framed by the window manager, and drawn with what was posted.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel, 30000));
        // The two rectangles differ only after the window manager has put its title bar and
        // borders round the panel.
        ASSERT_TRUE(waitUntil([&] { return panel->frameGeometry() != panel->geometry(); }, 30000));
        ASSERT_TRUE(runPostedWork());
        const QRect frame = panel->frameGeometry().adjusted(-16, -16, 16, 16);
        // Window id 0 means the whole screen, so the grab includes the frame, which the panel
        // doesn't draw itself, and a margin of 16 pixels on each side.
        const QPixmap shot = panel->screen()->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height());
        ASSERT_TRUE(shot.save(shots + "/" + name, "PNG")) << name.toStdString();
    };
    picture("find-in-project-results.png");

    // Made read-only after the search, so both files are among the results and are then refused by
    // Replace All. They are the two entries expected in the list.
    ASSERT_EQ(::chmod(QFile::encodeName(project + "/about.html").constData(), 0444), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(project + "/css/site.css").constData(), 0444), 0);
    dialogs->alertAnswers = {0};
    QTest::mouseClick(view.replaceAllButton(), Qt::LeftButton);
    runPostedWork();
    finish(search);
    ASSERT_EQ(view.leftAloneList()->count(), 2);
    picture("find-in-project-left-alone.png");
}
