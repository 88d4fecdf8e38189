/*
 * Plays through application launches and checks which project, tabs and connection come back.
 * launch() replaces the fixture's model with a new one, so what the second model shows has come
 * through stored preferences, bookmarks and sessions. Folders are listed and pages opened after
 * openLocalFolder() has returned, which is why tests wait for a tab or a listing before they go
 * on. Unless a project is to be reopened, the sample site opens instead, so tests with a project
 * of their own must make it the more recent one.
 */
#include "platform/app_paths.h"
#include "state/project_lifecycle.h"
#include "support/tab_records.h"
#include "platform/bookmark.h"
#include "publishing/publisher.h"
#include "publishing/server_session.h"
#include "state/server_operations.h"
#include "transfer/connection_config.h"
#include "transfer/transfer_log.h"
#include "tree/project_trees.h"
#include "tree/tree_selection.h"
#include "workspace/project_fixture.h"
#include "workspace/project_folder_access.h"
#include "workspace/tabs.h"
#include "workspace/window_status.h"

#include <QSet>
#include <QTcpServer>

#include <gtest/gtest.h>

class LaunchTest : public ProjectTest {
protected:
    // A launch of the main window's model; the model stays alive until the
    // next launch or the end of the test.
    AppState &launch() {
        // This ends the earlier model, and with it any reference an earlier launch() returned:
        // after a second launch, first must not be used. The old model is gone before the new one
        // is made, so the two don't overlap.
        state.reset();
        newRun();
        state = std::make_unique<AppState>();
        state->lifecycle().reopenLastProject();
        return *state;
    }
    // Runs what the launch left for later (the sample site's home page step),
    // then waits while an open it started reads its file: a check after this
    // sees the whole step, however many turns its read takes.
    void settle() {
        // Posted work comes first because it may start the open that makes the model busy. In the
        // other order, the wait could end before that open had begun.
        ASSERT_TRUE(runPostedWork());
        ASSERT_TRUE(waitUntil([&] { return !state->status().isBusy(); }));
    }
    // A launch links the sample site moments before the user links a folder;
    // in a test both can fall in the same millisecond, which would make them
    // equally recent. This puts the sample site's date before the folder's.
    static void sampleSiteLinkedEarlier(AppState &model) {
        // Found by its path, since the project's id differs from run to run.
        const auto sample = model.projects().bookmarkForPath(sampleSiteURL()->toLocalFile());
        ASSERT_TRUE(sample);
        model.projects().markOldest(sample->id);
    }
    void TearDown() override {
        // The model is destroyed while the base fixture's environment is still up.
        state.reset();
        ProjectTest::TearDown();
    }

    std::unique_ptr<AppState> state;
};

TEST_F(LaunchTest, theFirstLaunchOpensTheSampleSite_theSecondBringsItsTabsBack) {
    AppState &first = launch();
    const QString site = sampleSiteURL()->toLocalFile();
    EXPECT_EQ(site, appDataFolder() + "/Sample Sites/Divov Ovevo");
    EXPECT_TRUE(QFileInfo::exists(site + "/Home.dc.html")) << "installed";
    EXPECT_EQ(first.localFolder(), url(site));
    EXPECT_EQ(first.status().statusMessage(), QString("Project Divov Ovevo"));
    // The tree selection is there as soon as launch() returns, while the tab appears later, so the
    // next check has to wait.
    EXPECT_EQ(first.selection().treeSelectionPaths(), QSet<QString>{site + "/Home.dc.html"}) << "selected in the tree";
    ASSERT_TRUE(waitUntil([&] { return selectedName(first) == QString("Home.dc.html"); }));
    EXPECT_EQ(tabNames(first), QStringList{"Home.dc.html"});

    // The user opens another page of the site and quits with it selected.
    openTab(first, site + "/teas.html");
    // Index 0 is the home page and index 1 the page opened after it.
    first.tabs().selectTab(first.tabs().openFiles()[1].id);

    // There is no detachProject() here: dropping the model stands for quitting, and the open tabs
    // and the selected one must still have been recorded.
    AppState &second = launch();
    EXPECT_EQ(second.localFolder(), url(site));
    EXPECT_EQ(tabNames(second), (QStringList{"Home.dc.html", "teas.html"}));
    EXPECT_EQ(selectedName(second), QString("teas.html"));
    EXPECT_EQ(second.status().statusMessage(), std::nullopt) << "reopening shows no status";
    // Gives a home page step, had one been queued, the time to run. Without this wait the checks
    // below could pass too early.
    settle();
    // The home page step would have selected the home page again.
    EXPECT_EQ(tabNames(second), (QStringList{"Home.dc.html", "teas.html"})) << "the home page step did not run";
    EXPECT_EQ(selectedName(second), QString("teas.html")) << "the home page step did not run";
    EXPECT_FALSE(second.selection().treeSelectionPaths().contains(site + "/Home.dc.html"));
    // The second launch reuses the sample site's entry and doesn't link it again.
    EXPECT_EQ(second.projects().projects().size(), 1);
}

