// Deleting project items: to the Trash (or for good when it refuses), with
// their tabs closed and the tree's caches purged.
#include "automation_fixture.h"
#include "support/tab_records.h"
#include "tree/project_trees.h"
#include "workspace/open_file.h"
#include "workspace/tabs.h"
#include "workspace/window_status.h"

#include <QImage>
#include <QSet>

namespace {

TrashOutcome refusingTrash(const QString &) { return {false, {}, "There is no Trash for this item."}; }

class ProjectDeletesTest : public PublishingTest {
protected:
    void SetUp() override {
        // Goes first, since the lines below read root() and write to state, and this class creates
        // neither.
        PublishingTest::SetUp();
        // Expected paths are compared as text, so a link in the path to root() has to be resolved
        // once here. canonicalPath gives an empty string for a folder that doesn't exist, so
        // root() must exist by now.
        base = QDir(root()).canonicalPath();
        project = base + "/project";
        outside = base + "/outside";
        writeFile(project + "/a/index.html", "<h1>a</h1>");
        writeFile(project + "/a/css/site.css", "body {}");
        // Shares its first letter with the folder a, so a prefix check that ignores the separator
        // would treat it as part of a.
        writeFile(project + "/ab.html", "<h1>ab</h1>");
        writeFile(project + "/index.html", "<h1>home</h1>");
        writeFile(outside + "/sentinel.txt", "keep me");
        state->setLocalFolder(QUrl::fromLocalFile(project));
        // Kept as a copy: a test that changes the variable later must build its expected paths
        // from its own folder, not from this one.
        dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    }
    // Builds a tab record without opening it: the file needn't exist and no text is set. Each call
    // makes a new id, so a test that selects a tab must take the id from the record it handed over
    // or from the open tabs.
    TRVNewTab localTab(const QString &name) const {
        OpenFile f;
        f.id = QUuid::createUuid();
        f.name = QFileInfo(name).fileName();
        f.source = FileSource::local(QUrl::fromLocalFile(project + "/" + name));
        return f;
    }
    // Lists the open files in tab order. Local ones are cut by length, without checking the
    // prefix: with project "/t/project" (10 characters), mid(11) turns "/t/project/a/index.html"
    // into "a/index.html". Server files keep their full path.
    QStringList tabNames() const {
        QStringList names;
        for (const OpenFile &f : state->tabs().openFiles())
            names.append(f.source.isLocal() ? f.source.url().toLocalFile().mid(project.size() + 1) : f.source.path());
        return names;
    }
    // Gives nullopt when nothing is selected and also when the selected id belongs to no open tab,
    // so a selection left pointing at a closed tab reads as none.
    std::optional<QString> selectedName() const {
        for (const OpenFile &f : state->tabs().openFiles())
            if (state->tabs().selectedFileID() == f.id) return f.source.url().toLocalFile().mid(project.size() + 1);
        return std::nullopt;
    }
    QString base;
    QString project;
    QString outside;
    QString dataHome;
};

TEST_F(ProjectDeletesTest, theProjectFolderItselfAndMissingItemsAreRefused) {
    // Taken of base rather than project, so a change beside the project would show up as well.
    const QStringList before = snapshotOf(base);
    struct Row {
        QString path;
        TRVFileOpError::Case kind;
        QString text;
    };
    // The first four rows spell the project folder itself in different ways; a/.. gets there by
    // climbing. The messages repeat the path as it was given, so the trailing blank of
    // "missing.html " leaves two spaces before "doesn't".
    const std::vector<Row> rows = {
        {".", TRVFileOpError::Case::outsideProject, ". is outside the project folder."},
        {project, TRVFileOpError::Case::outsideProject, project + " is outside the project folder."},
        {project + "/", TRVFileOpError::Case::outsideProject, project + "/ is outside the project folder."},
        {"a/..", TRVFileOpError::Case::outsideProject, "a/.. is outside the project folder."},
        {"missing.html ", TRVFileOpError::Case::notFound, "missing.html  doesn't exist."},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.path.toStdString());
        const auto failure = fileOpFailure([&] { deleteProjectItem(*state, row.path); });
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->kind(), row.kind);
        EXPECT_EQ(failure->userText(), row.text);
    }
    EXPECT_EQ(snapshotOf(base), before);
    // A refused deletion reaches the caller as an error only; the window's status stays empty.
    EXPECT_FALSE(state->status().statusMessage());
}

