/*
 * Runs window models through opening, switching, closing, detaching and forgetting project
 * folders, and checks what the window then shows and what is stored. A test makes folders on disk,
 * calls the window's lifecycle object, and compares tabs, trees, watcher, status, bookmarks and
 * access counts. Listings, page openings, saves and clean-ups finish in later tasks or on other
 * threads, so the waits between a call and its checks are part of each test's meaning. The
 * bookmark list is shared by the whole process while folder access belongs to each window, which
 * is why several tests detach at their end.
 */
#include "app/welcome/welcome_window.h"
#include "state/project_lifecycle.h"
#include "support/tab_records.h"
#include "app/windows/window_services.h"
#include "platform/bookmark.h"
#include "platform/detached_task.h"
#include "preview/preview_server.h"
#include "transfer/connection_config.h"
#include "transfer/transfer_log.h"
#include "tree/project_trees.h"
#include "tree/tree_selection.h"
#include "workspace/open_file.h"
#include "workspace/project_bookmark.h"
#include "workspace/project_fixture.h"
#include "workspace/project_folder_access.h"
#include "workspace/tabs.h"
#include "workspace/window_status.h"

#include <QMutex>
#include <QSemaphore>
#include <QSet>
#include <QSignalSpy>
#include <QWidget>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
// Gives the welcome card the test's model for as long as it lives.
struct WelcomeModelLease {
    explicit WelcomeModelLease(AppState &state) {
        // The deleter does nothing, because the model is a local variable of the test and the
        // shared pointer must not delete it. The lease has to be declared after the model, so that
        // it ends first and the card is not left with a dangling pointer.
        TRVWelcomeWindow::shared().state = std::shared_ptr<AppState>(&state, [](AppState *) {});
    }
    ~WelcomeModelLease() {
        // The card is dismissed while it still has its model, and the model is taken away
        // afterwards.
        TRVWelcomeWindow::shared().dismiss();
        TRVWelcomeWindow::shared().state.reset();
    }
};
} // namespace

namespace {

// While alive, this thread has lost the right to read any folder regardless
// of its mode (the tests run as root), so a folder of mode 000 is unreadable.
class WithoutReadOverride {
public:
    WithoutReadOverride() {
        EXPECT_EQ(::syscall(SYS_capget, &m_header, m_saved), 0);
        // Changes go into a copy, so the values read above stay as they were for the destructor to
        // put back.
        __user_cap_data_struct caps[2]{m_saved[0], m_saved[1]};
        // Capabilities are bits spread over two 32-bit words. Numbers 1 and 2 both fall into word
        // 0, with masks 2 and 4. Only the effective bits are cleared: the permitted ones stay, and
        // without them the thread could not take the rights back.
        for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
            caps[CAP_TO_INDEX(cap)].effective &= ~CAP_TO_MASK(cap);
        EXPECT_EQ(::syscall(SYS_capset, &m_header, caps), 0);
    }
    ~WithoutReadOverride() { ::syscall(SYS_capset, &m_header, m_saved); }

private:
    // Version 3 of the interface carries 64 capability bits, hence the two data structures below.
    // The process id 0 stands for the calling thread.
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[2]{};
};

// Builds the tab in memory without any connection. It counts as modified when text and saved
// differ, as they do in the calls below.
OpenFile serverTab(const QString &name, const QString &text, const QString &saved) {
    OpenFile tab;
    tab.id = QUuid::createUuid();
    tab.name = name;
    tab.source = FileSource::remote("/www/" + name);
    tab.text = text;
    tab.savedText = saved;
    return tab;
}

// Changes the text in the tab, not on disk. A name that matches no open tab is passed over
// silently, so callers check the tabs or the result.
void editTab(AppState &state, const QString &name, const QString &text) {
    for (const OpenFile &t : state.tabs().openFiles())
        if (t.name == name) editTabText(state.tabs(), t.id, text);
}

} // namespace

