// Writes and creates of project files: atomic UTF-8 files, the open tab
// taking the written text, and the tree revealing the change.
#include "automation_fixture.h"
#include "support/tab_records.h"
#include "tree/project_trees.h"
#include "workspace/open_file.h"
#include "workspace/tabs.h"

#include <QImage>
#include <QSet>

#include <sys/stat.h>

namespace {

// Writes and creates files in a small project folder on disk and checks three things together: the
// bytes, the open tabs and the project tree. The operations take a path relative to the project
// and return the file's URL, or throw an error that fileOpFailure turns into a value. A success
// updates tabs, session, thumbnails and tree, while a failure must leave them all as they were.
// Folders the tree hasn't listed yet are read in the background, so tests wait for the listing
// before they check the tree.
class FileWritesTest : public PublishingTest {
protected:
    void SetUp() override {
        PublishingTest::SetUp();
        project = QDir(makeFolder("project")).canonicalPath();
        writeFile(project + "/index.html", "<h1>home</h1>");
        writeFile(project + "/css/site.css", "body {}");
        writeFile(project + "/logo.png", "PNG bytes");
        state->setLocalFolder(QUrl::fromLocalFile(project));
    }
    // Builds a tab record without opening it. Different values for text and saved make it a tab
    // with unsaved edits.
    TRVNewTab tab(const QString &name, TRVFileKind kind, const QString &text, const QString &saved) const {
        TRVNewTab f;
        f.id = QUuid::createUuid();
        f.name = QFileInfo(name).fileName();
        f.source = FileSource::local(QUrl::fromLocalFile(project + "/" + name));
        f.kind = kind;
        f.text = text;
        f.savedText = saved;
        return f;
    }
    // Keeps the order of the entries, so comparing the names also checks how the tree sorts them.
    static QStringList names(const RemoteFileList &entries) {
        QStringList list;
        for (const RemoteFile &e : entries) list.append(e.name);
        return list;
    }
    QString project;
};

TEST_F(FileWritesTest, aTabWithUnsavedEditsTakesTheWrittenTextAndOneUndoBringsTheEditsBack) {
    const QUuid projectID = QUuid::createUuid();
    // The session is stored under the project's id, so one is set before the write.
    state->setActiveProjectID(projectID);
    setTabs(state->tabs(), {tab("index.html", TRVFileKind::text, "<h1>edited, unsaved</h1>", "<h1>home</h1>"),
                         tab("logo.png", TRVFileKind::image, {}, {})});
    // A copy of the image tab's entry, to compare with after its file was written.
    const OpenFile image = state->tabs().openFiles().at(1);
    QList<std::pair<QString, QString>> seen;
    // Notes the first tab's text and saved text at every signal, which makes the states in between
    // visible and not just the final one.
    const auto see = [&] {
        const TRVNewTab f = withText(state->tabs(), state->tabs().openFiles().first());
        seen.append({f.text, f.savedText});
    };
    QObject::connect(&state->tabs(), &Tabs::openFilesChanged, state.get(), see);
    QObject::connect(&state->tabs(), &Tabs::tabTextEdited, state.get(), see);

    const QUrl written = writeProjectFile(*state, "index.html", "<h1>new</h1>");
    EXPECT_EQ(written, QUrl::fromLocalFile(project + "/index.html"));
    EXPECT_EQ(readFile(project + "/index.html"), QByteArray("<h1>new</h1>"));
    ASSERT_GE(seen.size(), 2);
    // In between, the tab has the new text over the old saved text and so counts as modified.
    EXPECT_EQ(seen.first(), std::make_pair(QString("<h1>new</h1>"), QString("<h1>home</h1>"))) << "the text first";
    EXPECT_EQ(seen.last(), std::make_pair(QString("<h1>new</h1>"), QString("<h1>new</h1>"))) << "then the saved text";
    EXPECT_FALSE(state->tabs().openFiles().first().isModified());
    const auto session = state->sessionStore().session(projectID);
    ASSERT_TRUE(session) << "the write records the session";
    // Only the text tab's path is expected, although the image tab is open as well.
    EXPECT_EQ(session->openPaths, QStringList({project + "/index.html"}));

    // Nothing the tab held is lost: one undo brings the unsaved edits back.
    state->tabs().document(state->tabs().openFiles().first().id)->undo();
    EXPECT_EQ(state->tabs().documents().first()->text(), "<h1>edited, unsaved</h1>");
    // The saved text is now "<h1>new</h1>", so the edits brought back count as unsaved again.
    EXPECT_TRUE(state->tabs().openFiles().first().isModified());

    writeProjectFile(*state, "logo.png", "new bytes");
    EXPECT_EQ(readFile(project + "/logo.png"), QByteArray("new bytes"));
    EXPECT_EQ(state->tabs().openFiles().at(1), image) << "an image tab keeps what it showed";
}

TEST_F(FileWritesTest, aDeepWriteMakesItsFoldersAndTheTreeListsTheFoldersItHadNotListed) {
    ThumbnailMap thumbnails;
    // A thumbnail for a file that doesn't exist yet: the write must drop it as outdated and leave
    // the one for logo.png alone.
    thumbnails.insert(project + "/sub/deeper/page.html", QImage(2, 2, QImage::Format_RGB32));
    thumbnails.insert(project + "/logo.png", QImage(2, 2, QImage::Format_RGB32));
    state->trees().setThumbnails(thumbnails);

    writeProjectFile(*state, "sub/deeper/page.html", "<p>deep</p>");
    // Folders not listed yet are read off the main thread.
    ASSERT_TRUE(waitUntil([&] { return !state->trees().isLoadingLocalFolders(); }));

    EXPECT_EQ(readFile(project + "/sub/deeper/page.html"), QByteArray("<p>deep</p>"));
    // The folders from the project down to the one that holds the page. The set is compared whole,
    // so css, which isn't on the way, must stay closed.
    const QSet<QString> expanded = {project, project + "/sub", project + "/sub/deeper"};
    EXPECT_EQ(state->trees().expanded(), expanded);
    // Folders come before files, each group by name, so "sub" stands before "index.html".
    EXPECT_EQ(names(state->trees().localChildren().value(project)), QStringList({"css", "sub", "index.html", "logo.png"}));
    EXPECT_EQ(names(state->trees().localChildren().value(project + "/sub")), QStringList({"deeper"}));
    EXPECT_EQ(names(state->trees().localChildren().value(project + "/sub/deeper")), QStringList({"page.html"}));
    EXPECT_FALSE(state->trees().thumbnails().contains(project + "/sub/deeper/page.html"));
    EXPECT_TRUE(state->trees().thumbnails().contains(project + "/logo.png"));
}

// A listed folder isn't listed again (10,000 lstat calls cost ~40 ms here):
// only the written item's entry changes, where a full listing would put it.
TEST_F(FileWritesTest, aWriteIntoListedFoldersChangesOnlyTheEntriesOnTheWayToTheItem) {
    writeFile(project + "/pages/page10.html", "10");
    writeFile(project + "/pages/page2.html", "2");
    writeFile(project + "/pages/Sub/x.html", "x");
    // Lists both folders beforehand, so the writes below find them listed. pages/Sub is left
    // unlisted.
    runTask(state->trees().loadLocalFolders({project, project + "/pages"}));
    // The yardstick: the folder read anew from disk and sorted in full, which the tree's changed
    // entries must equal.
    const auto sortedListing = [](const QString &folder) {
        RemoteFileList entries = listLocalFolder(folder);
        sortFoldersFirstByName(entries);
        return entries;
    };

    struct Row {
        const char *what;
        QString path;
        QByteArray text;
    };
    // The rows build on each other: the fourth rewrites the file the first one made. Numbers in
    // names count as numbers, so page3 goes between page2 and page10. page02 and page2 have the
    // same number, which tests the place of names that tie.
    const std::vector<Row> rows = {
        {"a new name between two", "pages/page3.html", "three"},
        {"a new first name", "pages/A.html", "a"},
        {"a new folder among the files", "pages/new/inner.html", "inner"},
        {"the same file, longer", "pages/page3.html", "three, and then some"},
        {"a name that sorts with another", "pages/page02.html", "zero two"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        writeProjectFile(*state, row.path, QString::fromUtf8(row.text));
        EXPECT_EQ(state->trees().localChildren().value(project + "/pages"), sortedListing(project + "/pages"));
        // The level above is compared too, as it holds the entry of the pages folder itself.
        EXPECT_EQ(state->trees().localChildren().value(project), sortedListing(project));
    }
    const RemoteFileList pages = state->trees().localChildren().value(project + "/pages");
    const auto page3 = std::find_if(pages.cbegin(), pages.cend(), [](const RemoteFile &f) { return f.name == "page3.html"; });
    ASSERT_NE(page3, pages.cend());
    // The size must come from the later write: 20 bytes, not the 5 of "three".
    EXPECT_EQ(page3->size, qint64(QByteArray("three, and then some").size()));

}

TEST_F(FileWritesTest, textGoesToDiskAsUtf8WithoutAByteOrderMarkAndEmptyTextAsAnEmptyFile) {
    writeProjectFile(*state, "notes.txt", QString::fromUtf8("café ✓"));
    // Six characters become nine bytes: "é" takes two and the check mark three. A byte order mark
    // would show up as three more in front.
    EXPECT_EQ(readFile(project + "/notes.txt"), QByteArray("caf\xc3\xa9 \xe2\x9c\x93"));
    writeProjectFile(*state, "index.html", "");
    EXPECT_TRUE(QFileInfo(project + "/index.html").isFile());
    EXPECT_EQ(QFileInfo(project + "/index.html").size(), 0);
    const QStringList leftovers = QDir(project).entryList(QDir::Hidden | QDir::Files);
    // No file with a leading dot may remain, such as a temporary file from an atomic write.
    EXPECT_TRUE(leftovers.filter(QRegularExpression("^\\.")).isEmpty()) << leftovers.join(' ').toStdString();
}

TEST_F(FileWritesTest, aWriteThroughALinkInsideTheProjectChangesTheLinkedFileAndKeepsTheLink) {
    // Both link targets are relative, so they resolve against the project folder in which the
    // links lie.
    QFile::link("css", project + "/styles");
    QFile::link("index.html", project + "/latest.html");
    writeProjectFile(*state, "styles/print.css", "@media print {}");
    EXPECT_EQ(readFile(project + "/css/print.css"), QByteArray("@media print {}"));
    writeProjectFile(*state, "latest.html", "<h1>latest</h1>");
    // Replacing the file at the given path would turn the link into a plain file and leave
    // index.html with its old text.
    EXPECT_TRUE(QFileInfo(project + "/latest.html").isSymLink());
    EXPECT_EQ(readFile(project + "/index.html"), QByteArray("<h1>latest</h1>"));
}

TEST_F(FileWritesTest, creatingWhereSomethingExistsNamesTheCallersPath) {
    struct Row {
        const char *what;
        bool folder;
        QString path;
    };
    // "css/" keeps its slash in the expected message, because the path is named as the caller
    // wrote it and not in a tidied form.
    const std::vector<Row> rows = {
        {"a file over a file", false, "index.html"},
        {"a file over a folder", false, "css"},
        {"a folder over a file", true, "index.html"},
        {"a folder over a folder", true, "css/"},
    };
    // The snapshot includes the files' bytes, so an existing file overwritten with "new" would be
    // noticed too.
    const QStringList before = snapshotOf(project);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        const auto failure = fileOpFailure([&] {
            if (row.folder)
                createProjectFolder(*state, row.path);
            else
                createProjectFile(*state, row.path, "new");
        });
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->kind(), TRVFileOpError::Case::alreadyExists);
        EXPECT_EQ(failure->userText(), row.path + " already exists.");
    }
    EXPECT_EQ(snapshotOf(project), before);
    // A refused create doesn't reveal the existing item in the tree either.
    EXPECT_TRUE(state->trees().expanded().isEmpty());
}

