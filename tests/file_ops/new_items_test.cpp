// New folders and new files: where they go, the names proposed, and their
// creation on disk and on the server.
#include "file_ops_fixture.h"
#include "support/tab_records.h"
#include "publishing/publishing_fixture.h"
#include "publishing/server_session.h"
#include "publishing/server_tree.h"
#include "state/item_create.h"
#include "support/folder_swapper.h"
#include "tree/project_trees.h"
#include "workspace/open_file.h"
#include "workspace/tabs.h"
#include "workspace/window_status.h"

#include <unistd.h>

namespace {

// Gives the tests a project folder on disk holding css/main.css and a fake transfer client whose
// server holds /site/index.html. SetUp prepares both but itself neither opens the project nor
// attaches the client, so a test picks its starting state by calling openProject, attach, both or
// neither.
class NewItemsTest : public PublishingTest {
protected:
    void SetUp() override {
        PublishingTest::SetUp();
        // The canonical path has its symbolic links resolved, so the exact path comparisons in the
        // tests still hold when the temporary folder is itself reached through a link.
        project = QDir(makeFolder("project")).canonicalPath();
        writeFile(project + "/css/main.css", "body {}");
        client = std::make_shared<FakeTransferClient>();
        client->addFile("/site/index.html", "home");
    }
    // Sets the project folder and the root of the local tree, then loads the first listing. The
    // listing is a snapshot: a test that changes the disk directly has to load it again before
    // names() shows the change.
    void openProject() {
        state->setLocalFolder(QUrl::fromLocalFile(project));
        state->trees().setLocalRoot(project);
        runTask(state->trees().loadLocalFolder(project));
    }
    // Reads the cached listing rather than the disk or the server. A folder that was not loaded
    // gives an empty list, just like an empty folder.
    QStringList names(const QString &folder, bool isLocal = true) const {
        QStringList list;
        for (const RemoteFile &f : (isLocal ? state->trees().localChildren() : state->trees().children()).value(folder))
            list.append(f.name);
        return list;
    }
    QString project;
    std::shared_ptr<FakeTransferClient> client;
};

TEST_F(NewItemsTest, targetsFollowTheSelectedTabThenTheProjectThenTheServer) {
    struct Row {
        const char *what;
        bool project;
        bool connected;
        std::optional<FileSource> tab;
        // The expected targets are optional because nullopt is a result of its own: there is
        // nowhere to put the new item.
        std::optional<TRVFolderSelection> folderTarget;
        std::optional<QString> fileTarget;
    };
    const QString css = project + "/css";
    // A selected tab wins over the project, and the project wins over the server. File targets are
    // local in every row: with a tab on /site/sub/a.html and a connection, a new folder goes to
    // /site/sub but a new file goes to the project. Without the connection that tab no longer
    // counts, so the folder falls back to the project, or to nothing if none is open.
    const std::vector<Row> rows = {
        {"nothing", false, false, std::nullopt, std::nullopt, std::nullopt},
        {"project", true, false, std::nullopt, TRVFolderSelection{project, true}, project},
        {"server only", false, true, std::nullopt, TRVFolderSelection{"/site", false}, std::nullopt},
        {"both", true, true, std::nullopt, TRVFolderSelection{project, true}, project},
        {"local tab", true, true, FileSource::local(QUrl::fromLocalFile(css + "/main.css")), TRVFolderSelection{css, true}, css},
        {"server tab", true, true, FileSource::remote("/site/sub/a.html"), TRVFolderSelection{"/site/sub", false}, project},
        {"server tab, disconnected", true, false, FileSource::remote("/site/sub/a.html"), TRVFolderSelection{project, true}, project},
        {"server tab, no project", false, false, FileSource::remote("/site/sub/a.html"), std::nullopt, std::nullopt},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // A fresh state for each row keeps the tabs, connection and folder of the previous row
        // from deciding this one's targets.
        state = std::make_unique<AppState>();
        if (row.connected) attach(*state, client, project, "/site");
        // Comes after attach, which is also given the project path, so that the row alone decides
        // whether a project is open. The "server only" row relies on this ending as nullopt.
        state->setLocalFolder(row.project ? std::optional<QUrl>(QUrl::fromLocalFile(project)) : std::nullopt);
        if (row.tab) {
            TRVNewTab tab = serverTab("/x", "", "");
            // Replaces the placeholder source from serverTab, so the same helper serves the rows
            // with a local tab too.
            tab.source = *row.tab;
            setTabs(state->tabs(), {tab});
            state->tabs().setSelectedFileID(tab.id);
        }
        EXPECT_EQ(newFolderTarget(*state), row.folderTarget);
        EXPECT_EQ(newFileTarget(*state), row.fileTarget);
    }
}

TEST_F(NewItemsTest, proposedNamesSkipListedAndExistingNames) {
    openProject();
    EXPECT_EQ(uniqueFolderName(*state, project, true), QString("untitled folder"));
    EXPECT_EQ(uniqueFileName(*state, project), QString("untitled.html"));
    // The first two folder names are on disk and in the listing, the third is made after the load
    // and is on disk alone, so the proposal has to be number 4. For files, "untitled.html" is
    // listed and "untitled 2.html" is a link, which leaves "untitled 3.html", with the number
    // before the extension.
    QDir().mkpath(project + "/untitled folder");
    QDir().mkpath(project + "/untitled folder 2");
    writeFile(project + "/untitled.html", "");
    runTask(state->trees().loadLocalFolder(project));
    // On disk but not listed yet; and a dangling link is taken too.
    QDir().mkpath(project + "/untitled folder 3");
    // QFileInfo::exists follows links and reports false for a dangling one, so a check built on
    // that alone would propose this taken name.
    ASSERT_EQ(::symlink("/nonexistent", QFile::encodeName(project + "/untitled 2.html").constData()), 0);
    EXPECT_EQ(uniqueFolderName(*state, project, true), QString("untitled folder 4"));
    EXPECT_EQ(uniqueFileName(*state, project), QString("untitled 3.html"));

    // Server: the cached listing alone; without one, always the first name.
    attach(*state, client, project, "/site");
    EXPECT_EQ(uniqueFolderName(*state, "/site", false), QString("untitled folder"));
    // Changes the fake server but not the cached listing, so the proposal moves on to number 2
    // only after the load below.
    client->addFolder("/site/untitled folder");
    runTask(state->serverTree().loadRemoteFolder("/site"));
    EXPECT_EQ(uniqueFolderName(*state, "/site", false), QString("untitled folder 2"));
    EXPECT_TRUE(client->calls.filter("mkdir").isEmpty());
}

TEST_F(NewItemsTest, aLocalFolderIsCreatedListedAndExpanded) {
    openProject();
    // The spaces around the name are trimmed before the folder is made, and the status message
    // shows the trimmed name.
    runTask(newFolder(*state, project, true, " css2 "));
    EXPECT_TRUE(QFileInfo(project + "/css2").isDir());
    EXPECT_TRUE(state->trees().expanded().contains(project));
    EXPECT_TRUE(names(project).contains("css2"));
    EXPECT_EQ(state->status().statusMessage(), std::optional<QString>("Created folder css2 in " + project));
}

TEST_F(NewItemsTest, refusedNamesCreateNothing) {
    openProject();
    ASSERT_EQ(::symlink("/nonexistent", QFile::encodeName(project + "/dangling").constData()), 0);
    const QString invalid = " isn't a valid name: it can't contain \"/\" or line breaks.";
    struct Row {
        QString typed;
        QString folderError;
        QString fileError;
    };
    // The name is trimmed first, so two spaces count as empty. The last two rows clash with what
    // is on disk whatever its kind: the folder css also blocks a file called css, and a dangling
    // link blocks both.
    const std::vector<Row> rows = {
        {"  ", "The folder name can't be empty.", "The file name can't be empty."},
        {"a/b", "\"a/b\"" + invalid, "\"a/b\"" + invalid},
        {"a\nb", "\"a\nb\"" + invalid, "\"a\nb\"" + invalid},
        {".", "\".\"" + invalid, "\".\"" + invalid},
        {"..", "\"..\"" + invalid, "\"..\"" + invalid},
        {"css", "css already exists in " + project + ".", "css already exists in " + project + "."},
        {"dangling", "dangling already exists in " + project + ".", "dangling already exists in " + project + "."},
    };
    // QDir::System is needed for the dangling link to be listed. The snapshot is taken after the
    // link is made, so any difference later comes from a refused call.
    const QStringList before = QDir(project).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.typed.toStdString());
        runTask(newFolder(*state, project, true, row.typed));
        EXPECT_EQ(state->status().errorMessage(), std::optional<QString>(row.folderError));
        runTask(newFile(*state, row.typed, project));
        EXPECT_EQ(state->status().errorMessage(), std::optional<QString>(row.fileError));
        EXPECT_EQ(QDir(project).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System), before);
    }
    // Creating a file through the dangling link would create its target, so both the link and the
    // missing target are checked.
    EXPECT_EQ(QFileInfo(project + "/dangling").symLinkTarget(), QString("/nonexistent"));
    EXPECT_FALSE(QFileInfo::exists("/nonexistent"));
    EXPECT_EQ(state->status().statusMessage(), std::nullopt);
    EXPECT_TRUE(state->tabs().openFiles().isEmpty());
}