TEST_F(LaunchTest, theLastLinkedProjectComesBackWithItsSelectedTabRevealed) {
    const QString project = makeProject("work");
    writeFile(project + "/pages/deep/about.html", "<p>about</p>");
    {
        // The block limits the name first, which would dangle after the next launch(). The model
        // itself lives on in state until then.
        AppState &first = launch();
        first.lifecycle().openLocalFolder(url(project));
        // The home page has to open before about.html does, or the tab order checked after the
        // second launch would not be certain.
        ASSERT_TRUE(waitUntil([&] { return tabNames(first).contains("index.html"); })) << "the home page, once the folder is listed";
        // The launch linked the sample site too. Reopening takes the most recent project, so the
        // folder must clearly be the later one.
        sampleSiteLinkedEarlier(first);
        openTab(first, project + "/pages/deep/about.html");
        first.lifecycle().detachProject();
    }
    AppState &second = launch();
    EXPECT_EQ(second.localFolder(), url(project));
    EXPECT_EQ(tabNames(second), (QStringList{"index.html", "about.html"}));
    EXPECT_EQ(selectedName(second), QString("about.html"));
    // Selecting pages/deep/about.html in the tree means that both folders above it are expanded,
    // not just the nearest.
    EXPECT_TRUE(second.trees().expanded().contains(project + "/pages"));
    EXPECT_TRUE(second.trees().expanded().contains(project + "/pages/deep"));
    EXPECT_TRUE(waitUntil([&] { return second.trees().localChildren().contains(project + "/pages/deep"); })) << "listed while revealing";
    // Access to the folder is counted. Reopening must hold it once, or a single detach would not
    // give it back.
    EXPECT_EQ(Bookmark::accessCount(url(project)), 1);
    second.lifecycle().detachProject();
}

TEST_F(LaunchTest, aRenamedProjectFolderComesBackWithItsTabsUnderTheNewPath) {
    // The extra parent folder lets the project change its name while staying in the same place.
    const QString project = makeProject("parent/work");
    writeFile(project + "/pages/about.html", "<p>about</p>");
    {
        AppState &first = launch();
        first.lifecycle().openLocalFolder(url(project));
        ASSERT_TRUE(waitUntil([&] { return tabNames(first).contains("index.html"); })) << "the home page, once the folder is listed";
        sampleSiteLinkedEarlier(first);
        openTab(first, project + "/pages/about.html");
        first.lifecycle().detachProject();
    }
    const QString renamed = root() + "/parent/renamed";
    // Renamed between the launches, with the project detached. The stored bookmark must find the
    // folder again, and the saved tab paths must move with it: parent/work/pages/about.html
    // becomes parent/renamed/pages/about.html.
    ASSERT_TRUE(QDir().rename(project, renamed));
    AppState &second = launch();
    EXPECT_EQ(second.localFolder(), url(renamed));
    EXPECT_EQ(tabNames(second), (QStringList{"index.html", "about.html"}));
    EXPECT_EQ(selectedName(second), QString("about.html"));
    ASSERT_TRUE(second.tabs().selectedFile());
    EXPECT_EQ(second.tabs().selectedFile()->source.url(), url(renamed + "/pages/about.html"));
    // The text shows that the tab was read from the new path and isn't just a name in the list.
    EXPECT_EQ(second.tabs().selectedDocument()->text(), "<p>about</p>");
    second.lifecycle().detachProject();

    // The session now holds the new paths, so the next launch needs no finding again.
    AppState &third = launch();
    EXPECT_EQ(tabNames(third), (QStringList{"index.html", "about.html"}));
    third.lifecycle().detachProject();
}