TEST_F(FileWritesTest, createsMakeWhatIsMissing) {
    const QUrl file = createProjectFile(*state, "pages/about.html", "<h1>about</h1>");
    EXPECT_EQ(file, QUrl::fromLocalFile(project + "/pages/about.html"));
    EXPECT_EQ(readFile(project + "/pages/about.html"), QByteArray("<h1>about</h1>"));

    const QUrl folder = createProjectFolder(*state, "a/b/c");
    ASSERT_TRUE(waitUntil([&] { return !state->trees().isLoadingLocalFolders(); }));
    EXPECT_EQ(folder, QUrl::fromLocalFile(project + "/a/b/c"));
    EXPECT_TRUE(QFileInfo(project + "/a/b/c").isDir());
    // For a created folder the tree opens every level including the new folder itself, whereas for
    // a file it ends at the file's parent.
    for (const QString &path : {project, project + "/a", project + "/a/b", project + "/a/b/c"}) {
        EXPECT_TRUE(state->trees().expanded().contains(path)) << path.toStdString();
        EXPECT_TRUE(state->trees().localChildren().contains(path)) << path.toStdString();
    }
    // Means something only with the contains check above: value() gives an empty list for a folder
    // that isn't listed as well.
    EXPECT_TRUE(state->trees().localChildren().value(project + "/a/b/c").isEmpty());
}

