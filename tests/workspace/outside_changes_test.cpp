/*
 * Checks what an open project does with its tabs, listings and alerts when files change on disk.
 * Some tests change files with a shell or git command and wait for the file watcher to bring the
 * news; others pass the changed paths to handle() directly. An unmodified text tab reloads, a
 * modified one asks through an alert whose answer is set beforehand, and content that can't be
 * shown as text leaves its tab alone. Waiting for the watcher after opening the project comes
 * before any change that it has to notice.
 */
#include "state/outside_changes.h"
#include "state/project_lifecycle.h"
#include "tree/project_trees.h"
#include "support/tab_records.h"
#include "workspace/open_file.h"
#include "workspace/project_fixture.h"
#include "workspace/tabs.h"
#include "workspace/window_status.h"

#include <QProcess>

#include <gtest/gtest.h>

namespace {

// The ASSERTs leave this helper only: a command that fails or takes over 20 seconds is recorded as
// a failure, but the calling test goes on.
void run(const QString &program, const QStringList &args, const QString &cwd) {
    QProcess p;
    p.setWorkingDirectory(cwd);
    p.start(program, args);
    ASSERT_TRUE(p.waitForFinished(20000)) << program.toStdString();
    ASSERT_EQ(p.exitCode(), 0) << program.toStdString() << ": " << p.readAllStandardError().constData();
}

void shell(const QString &script, const QString &cwd) { run("sh", {"-c", script}, cwd); }

// The settings stand before the subcommand and replace the machine's own: commits need a name and
// an address, and the checkout of "main" needs the first branch to be called that.
void git(const QStringList &args, const QString &cwd) {
    run("git", QStringList{"-c", "user.name=Test", "-c", "user.email=test@example.com", "-c", "init.defaultBranch=main"} + args,
        cwd);
}

// The named tab as it is now, with its document's text.
std::optional<TRVNewTab> tabNamed(const AppState &state, const QString &name) {
    // The first tab with this name wins, so tests keep the names of their open files distinct. The
    // result is a snapshot; call again after a change.
    for (const OpenFile &f : state.tabs().openFiles())
        if (f.name == name) return tabNow(state.tabs(), f.id);
    return std::nullopt;
}

// A folder that was never listed gives an empty result, just like a listed folder without entries.
// Where the difference matters, look in localChildren() with contains().
QStringList listed(const AppState &state, const QString &folder) {
    QStringList names;
    for (const RemoteFile &f : state.trees().localChildren().value(folder)) names.append(f.name);
    return names;
}

} // namespace

class OutsideChangesTest : public ProjectTest {
protected:
    // Opening goes on in the background, so this returns once the watcher is ready and index.html
    // is the one open tab. The tests rely on that when they take openFiles()[0].
    void openProject(AppState &state) {
        project = makeProject("site");
        state.lifecycle().openLocalFolder(url(project));
        waitForWatcher(state);
        // The home page opens once the folder's listing has come in.
        ASSERT_TRUE(waitUntil([&] { return tabNames(state) == QStringList{"index.html"}; }));
    }
    // The folder's path, set by openProject. The git test sets it itself, because its repository
    // must be complete before the project opens.
    QString project;
};

TEST_F(OutsideChangesTest, anUnmodifiedTabReloadsWhenAnotherProgramRewritesItsFile) {
    AppState state;
    openProject(state);
    shell("printf '<h1>from another editor</h1>' > index.html", project);
    ASSERT_TRUE(waitUntil([&] { return tabNamed(state, "index.html")->text == "<h1>from another editor</h1>"; }));
    EXPECT_FALSE(tabNamed(state, "index.html")->isModified());
    EXPECT_EQ(state.status().statusMessage(), QString("index.html changed outside the app: reloaded"));
    EXPECT_TRUE(dialogs->alerts.isEmpty());
}