TEST_F(NewItemsTest, aNewFileIsEmptyListedAndOpenInItsOwnTab) {
    openProject();
    const QString css = project + "/css";
    // Only the outer spaces go; the inner dot stays and no extension is added or replaced.
    runTask(newFile(*state, " notes.v2.txt ", css));
    EXPECT_TRUE(QFileInfo(css + "/notes.v2.txt").isFile());
    EXPECT_EQ(QFileInfo(css + "/notes.v2.txt").size(), 0);
    EXPECT_TRUE(state->trees().expanded().contains(css));
    EXPECT_EQ(names(css), QStringList({"main.css", "notes.v2.txt"}));
    // Fatal, because first() below must not be called on an empty list.
    ASSERT_EQ(state->tabs().openFiles().size(), 1);
    const OpenFile tab = state->tabs().openFiles().first();
    EXPECT_EQ(tab.source, FileSource::local(QUrl::fromLocalFile(css + "/notes.v2.txt")));
    EXPECT_EQ(state->tabs().selectedFileID(), std::optional<QUuid>(tab.id));
    EXPECT_EQ(state->status().statusMessage(), std::optional<QString>("Created file notes.v2.txt in " + css));
}

TEST_F(NewItemsTest, newFilesStayInsideTheProjectFolder) {
    const QString outside = QDir(makeFolder("outside")).canonicalPath();
    // With no project, nothing is created anywhere.
    runTask(newFile(*state, "a.html", outside));
    EXPECT_EQ(state->status().errorMessage(), std::optional<QString>("New files can only be created inside the project folder."));
    openProject();
    // A link inside the project that leads out of it.
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(project + "/out").constData()), 0);
    // The four folders are one plainly outside, one reached through a link, one that climbs to the
    // project's parent with "..", and a sibling whose path merely starts with the same text. For a
    // project at /t/project the last is /t/projectx, which a bare prefix comparison would accept.
    for (const QString &folder : {outside, project + "/out", project + "/css/../..", QString(project + "x")}) {
        SCOPED_TRACE(folder.toStdString());
        // Clears the error of the previous folder, which has the same text and would otherwise
        // satisfy the check even if this call reported nothing.
        state->status().setErrorMessage(std::nullopt);
        runTask(newFile(*state, "a.html", folder));
        EXPECT_EQ(state->status().errorMessage(), std::optional<QString>("New files can only be created inside the project folder."));
    }
    EXPECT_TRUE(QDir(outside).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(project + "x/a.html"));
}

