// A window's project search as the bar drives it, over a real project: the
// delayed and running searches, stepping, stopping and Replace All.

#include "search/project_search.h"
#include "state/project_lifecycle.h"

#include "state/project_search_window.h"
#include "support/manual_clock.h"
#include "workspace/open_document.h"
#include "workspace/project_fixture.h"
#include "workspace/tabs.h"

#include <QTest>

namespace {

class SearchStateTest : public ProjectTest {
protected:
    void SetUp() override {
        ProjectTest::SetUp();
        root = QDir(makeFolder("shop")).canonicalPath();
        writeFile(root + "/a.html", "<p>tea</p>\n<p>tea</p>");
        writeFile(root + "/b/c.css", "tea {}");
        writeFile(root + "/d.txt", "coffee");
        state = AppState::create();
        state->lifecycle().openLocalFolder(url(root));
        search().showBar(state->searchWindow());
    }
    TRVProjectSearch &search() const { return state->projectSearch(); }
    void searchFor(const QString &query) {
        search().setQuery(query);
        search().search();
        ASSERT_TRUE(waitUntil([&] { return !search().isSearching(); }));
    }

    QString root;
    std::shared_ptr<AppState> state;
};

} // namespace

TEST_F(SearchStateTest, resultsArriveWithTheirStatus_andStepWrapsBothWays) {
    EXPECT_TRUE(search().isBarVisible());
    EXPECT_EQ(search().focusToken(), 1);
    EXPECT_EQ(search().counterText(), "");
    searchFor("tea");
    EXPECT_EQ(search().status(), "3 matches in 2 files");
    EXPECT_EQ(search().counterText(), "3 in 2 files");
    EXPECT_EQ(search().scannedFiles(), 3);
    ASSERT_EQ(search().fileHits().size(), 2);
    EXPECT_EQ(search().fileHits()[0].displayPath, "a.html");
    EXPECT_EQ(search().fileHits()[0].projectName, "shop");
    EXPECT_EQ(search().fileHits()[1].displayPath, "b/c.css");

    // Collapsed files are stepped through too.
    search().toggleCollapsed(search().fileHits()[1].id);
    search().stepMatch(-1);
    EXPECT_EQ(search().counterText(), "3 of 3");
    EXPECT_EQ(search().focusToken(), 2);
    search().stepMatch(1);
    EXPECT_EQ(search().counterText(), "1 of 3");
    search().stepMatch(-1);
    EXPECT_EQ(search().counterText(), "3 of 3");
    // The chosen match is opened in the editor.
    ASSERT_TRUE(waitUntil([&] { return selectedName(*state) == std::optional<QString>("c.css"); }));

    searchFor("nothing");
    EXPECT_EQ(search().status(), "No matches");
    EXPECT_EQ(search().counterText(), "No results");
    search().stepMatch(1);
    EXPECT_FALSE(search().currentMatchID().has_value());

    search().setIsRegex(true);
    searchFor("(");
    EXPECT_TRUE(search().patternError());
    EXPECT_EQ(search().status(), "Invalid expression");
    EXPECT_EQ(search().counterText(), "Invalid expression");
    EXPECT_TRUE(search().fileHits().isEmpty());
    // Without the option the same text is searched literally.
    search().setIsRegex(false);
    search().optionsChanged();
    ASSERT_TRUE(waitUntil([&] { return !search().isSearching(); }));
    EXPECT_FALSE(search().patternError());
    EXPECT_EQ(search().status(), "No matches");
}

TEST_F(SearchStateTest, typingSearchesAfterAPause_andAnEmptyQueryClearsAtOnce) {
    auto clock = std::make_shared<ManualClock>();
    search().setClock(clock);
    const std::chrono::milliseconds pause(TRVProjectSearch::debounceMilliseconds);
    search().setQuery("tea");
    search().queryChanged();
    EXPECT_EQ(clock->requested, std::vector<std::chrono::milliseconds>{pause});
    clock->advance(pause - std::chrono::milliseconds(1));
    ASSERT_TRUE(runPostedWork());
    EXPECT_FALSE(search().isSearching()) << "not before the pause";
    EXPECT_TRUE(search().fileHits().isEmpty());
    clock->advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(waitUntil([&] { return search().totalMatches() == 3 && !search().isSearching(); }));
    search().stepMatch(1);
    ASSERT_TRUE(search().currentMatchID().has_value());

    search().setQuery("");
    search().queryChanged();
    EXPECT_TRUE(search().fileHits().isEmpty());
    EXPECT_FALSE(search().currentMatchID().has_value());
    EXPECT_EQ(search().status(), "");
    EXPECT_EQ(clock->sleeping(), 0) << "no search waits for a pause";
    clock->advance(pause);
    ASSERT_TRUE(runPostedWork());
    EXPECT_FALSE(search().isSearching());
}