TEST_F(OutsideChangesTest, theAppsOwnSaveChangesNothing) {
    AppState state;
    openProject(state);
    // A marker: taking the save for an outside change would put a reload message in its place.
    state.status().setStatusMessage(QString("before"));
    // The tab's saved text moves along with its text, as after a save, so the bytes written next
    // are what the tab already holds.
    editTabText(state.tabs(), state.tabs().openFiles()[0].id, "<h1>saved by us</h1>", TRVSavedText::follows);
    const OpenFileList tabs = state.tabs().openFiles();
    writeFile(project + "/index.html", "<h1>saved by us</h1>");
    const int posted = state.fileWatcher().postedBatches();
    ASSERT_TRUE(waitUntil([&] { return state.fileWatcher().postedBatches() > posted; }));
    ASSERT_TRUE(runPostedWork()); // the batch has been handled
    EXPECT_EQ(state.status().statusMessage(), QString("before"));
    EXPECT_EQ(state.tabs().openFiles(), tabs);
}

TEST_F(OutsideChangesTest, aModifiedTabAsks_keepMyChanges) {
    AppState state;
    openProject(state);
    editTabText(state.tabs(), state.tabs().openFiles()[0].id, "<h1>my edit</h1>");
    // Answers are button indexes: 0 is "Keep My Changes", 1 is "Reload and Discard Mine". They are
    // set before the change, since the alert takes its answer when it appears.
    dialogs->alertAnswers = {0};
    dialogs->duringAlert = [&] { EXPECT_TRUE(state.outsideChanges().isResolvingConflict()); };
    shell("printf '<h1>theirs</h1>' > index.html", project);
    ASSERT_TRUE(waitUntil([&] { return !dialogs->alerts.isEmpty(); }));
    const TRVAlert &alert = dialogs->alerts[0];
    EXPECT_EQ(alert.message, "\"index.html\" was modified by another app");
    EXPECT_EQ(alert.informativeText, "There are unsaved changes in the editor. The version on disk and yours can't be "
                                     "merged: choose which one to keep.");
    ASSERT_EQ(alert.buttons.size(), 2);
    EXPECT_EQ(alert.buttons[0].title, "Keep My Changes");
    EXPECT_EQ(alert.buttons[1].title, "Reload and Discard Mine");
    EXPECT_TRUE(alert.buttons[1].destructive);

    // Keeping the edit still takes the disk's version as the new saved text. The tab then compares
    // "my edit" with "theirs" and stays modified, and the same disk content is no longer news.
    const auto tab = tabNamed(state, "index.html");
    EXPECT_EQ(tab->text, "<h1>my edit</h1>");
    EXPECT_EQ(tab->savedText, "<h1>theirs</h1>");
    EXPECT_TRUE(tab->isModified()) << "the next save writes the editor's text";
    EXPECT_FALSE(state.outsideChanges().isResolvingConflict());
    EXPECT_EQ(state.status().statusMessage(), QString("index.html: kept the editor's changes"));

    // The same disk content again asks nothing.
    state.outsideChanges().handle({project + "/index.html"});
    EXPECT_EQ(dialogs->alerts.size(), 1);
}

TEST_F(OutsideChangesTest, aModifiedTabAsks_reloadAndDiscardMine) {
    AppState state;
    openProject(state);
    editTabText(state.tabs(), state.tabs().openFiles()[0].id, "<h1>my edit</h1>");
    dialogs->alertAnswers = {1};
    shell("printf '<h1>theirs</h1>' > index.html", project);
    ASSERT_TRUE(waitUntil([&] { return !dialogs->alerts.isEmpty(); }));
    const auto tab = tabNamed(state, "index.html");
    EXPECT_EQ(tab->text, "<h1>theirs</h1>");
    EXPECT_FALSE(tab->isModified());
    EXPECT_EQ(state.status().statusMessage(), QString("Reloaded index.html from disk"));
}