// The members are public because the state table's functions reach them through a reference to
// this class, which protected access would not allow.
class ProjectsTest : public ProjectTest {
public:
    // A window with project "alpha" open, a clean local tab (index.html), a
    // modified local tab (site.css) and a modified server tab.
    void openAlpha(AppState &state) {
        alpha = makeProject("alpha");
        state.lifecycle().openLocalFolder(url(alpha));
        waitForWatcher(state);
        // The home page opens once the listing is in. Waiting for it here puts index.html first
        // and makes the tab order below dependable.
        waitForRootListing(state);
        // Relies on the folder having been linked; a folder can also be open without a project,
        // and then there is no id to read.
        alphaID = *state.activeProjectID();
        openTab(state, alpha + "/css/site.css");
        editTab(state, "site.css", "body { color: red; }");
        state.tabs().addTab(serverTab("remote.html", "edited", "saved"));
        // A failed assertion in a helper like this one returns from the helper alone, so the
        // calling test would go on with an incomplete window.
        ASSERT_EQ(tabNames(state), (QStringList{"index.html", "site.css", "remote.html"}));
    }

    QString alpha;
    QUuid alphaID;
};

TEST_F(ProjectsTest, openingAFolderLinksListsWatchesAndOpensItsHomePage) {
    AppState state;
    QWidget window;
    new WindowHost(state, &window);
    connectWelcomeWindow(state);
    const WelcomeModelLease lease(state);
    const QString folder = makeProject("My Site");
    // The card is put up first so that there is something for the opening to take down, which is
    // checked near the end.
    TRVWelcomeWindow::shared().show(false);
    ASSERT_TRUE(TRVWelcomeWindow::shared().isPresented());
    // Every reading of a folder, by path (the worker reports them).
    QMutex readsLock;
    QStringList reads;
    // The hook runs on the worker thread, so both sides take the lock. A list rather than a set is
    // kept, because a second reading of the same folder has to show.
    state.trees().setListingHookForTesting([&](const QString &path) {
        const QMutexLocker locker(&readsLock);
        reads.append(path);
    });
    // The trailing slash is deliberate: the folder, its tree entries and the watcher's root are
    // all expected without it.
    state.lifecycle().openLocalFolder(url(folder + "/"));
    waitForRootListing(state);
    {
        // The block ends the lock right after the comparison, so that a later reading reported by
        // the hook would not have to wait for the rest of the test.
        const QMutexLocker locker(&readsLock);
        EXPECT_EQ(reads, QStringList{folder}) << "the folder is read once, off the main thread";
    }

    ASSERT_TRUE(state.activeProjectID());
    EXPECT_EQ(state.localFolder(), url(folder)) << "the cleaned path is the project's key";
    ASSERT_EQ(state.projects().projects().size(), 1);
    EXPECT_EQ(state.projects().projects()[0].name, "My Site");
    EXPECT_EQ(state.folderAccess().openFolders().value(*state.activeProjectID()), url(folder));
    EXPECT_TRUE(state.trees().expanded().contains(folder));
    QStringList listed;
    for (const RemoteFile &f : state.trees().localChildren().value(folder)) listed.append(f.name);
    EXPECT_EQ(listed, (QStringList{"css", "index.html"})) << "folders first";
    // Compares the root asked for, since this test doesn't wait until the watcher is ready.
    EXPECT_EQ(state.fileWatcher().requestedRoot(), folder);
    EXPECT_EQ(tabNames(state), QStringList{"index.html"});
    EXPECT_EQ(selectedName(state), QString("index.html"));
    EXPECT_EQ(window.windowTitle(), "My Site — Corvallo Pro");
    EXPECT_FALSE(TRVWelcomeWindow::shared().isPresented());
    EXPECT_EQ(state.status().statusMessage(), std::nullopt) << "linking a folder sets no status";
    // Nothing here saves the session explicitly: opening the project and its home page has already
    // recorded the page under the project's id.
    EXPECT_EQ(state.sessionStore().session(*state.activeProjectID())->openPaths, QStringList{folder + "/index.html"});
}

// The home page opens once the folder's listing has come in, unless the user
// chose a tab meanwhile: that tab keeps its place.
TEST_F(ProjectsTest, aTabChosenWhileTheFolderIsReadKeepsItsPlace_elseTheHomePageOpens) {
    for (const bool chooseMeanwhile : {true, false}) {
        SCOPED_TRACE(chooseMeanwhile ? "a tab chosen meanwhile" : "nothing chosen");
        AppState state;
        const QString folder = makeProject(chooseMeanwhile ? "chosen" : "plain");
        writeFile(folder + "/about.html", "<p>about</p>");
        // Starts with no permits, so the worker stops inside the hook and the listing stays
        // pending for as long as the test needs. The single release below lets one reading
        // through.
        QSemaphore reading;
        state.trees().setListingHookForTesting([&](const QString &) { reading.acquire(); });
        state.lifecycle().openLocalFolder(url(folder));
        // Runs on the test's thread while the worker is held, so this tab is certain to be there
        // before the listing arrives.
        if (chooseMeanwhile) openTab(state, folder + "/about.html");
        reading.release();
        waitForRootListing(state);
        // The hook refers to the semaphore, which is destroyed before the window model because it
        // was declared later. It is taken out here so that no call can reach a dead object.
        state.trees().setListingHookForTesting({});
        EXPECT_EQ(tabNames(state), chooseMeanwhile ? QStringList{"about.html"} : QStringList{"index.html"});
        EXPECT_EQ(selectedName(state), chooseMeanwhile ? QString("about.html") : QString("index.html"));
        state.lifecycle().detachProject();
    }
}