TEST_F(ProjectDeletesTest, aLinkElsewhereThatLeadsToTheProjectIsNotPartOfIt) {
    QFile::link(project, base + "/projlink");
    // The target is relative to the folder that holds the link, so self leads to the project
    // folder. Deleting it must remove the link and not follow it, or the whole project would go.
    QFile::link(".", project + "/self");
    const auto failure = fileOpFailure([&] { deleteProjectItem(*state, base + "/projlink"); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), TRVFileOpError::Case::outsideProject);
    // isSymLink asks about the link itself, while exists would follow it and answer for the
    // target.
    EXPECT_TRUE(QFileInfo(base + "/projlink").isSymLink()) << "nothing outside the project is deleted";

    deleteProjectItem(*state, "self");
    EXPECT_FALSE(QFileInfo(project + "/self").isSymLink()) << "a link inside the project to its folder is its own item";
    EXPECT_TRUE(QFileInfo(project + "/index.html").isFile());
}

TEST_F(ProjectDeletesTest, aDeletedFileLandsInTheTrashWithItsRecord) {
    deleteProjectItem(*state, "ab.html");
    EXPECT_FALSE(QFileInfo::exists(project + "/ab.html"));
    // The Trash keeps the item under files and a record under info, with the same name plus
    // .trashinfo. The Path line in the record is what a later restore needs to put the item back.
    EXPECT_EQ(readFile(dataHome + "/Trash/files/ab.html"), QByteArray("<h1>ab</h1>"));
    const QByteArray info = readFile(dataHome + "/Trash/info/ab.html.trashinfo");
    EXPECT_TRUE(info.contains("Path=")) << info.toStdString();
    EXPECT_EQ(state->status().statusMessage(), QString("Deleted ab.html"));
    // The warning sign marks the fallback of deleting for good, so a normal move to the Trash must
    // log none.
    EXPECT_TRUE(logLines().filter("⚠").isEmpty());
}

TEST_F(ProjectDeletesTest, aMissingDataFolderIsMadeRatherThanTrashingIntoTheCurrentFolder) {
    // Deliberately not created: the deletion has to make this folder itself.
    const QString fresh = base + "/fresh-data";
    const QString work = base + "/cwd";
    QDir().mkpath(work);
    qputenv("XDG_DATA_HOME", QFile::encodeName(fresh));
    // The current folder belongs to the whole process, so it is put back right after the deletion,
    // before any check can fail.
    const QString previous = QDir::currentPath();
    QDir::setCurrent(work);
    deleteProjectItem(*state, "index.html");
    QDir::setCurrent(previous);

    EXPECT_EQ(readFile(fresh + "/Trash/files/index.html"), QByteArray("<h1>home</h1>"));
    // In Qt's permission bits 0x0070 stands for the group and 0x0007 for others. A folder open to
    // its owner only leaves 0 under this mask; one that others can read would leave 0x0004.
    EXPECT_EQ(QFile::permissions(fresh) & 0x0077, QFileDevice::Permissions()) << "the data folder is private";
    EXPECT_TRUE(QDir(work).isEmpty()) << "nothing was trashed into the current folder";
}