TEST_F(NewItemsTest, aFolderSwappedForALinkOutsideNeverGetsANewItemOutside) {
    const QString outside = QDir(makeFolder("outside")).canonicalPath();
    openProject();
    // The index makes a new name for each step, so steps don't fail merely because an earlier one
    // took the name.
    const std::vector<std::pair<const char *, std::function<void(int)>>> rows = {
        {"file", [&](int i) { runTask(newFile(*state, QStringLiteral("file-%1.html").arg(i), project + "/sub")); }},
        {"folder", [&](int i) { createLocalFolder(*state, project + QStringLiteral("/sub/folder-%1").arg(i)); }},
    };
    for (const auto &[kind, step] : rows) {
        SCOPED_TRACE(kind);
        QDir().mkpath(project + "/sub");
        const SwapRace race = raceWithSwappedFolder(project + "/sub", outside, 5000, step);
        // A minimum number of swaps shows that the folder really was changing while items were
        // being created; without it the test could pass with no race at all.
        EXPECT_GE(race.swaps, 200);
        // Comparing at most ten names keeps a failure readable, while the full count is printed
        // beside them.
        EXPECT_EQ(race.outside.added.mid(0, 10), QStringList{}) << race.outside.added.size() << " made outside";
        // Refusing every creation would also leave the outside folder empty, so some items must
        // have been made inside. Filtering by kind keeps files left in sub by the first row from
        // counting for the second.
        EXPECT_GT(folderEntries(project + "/sub").filter(kind).size(), 0) << "made inside meanwhile";
    }
}