// A page still to be opened, or still being read, when another project
// opens doesn't open into it, and the new project's home page opens.
TEST_F(ProjectsTest, aPageOfTheProjectBeforeDoesNotOpenIntoTheNextOne) {
    const struct {
        const char *what;
        bool sampleSite;
    } cases[] = {{"the sample site's home page, still to be opened", true},
                 {"a page of the folder before, still being read", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        AppState state;
        // Both cases share one test root, so each gets folder names of its own.
        const QString before = makeProject(QString("before-") + (c.sampleSite ? "sample" : "folder"));
        writeFile(before + "/about.html", "<p>about</p>");
        const QString next = makeProject(QString("next-") + (c.sampleSite ? "sample" : "folder"));
        QUrl left;
        if (c.sampleSite) {
            // The call returns with the home page still waiting for a later task, which is the
            // state this case needs when the next folder opens.
            state.lifecycle().openSampleSite();
            left = url(sampleSiteURL()->toLocalFile());
        } else {
            state.lifecycle().openLocalFolder(url(before));
            RemoteFile entry;
            entry.name = "about.html";
            entry.path = before + "/about.html";
            // Started without waiting, unlike the openTab helper, so that the reading is still
            // under way when the project changes.
            startDetached([&state, entry] { return state.treeOpening().openFile(entry, true, true); });
            left = url(before);
        }
        state.lifecycle().openLocalFolder(url(next));
        waitForRootListing(state);
        // A late page could otherwise arrive after the checks and go unnoticed. First the openings
        // in the folder left behind have to end, then the work they posted has to run.
        ASSERT_TRUE(waitUntil([&] { return !state.tabs().isOpeningLocalFilesIn(left); }));
        ASSERT_TRUE(runPostedWork());
        EXPECT_EQ(tabNames(state), QStringList{"index.html"});
        ASSERT_TRUE(state.tabs().selectedFile());
        // The name alone would prove little, since the folder before has an index.html too. The
        // full URL tells which project the page came from.
        EXPECT_EQ(state.tabs().selectedFile()->source.url(), url(next + "/index.html"));
        EXPECT_EQ(state.status().statusMessage(), std::nullopt) << "nothing was refused";
        state.lifecycle().detachProject();
    }
}

struct Transition {
    const char *what;
    std::function<void(ProjectsTest &, AppState &)> act;
    // Positions of the buttons in the save prompt: 0 is Save, 1 is Cancel, 2 is Don't Save. The
    // value -1 stands for a prompt closed without any button.
    QList<int> alertAnswers;
    bool folderSet;
    bool projectSet;
    bool watching;
    // Counts accesses to alpha, whichever folder is open afterwards. Switching to beta therefore
    // still expects 1, because the window keeps its access to the folder it left.
    int alphaAccess;
    QStringList tabs;
    bool welcomeShown;
    int alertsAsked;
};

TEST_F(ProjectsTest, theOpenCloseDetachForgetStateTable) {
    // The rows set apart ways of leaving a project. Detaching or forgetting it asks nothing and
    // leaves the three tabs in place. Closing asks first, and Don't Save drops the two local tabs
    // but keeps the server tab. The first row goes through css/.. and must be recognised as the
    // folder already open.
    const std::vector<Transition> table = {
        {"the same folder again",
         [](ProjectsTest &t, AppState &s) { s.lifecycle().openLocalFolder(QUrl::fromLocalFile(t.alpha + "/css/..")); },
         {}, true, true, true, 1, {"index.html", "site.css", "remote.html"}, false, 0},
        {"another folder",
         [](ProjectsTest &t, AppState &s) {
             // Alpha's modified tab is saved and its local tabs close, then beta's home page is
             // added behind the surviving server tab. This gives remote.html before index.html.
             s.lifecycle().openLocalFolder(QUrl::fromLocalFile(t.makeProject("beta")));
         },
         {}, true, true, true, 1, {"remote.html", "index.html"}, false, 0},
        {"detach", [](ProjectsTest &, AppState &s) { s.lifecycle().detachProject(); },
         {}, false, false, false, 0, {"index.html", "site.css", "remote.html"}, false, 0},
        {"close, Cancel", [](ProjectsTest &, AppState &s) { s.lifecycle().closeProject(); },
         {1}, true, true, true, 1, {"index.html", "site.css", "remote.html"}, false, 1},
        {"close, closed otherwise", [](ProjectsTest &, AppState &s) { s.lifecycle().closeProject(); },
         {-1}, true, true, true, 1, {"index.html", "site.css", "remote.html"}, false, 1},
        {"close, Don't Save", [](ProjectsTest &, AppState &s) { s.lifecycle().closeProject(); },
         {2}, false, false, false, 0, {"remote.html"}, true, 1},
        {"forget the open project", [](ProjectsTest &t, AppState &s) { s.lifecycle().forgetProject(t.alphaID); },
         {}, false, false, false, 0, {"index.html", "site.css", "remote.html"}, false, 0},
        {"forget another project",
         [](ProjectsTest &t, AppState &s) {
             // Gamma is linked but not opened, so forgetting it must leave alpha's window state
             // untouched.
             const ProjectBookmark other = s.projects().add(QUrl::fromLocalFile(t.makeProject("gamma")));
             s.lifecycle().forgetProject(other.id);
         },
         {}, true, true, true, 1, {"index.html", "site.css", "remote.html"}, false, 0},
    };
    for (const Transition &row : table) {
        SCOPED_TRACE(row.what);
        // Rows share one test root, so the process-wide stores are made anew to keep one row's
        // objects from serving the next.
        newRun();
        dialogs = ScriptedDialogs::install();
        TRVWelcomeWindow::shared().dismiss();
        AppState state;
        connectWelcomeWindow(state);
        const WelcomeModelLease lease(state);
        openAlpha(state);
        // Read after the set-up, which writes alpha's files afresh. The red text that the
        // switching row saved is gone by then, and the file holds the teal one again.
        const QByteArray cssOnDisk = readFile(alpha + "/css/site.css");
        // Set after the window is prepared, so that the answers are there for the row's action
        // alone.
        dialogs->alertAnswers = row.alertAnswers;

        row.act(*this, state);
        // Returns at once in rows that leave no folder open. In the switching row it waits for
        // beta's listing, without which its home page would be missing from the tabs.
        waitForRootListing(state);

        EXPECT_EQ(state.localFolder().has_value(), row.folderSet);
        EXPECT_EQ(state.activeProjectID().has_value(), row.projectSet);
        EXPECT_EQ(state.fileWatcher().isWatching(), row.watching);
        EXPECT_EQ(Bookmark::accessCount(url(alpha)), row.alphaAccess);
        EXPECT_EQ(tabNames(state), row.tabs);
        EXPECT_EQ(TRVWelcomeWindow::shared().isPresented(), row.welcomeShown);
        EXPECT_EQ(dialogs->alerts.size(), row.alertsAsked);
        EXPECT_FALSE(state.previewServer().activePort());
        if (!row.folderSet) {
            EXPECT_TRUE(state.trees().localChildren().isEmpty());
        }
        // The row's label decides what is expected here, so rewording that label in the table
        // changes the check.
        const bool cssWritten = QString(row.what) == "another folder";
        EXPECT_EQ(readFile(alpha + "/css/site.css"),
                  cssWritten ? QByteArray("body { color: red; }") : cssOnDisk)
            << "only switching to another folder writes unsaved local edits, without asking";
        for (const OpenFile &tab : state.tabs().openFiles())
            if (tab.name == "remote.html") {
                EXPECT_TRUE(tab.isModified()) << "server tabs keep their edits";
            }
        // Stop the access this row left open (switching folders keeps the old one).
        for (const QUuid &id : state.folderAccess().openFolders().keys()) state.folderAccess().close(id);
    }
}

TEST_F(ProjectsTest, theSavePromptReadsAsItShould_andSaveClosesOnlyWhenEverythingWasSaved) {
    AppState state;
    openAlpha(state);
    dialogs->alertAnswers = {0};
    state.lifecycle().closeProject();
    ASSERT_EQ(dialogs->alerts.size(), 1);
    // Refers into the script's list of alerts, so it is read in full before the second prompt
    // below is recorded.
    const TRVAlert &asked = dialogs->alerts[0];
    EXPECT_EQ(asked.message, "Do you want to save the changes you made in this project?");
    EXPECT_EQ(asked.informativeText, "Your changes will be lost if you don't save them.");
    ASSERT_EQ(asked.buttons.size(), 3);
    EXPECT_EQ(asked.buttons[0].title, "Save");
    EXPECT_EQ(asked.buttons[1].title, "Cancel");
    EXPECT_EQ(asked.buttons[2].title, "Don't Save");
    EXPECT_EQ(asked.buttons[2].shortcut, QKeySequence("Ctrl+D"));

    // The server tab can't be uploaded without a connection: the project stays open.
    ASSERT_TRUE(waitUntil([&] { return state.status().errorMessage().has_value(); }));
    // Choosing Save is not enough to close: one tab that can't be saved keeps the whole project
    // open, and the message names what became of that tab's edits.
    EXPECT_EQ(state.status().errorMessage(),
              QString("Upload failed. No active connection. Connect to a server before continuing. The file on the "
                      "server is unchanged and your changes are still in this tab."));
    // The save is not all or nothing. The local file is written even though the server tab fails,
    // so the second attempt starts with site.css already clean.
    EXPECT_EQ(readFile(alpha + "/css/site.css"), "body { color: red; }") << "the local tab was written";
    EXPECT_TRUE(state.localFolder());

    // Without the server tab, Save writes and closes.
    state.tabs().closeTabs({state.tabs().openFiles().last().id});
    // Makes a local tab modified again. With none, closing would not ask and the answer Save would
    // not be put to the test.
    editTab(state, "index.html", "<h1>changed</h1>");
    dialogs->alertAnswers = {0};
    state.lifecycle().closeProject();
    // Saving runs in tasks after the prompt is answered, so the folder is still open for a while
    // after the call returns.
    ASSERT_TRUE(waitUntil([&] { return !state.localFolder(); }));
    EXPECT_EQ(readFile(alpha + "/index.html"), "<h1>changed</h1>");
    EXPECT_TRUE(state.tabs().openFiles().isEmpty());
}

TEST_F(ProjectsTest, closingWithoutUnsavedLocalTabsAsksNothing) {
    AppState state;
    const QString folder = makeProject("plain");
    state.lifecycle().openLocalFolder(url(folder));
    waitForRootListing(state);
    // Its edits are unsaved, yet they raise no prompt: closing keeps server tabs open, so nothing
    // in them would be lost.
    state.tabs().addTab(serverTab("remote.html", "edited", "saved"));
    state.lifecycle().closeProject();
    EXPECT_TRUE(dialogs->alerts.isEmpty());
    EXPECT_EQ(tabNames(state), QStringList{"remote.html"});
    // The selected home page closes with the project, and the selection must pass to a tab that
    // still exists.
    EXPECT_EQ(state.tabs().selectedFileID(), state.tabs().openFiles()[0].id);
}

TEST_F(ProjectsTest, aFolderThatCannotBeLinkedIsStillOpened) {
    AppState state;
    openAlpha(state);
    const QString missing = root() + "/not-there";
    state.lifecycle().openLocalFolder(url(missing));
    // An open folder and an active project are separate things: the folder is shown although no
    // bookmark, and so no project id, could be made for it.
    EXPECT_EQ(state.activeProjectID(), std::nullopt);
    EXPECT_EQ(state.localFolder(), url(missing));
    const QString expected =
        "not-there is open, but the app couldn't save its access to it: the folder will be gone when you quit. Open "
        "it again to save the access. (The app can't link " +
        missing + ": No such file or directory.)";
    EXPECT_EQ(state.status().errorMessage(), expected);
    EXPECT_EQ(state.status().errorRecovery(), TRVErrorRecovery::chooseProjectFolder);

    // The recovery clears the error first, then asks for a folder.
    const QString other = makeProject("other");
    dialogs->folderAnswers = {url(other)};
    state.lifecycle().performErrorRecovery();
    // Checked before any waiting, because the folder panel is answered in a later task, and a new
    // error from that must not be wiped out.
    EXPECT_EQ(state.status().errorMessage(), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return state.localFolder() == url(other); }));
    ASSERT_EQ(dialogs->panels.size(), 1);
    EXPECT_EQ(dialogs->panels[0], (TRVFolderPanel{"Link", "Choose the project's local folder"}));
    EXPECT_TRUE(state.activeProjectID());
}