TEST_F(OutsideChangesTest, batchesWhileTheAlertIsOpenRefreshListingsButLeaveTabs) {
    AppState state;
    openProject(state);
    openTab(state, project + "/css/site.css");
    // The edit goes to index.html, the tab opened first. The tab of site.css stays unmodified, so
    // it can reload without a question.
    editTabText(state.tabs(), state.tabs().openFiles()[0].id, "<h1>my edit</h1>");
    writeFile(project + "/index.html", "<h1>theirs</h1>");
    writeFile(project + "/css/site.css", "body { color: blue; }");
    writeFile(project + "/new.html", "new");
    dialogs->alertAnswers = {0};
    // Plays a second batch that arrives while the question is open. It must neither reload
    // site.css nor raise another alert, yet the listing has to pick up new.html before the answer
    // is given.
    dialogs->duringAlert = [&] {
        state.outsideChanges().handle({project + "/css/site.css", project + "/new.html"});
        EXPECT_EQ(tabNamed(state, "site.css")->text, "body { color: teal; }") << "tabs wait for the answer";
        EXPECT_TRUE(waitUntil([&] { return listed(state, project).contains("new.html"); })) << "listings don't";
    };
    // Both files differ from their tabs, but only index.html has unsaved edits, so one alert
    // covers the batch.
    state.outsideChanges().handle({project + "/index.html", project + "/css/site.css"});
    EXPECT_EQ(dialogs->alerts.size(), 1);
    EXPECT_EQ(tabNamed(state, "site.css")->text, "body { color: blue; }") << "the rest of the batch goes on";
}

TEST_F(OutsideChangesTest, aGitCheckoutReloadsTabsAndListings) {
    AppState state;
    project = makeProject("repo");
    git({"init", "-q"}, project);
    git({"add", "."}, project);
    git({"commit", "-q", "-m", "first"}, project);
    git({"checkout", "-q", "-b", "redesign"}, project);
    // This branch changes index.html and adds about.html. Going back to "main" before the project
    // opens means the later checkout changes a tab's text and a listing at once.
    writeFile(project + "/index.html", "<h1>redesign</h1>");
    writeFile(project + "/about.html", "<p>about</p>");
    git({"add", "."}, project);
    git({"commit", "-q", "-m", "redesign"}, project);
    git({"checkout", "-q", "main"}, project);

    state.lifecycle().openLocalFolder(url(project));
    waitForWatcher(state);
    // The home page opens once the folder's listing has come in.
    ASSERT_TRUE(waitUntil([&] { return tabNames(state) == QStringList{"index.html"}; }));
    ASSERT_FALSE(listed(state, project).contains("about.html"));
    git({"checkout", "-q", "redesign"}, project);
    // Tabs and listings are waited for separately, as neither has to be updated first.
    ASSERT_TRUE(waitUntil([&] { return tabNamed(state, "index.html")->text == "<h1>redesign</h1>"; }));
    ASSERT_TRUE(waitUntil([&] { return listed(state, project).contains("about.html"); }));
    EXPECT_FALSE(listed(state, project).contains(".git")) << "hidden entries stay hidden";
}

TEST_F(OutsideChangesTest, aMovedFolderDropsItsListingAndLeavesItsTabsAlone) {
    AppState state;
    openProject(state);
    writeFile(project + "/pages/inner/a.html", "<p>a</p>");
    // The file was written after the project opened, so the root is listed again before the
    // folders below it are expanded.
    runTask(state.trees().loadLocalFolder(project));
    state.trees().toggleFolderExpansion({"pages", project + "/pages", true, 0, std::nullopt});
    state.trees().toggleFolderExpansion({"inner", project + "/pages/inner", true, 0, std::nullopt});
    openTab(state, project + "/pages/inner/a.html");
    // Expanding starts loads that finish later. Without this wait the listings might not be there
    // yet, and their absence after the move would prove nothing.
    ASSERT_TRUE(waitUntil([&] { return !state.trees().isLoadingLocalFolders(); }));
    ASSERT_TRUE(state.trees().localChildren().contains(project + "/pages/inner"));

    shell("mv pages renamed", project);
    ASSERT_TRUE(waitUntil([&] { return listed(state, project).contains("renamed"); }));
    // The move takes away the listings of both levels and the expanded state of "pages". The tab
    // keeps its text and its old URL: it doesn't follow the file to "renamed".
    EXPECT_FALSE(listed(state, project).contains("pages"));
    EXPECT_FALSE(state.trees().localChildren().contains(project + "/pages"));
    EXPECT_FALSE(state.trees().localChildren().contains(project + "/pages/inner"));
    EXPECT_FALSE(state.trees().expanded().contains(project + "/pages"));
    EXPECT_EQ(tabNamed(state, "a.html")->text, "<p>a</p>");
    EXPECT_EQ(tabNamed(state, "a.html")->source.url(), url(project + "/pages/inner/a.html"));
}