TEST_F(LaunchTest, aDeletedSampleSiteIsInstalledAndLinkedAgain_andASaveAsksAboutAnOutsideEdit) {
    AppState &first = launch();
    const QString site = sampleSiteURL()->toLocalFile();
    ASSERT_TRUE(waitUntil([&] { return selectedName(first) == QString("Home.dc.html"); }));
    // Copied out, because first ends with the reset on the next line.
    const QUuid sampleID = *first.activeProjectID();
    // Dropped before the folder is deleted, so no running model sees it vanish. The reset() inside
    // launch() then has nothing to do.
    state.reset();
    ASSERT_TRUE(QDir(site).removeRecursively());

    AppState &second = launch();
    EXPECT_TRUE(QFileInfo::exists(site + "/Home.dc.html")) << "installed again";
    EXPECT_EQ(second.localFolder(), url(site));
    EXPECT_EQ(second.status().errorMessage(), std::nullopt);
    EXPECT_EQ(second.activeProjectID(), sampleID) << "the same project, linked to the new folder";
    const auto bookmark = second.projects().bookmarkForPath(site);
    ASSERT_TRUE(bookmark);
    // The new folder has the same path as the deleted one, so finding an entry by path doesn't
    // show that its bookmark was renewed. Resolving the stored data does.
    const auto resolved = Bookmark::resolve(bookmark->data);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->url, url(site));
    ASSERT_TRUE(waitUntil([&] { return selectedName(second) == QString("Home.dc.html"); }));
    // The watcher is up before the page changes on disk, as it would be in a running window.
    waitForWatcher(second);

    // Another program edits the page while the tab has edits of its own.
    const QString page = site + "/Home.dc.html";
    const TRVNewTab firstTab = withText(second.tabs(), second.tabs().openFiles()[0]);
    // The edit gives the tab text that isn't on disk, and the write below changes the disk behind
    // it. The save then finds both sides changed and has to ask.
    editTabText(second.tabs(), firstTab.id, firstTab.text + "<!-- mine -->");
    writeFile(page, readFile(page) + "<!-- theirs, from another program -->");
    // The answer is set before the save because the alert comes up while the save runs. Answer 1
    // leaves the file as the other program wrote it.
    dialogs->alertAnswers = {1};
    runTask(second.publisher().save());
    // A fatal check, since alerts[0] is read next and would not exist if nothing had been asked.
    ASSERT_GE(dialogs->alerts.size(), 1);
    EXPECT_EQ(dialogs->alerts[0].message, QString("\"Home.dc.html\" was modified by another app"));
    EXPECT_TRUE(readFile(page).endsWith("<!-- theirs, from another program -->")) << "the outside edit is kept";
    second.lifecycle().detachProject();
}

TEST_F(LaunchTest, withReopeningOffTheSampleSiteOpensEvenWhenOtherProjectsAreLinked) {
    const QString project = makeProject("work");
    {
        AppState &first = launch();
        first.lifecycle().openLocalFolder(url(project));
        first.lifecycle().detachProject();
    }
    // Set between the launches: the first one still ran with the preference as it was.
    Preferences::standard().setBool("trv.reopenLastProject", false);
    AppState &second = launch();
    EXPECT_EQ(second.localFolder(), sampleSiteURL());
    ASSERT_TRUE(waitUntil([&] { return selectedName(second) == QString("Home.dc.html"); }));
    // Opening the sample site once more must not move it ahead, or turning reopening on again
    // would bring back the sample site instead of work.
    EXPECT_EQ(second.projects().mostRecent()->name, "work") << "the sample site stays the oldest";
}

TEST_F(LaunchTest, aFolderOpenedBeforeTheLaunchStepIsKept) {
    const QString dropped = makeProject("dropped");
    // launch() can't be used here, because the folder has to open between making the model and
    // reopenLastProject().
    newRun();
    state = std::make_unique<AppState>();
    state->lifecycle().openLocalFolder(url(dropped));
    state->lifecycle().reopenLastProject();
    EXPECT_EQ(state->localFolder(), url(dropped));
    // The home page opens once a worker has listed the folder.
    ASSERT_TRUE(waitUntil([&] { return !tabNames(*state).isEmpty(); }, 30000)) << "the home page, once the folder is listed";
    // Lets leftover launch work finish, so a sample page opened late would show up in the tabs
    // below.
    settle();
    EXPECT_EQ(tabNames(*state), QStringList{"index.html"});
    EXPECT_EQ(state->localFolder(), url(dropped));
}