TEST_F(ProjectsTest, aLinkedProjectThatCannotBeReachedLeavesTheWindowAsItWas) {
    AppState state;
    openAlpha(state);
    const QString gone = makeProject("gone");
    // Linked while the folder still exists, so the bookmark's data is sound and the failure comes
    // from the folder being gone.
    const ProjectBookmark bookmark = state.projects().add(url(gone));
    ASSERT_TRUE(QDir(gone).removeRecursively());
    const QStringList tabsBefore = tabNames(state);
    state.lifecycle().openLinkedProject(bookmark);
    EXPECT_EQ(state.status().errorMessage(),
              QString("The app can't open \"gone\" any more: the folder was moved, renamed or deleted, or it no longer "
                      "has access to it. Open the folder again to give the app access."));
    // The new folder is tried before the old project is given up. A failure must therefore leave
    // folder, project and tabs exactly as they were.
    EXPECT_EQ(state.localFolder(), url(alpha));
    EXPECT_EQ(state.activeProjectID(), alphaID);
    EXPECT_EQ(tabNames(state), tabsBefore);
    EXPECT_EQ(state.projects().projects().size(), 2) << "the bookmark stays linked";
}

TEST_F(ProjectsTest, anUnreadableFolderIsNotOpenedAndThePreviousProjectStays) {
    AppState state;
    openAlpha(state);
    const QString locked = makeProject("locked");
    // The bookmark has to be made before the permissions go, so that the test meets a linked
    // folder which exists but can't be read.
    const ProjectBookmark bookmark = state.projects().add(url(locked));
    ASSERT_TRUE(QFile::setPermissions(locked, QFileDevice::Permissions()));
    const QStringList tabsBefore = tabNames(state);
    const qsizetype linked = state.projects().projects().size();
    const QString expected = "The app can't open \"locked\" any more: the folder was moved, renamed or deleted, or it "
                             "no longer has access to it. Open the folder again to give the app access.";
    {
        // Limited to this block, so the thread has its rights back before the test restores the
        // folder's mode.
        const WithoutReadOverride unreadable;
        for (const char *way : {"opened by choosing it", "opened as a linked project"}) {
            SCOPED_TRACE(way);
            // Both ways give the same message, so the error left by the first is cleared.
            // Otherwise the second would pass without reporting anything.
            state.status().setErrorMessage(std::nullopt);
            if (QString(way).contains("choosing"))
                state.lifecycle().openLocalFolder(url(locked));
            else
                state.lifecycle().openLinkedProject(bookmark);
            EXPECT_EQ(state.status().errorMessage(), expected);
            EXPECT_EQ(state.status().errorRecovery(), TRVErrorRecovery::chooseProjectFolder);
            EXPECT_EQ(state.localFolder(), url(alpha));
            EXPECT_EQ(state.activeProjectID(), alphaID);
            EXPECT_EQ(tabNames(state), tabsBefore);
            EXPECT_EQ(state.projects().projects().size(), linked);
            EXPECT_FALSE(state.folderAccess().openFolders().contains(bookmark.id)) << "no access is left open";
        }
    }
    // Gives the owner back the right to list and change the folder, which is needed to remove it
    // with its contents.
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

TEST_F(ProjectsTest, openingALinkedProjectShowsTheNameTheCallerGave) {
    AppState state;
    const QString folder = makeProject("parent/before");
    const ProjectBookmark bookmark = state.projects().add(url(folder));
    ASSERT_TRUE(QDir().rename(folder, root() + "/parent/after"));
    // The bookmark passed in is a copy made before the rename. The status line uses that copy's
    // name, "before", while opening updates the stored entry to "after".
    state.lifecycle().openLinkedProject(bookmark);
    EXPECT_EQ(state.status().statusMessage(), QString("Project before"));
    EXPECT_EQ(state.localFolder(), url(root() + "/parent/after"));
    EXPECT_EQ(state.projects().projects()[0].name, "after");
}

TEST_F(ProjectsTest, forgettingUnlinksConnectionsAndSessions) {
    AppState state;
    openAlpha(state);
    ConnectionConfig live;
    live.id = QUuid::createUuid();
    live.name = "Live";
    live.host = "example.com";
    live.projectID = alphaID;
    state.connections().add(live);
    // Makes sure that there is a session to lose, since the check for its absence below would
    // otherwise hold from the start.
    ASSERT_TRUE(state.sessionStore().session(alphaID));

    state.lifecycle().forgetProject(alphaID);
    EXPECT_TRUE(state.projects().projects().isEmpty());
    EXPECT_EQ(state.sessionStore().session(alphaID), std::nullopt);
    ASSERT_EQ(state.connections().connections().size(), 1);
    EXPECT_EQ(state.connections().connections()[0].projectID, std::nullopt) << "stays saved, belongs to no project";
    EXPECT_TRUE(QFileInfo::exists(alpha + "/index.html")) << "the folder is not touched";
}

TEST_F(ProjectsTest, twoWindowsLinkingAndForgettingLoseNothing) {
    AppState first, second;
    const QString x = makeProject("x"), y = makeProject("y"), z = makeProject("z");
    first.lifecycle().openLocalFolder(url(x));
    second.lifecycle().openLocalFolder(url(y));
    first.lifecycle().openLocalFolder(url(z));
    // The second window removes a project that the first one linked. The list goes from x to x, y,
    // then x, y, z, and ends as y, z. If each window saved a list of its own, an entry would be
    // lost or x would return.
    second.lifecycle().forgetProject(first.projects().bookmarkForPath(x)->id);

    QStringList stored;
    // Loads from the preferences instead of asking a window, so it shows what the next run would
    // find.
    for (const ProjectBookmark &b : ProjectBookmarkStore::load(Preferences::standard())) stored.append(b.name);
    EXPECT_EQ(stored, (QStringList{"y", "z"}));
    EXPECT_EQ(&first.projects(), &second.projects()) << "one list for the process";
    EXPECT_NE(&first.folderAccess(), &second.folderAccess()) << "access is each window's own";
    EXPECT_EQ(Bookmark::accessCount(url(y)), 1);
    EXPECT_EQ(Bookmark::accessCount(url(z)), 1);
    first.lifecycle().detachProject();
    second.lifecycle().detachProject();
}

TEST_F(ProjectsTest, theSampleSiteStaysTheOldestLinkedProject) {
    AppState state;
    state.lifecycle().ensureSampleSiteLinked();
    ASSERT_EQ(state.projects().projects().size(), 1);
    const QDateTime linkedAt = state.projects().projects()[0].addedAt;
    // With no other project linked, moving the date back would change nothing about which one is
    // most recent, so the date stays.
    state.lifecycle().ensureSampleSiteLinked();
    EXPECT_EQ(state.projects().projects()[0].addedAt, linkedAt) << "alone, it keeps its date";

    state.projects().add(url(makeProject("mine")));
    // Now there is a second project, and the sample's date moves to the earliest one. The user's
    // own folder then wins as the most recent, whatever the order of linking was.
    state.lifecycle().ensureSampleSiteLinked();
    EXPECT_EQ(state.projects().projects()[0].addedAt, ProjectBookmark::distantPast());
    EXPECT_EQ(state.projects().mostRecent()->name, "mine");
}

TEST_F(ProjectsTest, openingTheSampleSiteSelectsAndOpensItsHomePage) {
    AppState state;
    state.lifecycle().openSampleSite();
    const QString site = sampleSiteURL()->toLocalFile();
    EXPECT_EQ(state.localFolder(), url(site));
    EXPECT_EQ(state.status().statusMessage(), QString("Project Divov Ovevo"));
    // The selection in the tree is made within the call itself, ahead of the tab, which comes from
    // a later task.
    EXPECT_EQ(state.selection().treeSelectionPaths(), QSet<QString>{site + "/Home.dc.html"});
    EXPECT_TRUE(state.tabs().openFiles().isEmpty()) << "the home page opens in a later task";
    ASSERT_TRUE(waitUntil([&] { return selectedName(state) == QString("Home.dc.html"); }));
    EXPECT_TRUE(state.tabs().selectedFile()->text.contains("Divov Ovevo"));
}

TEST_F(ProjectsTest, anImportedFolder) {
    AppState state;
    // The three values are the chosen folder, the failure's text and whether the user cancelled. A
    // cancelled choice must raise no error, even though it comes with a text.
    state.lifecycle().openImportedFolder({std::nullopt, "cancelled", true});
    EXPECT_EQ(state.status().errorMessage(), std::nullopt);
    state.lifecycle().openImportedFolder({std::nullopt, "The operation couldn't be completed.", false});
    // Without the cancelled mark the same empty folder is a failure, and the reason passed in is
    // quoted in brackets at the end.
    EXPECT_EQ(state.status().errorMessage(), QString("The app couldn't open that folder. Choose it again to give the app "
                                            "access to it. (The operation couldn't be completed.)"));
    const QString folder = makeProject("imported");
    state.lifecycle().openImportedFolder({url(folder), {}, false});
    EXPECT_EQ(state.localFolder(), url(folder));
    EXPECT_EQ(Bookmark::accessCount(url(folder)), 1) << "only the store's own access remains";
    state.lifecycle().detachProject();
}

TEST_F(ProjectsTest, tabsLeftWithoutAProjectAreWrittenAndClosedByTheNextFolder_butOneThatCannotBeWrittenStays) {
    AppState state;
    openAlpha(state);
    writeFile(alpha + "/drafts/about.html", "<p>about</p>");
    // Kept in a folder of its own, so that removing that folder makes just this tab impossible to
    // save while site.css can still be written.
    openTab(state, alpha + "/drafts/about.html");
    editTab(state, "about.html", "<p>my draft</p>");
    // Detaching leaves the tabs open with no project behind them, which is the state the next
    // folder has to deal with.
    state.lifecycle().detachProject();
    ASSERT_FALSE(state.localFolder());
    // Its folder goes: the draft can no longer be written where it was.
    ASSERT_TRUE(QDir(alpha + "/drafts").removeRecursively());

    const QString beta = makeProject("beta");
    state.lifecycle().openLocalFolder(url(beta));
    waitForRootListing(state);

    EXPECT_EQ(readFile(alpha + "/css/site.css"), "body { color: red; }") << "written without asking";
    EXPECT_TRUE(dialogs->alerts.isEmpty());
    // From the four tabs left, index.html was clean and closes, site.css is written and closes,
    // remote.html stays as a server tab, and about.html stays because its write failed. Beta's
    // home page is then added at the end.
    EXPECT_EQ(tabNames(state), (QStringList{"remote.html", "about.html", "index.html"}));
    const OpenFile &draft = state.tabs().openFiles()[1];
    EXPECT_EQ(draft.text, "<p>my draft</p>") << "the edits stay in their tab";
    EXPECT_TRUE(draft.isModified());
    // Alpha's home page had the same name, so the source is compared to show that the selected
    // page is beta's.
    EXPECT_EQ(state.tabs().selectedFile()->source, FileSource::local(url(beta + "/index.html")));
}

// Opening a project sweeps the temporaries a write cut short by a crash left
// in it, off the main thread, and logs what went.
TEST_F(ProjectsTest, openingAProjectSweepsTheTemporariesAnInterruptedWriteLeft) {
    const QString project = makeProject("swept");
    const QString leftover = project + "/css/.corvallo-Ab12Cd34";
    writeFile(leftover, "half a file");
    // Two days back, which is 172800 seconds.
    const qint64 when = QDateTime::currentSecsSinceEpoch() - 2 * 24 * 3600;
    // The first entry is the access time and the second the modification time, both set to the
    // same moment with no fraction.
    const struct timespec times[2] = {{time_t(when), 0}, {time_t(when), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(leftover).constData(), times, 0), 0);
    // The log is shared by the process, so it is emptied to make sure that the line found below
    // comes from this sweep.
    TransferLog::shared().setLines({});
    auto state = AppState::create();
    state->lifecycle().openLocalFolder(url(project));
    ASSERT_TRUE(waitUntil([&] { return !QFileInfo::exists(leftover); }));
    // Lies in the same folder as the leftover, so it shows that the sweep picks its files and
    // doesn't empty the folder.
    EXPECT_TRUE(QFileInfo::exists(project + "/css/site.css"));
    // A wait of its own, because the file can be gone before the line about it has reached the
    // log.
    ASSERT_TRUE(waitUntil([&] { return !TransferLog::shared().lines().filter(leftover).isEmpty(); }));
    EXPECT_EQ(TransferLog::shared().lines().filter(leftover).first(),
              "✓ Removed a temporary file left in " + project + " by a write that was cut short: " + leftover);
}
