// Renaming project items on disk, and everything the window holds on them.
#include "file_ops_fixture.h"
#include "support/tab_records.h"
#include "publishing/publishing_fixture.h"
#include "publishing/sync_badges.h"
#include "state/item_rename.h"
#include "support/folder_swapper.h"
#include "support/private_mount.h"
#include "tree/project_trees.h"
#include "tree/tree_selection.h"
#include "workspace/open_file.h"
#include "workspace/tabs.h"
#include "workspace/window_status.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QImage>
#include <QSet>


namespace {

// Each test gets a small project on disk with its top folder loaded into the tree, renames an
// item, and then compares the disk with what the window holds: tabs, selection, listings, badges
// and messages.
class LocalRenameTest : public PublishingTest {
protected:
    void SetUp() override {
        PublishingTest::SetUp();
        // The resolved path matters because the tests compare paths as text; a link in the
        // temporary folder's path would make equal places look different.
        project = QDir(makeFolder("project")).canonicalPath();
        writeFile(project + "/index.html", "<h1>home</h1>");
        writeFile(project + "/other.html", "<h1>other</h1>");
        writeFile(project + "/css/main.css", "body {}");
        writeFile(project + "/css/img/logo.png", "png");
        // "cssx" starts with the same letters as "css" without lying under it, which shows up code
        // that rebases by bare prefix.
        writeFile(project + "/cssx/keep.css", "keep");
        state->setLocalFolder(QUrl::fromLocalFile(project));
        state->trees().setLocalRoot(project);
        // Loads the project's top folder. A test that needs the listings below it loads them
        // itself.
        runTask(state->trees().loadLocalFolder(project));
    }
    RemoteFile item(const QString &relative) const {
        const QString path = project + "/" + relative;
        // Whether the item is a folder is read from the disk at the time of the call. A path that
        // doesn't exist counts as a file, which the test with the missing page relies on.
        return remoteItem(QFileInfo(path).fileName(), path, QFileInfo(path).isDir());
    }
    // Text and saved text start out equal, so the tab has no unsaved edits until a test changes
    // its text.
    TRVNewTab localTab(const QString &relative, const QString &text = {}) const {
        TRVNewTab f;
        f.id = QUuid::createUuid();
        f.name = QFileInfo(relative).fileName();
        f.source = FileSource::local(QUrl::fromLocalFile(project + "/" + relative));
        f.text = text;
        f.savedText = text;
        return f;
    }
    QStringList snapshot() const {
        QStringList entries;
        // Hidden and System bring in dot files and dangling links, so a leftover temporary name or
        // a lost link changes the snapshot.
        QDirIterator it(project, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QFileInfo info(path);
            // The link test has to come first: isFile() follows links, so a link to a file would
            // otherwise be recorded with the bytes of its target.
            entries.append(path.mid(project.size()) + (info.isSymLink() ? " -> " + info.symLinkTarget()
                                                      : info.isFile() ? " = " + QString::fromUtf8(readFile(path)) : QString()));
        }
        // Directory order isn't fixed, and two snapshots must compare equal when nothing changed.
        entries.sort();
        return entries;
    }
    // The item is built before the rename starts, while the old path still exists, so its kind is
    // read correctly.
    void rename(const QString &relative, const QString &typed) { runTask(renameItem(*state, item(relative), true, typed)); }
    QStringList names(const QString &folder) const {
        QStringList list;
        // A folder that has no listing gives an empty list, the same as an empty folder.
        for (const RemoteFile &f : state->trees().localChildren().value(folder)) list.append(f.name);
        return list;
    }
    QString project;
};

TEST_F(LocalRenameTest, aFileIsRenamedWithItsTabSelectionAndListing) {
    TRVNewTab tab = localTab("index.html", "<h1>home</h1>");
    // Now the text differs from the saved text. The rename must neither write the edit to the file
    // nor drop it from the tab.
    tab.text = "<h1>edited</h1>";
    setTabs(state->tabs(), {tab, localTab("other.html")});
    state->tabs().setSelectedFileID(tab.id);
    state->selection().selectTreeItem(item("index.html"), true);
    state->badges().setSyncStates({{project + "/index.html", TRVSyncState::localNewer}, {project + "/other.html", TRVSyncState::inSync}});

    // The typed name goes through trimming first; otherwise its line break would get it refused.
    rename("index.html", "  home.html \n");

    EXPECT_FALSE(QFileInfo::exists(project + "/index.html"));
    EXPECT_EQ(readFile(project + "/home.html"), QByteArray("<h1>home</h1>"));
    const QList<TRVNewTab> tabs = tabsNow(state->tabs());
    ASSERT_EQ(tabs.size(), 2);
    // The tab keeps its id, which is why the selected tab, held by id, is still the same one
    // afterwards.
    EXPECT_EQ(tabs[0].id, tab.id);
    EXPECT_EQ(tabs[0].source, FileSource::local(QUrl::fromLocalFile(project + "/home.html")));
    EXPECT_EQ(tabs[0].name, QString("home.html"));
    EXPECT_EQ(tabs[0].text, QString("<h1>edited</h1>")) << "unsaved edits stay";
    EXPECT_EQ(tabs[1].source, FileSource::local(QUrl::fromLocalFile(project + "/other.html")));
    EXPECT_EQ(state->tabs().selectedFileID(), std::optional<QUuid>(tab.id));
    EXPECT_EQ(state->selection().treeSelectionPaths(), QSet<QString>{project + "/home.html"});
    ASSERT_EQ(state->selection().treeSelectionFiles().size(), 1);
    EXPECT_EQ(state->selection().treeSelectionFiles()[0].name, QString("home.html"));
    EXPECT_EQ(state->selection().treeSelectionAnchor(), std::optional<QString>(project + "/home.html"));
    // The renamed file's badge is dropped, not carried over to the new path. The other file keeps
    // its own.
    EXPECT_EQ(state->badges().syncStates().keys(), QList<QString>{project + "/other.html"});
    EXPECT_TRUE(names(project).contains("home.html"));
    EXPECT_FALSE(names(project).contains("index.html"));
    EXPECT_EQ(state->status().statusMessage(), std::optional<QString>("Renamed index.html to home.html"));
    EXPECT_EQ(state->status().errorMessage(), std::nullopt);
}

TEST_F(LocalRenameTest, aFolderRenameRebasesWhatLiesUnderItOnly) {
    const QString css = project + "/css";
    const QString cssx = project + "/cssx";
    TRVNewTab tab = localTab("css/main.css", "body {}");
    tab.text = "body { color: red }";
    const TRVNewTab keep = localTab("cssx/keep.css");
    setTabs(state->tabs(), {tab, keep});
    // Two paths at or under the folder, which must follow it, and one neighbour that must not.
    state->trees().setExpanded({css, css + "/img", cssx});
    // The listings are loaded so that there are entries under the old paths for the rename to
    // replace.
    runTask(state->trees().loadLocalFolder(css));
    runTask(state->trees().loadLocalFolder(css + "/img"));
    runTask(state->trees().loadLocalFolder(cssx));
    // The second picture belongs to no file on disk; only its path counts, as one outside the
    // renamed folder.
    state->trees().setThumbnails({{css + "/img/logo.png", QImage(4, 4, QImage::Format_RGB32)},
                                  {project + "/logo.png", QImage(4, 4, QImage::Format_RGB32)}});
    // The selected folder lies below the renamed one, so "css/img" has to become "styles/img"
    // although it wasn't renamed itself.
    state->setSelectedFolder(TRVFolderSelection{css + "/img", true});
    state->badges().setFolderSyncStates({{css, TRVSyncState::mixed}, {cssx, TRVSyncState::inSync}});
    // A server selection sharing the prefix stays as it is.
    state->selection().selectTreeItem(remoteItem("css", css, true), false);

    rename("css", "styles");

    const QString styles = project + "/styles";
    EXPECT_EQ(readFile(styles + "/main.css"), QByteArray("body {}"));
    EXPECT_FALSE(QFileInfo::exists(css));
    const QList<TRVNewTab> tabs = tabsNow(state->tabs());
    EXPECT_EQ(tabs[0].source, FileSource::local(QUrl::fromLocalFile(styles + "/main.css")));
    EXPECT_EQ(tabs[0].name, QString("main.css"));
    EXPECT_EQ(tabs[0].text, QString("body { color: red }"));
    EXPECT_EQ(tabs[1].source, keep.source);
    EXPECT_EQ(state->trees().expanded(), (QSet<QString>{styles, styles + "/img", cssx}));
    EXPECT_EQ(state->selectedFolder(), std::optional<TRVFolderSelection>(TRVFolderSelection{styles + "/img", true}));
    // The old keys must be gone and the new ones filled. The test doesn't load "styles" again, so
    // the listings checked below come from the rename.
    EXPECT_FALSE(state->trees().localChildren().contains(css));
    EXPECT_FALSE(state->trees().localChildren().contains(css + "/img"));
    EXPECT_EQ(names(styles), QStringList({"img", "main.css"}));
    EXPECT_EQ(names(styles + "/img"), QStringList({"logo.png"}));
    EXPECT_EQ(names(cssx), QStringList({"keep.css"}));
    // Thumbnails under the folder are dropped, while expanded folders are rebased.
    EXPECT_EQ(state->trees().thumbnails().keys(), QList<QString>{project + "/logo.png"});
    EXPECT_EQ(state->badges().folderSyncStates().keys(), QList<QString>{cssx});
    EXPECT_FALSE(state->selection().treeSelectionIsLocal());
    // The server selection has the very same path text as the renamed local folder, so only the
    // side it belongs to keeps it from being rebased.
    EXPECT_EQ(state->selection().treeSelectionPaths(), QSet<QString>{css});
    EXPECT_EQ(state->status().statusMessage(), std::optional<QString>("Renamed css to styles"));
}

TEST_F(LocalRenameTest, refusedNamesChangeNothing) {
    // A dangling link is an existing item too.
    ASSERT_EQ(::symlink("/nonexistent/target", QFile::encodeName(project + "/dangling.html").constData()), 0);
    // Needs a case-sensitive test folder, where this is a second file beside index.html.
    writeFile(project + "/Index.html", "<h1>capital</h1>");
    const TRVNewTab tab = localTab("index.html");
    setTabs(state->tabs(), {tab});
    // Taken after the link and the extra file are made, so it holds all the rows start from. One
    // snapshot serves them all, since no row may change anything.
    const QStringList before = snapshot();
    const QString invalid = " isn't a valid name: it can't contain \"/\" or line breaks.";
    struct Row {
        QString item;
        QString typed;
        std::optional<QString> error;
    };
    // An empty name, blanks alone and the unchanged name end quietly, without a message. The
    // others give a text: for a name that breaks the rule, or for one already taken, by a file, a
    // folder or a dangling link.
    const std::vector<Row> rows = {
        {"index.html", "", std::nullopt},
        {"index.html", "   \n", std::nullopt},
        {"index.html", " index.html ", std::nullopt},
        {"index.html", "a/b.html", "\"a/b.html\"" + invalid},
        {"index.html", "a\nb.html", "\"a\nb.html\"" + invalid},
        {"index.html", ".", "\".\"" + invalid},
        {"css", "..", "\"..\"" + invalid},
        {"index.html", "other.html", "other.html already exists in " + project + "."},
        {"index.html", "dangling.html", "dangling.html already exists in " + project + "."},
        {"css", "cssx", "cssx already exists in " + project + "."},
        // A different file whose name differs only in letter case.
        {"Index.html", "index.html", "index.html already exists in " + project + "."},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE((row.item + " -> " + row.typed).toStdString());
        // Both messages are cleared so that no row passes or fails on the text of the row before.
        state->status().setErrorMessage(std::nullopt);
        state->status().setStatusMessage(std::nullopt);
        rename(row.item, row.typed);
        EXPECT_EQ(state->status().errorMessage(), row.error);
        EXPECT_EQ(state->status().statusMessage(), std::nullopt);
        EXPECT_EQ(snapshot(), before);
        EXPECT_EQ(state->tabs().openFiles().first().source, tab.source);
    }
    EXPECT_EQ(QFileInfo(project + "/dangling.html").symLinkTarget(), QString("/nonexistent/target"));
}

TEST_F(LocalRenameTest, aFolderSwappedForALinkOutsideNeverGetsAnItemRenamedOutside) {
    constexpr int kRounds = 3000;
    const QString outside = QDir(makeFolder("outside")).canonicalPath();
    for (int i = 0; i < kRounds; ++i) {
        // Each page has a namesake outside with other bytes. A rename that went through the
        // swapped link would therefore find a file there and succeed, which the lists of names and
        // the bytes below would show.
        writeFile(project + QStringLiteral("/sub/a-%1.html").arg(i), "inside");
        writeFile(outside + QStringLiteral("/a-%1.html").arg(i), "outside");
    }
    int renamed = 0;
    // On a busy machine the swapper may fall behind: the pages are renamed
    // back and forth in further passes until it has swapped often enough.
    const SwapRace race = raceWithSwappedFolder(project + "/sub", outside, 5 * kRounds, [&](int i) {
        // The remainder picks the page and the quotient the pass: i = 5 renames a-5 to b-5, and i
        // = 3005 renames b-5 back to a-5.
        const QString a = project + QStringLiteral("/sub/a-%1.html").arg(i % kRounds);
        const QString b = project + QStringLiteral("/sub/b-%1.html").arg(i % kRounds);
        const bool forth = (i / kRounds) % 2 == 0;
        // Failures are expected while the link stands in the folder's place. If a-5 fails in the
        // first pass, the second finds no b-5 and fails too, and the third can try a-5 again. So
        // only a count above zero is asked for.
        if (renameLocalItem(*state, forth ? a : b, forth ? b : a)) ++renamed;
    });
    // With few swaps the renames would hardly ever have met the link, and the checks below would
    // prove little.
    EXPECT_GE(race.swaps, 200);
    EXPECT_GT(renamed, 0);
    // The list is cut to ten names to keep a failure readable; the full count follows. An empty
    // cut still means that the whole list is empty.
    EXPECT_EQ(race.outside.added.mid(0, 10), QStringList{}) << race.outside.added.size() << " names made outside";
    EXPECT_EQ(race.outside.removed.mid(0, 10), QStringList{}) << race.outside.removed.size() << " names gone outside";
    // Every page is still inside, under one of its two names.
    const QStringList left = folderEntries(project + "/sub");
    // The count rules out lost and doubled pages, and the bytes rule out a page brought in from
    // outside.
    EXPECT_EQ(left.size(), kRounds);
    for (const QString &name : left) ASSERT_EQ(readFile(project + "/sub/" + name), QByteArray("inside")) << name.toStdString();
}

TEST_F(LocalRenameTest, aChangeOfLetterCaseAloneRenames) {
    // Only the exact same name counts as unchanged, so another letter case goes on to a real
    // rename.
    rename("index.html", "Index.html");
    EXPECT_EQ(readFile(project + "/Index.html"), QByteArray("<h1>home</h1>"));
    EXPECT_FALSE(QFileInfo::exists(project + "/index.html"));
    EXPECT_EQ(state->status().statusMessage(), std::optional<QString>("Renamed index.html to Index.html"));
}

TEST_F(LocalRenameTest, aSecondNameOfTheSameFileIsNotReplaced) {
    // Another directory entry of the same inode is still another entry.
    ASSERT_EQ(::link(QFile::encodeName(project + "/index.html").constData(),
                     QFile::encodeName(project + "/Index.html").constData()), 0);
    // Both names share one inode, so comparing inodes alone would take this for a change of case
    // of one file. A plain rename() between two links to the same inode reports success and does
    // nothing, so the name has to be found taken beforehand.
    rename("index.html", "Index.html");
    EXPECT_EQ(state->status().errorMessage(), std::optional<QString>("Index.html already exists in " + project + "."));
    EXPECT_TRUE(QFileInfo::exists(project + "/index.html"));
    EXPECT_TRUE(QFileInfo::exists(project + "/Index.html"));
    QDir dir(project);
    // A change of case may pass through a hidden temporary name; none may be left behind after the
    // refusal.
    EXPECT_TRUE(dir.entryList(QDir::Hidden | QDir::Files).filter(".corvallo-rename-").isEmpty());
}

TEST_F(LocalRenameTest, aFailedMoveReportsAndLogs) {
    const TRVNewTab tab = localTab("gone.html");
    setTabs(state->tabs(), {tab});
    // The page was never on disk, so the name passes the checks and it is the move itself that
    // fails.
    rename("gone.html", "new.html");
    // The next line reads the message, so the test ends here if there is none.
    ASSERT_TRUE(state->status().errorMessage());
    EXPECT_TRUE(state->status().errorMessage()->startsWith("Rename failed. ")) << state->status().errorMessage()->toStdString();
    EXPECT_EQ(logLinesStartingWith("✗").size(), 1);
    // value(0) gives an empty string where no line was logged, so the check fails without reading
    // past the list.
    EXPECT_TRUE(logLinesStartingWith("✗").value(0).startsWith("✗ Rename failed: "));
    EXPECT_EQ(state->tabs().openFiles().first().source, tab.source);
    EXPECT_FALSE(QFileInfo::exists(project + "/new.html"));
    EXPECT_EQ(state->status().statusMessage(), std::nullopt);
}

TEST_F(LocalRenameTest, onACaseInsensitiveFolderOnlyTheLetterCaseChanges) {
    // The test runs in two roles. Without this variable it prepares a case-insensitive folder and
    // starts itself again with the variable set; with it, the checks further down run in that
    // folder.
    const QString folder = qEnvironmentVariable("CORVALLO_TEST_CASEFOLD_DIR");
    if (folder.isEmpty()) {
        // Again on a fresh ext4 image with a case-insensitive (casefold) folder.
        QString skipped;
        // The first missing requirement gives the reason for skipping, and an empty reason means
        // the second run can be tried.
        if (!QFileInfo::exists(QStringLiteral("/sys/fs/ext4/features/casefold")))
            skipped = QStringLiteral("this kernel's ext4 has no casefold feature");
        else if (!QFileInfo::exists(QStringLiteral("/dev/loop-control")))
            skipped = QStringLiteral("no loop device can be had");
        PrivateMountRun run;
        if (skipped.isEmpty()) {
            // The order of the script matters: ext4 takes the casefold flag only on an empty
            // folder, so chattr comes right after mkdir, and the pages are written later by the
            // second run.
            run = rerunInPrivateMount(makeFolder("casefold"),
                                      QStringLiteral("truncate -s 16M \"$1/casefold.img\"\n"
                                                     "mkfs.ext4 -q -F -O casefold -E encoding=utf8 \"$1/casefold.img\"\n"
                                                     "mkdir -p \"$1/mnt\"; mount -o loop \"$1/casefold.img\" \"$1/mnt\"\n"
                                                     "mkdir \"$1/mnt/ci\"; chattr +F \"$1/mnt/ci\""),
                                      QStringLiteral("CORVALLO_TEST_CASEFOLD_DIR"), QStringLiteral("\"$1/mnt/ci\""),
                                      {QStringLiteral("mkfs.ext4"), QStringLiteral("chattr"), QStringLiteral("truncate")});
            skipped = run.skipped;
        }
        if (!skipped.isEmpty()) GTEST_SKIP() << "No case-insensitive folder for this test: " << skipped.toStdString();
        EXPECT_TRUE(run.passed()) << run.output.toStdString();
        // The checks below belong to the second run, whose result has just been taken over.
        return;
    }
    // From here on the helpers, which build their paths from this field, work in the prepared
    // folder. The window has to be pointed there as well.
    project = folder;
    writeFile(project + "/Index.html", "<h1>home</h1>");
    writeFile(project + "/other.html", "<h1>other</h1>");
    // Without this the folder might tell the two cases apart, and the rename would be an ordinary
    // one to a free name.
    ASSERT_TRUE(QFileInfo::exists(project + "/INDEX.HTML")) << "the folder compares names without case";
    state->setLocalFolder(QUrl::fromLocalFile(project));
    state->trees().setLocalRoot(project);
    runTask(state->trees().loadLocalFolder(project));

    // Here a lookup of the new name finds the item itself. That must not count as taken, or the
    // case could never be changed.
    rename("Index.html", "index.html");
    EXPECT_EQ(state->status().errorMessage(), std::nullopt) << state->status().errorMessage().value_or("").toStdString();
    EXPECT_EQ(state->status().statusMessage(), std::optional<QString>("Renamed Index.html to index.html"));
    // Hidden files are listed too, so a leftover temporary name would show.
    EXPECT_EQ(QDir(project).entryList(QDir::Files | QDir::Hidden), QStringList({"index.html", "other.html"}));
    EXPECT_EQ(readFile(project + "/index.html"), QByteArray("<h1>home</h1>"));
    EXPECT_TRUE(names(project).contains("index.html"));
    EXPECT_FALSE(names(project).contains("Index.html"));

    // Another file's name in another case is still taken.
    rename("other.html", "INDEX.HTML");
    // The lookup finds index.html, a different file from other.html, so this one is a real clash.
    EXPECT_EQ(state->status().errorMessage(), std::optional<QString>("INDEX.HTML already exists in " + project + "."));
    EXPECT_EQ(readFile(project + "/other.html"), QByteArray("<h1>other</h1>"));
    EXPECT_EQ(readFile(project + "/index.html"), QByteArray("<h1>home</h1>"));
}

} // namespace