struct DiskChange {
    const char *script;
    const char *what;
};

TEST_F(OutsideChangesTest, unreadableBinaryHugeOrNonRegularFilesLeaveTheirTabsAlone) {
    // In the third row, 4194305 is 4 MiB plus one byte, and tr turns the zeros into letters so
    // that size alone rules the file out. The sparse file has its length without data written for
    // it. Opening a FIFO for reading normally blocks until a writer comes, so the last row would
    // hang if it were opened like a plain file.
    const std::vector<DiskChange> changes = {
        {"rm index.html", "deleted"},
        {"printf 'a\\000b' > index.html", "binary"},
        {"head -c 4194305 /dev/zero | tr '\\000' a > index.html", "over 4 MiB"},
        {"truncate -s 1536M index.html", "a sparse 1.5 GB file"},
        {"rm index.html && mkfifo index.html", "a FIFO without a writer"},
    };
    for (const DiskChange &c : changes) {
        AppState state;
        openProject(state);
        state.status().setStatusMessage(QString("before"));
        const QString before = tabNamed(state, "index.html")->text;
        shell(c.script, project);
        // Passing the path in directly means the checks below don't depend on when the watcher
        // reports the change.
        state.outsideChanges().handle({project + "/index.html"});
        EXPECT_EQ(tabNamed(state, "index.html")->text, before) << c.what;
        EXPECT_EQ(state.status().statusMessage(), QString("before")) << c.what;
        // The project is detached before the file is restored, so the repair isn't taken for one
        // more outside change. Removing the file first matters for the FIFO, where opening it to
        // write would wait for a reader.
        state.lifecycle().detachProject();
        QFile::remove(project + "/index.html");
        writeFile(project + "/index.html", "<h1>site</h1>");
    }
}

TEST_F(OutsideChangesTest, pictureAndPlaceholderTabsAreNotReloadedAsText) {
    struct Case {
        const char *name;
        QByteArray before;
        TRVFileKind kind;
    };
    // The explicit lengths keep the zero bytes in: 8 bytes of PNG signature and 3 zeros make 11.
    const std::vector<Case> cases{
        {"logo.png", QByteArray("\x89PNG\r\n\x1a\n\0\0\0", 11), TRVFileKind::image},
        {"data.bin", QByteArray("a\0b", 3), TRVFileKind::binary},
    };
    AppState state;
    openProject(state);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = project + "/" + c.name;
        writeFile(path, c.before);
        openTab(state, path);
        ASSERT_EQ(state.tabs().selectedFile()->kind, c.kind);
        state.status().setStatusMessage(QString("before"));
        // The new content is plain text, so it would load if asked for. The tab must keep the kind
        // it was opened with and stay without text.
        writeFile(path, "plain text now");
        state.outsideChanges().handle({path});
        const auto tab = tabNamed(state, c.name);
        ASSERT_TRUE(tab);
        EXPECT_EQ(tab->kind, c.kind);
        EXPECT_TRUE(tab->text.isEmpty());
        EXPECT_EQ(state.status().statusMessage(), QString("before"));
    }
}

TEST_F(OutsideChangesTest, newFilesShowOnlyInListedFolders) {
    AppState state;
    openProject(state);
    writeFile(project + "/css/new.css", "x");
    writeFile(project + "/top.html", "x");
    state.outsideChanges().handle({project + "/css/new.css", project + "/top.html"});
    // Waiting for top.html shows that the batch has reached the listings; only then does the
    // absence of the css folder below mean something.
    EXPECT_TRUE(waitUntil([&] { return listed(state, project).contains("top.html"); }));
    EXPECT_FALSE(state.trees().localChildren().contains(project + "/css")) << "a collapsed folder is not listed";
}