TEST_F(FileWritesTest, aFailedWriteNamesThePathAndLeavesTheWindowAsItWas) {
    const QUuid projectID = QUuid::createUuid();
    state->setActiveProjectID(projectID);
    setTabs(state->tabs(), {tab("index.html", TRVFileKind::text, "<h1>edited</h1>", "<h1>home</h1>")});
    // Thumbnails, expanded folders and listings are given contents first, so a failed write that
    // cleared or refreshed them would be seen.
    ThumbnailMap thumbnails;
    thumbnails.insert(project + "/logo.png", QImage(2, 2, QImage::Format_RGB32));
    state->trees().setThumbnails(thumbnails);
    state->trees().setExpanded({project});
    state->trees().setLocalChildren({{project, {}}});
    const OpenFileList tabs = state->tabs().openFiles();
    int changes = 0;
    // Connected after the set-up, so that the changes made above aren't counted.
    QObject::connect(&state->tabs(), &Tabs::openFilesChanged, state.get(), [&] { ++changes; });
    for (auto signal : {&ProjectTrees::thumbnailsChanged, &ProjectTrees::expandedChanged, &ProjectTrees::localChildrenChanged})
        QObject::connect(&state->trees(), signal, state.get(), [&] { ++changes; });

    // index.html is a file, so nothing can be made below it, whether it is the direct parent or
    // further up the path.
    for (const QString &path : {QString("index.html/x.html"), QString("index.html/deeper/x.html")}) {
        SCOPED_TRACE(path.toStdString());
        const auto failure = fileOpFailure([&] { writeProjectFile(*state, path, "x"); });
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->kind(), TRVFileOpError::Case::failed);
        EXPECT_EQ(failure->userText(), "Couldn't write " + path + ": Not a directory");
    }
    const auto folderFailure = fileOpFailure([&] { createProjectFolder(*state, "index.html/sub"); });
    ASSERT_TRUE(folderFailure);
    EXPECT_EQ(folderFailure->userText(), QString("Couldn't create index.html/sub: Not a directory"));
    // No signal at all may come, not even for a change that was taken back afterwards.
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(state->sessionStore().session(projectID)) << "no session recorded";
    EXPECT_EQ(state->tabs().openFiles(), tabs);
    EXPECT_EQ(readFile(project + "/index.html"), QByteArray("<h1>home</h1>"));
}

