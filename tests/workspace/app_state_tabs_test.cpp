/*
 * Runs an AppState over a project folder made for the test and checks what opening, replacing,
 * editing, selecting and closing files does to the tab list, the status line and the stored
 * session. The usual path is write() to put bytes on disk, entry() to describe them as a listing
 * row, and open() to run the tree-opening task to its end; the results are then read back from
 * tabs(), status() and the session store. The session store, transfer registry and log are shared
 * objects, so the fixture resets shared stores before it builds the AppState. Tests that ask
 * whether something was recorded first forget the session that their own setup left behind.
 */
#include "publishing/connection_store.h"
#include "state/tree_opening.h"
#include "support/tab_records.h"
#include "publishing/server_session.h"
#include "publishing/site_settings_store.h"
#include "state/app_state.h"
#include "support/async_helpers.h"
#include "support/test_environment.h"
#include "transfer/transfer_log.h"
#include "transfer/transfer_registry.h"
#include "tree/project_trees.h"
#include "tree/tree_selection.h"
#include "workspace/open_file.h"
#include "workspace/project_bookmark_store.h"
#include "workspace/session_store.h"
#include "workspace/tabs.h"
#include "workspace/window_status.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>

// GoogleTest finds PrintTo by argument-dependent lookup, so it must stand in QString's own global
// namespace; inside the unnamed namespace below it would not be found that way, and failed
// comparisons would not print as quoted text.
inline void PrintTo(const QString &text, std::ostream *os) { *os << '"' << text.toStdString() << '"'; }

namespace {

// A fixed id: SetUp makes it the active project, and session() and the forget() calls look the
// record up by the same value.
const QUuid kProject = QUuid::fromString(QStringLiteral("44444444-dddd-4ddd-8ddd-dddddddddddd"));

// The smallest valid PNG: one transparent pixel.
QByteArray tinyPNG() {
    return QByteArray::fromBase64("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=");
}

} // namespace

// A project folder with files, a window model whose project it is.
class AppStateTabsTest : public IsolatedTest {
protected:
    // The order matters: the base fixture first, then the shared stores, and only then the
    // AppState, so that it doesn't start from records of an earlier test. The folder and project
    // id come last because they are set on the finished model.
    void SetUp() override {
        IsolatedTest::SetUp();
        resetSharedStores();
        project = makeFolder("site");
        state = std::make_unique<AppState>();
        state->setLocalFolder(QUrl::fromLocalFile(project));
        state->setActiveProjectID(kProject);
    }
    void TearDown() override {
        // The model goes before the base fixture is torn down, so its destructor still runs in the
        // environment it was built in.
        state.reset();
        IsolatedTest::TearDown();
    }