TEST_F(ProjectDeletesTest, aFolderTakesItsTabsListingsMarksAndThumbnailsWithIt) {
    struct Row {
        const char *what;
        QStringList tabs;
        QString selected;
        QStringList tabsAfter;
        std::optional<QString> selectedAfter;
    };
    // Between them the rows cover a selection that closes, one that stays and one with nothing
    // left to move to. In the first, a/index.html and a/css/site.css close and the selection falls
    // to index.html, the first tab, not to the neighbour ab.html.
    const std::vector<Row> rows = {
        {"the selected tab closes: the first remaining one is selected",
         {"index.html", "a/index.html", "ab.html", "a/css/site.css"}, "a/index.html",
         {"index.html", "ab.html"}, QString("index.html")},
        {"a selected tab that stays keeps the selection", {"a/index.html", "ab.html", "a/css/site.css"}, "ab.html",
         {"ab.html"}, QString("ab.html")},
        {"no tab remains: none is selected", {"a/index.html", "a/css/site.css"}, "a/css/site.css", {}, std::nullopt},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // The row before deleted the folder, so its files are written again for each row.
        writeFile(project + "/a/index.html", "<h1>a</h1>");
        writeFile(project + "/a/css/site.css", "body {}");
        QList<TRVNewTab> tabs;
        for (const QString &name : row.tabs) tabs.append(localTab(name));
        setTabs(state->tabs(), tabs);
        // The slash before the name makes the match start at a whole component. The ids were made
        // by localTab, so the selected one has to be looked up in these records.
        for (const OpenFile &t : tabs)
            if (t.source.url().toLocalFile().endsWith("/" + row.selected)) state->tabs().setSelectedFileID(t.id);
        // ab is in the caches only and has no folder on disk. It shows that purging a goes by
        // whole path components and leaves its neighbour's entries alone.
        state->trees().setExpanded({project, project + "/a", project + "/a/css", project + "/ab"});
        // Each listing starts empty, which lets the wait further down tell a fresh listing of the
        // project from the one put here.
        state->trees().setLocalChildren({{project, {}}, {project + "/a", {}}, {project + "/a/css", {}}, {project + "/ab", {}}});
        ThumbnailMap thumbnails;
        thumbnails.insert(project + "/a/logo.png", QImage(2, 2, QImage::Format_RGB32));
        thumbnails.insert(project + "/ab.png", QImage(2, 2, QImage::Format_RGB32));
        state->trees().setThumbnails(thumbnails);
        int tabChanges = 0;
        // Connected after setTabs, so only the changes made by the deletion are counted.
        const auto connection = QObject::connect(&state->tabs(), &Tabs::openFilesChanged, state.get(), [&] { ++tabChanges; });

        EXPECT_TRUE(deleteProjectItem(*state, "a"));
        // The counter is local to this round of the loop and captured by reference; left
        // connected, the next round's setTabs would write to a variable that is gone.
        QObject::disconnect(connection);

        EXPECT_FALSE(QFileInfo::exists(project + "/a"));
        EXPECT_EQ(tabNames(), row.tabsAfter);
        EXPECT_EQ(selectedName(), row.selectedAfter);
        EXPECT_EQ(tabChanges, 1) << "the tabs close in one change";
        EXPECT_EQ(state->trees().expanded(), QSet<QString>({project, project + "/ab"}));
        // Only the keys are compared, because the project's own listing may be filled again at any
        // moment.
        EXPECT_EQ(QSet<QString>(state->trees().localChildren().keyBegin(), state->trees().localChildren().keyEnd()),
                  QSet<QString>({project, project + "/ab"}));
        // The new listing may arrive after deleteProjectItem has returned, hence the wait instead
        // of a direct check.
        EXPECT_TRUE(waitUntil([&] { return !state->trees().localChildren().value(project).isEmpty(); }))
            << "the parent is listed again";
        EXPECT_EQ(QSet<QString>(state->trees().thumbnails().keyBegin(), state->trees().thumbnails().keyEnd()), QSet<QString>({project + "/ab.png"}));
        EXPECT_EQ(state->status().statusMessage(), QString("Deleted a"));
    }
}

TEST_F(ProjectDeletesTest, whenNoTabShowsTheItemTabsAndSelectionStayAsTheyWere) {
    setTabs(state->tabs(), {localTab("index.html"), localTab("a/index.html")});
    state->tabs().setSelectedFileID(state->tabs().openFiles().at(1).id);
    int changes = 0;
    // Both signals are watched from here on, after the tabs and the selection were set. Even a
    // signal that reports the same tabs again would count as a change.
    QObject::connect(&state->tabs(), &Tabs::openFilesChanged, state.get(), [&] { ++changes; });
    QObject::connect(&state->tabs(), &Tabs::selectedFileIDChanged, state.get(), [&] { ++changes; });
    deleteProjectItem(*state, "ab.html");
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(tabNames(), QStringList({"index.html", "a/index.html"}));
}