TEST_F(FileWritesTest, aReadOnlyFileIsRefusedAndKeepsItsBytes) {
    // Mode 0444 takes the write permission from everyone, while the folder stays writable.
    // Replacing a file by renaming another over it needs only the folder's permission, so the
    // refusal has to come from a look at the file itself.
    ASSERT_EQ(::chmod(QFile::encodeName(project + "/css/site.css").constData(), 0444), 0);
    const auto failure = fileOpFailure([&] { writeProjectFile(*state, "css/site.css", "body { color: red }"); });
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), TRVFileOpError::Case::failed);
    // Here the message has the bare file name, unlike the other write failures, which give the
    // path.
    EXPECT_EQ(failure->userText(), QString("site.css is read-only."));
    EXPECT_EQ(readFile(project + "/css/site.css"), QByteArray("body {}"));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(project + "/css/site.css").constData(), &st), 0);
    // The mask drops the file type bits from st_mode and leaves the permissions, which must not
    // have been loosened for the write.
    EXPECT_EQ(st.st_mode & 07777, 0444u);
}

TEST_F(FileWritesTest, revealingAnItemOutsideTheProjectTouchesNothing) {
    // The sibling's path is the project's with "2" appended, so a comparison of text beginnings
    // without the slash would take it for a part of the project.
    const QString sibling = project + "2";
    QDir().mkpath(sibling + "/x");
    revealWrittenFile(*state, QUrl::fromLocalFile(sibling + "/x/page.html"), QUrl::fromLocalFile(project));
    EXPECT_TRUE(state->trees().expanded().isEmpty()) << "a folder whose name extends the project's is not in it";
    EXPECT_TRUE(state->trees().localChildren().isEmpty());
}

} // namespace