TEST_F(SearchStateTest, aStoppedOrReplacedRunHandsNothingOver) {
    // The walk holds its first file's hits until the search was stopped.
    WorkerGate held;
    search().setBeforeDeliverHookForTesting([&held] { held.pass(); });
    search().setQuery("tea");
    search().search();
    EXPECT_EQ(search().status(), QString::fromUtf8("Searching…"));
    EXPECT_EQ(search().counterText(), QString::fromUtf8("Searching…"));
    ASSERT_TRUE(waitUntil([&] { return held.reached() == 1; }, 30000));
    search().stop();
    EXPECT_EQ(search().status(), "Search cancelled");
    held.open();
    // What the stopped walk hands over after the stop is dropped.
    ASSERT_TRUE(waitUntil([&] { return search().workersRunning() == 0; }, 30000));
    ASSERT_TRUE(runPostedWork());
    EXPECT_TRUE(search().fileHits().isEmpty());
    EXPECT_EQ(search().status(), "Search cancelled");
    // Stopping when idle leaves the status.
    search().stop();
    EXPECT_EQ(search().status(), "Search cancelled");

    // A new search ends the running one: the old walk's hits, handed over
    // while the new one runs, are dropped, and each file comes once.
    WorkerGate oldRun, newRun;
    search().setBeforeDeliverHookForTesting([&oldRun] { oldRun.pass(); });
    search().search();
    ASSERT_TRUE(waitUntil([&] { return oldRun.reached() == 1; }, 30000));
    search().setBeforeDeliverHookForTesting([&newRun] { newRun.pass(); });
    search().search();
    ASSERT_TRUE(waitUntil([&] { return newRun.reached() == 1; }, 30000));
    oldRun.open();
    ASSERT_TRUE(waitUntil([&] { return search().workersRunning() == 1; }, 30000));
    ASSERT_TRUE(runPostedWork());
    EXPECT_TRUE(search().isSearching());
    EXPECT_TRUE(search().fileHits().isEmpty());
    newRun.open();
    ASSERT_TRUE(waitUntil([&] { return !search().isSearching() && search().workersRunning() == 0; }, 30000));
    ASSERT_TRUE(runPostedWork());
    search().setBeforeDeliverHookForTesting({});
    EXPECT_EQ(search().fileHits().size(), 2);
    EXPECT_EQ(search().totalMatches(), 3);

    // Hiding the bar stops the search and keeps the results.
    search().search();
    search().hideBar();
    EXPECT_FALSE(search().isBarVisible());
    EXPECT_FALSE(search().isSearching());
}

TEST_F(SearchStateTest, replaceAllChangesTheProject_leavesOpenTabsUnsaved_andSearchesAgain) {
    openTab(*state, root + "/a.html");
    searchFor("tea");
    EXPECT_TRUE(search().canReplaceAll());
    search().setReplacement("milk");
    // Not for all projects.
    search().setScope(TRVSearchScope::allProjects);
    EXPECT_FALSE(search().canReplaceAll());
    search().replaceAll();
    EXPECT_FALSE(search().isReplacing());
    EXPECT_EQ(readFile(root + "/b/c.css"), "tea {}");
    search().setScope(TRVSearchScope::currentProject);

    QStringList statuses;
    QObject::connect(&search(), &TRVProjectSearch::changed, [&] {
        if (statuses.isEmpty() || statuses.last() != search().status()) statuses.append(search().status());
    });
    search().replaceAll();
    // The files are replaced on workers: the window has its hands free.
    EXPECT_TRUE(search().isReplacing());
    EXPECT_EQ(search().status(), QString::fromUtf8("Replacing…"));
    EXPECT_FALSE(search().canSearch());
    EXPECT_FALSE(search().canReplaceAll());
    ASSERT_TRUE(waitUntil([&] { return !search().isReplacing() && !search().isSearching(); }));
    EXPECT_EQ(readFile(root + "/b/c.css"), "milk {}");
    EXPECT_EQ(readFile(root + "/a.html"), "<p>tea</p>\n<p>tea</p>");
    EXPECT_EQ(state->tabs().documents().at(0)->text(), "<p>milk</p>\n<p>milk</p>");
    EXPECT_TRUE(state->tabs().openFiles().at(0).isModified());
    EXPECT_EQ(search().replacedFiles(), 3);
    EXPECT_TRUE(statuses.contains("Replaced 3 matches in 2 files")) << statuses.join(" | ").toStdString();
    // The search after it finds what is left.
    EXPECT_EQ(search().status(), "No matches");
    EXPECT_EQ(search().replaceReport(), "Replaced 3 matches in 2 files");

    // A project without linked projects to search.
    auto bare = AppState::create();
    ProjectBookmarkStore::shared().setProjects({});
    bare->projectSearch().showBar(bare->searchWindow());
    bare->projectSearch().setScope(TRVSearchScope::allProjects);
    bare->projectSearch().setQuery("tea");
    EXPECT_FALSE(bare->projectSearch().canSearch());
    bare->projectSearch().search();
    EXPECT_EQ(bare->projectSearch().status(), "No linked projects to search");
}