TEST_F(LaunchTest, aSessionWhoseFilesAreAllGoneOpensTheHomePageAndRecordsIt) {
    const QString project = makeProject("work");
    writeFile(project + "/old.html", "old");
    QUuid id;
    {
        AppState &first = launch();
        first.lifecycle().openLocalFolder(url(project));
        ASSERT_TRUE(waitUntil([&] { return tabNames(first).contains("index.html"); })) << "the home page, once the folder is listed";
        sampleSiteLinkedEarlier(first);
        // The id is copied because it is needed after the first model is gone, to look up the same
        // project's session.
        id = *first.activeProjectID();
        openTab(first, project + "/old.html");
        // index.html was opened first, so it is the first file. Closing it leaves old.html as the
        // session's one path, which the deletion below then takes away.
        first.tabs().closeTabs({first.tabs().openFiles().first().id}); // index.html closed
        // Recorded explicitly, so that the check on the next line reads a session that is up to
        // date.
        first.tabs().recordSession();
        ASSERT_EQ(first.sessionStore().session(id)->openPaths, QStringList{project + "/old.html"});
    }
    ASSERT_TRUE(QFile::remove(project + "/old.html"));
    AppState &second = launch();
    EXPECT_TRUE(waitUntil([&] { return tabNames(second) == QStringList{"index.html"}; })) << tabNames(second).join(", ").toStdString();
    // The stored session now lists the home page, so the missing file isn't looked for at the next
    // launch.
    EXPECT_EQ(second.sessionStore().session(id)->openPaths, QStringList{project + "/index.html"});
}

// One folder to open: files and folders are made in it, and expectedTabs lists the tabs that
// should then be open. An empty list means that no home page is found.
struct HomePageCase {
    QStringList files;
    QStringList folders;
    QStringList expectedTabs;
    const char *what;
};

TEST_F(LaunchTest, theHomePageIsIndexHtmlThenIndexHtmIgnoringCase) {
    // In the first row both names match when case is ignored, and the html form wins over htm. In
    // the last row the name matches, but it belongs to a folder, so no tab opens.
    const std::vector<HomePageCase> cases = {
        {{"Index.HTML", "index.htm"}, {}, {"Index.HTML"}, "Index.HTML before index.htm"},
        {{"INDEX.HTM", "about.html"}, {}, {"INDEX.HTM"}, "index.htm in any case"},
        {{"about.html"}, {"index.html"}, {}, "a folder named index.html is no home page"},
    };
    int n = 0;
    for (const HomePageCase &c : cases) {
        // Every case gets a folder of its own, site0, site1 and site2, so files of one can't
        // become the home page of another.
        const QString folder = makeFolder(QString("site%1").arg(n++));
        for (const QString &f : c.files) writeFile(folder + "/" + f, "<p>" + f.toUtf8() + "</p>");
        // makeFolder() takes a path below the test's root, so the full path is cut back to its
        // last part: the third case makes site2/index.html.
        for (const QString &d : c.folders) makeFolder(QFileInfo(folder).fileName() + "/" + d);
        AppState model;
        model.lifecycle().openLocalFolder(url(folder));
        // The home page step runs once the folder's listing has come in.
        ASSERT_TRUE(waitUntil([&] { return model.trees().localChildren().contains(folder); }));
        // Waiting for a tab would not work for the case that expects none. The listing followed by
        // the posted work marks the point after which the home page step has run.
        ASSERT_TRUE(runPostedWork());
        EXPECT_EQ(tabNames(model), c.expectedTabs) << c.what;
        model.lifecycle().detachProject();
    }
}