TEST_F(ProjectDeletesTest, tabsWithUnsavedEditsStayOpenWithTheirTextWhenTheirFileOrFolderGoes) {
    struct Row {
        const char *label;
        QString deleted;
    };
    // Deleting the file and deleting the folder above it must both spare the edited tab, though
    // its file is gone from disk either way.
    for (const Row &row : {Row{"the file", "a/index.html"}, Row{"its folder", "a"}}) {
        writeFile(project + "/a/index.html", "<h1>a</h1>");
        writeFile(project + "/a/css/site.css", "body {}");
        // The text differs from savedText, which makes this tab modified. The clean tab below has
        // the two equal, so it may close without losing anything.
        TRVNewTab modified = localTab("a/index.html");
        modified.text = "<h1>a, edited</h1>";
        modified.savedText = "<h1>a</h1>";
        TRVNewTab clean = localTab("a/css/site.css");
        clean.text = clean.savedText = "body {}";
        setTabs(state->tabs(), {modified, clean});
        state->tabs().setSelectedFileID(modified.id);

        deleteProjectItem(*state, row.deleted);

        EXPECT_FALSE(QFileInfo::exists(project + "/a/index.html")) << row.label;
        // When only a/index.html goes, site.css is not part of the deleted item and its tab stays.
        // When a goes, the clean site.css tab closes and the edited one is left alone.
        const QStringList expected = row.deleted == "a" ? QStringList({"a/index.html"})
                                                         : QStringList({"a/index.html", "a/css/site.css"});
        EXPECT_EQ(tabNames(), expected) << row.label << ": clean tabs close as before";
        ASSERT_FALSE(state->tabs().openFiles().isEmpty()) << row.label;
        const TRVNewTab kept = withText(state->tabs(), state->tabs().openFiles().first());
        EXPECT_EQ(kept.text, "<h1>a, edited</h1>") << row.label;
        EXPECT_TRUE(kept.isModified()) << row.label;
        EXPECT_EQ(state->tabs().selectedFileID(), std::optional<QUuid>(modified.id)) << row.label;
        // Starts the next row without the edited tab that the deletion left open.
        closeAllTabs(state->tabs());
    }
}

TEST_F(ProjectDeletesTest, aRefusedTrashRemovesForGoodWithAWarningAndNeverFollowsLinks) {
    // A recursive removal that entered this link would reach sentinel.txt outside the project; it
    // has to unlink out and go no further.
    QFile::link(outside, project + "/a/out");
    QFile::link("ab.html", project + "/ab-link");
    // The callback answers for the case where the Trash refuses: this one lets the item be deleted
    // for good, and the call then returns true as it does after a move to the Trash.
    EXPECT_TRUE(deleteProjectItem(*state, "a", deleteForGoodWhenTrashRefuses, refusingTrash));
    EXPECT_TRUE(deleteProjectItem(*state, "ab-link", deleteForGoodWhenTrashRefuses, refusingTrash));

    EXPECT_FALSE(QFileInfo::exists(project + "/a"));
    EXPECT_FALSE(QFileInfo(project + "/ab-link").isSymLink());
    EXPECT_EQ(readFile(project + "/ab.html"), QByteArray("<h1>ab</h1>"));
    EXPECT_EQ(readFile(outside + "/sentinel.txt"), QByteArray("keep me"));
    // The whole list is compared, so there must be exactly one warning for each deletion, in
    // order, and none for the files inside a.
    EXPECT_EQ(logLines().filter("⚠"),
              QStringList({"⚠ a couldn't be moved to the Trash; it was deleted for good.",
                           "⚠ ab-link couldn't be moved to the Trash; it was deleted for good."}));
    EXPECT_FALSE(QDir(dataHome + "/Trash/files").exists()) << "the real Trash was never used";
}

TEST_F(ProjectDeletesTest, aLinkGoesToTheTrashItselfAndItsTargetStays) {
    QFile::link("a/css", project + "/styles");
    QFile::link(outside, project + "/out");
    deleteProjectItem(*state, "styles");
    EXPECT_FALSE(QFileInfo(project + "/styles").isSymLink());
    // A relative target such as a/css needn't lead anywhere from inside the Trash, so the check is
    // for the link and not for what it points to.
    EXPECT_TRUE(QFileInfo(dataHome + "/Trash/files/styles").isSymLink());
    EXPECT_EQ(readFile(project + "/a/css/site.css"), QByteArray("body {}"));

    // Unlike styles, whose target lies in the project, this link is refused before anything is
    // moved, although the link itself sits in the project.
    const auto failure = fileOpFailure([&] { deleteProjectItem(*state, "out"); });
    ASSERT_TRUE(failure) << "a link that leads out of the project is outside it";
    EXPECT_EQ(failure->kind(), TRVFileOpError::Case::outsideProject);
    EXPECT_TRUE(QFileInfo(project + "/out").isSymLink());
    EXPECT_EQ(readFile(outside + "/sentinel.txt"), QByteArray("keep me"));
}

