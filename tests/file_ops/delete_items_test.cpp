// Deleting and duplicating the items of a tree selection, locally.
#include "file_ops_fixture.h"
#include "support/tab_records.h"
#include "publishing/publishing_fixture.h"
#include "publishing/server_session.h"
#include "state/item_delete.h"
#include "tree/project_trees.h"
#include "tree/tree_paths.h"
#include "tree/tree_selection.h"
#include "workspace/open_file.h"
#include "workspace/tabs.h"
#include "workspace/window_status.h"

#include <QDirIterator>

namespace {

// Runs deletes and duplicates on a small real site folder and checks what happened on disk, in the
// Trash and in the window's status messages. The fixture builds RemoteFile items from relative
// paths, the tests hand them to a task that runTask carries to its end, and the expectations then
// read state and disk. The dialogs object plays the user: alertAnswers has to be filled before a
// run, and alerts holds the questions asked during it. A refusing Trash is mostly a function
// passed to deleteItems; one test makes the real Trash refuse instead.
class DeleteItemsTest : public PublishingTest {
protected:
    void SetUp() override {
        PublishingTest::SetUp();
        // canonicalPath() resolves symlinks, so the paths built on base start from the real folder
        // and can be compared as text. It gives an empty string for a folder that doesn't exist,
        // so root() has to be there by now.
        base = QDir(root()).canonicalPath();
        project = base + "/site";
        // The Trash of the home volume is in $XDG_DATA_HOME/Trash, and trashed() reads its files
        // folder. The variable has to be set before this line; with an empty dataHome the tests
        // would look in /Trash/files.
        dataHome = qEnvironmentVariable("XDG_DATA_HOME");
        makeProject();
    }
    // A fresh project and window.
    void makeProject() {
        // Needed because the refusal table calls makeProject() once more for each row. Only the
        // project is cleared: what earlier rows moved to the Trash stays there.
        QDir(project).removeRecursively();
        writeFile(project + "/index.html", "<h1>home</h1>");
        writeFile(project + "/a.html", "a");
        writeFile(project + "/b.html", "b");
        writeFile(project + "/img/a.png", "png");
        // A new state carries no selection, tabs or messages from the row before, so an expected
        // nullopt really belongs to the run being checked.
        state = std::make_unique<AppState>();
        state->setLocalFolder(QUrl::fromLocalFile(project));
        state->trees().setLocalRoot(project);
    }
    RemoteFile item(const QString &relative) const {
        const QString path = project + "/" + relative;
        // isDir() follows links, so a link to a folder has to be ruled out by hand: styles
        // pointing to img becomes an item that is no folder. The disk is asked at the time of the
        // call, so create the entry before building its item.
        return remoteItem(QFileInfo(path).fileName(), path, QFileInfo(path).isDir() && !QFileInfo(path).isSymLink());
    }
    RemoteFileList items(const QStringList &relatives) const {
        RemoteFileList list;
        // The order given is kept, and the tests on refusals and failures depend on it, since a
        // run stops partway through the list.
        for (const QString &r : relatives) list.append(item(r));
        return list;
    }
    QStringList trashed() const {
        // QDir sorts by name unless told otherwise, which is why the expected lists are
        // alphabetical. A Trash folder that doesn't exist yet gives an empty list.
        return QDir(dataHome + "/Trash/files").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    QString base;
    QString project;
    QString dataHome;
};

TEST(DeleteSelection, onlyItemsUnderNoOtherSelectedPathAreTopmost) {
    struct Row {
        QString item;
        // The whole selection, with the tested item in it, so an item must not count as lying
        // under itself.
        QList<QString> paths;
        bool topmost;
    };
    // A parent has to match by whole path parts: /site/css2/x.css begins with the text /site/css
    // but isn't inside that folder, so it stays topmost. A selected folder counts with or without
    // its trailing slash, the root covers everything below it, and the same path listed twice
    // doesn't hide itself.
    const std::vector<Row> rows = {
        {"/site/img/a.png", {"/site/img", "/site/img/a.png"}, false},
        {"/site/img", {"/site/img", "/site/img/a.png"}, true},
        {"/site/css2/x.css", {"/site/css", "/site/css2/x.css"}, true},
        {"/site/css", {"/site/css", "/site/css2/x.css"}, true},
        {"/site/a/b", {"/site/a/", "/site/a/b"}, false},
        {"/b.html", {"/", "/b.html"}, false},
        {"/site/x", {"/site/x", "/site/x"}, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.item.toStdString());
        EXPECT_EQ(isTopmostSelectedItem(remoteItem(lastPathComponent(row.item), row.item, false), row.paths), row.topmost);
    }
}

TEST_F(DeleteItemsTest, theBlockedReasonsInTheirOrder) {
    const RemoteFile file = remoteItem("a.html", "/www/a.html", false);
    const RemoteFile folder = remoteItem("img", "/www/img", true);
    const QString empty = "Only empty folders can be deleted from the server: expand the folder and delete its contents first.";
    struct Row {
        const char *what;
        RemoteFileList items;
        bool isLocal;
        bool connected;
        // Keyed by folder path. A missing key means the folder was never listed, while a key with
        // an empty list means it is known to be empty; only the latter allows the delete.
        RemoteListing listings;
        std::optional<QString> reason;
    };
    // The empty selection comes first: with nothing selected and no connection the reason is still
    // the missing selection. Next comes the connection, which local items don't need, and last the
    // folder contents. A listing of /www says nothing about /www/img, so that folder stays
    // blocked.
    const std::vector<Row> rows = {
        {"nothing selected", {}, true, true, {}, QString("Select a file or folder to delete.")},
        {"nothing selected on the server", {}, false, false, {}, QString("Select a file or folder to delete.")},
        {"local items", {item("img"), item("a.html")}, true, false, {}, std::nullopt},
        {"not connected", {file}, false, false, {}, QString("Connect to the server to delete files on it.")},
        {"server files", {file}, false, true, {}, std::nullopt},
        {"no listing at all", {file, folder}, false, true, {}, empty},
        {"not the folder's listing", {folder}, false, true, {{"/www", {file}}}, empty},
        {"the folder holds something", {folder}, false, true, {{"/www/img", {file}}}, empty},
        {"the folder is empty", {file, folder}, false, true, {{"/www/img", {}}}, std::nullopt},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // The rows share one state, so connection and listings are set for each row and none
        // inherits those of the row before.
        state->session().setConnectionState(row.connected ? ConnectionState::connected() : ConnectionState::disconnected());
        state->trees().setChildren(row.listings);
        EXPECT_EQ(deleteBlockedReason(*state, row.items, row.isLocal), row.reason);
    }
}

TEST_F(DeleteItemsTest, aFolderAndAFileInsideItGoToTheTrashAsOneItem) {
    OpenFile tab;
    tab.id = QUuid::createUuid();
    tab.name = "a.png";
    // The tab shows a file inside img, not img itself, so closing it proves that open files below
    // a deleted folder are found too.
    tab.source = FileSource::local(QUrl::fromLocalFile(project + "/img/a.png"));
    setTabs(state->tabs(), {tab});
    state->selection().selectTreeItem(item("img"), true);

    // Once img has moved, img/a.png no longer exists at its old path. The inner item has to be
    // dropped beforehand, or the run would try to move a missing file; the message naming img
    // alone shows that one item was counted.
    runTask(deleteItems(*state, items({"img", "img/a.png"}), true));

    EXPECT_EQ(state->status().errorMessage(), std::nullopt);
    EXPECT_EQ(state->status().statusMessage(), std::optional<QString>("Moved img to the Trash"));
    EXPECT_EQ(trashed(), QStringList{"img"});
    EXPECT_EQ(readFile(dataHome + "/Trash/files/img/a.png"), QByteArray("png"));
    EXPECT_TRUE(state->tabs().openFiles().isEmpty());
    EXPECT_TRUE(state->selection().treeSelectionPaths().isEmpty());

    runTask(deleteItems(*state, items({"a.html", "b.html"}), true));
    EXPECT_EQ(state->status().statusMessage(), std::optional<QString>("Moved 2 items to the Trash"));
    // img is still there from the first run, so the Trash now holds three entries although this
    // run moved two.
    EXPECT_EQ(trashed(), QStringList({"a.html", "b.html", "img"}));
    EXPECT_TRUE(dialogs->alerts.isEmpty()) << "the Trash took everything: nothing was asked";
}

// A Trash that refuses the named files, as a volume without one does.
TrashMover trashRefusing(QStringList names) {
    // names is captured by value because the returned function is called after trashRefusing() has
    // ended.
    return [names](const QString &path) {
        // Compares the bare file name, not the path. The third field is the reason that the alert
        // later shows to the user.
        if (names.contains(QFileInfo(path).fileName())) return TrashOutcome{false, {}, "There is no Trash for this item."};
        return moveToTrash(path);
    };
}

TEST_F(DeleteItemsTest, whenTheTrashRefusesTheUserIsAskedOncePerRun) {
    struct Row {
        const char *what;
        QStringList selected;
        QStringList refused;
        // Indexes into the alert's buttons: 0 deletes permanently, 1 cancels, and -1 stands for an
        // alert closed without a choice.
        QList<int> answers;
        int questions;
        QStringList left; // in the project folder afterwards
        std::optional<QString> status;
        std::optional<QString> error;
    };
    // In the second row a.html is refused and the answer 0 deletes it, b.html goes to the Trash,
    // and index.html is refused but deleted without a new question: 1 moved, 2 permanent. In the
    // third row b.html is already in the Trash when a.html is cancelled, and index.html is never
    // tried, so it stays.
    const std::vector<Row> rows = {
        {"one refused, deleted for good", {"a.html"}, {"a.html"}, {0}, 1, {"b.html", "img", "index.html"},
         QString("Deleted a.html permanently (the Trash refused it)"), std::nullopt},
        {"the answer holds for the rest of the run", {"a.html", "b.html", "index.html"}, {"a.html", "index.html"}, {0}, 1,
         {"img"}, QString("Deleted 3 items: 1 moved to the Trash, 2 deleted permanently"), std::nullopt},
        {"cancelled: the run stops there", {"b.html", "a.html", "index.html"}, {"a.html"}, {1}, 1, {"a.html", "img", "index.html"},
         std::nullopt, QString("a.html wasn't deleted: it can't be moved to the Trash.")},
        {"closed: the same", {"a.html"}, {"a.html"}, {-1}, 1, {"a.html", "b.html", "img", "index.html"}, std::nullopt,
         QString("a.html wasn't deleted: it can't be moved to the Trash.")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // Has to come before the selection is set, because it replaces the state that holds it.
        makeProject();
        dialogs->alerts.clear();
        state->selection().selectTreeItem(item(row.selected.first()), true);
        dialogs->alertAnswers = row.answers;
        runTask(deleteItems(*state, items(row.selected), true, trashRefusing(row.refused)));
        EXPECT_EQ(dialogs->alerts.size(), row.questions);
        if (!dialogs->alerts.isEmpty()) {
            // Holds as long as a row names its refused files in the order they are selected, since
            // the question is about the first one met.
            EXPECT_EQ(dialogs->alerts.first(), trashRefusedAlert(row.refused.first(), "There is no Trash for this item."));
        }
        // The project starts with four entries, so fewer than four left means that something went;
        // the selection check below counts on that number.
        EXPECT_EQ(QDir(project).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), row.left);
        EXPECT_EQ(state->status().errorMessage(), row.error);
        if (row.status) {
            EXPECT_EQ(state->status().statusMessage(), row.status);
        }
        // Cleared when anything went.
        EXPECT_EQ(state->selection().treeSelectionPaths().isEmpty(), row.left.size() < 4);
        // The Trash isn't emptied between rows. The check still works because no row moves a.html
        // or index.html there, the only names refused.
        for (const QString &name : row.refused)
            EXPECT_FALSE(trashed().contains(name)) << name.toStdString();
    }
}

TEST_F(DeleteItemsTest, theQuestionNamesTheItemAndOffersTheDestructiveButtonAndCancel) {
    const TRVAlert alert = trashRefusedAlert("index.html", "There is no Trash for this item.");
    EXPECT_EQ(alert.message, QString::fromUtf8("\u201Cindex.html\u201D can't be moved to the Trash"));
    EXPECT_EQ(alert.informativeText, QString("There is no Trash for this item. Delete it permanently? This can't be undone."));
    // Stops the test on a wrong count, as the lines below index both buttons.
    ASSERT_EQ(alert.buttons.size(), 2);
    EXPECT_EQ(alert.buttons[0].title, QString("Delete Permanently"));
    EXPECT_TRUE(alert.buttons[0].destructive);
    EXPECT_EQ(alert.buttons[1].title, QString("Cancel"));
    EXPECT_EQ(alert.buttons[1].shortcut, QKeySequence(Qt::Key_Return)) << "Return cancels";
}

TEST_F(DeleteItemsTest, aSymlinkedFolderDeletedForGoodLeavesItsTargetsFiles) {
    ASSERT_TRUE(QFile::link(project + "/img", project + "/styles"));
    dialogs->alertAnswers = {0};
    // The item is no folder to item(), so only the link may be removed. A recursive delete that
    // followed it would empty img.
    runTask(deleteItems(*state, items({"styles"}), true, trashRefusing({"styles"})));
    EXPECT_EQ(state->status().errorMessage(), std::nullopt);
    EXPECT_FALSE(QFileInfo(project + "/styles").isSymLink());
    EXPECT_EQ(readFile(project + "/img/a.png"), QByteArray("png"));
    EXPECT_EQ(state->status().statusMessage(), std::optional<QString>("Deleted styles permanently (the Trash refused it)"));
}

// A project on a tmpfs whose volume Trash can't be made: the real Trash refuses.
TEST_F(DeleteItemsTest, aRealRefusalAsksAndCancelKeepsTheFile) {
    const auto other = otherDeviceFolder(base);
    if (!other) GTEST_SKIP() << "No writable tmpfs at /dev/shm on another device than the test folder.";
    // For a file on another volume the Trash is a folder of this name at the top of that volume. A
    // plain file in its place keeps the folder from being made.
    const QString blocker = QStringLiteral("/dev/shm/.Trash-%1").arg(::getuid());
    // exists() follows links and says no for a dangling one, so the link is checked separately.
    // The test later removes this path and must not touch one it didn't create.
    if (QFileInfo::exists(blocker) || QFileInfo(blocker).isSymLink())
        GTEST_SKIP() << blocker.toStdString() << " exists already; the refusal can't be set up.";
    writeFile(blocker, "not a folder");
    const QString shmProject = QDir(other->path()).canonicalPath();
    writeFile(shmProject + "/page.html", "page");
    state->setLocalFolder(QUrl::fromLocalFile(shmProject));
    const RemoteFileList page = {remoteItem("page.html", shmProject + "/page.html", false)};

    dialogs->alertAnswers = {1};
    runTask(deleteItems(*state, page, true));
    // alerts may be empty if the Trash didn't refuse, and first() needs an entry. Running on also
    // lets the test reach the removal of the blocker.
    const QStringList askedFirst = dialogs->alerts.isEmpty() ? QStringList() : QStringList{dialogs->alerts.first().message};
    if (!dialogs->alerts.isEmpty()) {
        const QString informative = dialogs->alerts.first().informativeText;
        // Only the end is compared, because the reason before it comes from the system.
        EXPECT_TRUE(informative.endsWith(". Delete it permanently? This can't be undone.")) << informative.toStdString();
        std::cout << "The Trash refused with: " << informative.toStdString() << "\n";
    }
    // Copied now, since the second run changes the status and deletes the file.
    const auto firstError = state->status().errorMessage();
    const bool keptAfterCancel = QFileInfo::exists(shmProject + "/page.html");
    dialogs->alertAnswers = {0};
    runTask(deleteItems(*state, page, true));
    // Both runs need the refusal, so the blocker goes only after the second.
    QFile::remove(blocker);

    EXPECT_EQ(askedFirst, QStringList{QString::fromUtf8("\u201Cpage.html\u201D can't be moved to the Trash")});
    EXPECT_EQ(firstError, std::optional<QString>("page.html wasn't deleted: it can't be moved to the Trash."));
    EXPECT_TRUE(keptAfterCancel);
    EXPECT_FALSE(QFileInfo::exists(shmProject + "/page.html"));
    EXPECT_EQ(state->status().statusMessage(), std::optional<QString>("Deleted page.html permanently (the Trash refused it)"));
    EXPECT_FALSE(QFileInfo::exists(dataHome + "/Trash/files/page.html")) << "nothing went to the home Trash";
}

TEST_F(DeleteItemsTest, duplicatesStopAtTheFirstFailure) {
    runTask(duplicateItems(*state, items({"a.html", "b.html", "img"}), true));
    EXPECT_EQ(state->status().errorMessage(), std::nullopt);
    EXPECT_EQ(state->status().statusMessage(), std::optional<QString>("Duplicated 3 items"));
    EXPECT_EQ(readFile(project + "/b copy.html"), QByteArray("b"));
    EXPECT_EQ(readFile(project + "/img copy/a.png"), QByteArray("png"));

    RemoteFileList list = items({"a.html", "b.html", "index.html"});
    // The second of three items doesn't exist. a.html already has a copy from the first run and
    // becomes a copy 2.html, gone.html fails, and index.html is left alone. The status keeps the
    // message of the last item that worked, next to the error.
    list[1] = remoteItem("gone.html", project + "/gone.html", false);
    runTask(duplicateItems(*state, list, true));
    ASSERT_TRUE(state->status().errorMessage());
    EXPECT_TRUE(state->status().errorMessage()->startsWith("Duplicate failed. ")) << state->status().errorMessage()->toStdString();
    EXPECT_EQ(state->status().statusMessage(), std::optional<QString>("Duplicated a.html as a copy 2.html"));
    EXPECT_TRUE(QFileInfo::exists(project + "/a copy 2.html"));
    EXPECT_FALSE(QFileInfo::exists(project + "/index copy.html")) << "the third was never reached";

    // One item: as a single duplicate, with no summary.
    runTask(duplicateItems(*state, items({"index.html"}), true));
    // The plain name index copy.html is still free because the failed run above never got to
    // index.html.
    EXPECT_EQ(state->status().statusMessage(), std::optional<QString>("Duplicated index.html as index copy.html"));
}

} // namespace