// While Replace All runs, the window goes on: a tab edited meanwhile keeps
// the edit and is listed instead of replaced; Stop ends the walk after the
// files it is at, and what was done is reported.
TEST_F(SearchStateTest, replaceAllLetsTheWindowGoOn_aTabEditedMeanwhileKeepsItsEdit_andStopEndsIt) {
    openTab(*state, root + "/a.html");
    const OpenFile tab = state->tabs().openFiles().at(0);
    for (int i = 0; i < 200; ++i) writeFile(QStringLiteral("%1/more/f%2.txt").arg(root).arg(i, 3, 10, QChar('0')), "tea");
    search().setQuery("tea");
    search().setReplacement("milk");

    // The first write waits until the window has done its part.
    auto gate = std::make_shared<WorkerGate>();
    const auto holdFirstWrite = [&gate](const QString &) { gate->pass(); };
    TRVProjectSearch::setBeforeWriteHookForTesting(holdFirstWrite);
    search().replaceAll();
    ASSERT_TRUE(waitUntil([&] { return gate->reached() > 0; }, 20000));
    // The user types in the open tab while the files are being replaced.
    state->tabs().document(tab.id)->edit(0, 0, "<!-- mine -->", TRVSavedText::stays);
    EXPECT_TRUE(search().isReplacing());
    gate->open();
    ASSERT_TRUE(waitUntil([&] { return !search().isReplacing() && !search().isSearching(); }, 20000));
    TRVProjectSearch::setBeforeWriteHookForTesting({});
    EXPECT_EQ(state->tabs().documents().at(0)->text(), "<!-- mine --><p>tea</p>\n<p>tea</p>");
    EXPECT_EQ(search().leftAlone(), (QList<TRVLeftAloneFile>{{"a.html", "edited during Replace All"}}));
    EXPECT_EQ(search().replaceReport(),
              QString::fromUtf8("Replaced 201 matches in 201 files · 1 file could not be written"));
    EXPECT_EQ(readFile(root + "/b/c.css"), "milk {}");
    EXPECT_EQ(readFile(root + "/more/f199.txt"), "milk");
    EXPECT_EQ(search().replacedFiles(), 203);

    // Stop: the files not reached yet stay as they were.
    state->tabs().setOpenTabText(root + "/a.html", "nothing to replace");
    for (int i = 0; i < 200; ++i) writeFile(QStringLiteral("%1/more/f%2.txt").arg(root).arg(i, 3, 10, QChar('0')), "tea");
    gate = std::make_shared<WorkerGate>();
    TRVProjectSearch::setBeforeWriteHookForTesting(holdFirstWrite);
    search().replaceAll();
    ASSERT_TRUE(waitUntil([&] { return gate->reached() > 0; }, 20000));
    search().stopReplacing();
    gate->open();
    ASSERT_TRUE(waitUntil([&] { return !search().isReplacing() && !search().isSearching(); }, 20000));
    TRVProjectSearch::setBeforeWriteHookForTesting({});
    int written = 0;
    for (int i = 0; i < 200; ++i)
        written += readFile(QStringLiteral("%1/more/f%2.txt").arg(root).arg(i, 3, 10, QChar('0'))) == "milk";
    EXPECT_GT(written, 0);
    EXPECT_LT(written, 100);
    const QString done = QStringLiteral("Replaced %1 %2 in %1 %3").arg(written)
                             .arg(written == 1 ? "match" : "matches", written == 1 ? "file" : "files");
    EXPECT_EQ(search().replaceReport(), QString::fromUtf8("Stopped · ") + done);
}