TEST_F(ProjectDeletesTest, aCallerThatKeepsTheItemWhenTheTrashRefusesChangesNothing) {
    setTabs(state->tabs(), {localTab("ab.html")});
    // Answering false keeps the item. The call then returns false without an error, and as the
    // tab, the status and the log are untouched, they may only change once the item is really
    // gone.
    const auto keep = [](const QString &) { return false; };
    EXPECT_FALSE(deleteProjectItem(*state, "ab.html", keep, refusingTrash));
    EXPECT_TRUE(QFileInfo::exists(project + "/ab.html"));
    EXPECT_EQ(tabNames(), QStringList({"ab.html"}));
    EXPECT_FALSE(state->status().statusMessage());
    EXPECT_TRUE(logLines().filter("⚠").isEmpty());
}

TEST_F(ProjectDeletesTest, closingTabsOfAServerFolderRemovesTheirMirrorCopies) {
    OpenFile mirrored;
    mirrored.id = QUuid::createUuid();
    mirrored.name = "a.html";
    mirrored.source = FileSource::remote("/www/img/a.html");
    mirrored.mirrorURL = writeRemoteEditCopy(mirrored.id, "a.html", "<h1>a</h1>");
    // Copies the whole record, so the id, source and mirrorURL must each be replaced; sharing an
    // id or a mirror would tie the two tabs together. The path /www/imgs begins with the text
    // /www/img without being inside it.
    OpenFile sibling = mirrored;
    sibling.id = QUuid::createUuid();
    sibling.source = FileSource::remote("/www/imgs/b.html");
    sibling.mirrorURL = writeRemoteEditCopy(sibling.id, "b.html", "<h1>b</h1>");
    setTabs(state->tabs(), {mirrored, sibling});
    // Worked out before the tab closes. The folder around the mirror copy has to go too, not just
    // the file in it.
    const QString copyFolder = QFileInfo(mirrored.mirrorURL->toLocalFile()).path();
    ASSERT_TRUE(QFileInfo(copyFolder).isDir());

    closeTabsForDeletedRemoteItem(*state, "/www/img");
    EXPECT_FALSE(QFileInfo::exists(copyFolder));
    EXPECT_TRUE(QFileInfo::exists(sibling.mirrorURL->toLocalFile()));
    ASSERT_EQ(state->tabs().openFiles().size(), 1);
    EXPECT_EQ(state->tabs().openFiles().first().id, sibling.id);
}

TEST(TreePaths, pathsAreComparedAsTextByWholeComponents) {
    struct Row {
        const char *path;
        const char *ancestor;
        bool under;
    };
    // Nothing is looked up or resolved: a/../b counts as under a because its first component is a.
    // A trailing slash on either side makes no difference. The root "/" holds /x, while an empty
    // ancestor holds only the empty path.
    const Row rows[] = {
        {"a", "a", true},        {"a/b.html", "a", true},   {"ab.html", "a", false}, {"a/", "a", true},
        {"/www/img/x", "/www/img/", true}, {"/www/imgs", "/www/img", false}, {"/x", "/", true},
        {"a/../b", "a", true},   {"b", "a/..", false},      {"", "", true},          {"x", "", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.path) + " under " + row.ancestor);
        EXPECT_EQ(isSameOrDescendantPath(QString::fromUtf8(row.path), QString::fromUtf8(row.ancestor)), row.under);
    }
}

} // namespace

namespace {

TEST_F(ProjectDeletesTest, aMoveThatMissesEveryTrashIsUndoneAndReportedAsRefused) {
    writeFile(base + "/not-a-folder", "file");
    const QString work = base + "/cwd";
    QDir().mkpath(work);
    // A plain file stands where a parent folder would have to be, so creating the data folder
    // fails whatever permissions the user has.
    qputenv("XDG_DATA_HOME", QFile::encodeName(base + "/not-a-folder/data")); // can't be made
    const QString previous = QDir::currentPath();
    QDir::setCurrent(work);
    // Called directly, not through deleteProjectItem, so the outcome can be checked before any
    // callback turns a refusal into a deletion.
    const TrashOutcome outcome = moveToTrash(project + "/ab.html");
    QDir::setCurrent(previous);

    EXPECT_FALSE(outcome.moved);
    EXPECT_FALSE(outcome.reason.isEmpty()) << outcome.reason.toStdString();
    EXPECT_EQ(readFile(project + "/ab.html"), QByteArray("<h1>ab</h1>")) << "the item is where it was";
    // An item that ended up in the current folder would be listed here by name.
    EXPECT_TRUE(QDir(work).isEmpty()) << QDir(work).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(' ').toStdString();
}

} // namespace