TEST_F(LaunchTest, aProjectThatCannotBeReachedAtLaunchFallsBackToTheSampleSiteSilently) {
    const QString project = makeProject("work");
    {
        AppState &first = launch();
        first.lifecycle().openLocalFolder(url(project));
        ASSERT_TRUE(waitUntil([&] { return tabNames(first).contains("index.html"); })) << "the home page, once the folder is listed";
        // Makes work the project that the next launch tries first; otherwise the sample site could
        // open without the fallback being used.
        sampleSiteLinkedEarlier(first);
        first.lifecycle().detachProject();
    }
    ASSERT_TRUE(QDir(project).removeRecursively());
    AppState &second = launch();
    EXPECT_EQ(second.localFolder(), sampleSiteURL());
    // No error is shown for the missing folder, and the status below is the same as on a first
    // launch.
    EXPECT_EQ(second.status().errorMessage(), std::nullopt);
    EXPECT_EQ(second.status().statusMessage(), QString("Project Divov Ovevo"));
}

TEST_F(LaunchTest, theLastConnectionNeedsItsPasswordBeforeConnecting) {
    ConnectionConfig live;
    live.id = QUuid::createUuid();
    live.name = "Live";
    live.host = "example.com";
    newRun();
    // Added without a password, so the attempt has to stop before it reaches the host.
    ConnectionStore::shared().add(live);
    // The id is stored as text without the braces that toString() adds by default.
    Preferences::standard().setString("trv.lastConnectedConnectionID", live.id.toString(QUuid::WithoutBraces));
    state = std::make_unique<AppState>();
    state->serverOperations().autoConnectAtLaunch();
    // The pending id is set before autoConnectAtLaunch() returns, and is cleared once the answer
    // is in, here with a request for the password and no connection.
    EXPECT_EQ(state->session().pendingAutoConnectID(), live.id) << "while the keyring is asked";
    EXPECT_TRUE(waitUntil([&] { return state->status().statusMessage() == QString("Live needs its password before it can connect."); }));
    EXPECT_EQ(state->session().pendingAutoConnectID(), std::nullopt);
}

TEST_F(LaunchTest, theReopenedProjectsConnectionConnectsOnce) {
    CORVALLO_REQUIRE_SERVICE(keyring, "CORVALLO_TEST_KEYRING");
    const QString project = makeProject("work");
    // A port nobody listens on: the login is refused at once.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    // Read before close(), since a server that isn't listening reports port 0.
    const quint16 closedPort = probe.serverPort();
    probe.close();
    ConnectionConfig live;
    live.id = QUuid::createUuid();
    live.name = "Live";
    live.host = "127.0.0.1";
    live.port = closedPort;
    {
        AppState &first = launch();
        first.lifecycle().openLocalFolder(url(project));
        ASSERT_TRUE(waitUntil([&] { return tabNames(first).contains("index.html"); })) << "the home page, once the folder is listed";
        sampleSiteLinkedEarlier(first);
        // Ties the connection to the project, so that reopening the project starts the connect.
        live.projectID = first.activeProjectID();
        first.connections().add(live);
        // With a password stored, the attempt gets past the keyring and fails at the port instead.
        runTask(first.connections().setPassword("secret", live.id));
        first.lifecycle().detachProject();
    }
    // The same connection is now named twice, by its project and as the last one connected. It
    // must still be tried just once.
    Preferences::standard().setString("trv.lastConnectedConnectionID", live.id.toString(QUuid::WithoutBraces));
    // Cleared so that the count of failure lines below covers the second launch alone.
    TransferLog::shared().setLines({});
    AppState &second = launch();
    EXPECT_EQ(second.localFolder(), url(project));
    EXPECT_EQ(second.session().pendingAutoConnectID(), live.id) << "the project's own connect started; the launch's did nothing";
    // The id is pending for as long as the attempt runs, so its clearing marks the end, and the
    // result can be read after it.
    ASSERT_TRUE(waitUntil([&] { return !second.session().pendingAutoConnectID(); }, 40000));
    EXPECT_TRUE(second.session().connectionState().is(ConnectionState::Case::failed));
    // The window shows the same text that the connection state holds.
    EXPECT_EQ(second.status().errorMessage(), second.session().connectionState().message());
    ASSERT_TRUE(second.session().activeConnection());
    EXPECT_EQ(second.session().activeConnection()->id, live.id);
    // One failure line means one attempt; a second connect would have logged another.
    EXPECT_EQ(TransferLog::shared().lines().filter("✗ connection failed:").size(), 1);
    second.connections().remove(live.id);
    second.lifecycle().detachProject();
}