TEST_F(NewItemsTest, aFolderReachedThroughALinkOutOfTheProjectGetsNoNewFolder) {
    const QString outside = QDir(makeFolder("outside")).canonicalPath();
    openProject();
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(project + "/out").constData()), 0);
    // The path is spelled inside the project but its parent resolves outside it, and that is what
    // gets refused. The plain outside path further down is accepted, unlike in newFile, which
    // refuses any folder outside the project.
    EXPECT_FALSE(createLocalFolder(*state, project + "/out/made"));
    ASSERT_TRUE(state->status().errorMessage());
    EXPECT_TRUE(state->status().errorMessage()->contains(project + "/out is outside the project folder."))
        << state->status().errorMessage()->toStdString();
    EXPECT_TRUE(QDir(outside).isEmpty());
    // Outside the project, the folder is made where the path leads, as before.
    EXPECT_TRUE(createLocalFolder(*state, outside + "/made"));
    EXPECT_TRUE(QFileInfo(outside + "/made").isDir());
}

TEST_F(NewItemsTest, aServerFolderIsCreatedOrRefusedWithoutARequest) {
    attach(*state, client, project, "/site");
    runTask(state->serverTree().loadRemoteFolder("/site"));
    client->calls.clear();
    // A clash with a file or a folder of the cached listing sends nothing.
    client->addFolder("/site/img");
    runTask(state->serverTree().loadRemoteFolder("/site"));
    // Drops the calls made by loading the listing, so the emptiness check below covers the two
    // refused folders alone.
    client->calls.clear();
    for (const QString name : {"index.html", "img"}) {
        runTask(newFolder(*state, "/site", false, name));
        EXPECT_EQ(state->status().errorMessage(), std::optional<QString>(name + " already exists in /site."));
    }
    EXPECT_TRUE(client->calls.isEmpty()) << client->calls.join(", ").toStdString();

    bool busyWhileCreating = false;
    // The busy flag is down again once runTask returns, so it is sampled from the client's hook at
    // the moment of the mkdir call.
    client->before = [&](const QString &verb, const QString &) {
        if (verb == "mkdir") busyWhileCreating = state->status().isBusy();
    };
    runTask(newFolder(*state, "/site", false, "css"));
    EXPECT_TRUE(busyWhileCreating);
    EXPECT_FALSE(state->status().isBusy());
    EXPECT_TRUE(client->nodes.value("/site/css").isDirectory);
    EXPECT_TRUE(names("/site", false).contains("css"));
    EXPECT_TRUE(state->trees().expanded().contains("/site"));
    EXPECT_EQ(state->status().statusMessage(), std::optional<QString>("Created folder css in /site"));

    // The name js is free in the listing, so the missing client is the reason for this refusal.
    state->session().setClient(nullptr);
    runTask(newFolder(*state, "/site", false, "js"));
    EXPECT_EQ(state->status().errorMessage(), std::optional<QString>("No active connection. Connect to a server before continuing."));
}

} // namespace