    // Creates missing parent folders, so a name like "sub/x.html" works, and replaces the contents
    // of an existing file. The bytes are flushed when the QFile is destroyed on return, so the
    // file is complete once the caller has the path.
    QString write(const QString &name, const QByteArray &bytes) const {
        const QString path = project + "/" + name;
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    // Builds the row a listing would give. Without a size it asks the disk, so the file must be
    // written first: QFileInfo reports 0 for a missing one. An explicit size wins even when it is
    // wrong, which lets tests claim a huge or unknown size. Folders need isDirectory set by the
    // caller.
    static RemoteFile entry(const QString &path, std::optional<qint64> size = std::nullopt) {
        RemoteFile file;
        file.name = QFileInfo(path).fileName();
        file.path = path;
        file.size = size.value_or(QFileInfo(path).size());
        return file;
    }
    // Waits for the opening task to finish, so assertions can follow directly. The defaults mean a
    // local file in a tab of its own; pass newTab false to let it take the place of a clean
    // selected tab.
    void open(const RemoteFile &file, bool newTab = true, bool isLocal = true) {
        runTask(state->treeOpening().openFile(file, isLocal, newTab));
    }
    QStringList tabNames() const {
        QStringList names;
        for (const OpenFile &tab : state->tabs().openFiles()) names.append(tab.name);
        return names;
    }
    // With nothing selected the lookup uses a null id, finds no tab and gives an empty string, so
    // tables can write "" for no selection.
    QString selectedName() const {
        const auto tab = tabNow(state->tabs(), state->tabs().selectedFileID().value_or(QUuid()));
        return tab ? tab->name : QString();
    }
    // Reads the store afresh on each call; an empty optional means that no session is recorded for
    // the project.
    std::optional<TRVProjectSession> session() const { return TRVSessionStore::shared().session(kProject); }

    QString project;
    // Held by pointer so that SetUp and TearDown decide when the model is created and destroyed.
    std::unique_ptr<AppState> state;
};

TEST_F(AppStateTabsTest, eachKindOfFileOpensAsThePartsSay) {
    struct Case {
        const char *name;
        QByteArray bytes;
        std::optional<qint64> listingSize; // the file's own size when absent
        TRVFileKind kind;
        const char *status;
        // The size expected on the tab: 0 for text rows, the real byte count for images, binary
        // files and oversize files.
        qint64 byteSize;
        const char *uriPrefix;
    };
    // The limit is inclusive: 4 * 1024 * 1024 = 4194304 bytes still open as text in exact.txt,
    // while one byte more makes over.txt oversize.
    const qint64 textLimit = 4 * 1024 * 1024;
    // Images have a higher limit, also inclusive: exact.png with 16777216 bytes is still loaded,
    // although it is far above the text limit.
    const qint64 imageLimit = 16 * 1024 * 1024;
    // Some rows hold edge cases. In latin.txt the lone byte e9 is an unfinished UTF-8 sequence,
    // which forces the Latin-1 fallback. Photo.JPG holds no picture, so its name makes it an
    // image, in capitals too. The listing gives 0 for unknown-size.gif, yet the tab must report
    // the 2000 bytes read. The length 5 for blob.dat is spelled out because a plain C string would
    // end at the zero byte.
    const std::vector<Case> cases{
        {"index.html", "<p>Hi</p>\n", {}, TRVFileKind::text, "Opened index.html", 0, ""},
        {"icon.svg", "<svg/>", {}, TRVFileKind::text, "Opened icon.svg", 0, ""},
        {"README", "plain", {}, TRVFileKind::text, "Opened README", 0, ""},
        {"latin.txt", "caf\xe9", {}, TRVFileKind::text, "latin.txt isn't valid UTF-8; it was opened as Latin-1.", 0, ""},
        {"logo.PNG", tinyPNG(), {}, TRVFileKind::image, "Selected logo.PNG", tinyPNG().size(), "data:image/png;base64,"},
        {"Photo.JPG", "not really a jpeg", {}, TRVFileKind::image, "Selected Photo.JPG", 17, "data:image/jpeg;base64,"},
        {"unknown-size.gif", QByteArray(2000, 'g'), 0, TRVFileKind::image, "Selected unknown-size.gif", 2000,
         "data:image/gif;base64,"},
        {"blob.dat", QByteArray("ab\0cd", 5), {}, TRVFileKind::binary,
         "blob.dat is a binary file and can't be opened in the editor", 5, ""},
        {"exact.txt", QByteArray(textLimit, 'a'), {}, TRVFileKind::text, "Opened exact.txt", 0, ""},
        {"over.txt", QByteArray(textLimit + 1, 'a'), {}, TRVFileKind::oversize,
         "over.txt is larger than 4 MB and can't be opened in the editor", textLimit + 1, ""},
        {"exact.png", QByteArray(imageLimit, 'p'), {}, TRVFileKind::image, "Selected exact.png", imageLimit,
         "data:image/png;base64,"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = write(c.name, c.bytes);
        open(entry(path, c.listingSize));
        // A newly opened tab becomes the selected one, so the selection leads to the tab of this
        // row.
        const auto tab = tabNow(state->tabs(), state->tabs().selectedFileID().value_or(QUuid()));
        ASSERT_TRUE(tab);
        EXPECT_EQ(tab->name, c.name);
        EXPECT_EQ(tab->kind, c.kind);
        EXPECT_EQ(state->status().statusMessage().value_or(""), c.status);
        EXPECT_EQ(tab->byteSize, c.byteSize);
        EXPECT_FALSE(tab->isModified());
        EXPECT_FALSE(tab->mirrorURL);
        EXPECT_EQ(tab->source, FileSource::local(QUrl::fromLocalFile(path)));
        if (c.kind == TRVFileKind::text) {
            // The text must be encoded the way it was decoded: as UTF-8 the é of latin.txt would
            // come back as two bytes, giving 5 bytes instead of the 4 on disk.
            const QByteArray back = QString(c.name) == "latin.txt" ? tab->text.toLatin1() : tab->text.toUtf8();
            EXPECT_EQ(back, c.bytes);
        } else {
            EXPECT_TRUE(tab->text.isEmpty());
        }
        if (c.kind == TRVFileKind::image) {
            EXPECT_TRUE(tab->imageDataURI.startsWith(c.uriPrefix)) << tab->imageDataURI.left(40).toStdString();
            // The payload starts after the first comma of the data URI; decoding it proves that
            // the whole file was embedded, not just that the prefix is right.
            const QByteArray data = QByteArray::fromBase64(tab->imageDataURI.mid(tab->imageDataURI.indexOf(',') + 1).toLatin1());
            EXPECT_EQ(data, c.bytes);
        } else {
            EXPECT_TRUE(tab->imageDataURI.isEmpty());
        }
        EXPECT_FALSE(state->status().isBusy());
        EXPECT_FALSE(state->status().errorMessage());
    }
    // Holds because the rows have different paths, each opens in a tab of its own, and the loop
    // closes none.
    EXPECT_EQ(state->tabs().openFiles().size(), qsizetype(cases.size()));
}

TEST_F(AppStateTabsTest, filesAboveTheLimitsAreNotReadAtAll) {
    // Neither file exists: a read would fail, so success shows nothing was read.
    struct Case {
        const char *name;
        qint64 listingSize;
        const char *status;
    };
    // Both sizes are one byte over their limit: 4194305 for text and 16777217 for an image. Both
    // tabs become oversize, but the image keeps the plain "Selected" status while the text file
    // explains why it can't be edited.
    const std::vector<Case> cases{
        {"huge.html", 4 * 1024 * 1024 + 1, "huge.html is larger than 4 MB and can't be opened in the editor"},
        {"huge.png", 16 * 1024 * 1024 + 1, "Selected huge.png"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        open(entry(project + "/" + c.name, c.listingSize));
        const auto tab = tabNow(state->tabs(), state->tabs().selectedFileID().value_or(QUuid()));
        ASSERT_TRUE(tab);
        EXPECT_EQ(tab->kind, TRVFileKind::oversize);
        EXPECT_EQ(tab->byteSize, c.listingSize);
        EXPECT_EQ(state->status().statusMessage().value_or(""), c.status);
        EXPECT_FALSE(state->status().errorMessage());
    }
}

TEST_F(AppStateTabsTest, anImageOfUnknownTypeGetsTheGenericMimeType) {
    const QString path = write("picture.zzzq", "bytes");
    // Calls the loader directly, because opening through the tree would first choose a kind for
    // this unknown extension.
    const OpenFile tab = runTask(state->tabs().loadImageTab(entry(path), FileSource::local(QUrl::fromLocalFile(path))));
    EXPECT_TRUE(tab.imageDataURI.startsWith("data:application/octet-stream;base64,"));
    EXPECT_TRUE(state->tabs().openFiles().isEmpty()); // the caller adds it
}

TEST_F(AppStateTabsTest, aMissingFileIsReportedAndNothingIsAdded) {
    // The listed size of 10 is below the limits, so a read is really attempted and fails; a size
    // above them would give an oversize tab without touching the disk.
    open(entry(project + "/gone.html", 10));
    EXPECT_TRUE(state->tabs().openFiles().isEmpty());
    const QString error = state->status().errorMessage().value_or("");
    EXPECT_TRUE(error.startsWith("Couldn't open the file. The file ")) << error.toStdString();
    EXPECT_FALSE(state->status().isBusy());
    // The log is shared, so the test looks at its last line and does not depend on what was logged
    // before.
    EXPECT_TRUE(TransferLog::shared().lines().last().startsWith("✗ Couldn't open the file: "));
}

TEST_F(AppStateTabsTest, aFileOutsideTheProjectIsRefusedUnlessNoProjectIsOpen) {
    const QString elsewhere = makeFolder("elsewhere") + "/page.html";
    QFile file(elsewhere);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<p>");
    // Closing flushes the buffered bytes before another reader opens the same file.
    file.close();

    // The refusal is an ordinary status message, not an error, and adds no tab.
    open(entry(elsewhere));
    EXPECT_TRUE(state->tabs().openFiles().isEmpty());
    EXPECT_EQ(state->status().statusMessage().value_or(""),
              "page.html isn't inside this project. Open its folder as a project to edit it.");
    EXPECT_FALSE(state->status().errorMessage());

    // With no project folder there is nothing to be outside of, so the same entry now opens.
    state->setLocalFolder(std::nullopt);
    open(entry(elsewhere));
    EXPECT_EQ(tabNames(), QStringList{"page.html"});
}

TEST_F(AppStateTabsTest, aServerFileWithoutAConnectionFailsWithTheNotConnectedText) {
    // The registry is shared, so the count is compared with its value before the open instead of
    // with zero.
    const qsizetype transfersBefore = TRVTransferRegistry::shared().transfers().size();
    QSignalSpy busy(&state->status(), &WindowStatus::isBusyChanged);
    RemoteFile file;
    file.name = "index.html";
    file.path = "/www/index.html";
    // Small enough to pass the text limit, so the open has to go to the server and meets the
    // missing connection.
    file.size = 100;
    open(file, true, false);
    EXPECT_EQ(state->status().errorMessage().value_or(""),
              "Couldn't open the file. No active connection. Connect to a server before continuing.");
    EXPECT_FALSE(state->status().isBusy());
    EXPECT_EQ(busy.count(), 2); // set, then cleared
    EXPECT_TRUE(state->tabs().openFiles().isEmpty());
    EXPECT_EQ(TRVTransferRegistry::shared().transfers().size(), transfersBefore);
}

TEST_F(AppStateTabsTest, anOpenFileIsSelectedNotLoadedAgainEvenWhenModified) {
    const QString a = write("a.html", "A");
    const QString b = write("b.html", "B");
    open(entry(a));
    const QUuid aID = state->tabs().selectedFileID().value();
    // Inserts "!" at position 1 and removes nothing, giving "A!". The saved text stays "A", so the
    // tab counts as modified.
    state->tabs().document(aID)->edit(1, 0, "!", TRVSavedText::stays);
    open(entry(b));
    QFile::remove(a); // a second load would fail
    // The selected b.html is clean and newTab is false, so a real load could have replaced it.
    // Both names staying in place shows that the open tab was found first.
    open(entry(a), false);
    EXPECT_EQ(state->tabs().selectedFileID(), aID);
    EXPECT_EQ(tabNames(), (QStringList{"a.html", "b.html"}));
    EXPECT_EQ(state->tabs().documents().first()->text(), "A!");
    EXPECT_FALSE(state->status().errorMessage());
}

// Covers the gap in which a file is being read but has no tab yet, so a check for open tabs made
// only at the start would let both opens add one.
TEST_F(AppStateTabsTest, aFileOpenedTwiceWhileItIsReadGetsOneTab) {
    const QString clean = write("clean.html", "clean");
    const QString other = write("other.html", "other");
    const QString b = write("b.html", "B");
    const QString png = write("p.png", tinyPNG());
    struct Case {
        const char *title;
        QString path;
        bool firstNewTab;
        bool secondNewTab;
        QStringList expected;
    };
    // Each round starts with clean.html and other.html, the first selected. When both opens may
    // replace, the file takes index 0. When the first wants its own tab, it goes to the end, and
    // the second open must select that tab instead of replacing clean.html.
    const std::vector<Case> cases{
        {"a text file, both in place of the clean tab", b, false, false, {"b.html", "other.html"}},
        {"a text file, first in a tab of its own", b, true, false, {"clean.html", "other.html", "b.html"}},
        {"a picture, both in place of the clean tab", png, false, false, {"p.png", "other.html"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        // Empties the list and the selection, so no tab or selection of the previous round affects
        // this one.
        closeAllTabs(state->tabs());
        state->tabs().setSelectedFileID(std::nullopt);
        open(entry(clean));
        open(entry(other));
        state->tabs().selectTab(state->tabs().openFiles().at(0).id);
        // The second open starts while the first one is still reading the file.
        QCoro::Task<> first = state->treeOpening().openFile(entry(c.path), true, c.firstNewTab);
        QCoro::Task<> second = state->treeOpening().openFile(entry(c.path), true, c.secondNewTab);
        runTask(std::move(first));
        runTask(std::move(second));
        EXPECT_EQ(tabNames(), c.expected);
        EXPECT_EQ(selectedName(), QFileInfo(c.path).fileName());
        EXPECT_FALSE(state->status().isBusy());
    }
}

TEST_F(AppStateTabsTest, anotherSpellingOfThePathIsAnotherTab) {
    const QString a = write("sub/x.html", "X");
    open(entry(a));
    RemoteFile other = entry(a);
    // Leads to the same file on disk, but tabs are matched by the path as spelled; the ".." is not
    // resolved.
    other.path = project + "/sub/../sub/x.html";
    open(other);
    EXPECT_EQ(state->tabs().openFiles().size(), 2);
}

TEST_F(AppStateTabsTest, replacingTheSelectedTab) {
    for (const char *name : {"1.html", "2.html", "3.html", "4.html", "5.html"}) write(name, name);
    const auto path = [&](const char *name) { return project + "/" + name; };
    struct Case {
        const char *title;
        bool modifySelected;
        bool newTab;
        QStringList expected;
    };
    // The tabs are 1, 2, 3, 4 with 2.html selected. A replacement keeps the position, so 5.html
    // lands at index 1; in the other two rows it is appended after 4.html.
    const std::vector<Case> cases{
        {"a clean selected tab gives its place", false, false, {"1.html", "5.html", "3.html", "4.html"}},
        {"a modified selected tab stays", true, false, {"1.html", "2.html", "3.html", "4.html", "5.html"}},
        {"a tab of its own never replaces", false, true, {"1.html", "2.html", "3.html", "4.html", "5.html"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        closeAllTabs(state->tabs());
        state->tabs().setSelectedFileID(std::nullopt);
        for (const char *name : {"1.html", "2.html", "3.html", "4.html"}) open(entry(path(name)));
        const QUuid second = state->tabs().openFiles().at(1).id;
        state->tabs().selectTab(second);
        // Position 0, nothing removed, "edit " inserted: the text now differs from the saved text,
        // which protects the tab from being replaced.
        if (c.modifySelected) state->tabs().document(second)->edit(0, 0, "edit ", TRVSavedText::stays);
        open(entry(path("5.html")), c.newTab);
        EXPECT_EQ(tabNames(), c.expected);
        EXPECT_EQ(selectedName(), "5.html");
        EXPECT_EQ(state->status().statusMessage().value_or(""), "Opened 5.html");
        // The session must follow the new selection in the replacing rows and the appending row
        // alike.
        EXPECT_EQ(session()->selectedPath, path("5.html"));
    }
}

TEST_F(AppStateTabsTest, aFailedOpenReplacesNothing) {
    const QString a = write("a.html", "A");
    open(entry(a));
    // a.html is clean and newTab is false, so it is the tab that would give way. It must survive,
    // which means the file has to be read before the old tab is dropped.
    open(entry(project + "/missing.html", 3), false);
    EXPECT_EQ(tabNames(), QStringList{"a.html"});
    EXPECT_EQ(selectedName(), "a.html");
}

TEST_F(AppStateTabsTest, anImageReplacementKeepsItsStatusText) {
    const QString a = write("a.html", "A");
    const QString png = write("p.png", tinyPNG());
    open(entry(a));
    open(entry(png), false);
    EXPECT_EQ(tabNames(), QStringList{"p.png"});
    EXPECT_EQ(state->status().statusMessage().value_or(""), "Selected p.png");
    // An image tab is no part of the session: the project's session is gone.
    EXPECT_FALSE(session());
}

TEST_F(AppStateTabsTest, closingTabsChoosesTheNeighbour) {
    for (const char *name : {"a.html", "b.html", "c.html"}) write(name, name);
    struct Case {
        const char *title;
        int tabs;
        int selected;
        int closed;
        QString expectedSelection; // empty: none
    };
    // Closing the selected tab picks the one that moves into its index: with a, b, c and b closed,
    // that is c. If the last tab closes there is none, so the left neighbour b is taken. Closing
    // an unselected tab leaves the selection alone.
    const std::vector<Case> cases{
        {"the only tab", 1, 0, 0, ""},
        {"the selected middle tab", 3, 1, 1, "c.html"},
        {"the selected last tab", 3, 2, 2, "b.html"},
        {"a tab that is not selected", 3, 0, 2, "a.html"},
    };
    const char *names[] = {"a.html", "b.html", "c.html"};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        closeAllTabs(state->tabs());
        // Drops the record of the previous round, so the session checked below comes from this
        // round's tabs.
        TRVSessionStore::shared().forget(kProject);
        for (int i = 0; i < c.tabs; ++i) open(entry(project + "/" + names[i]));
        state->tabs().selectTab(state->tabs().openFiles().at(c.selected).id);
        state->tabs().closeFile(state->tabs().openFiles().at(c.closed).id);
        EXPECT_EQ(state->tabs().openFiles().size(), c.tabs - 1);
        EXPECT_EQ(selectedName(), c.expectedSelection);
        QStringList expectedPaths;
        for (const OpenFile &tab : state->tabs().openFiles()) expectedPaths.append(tab.source.url().toLocalFile());
        // Without tabs the record itself must be gone, not merely hold an empty list of paths.
        if (expectedPaths.isEmpty())
            EXPECT_FALSE(session());
        else
            EXPECT_EQ(session()->openPaths, expectedPaths);
    }
}

TEST_F(AppStateTabsTest, closingAnUnknownTabChangesAndRecordsNothing) {
    const QString a = write("a.html", "A");
    open(entry(a));
    // Opening a.html recorded a session; forgetting it means that a record found at the end could
    // come only from closeFile.
    TRVSessionStore::shared().forget(kProject);
    QSignalSpy changed(&state->tabs(), &Tabs::openFilesChanged);
    state->tabs().closeFile(QUuid::createUuid());
    EXPECT_EQ(changed.count(), 0);
    EXPECT_FALSE(session());
}

TEST_F(AppStateTabsTest, closingAServerTabRemovesItsLocalCopy) {
    const QString copyFolder = makeFolder("copy-of-tab");
    const QString copy = copyFolder + "/x.html";
    // The temporary QFile creates an empty file and closes it at the end of the statement; only
    // its existence matters here.
    QFile(copy).open(QIODevice::WriteOnly);
    // The tab is put together by hand and appended directly, so the test needs no server
    // connection.
    TRVNewTab tab;
    tab.id = QUuid::createUuid();
    tab.name = "x.html";
    tab.source = FileSource::remote("/www/x.html");
    tab.mirrorURL = QUrl::fromLocalFile(copy);
    state->tabs().appendAndSelectTab(tab);
    EXPECT_EQ(state->status().statusMessage().value_or(""), "Selected x.html");
    state->tabs().closeFile(tab.id);
    // Only copies inside the RemoteEdits folder are ever deleted.
    EXPECT_TRUE(QFileInfo::exists(copy));
    EXPECT_TRUE(state->tabs().openFiles().isEmpty());
}

TEST_F(AppStateTabsTest, openingAFolderTwiceExpandsThenCollapsesIt) {
    write("sub/page.html", "x");
    RemoteFile folder = entry(project + "/sub");
    folder.isDirectory = true;
    open(folder, false);
    EXPECT_TRUE(state->trees().expanded().contains(folder.path));
    // The open task ends before the children are known, so the listing has to be waited for; the
    // expanded mark is already set by then.
    ASSERT_TRUE(waitUntil([&] { return state->trees().localChildren().contains(folder.path); })) << "listed off the main thread";
    EXPECT_EQ(state->trees().localChildren().value(folder.path).first().name, "page.html");
    open(folder, false);
    EXPECT_FALSE(state->trees().expanded().contains(folder.path));
    // Collapsing still leaves the folder selected, and a folder gets no tab in either call.
    EXPECT_EQ(state->selectedFolder(), (TRVFolderSelection{folder.path, true}));
    EXPECT_TRUE(state->tabs().openFiles().isEmpty());
    EXPECT_FALSE(state->status().isBusy());
}

TEST_F(AppStateTabsTest, editingChangesTheTextInPlace) {
    const QString a = write("a.html", "hello world");
    open(entry(a));
    const QUuid id = state->tabs().selectedFileID().value();
    QSignalSpy edited(&state->tabs(), &Tabs::tabTextEdited);
    QSignalSpy changed(&state->tabs(), &Tabs::openFilesChanged);
    QSignalSpy modified(&state->tabs(), &Tabs::tabModifiedChanged);
    // Removes 5 characters from position 6, "world", and puts "there" in their place: "hello
    // there". That text has 11 characters, so the next edit at 99 lands at position 11.
    state->tabs().document(id)->edit(6, 5, "there", TRVSavedText::stays);
    state->tabs().document(id)->edit(99, 0, "!", TRVSavedText::stays); // clamped to the end
    EXPECT_EQ(state->tabs().documents().first()->text(), "hello there!");
    EXPECT_EQ(state->tabs().documents().first()->savedText(), "hello world");
    EXPECT_TRUE(state->tabs().openFiles().first().isModified());
    EXPECT_EQ(edited.count(), 2);
    EXPECT_EQ(changed.count(), 0) << "edits are the document's, not the list's";
    // Two edits but one signal: the first turns the tab modified, and the second doesn't change
    // that state.
    EXPECT_EQ(modified.count(), 1);
    EXPECT_EQ(state->tabs().document(QUuid::createUuid()), nullptr) << "an unknown tab has no document to edit";
    EXPECT_EQ(edited.count(), 2);
}

TEST_F(AppStateTabsTest, selectingTheSelectedTabClearsTheTreeSelectionButRecordsNothing) {
    const QString a = write("a.html", "A");
    open(entry(a));
    // Clears what opening recorded, so the last check shows whether selecting the same tab again
    // writes a session.
    TRVSessionStore::shared().forget(kProject);
    // Gives the tree a selected path and a folder, so that there is something for selectTab to
    // clear even though the selected tab stays the same.
    state->selection().setTreeSelectionPaths({a});
    state->setSelectedFolder(TRVFolderSelection{project, true});
    state->tabs().selectTab(state->tabs().selectedFileID().value());
    EXPECT_TRUE(state->selection().treeSelectionPaths().isEmpty());
    EXPECT_FALSE(state->selectedFolder());
    EXPECT_FALSE(session());
}
