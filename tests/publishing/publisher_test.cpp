// The publishing model on its own: no window model, no widgets.
#include "publishing/publisher.h"
#include "publishing/sync_badges.h"
#include "publishing_fixture.h"
#include "support/tab_records.h"
#include "tree/project_trees.h"
#include "tree/tree_selection.h"
#include "workspace/tabs.h"
#include "workspace/window_project.h"
#include "workspace/window_services.h"
#include "workspace/window_status.h"

namespace {

// A window that answers every alert with one button and counts the questions.
class AnsweringWindow : public WindowServices {
public:
    explicit AnsweringWindow(int answer) : answer(answer) {}
    // No folder is ever chosen, as if the user had dismissed the picker.
    std::optional<QUrl> chooseFolder(const TRVFolderPanel &) override { return std::nullopt; }
    int runAlert(const TRVAlert &alert) override {
        // The message is recorded before the answer goes back, so the length of this list is the
        // number of questions asked since it was last cleared.
        titles << alert.message;
        return answer;
    }
    QStringList titles;
    int answer;
};

// Each test builds its publisher through makePublisher(), adds a tab, runs save() and then checks
// the disk or the fake server, the tab and the window status. Without connect() the session has no
// active connection.
class PublisherTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        // The stores are reset before the session and the tabs are handed the shared instances
        // below.
        resetSharedStores();
        TransferLog::shared().setLines({});
        TRVTransferRegistry::shared().clearFinished();
        project = makeFolder("demo");
        server = std::make_shared<FakeTransferClient>();
        server->addFolder("/www");
        session = std::make_unique<ServerSession>(status, ConnectionStore::shared());
        session->setClock(std::make_shared<ManualClock>());
        tabs = std::make_unique<Tabs>(status, *session, TRVSessionStore::shared(), noProject, nullptr,
                                      [this]() -> WindowServices & { return window; });
        trees = std::make_unique<ProjectTrees>(selection);
        badgeProject.setLocalFolder(QUrl::fromLocalFile(project));
        badges = std::make_unique<SyncBadges>(*session, *trees, badgeProject);
    }
    // Models go in the reverse of the order they were built, because the publisher works over all
    // the others, and the badges over the session and the trees. The shared stores are reset only
    // once nothing here can still use them.
    void TearDown() override {
        publisher.reset();
        badges.reset();
        trees.reset();
        tabs.reset();
        session.reset();
        resetSharedStores();
        IsolatedTest::TearDown();
    }
    // The publisher over the models, with the steps the test gives and a
    // count of the sync requests.
    void makePublisher(PublisherSteps steps = {}) {
        // A test that supplies its own window keeps it; otherwise questions go to the fixture's
        // window. This must come before the steps are moved into the publisher.
        if (!steps.window) steps.window = [this]() -> WindowServices & { return window; };
        publisher = std::make_unique<Publisher>(status, *session, *tabs, *badges, *trees, noProject, std::move(steps));
        QObject::connect(publisher.get(), &Publisher::serverChanged, [this] { ++serverChanges; });
    }
    // Puts the session straight into the connected state, so the fake client's own connect() never
    // runs and its connectCount stays 0. The "/www" folder comes from SetUp; an upload is refused
    // when the parent folder is missing.
    void connect() {
        session->setActiveConnection(PublishingTest::connection("/www"));
        session->setClient(server);
        session->setConnectionState(ConnectionState::connected());
    }
    void addAndSelect(const TRVNewTab &tab) {
        tabs->addTab(tab);
        tabs->setSelectedFileID(tab.id);
    }
    // Needs a selected tab that still exists. It returns a fresh snapshot, so call it again after
    // each save.
    TRVNewTab current() const { return tabNow(*tabs, tabs->selectedFileID().value()).value(); }

    QString project;
    // The tabs and the publisher see no project open; the badges see the folder.
    WindowProject noProject;
    WindowProject badgeProject;
    WindowStatus status;
    AnsweringWindow window{-1};
    std::shared_ptr<FakeTransferClient> server;
    std::unique_ptr<ServerSession> session;
    std::unique_ptr<Tabs> tabs;
    TreeSelection selection;
    std::unique_ptr<ProjectTrees> trees;
    std::unique_ptr<SyncBadges> badges;
    std::unique_ptr<Publisher> publisher;
    int serverChanges = 0;
};

TEST_F(PublisherTest, aFileChangedOutsideIsOverwrittenOnlyAfterTheQuestion) {
    const QString path = project + "/page.html";
    struct Case {
        const char *title;
        QByteArray theirs;
        int answer; // the question's answer: -1 none, 0 keep, 1 reload
        QByteArray onDisk;
        QString inTab;
    };
    // The first case gives its length, 7, because a QByteArray made from a plain literal would
    // stop at the zero byte and hold just "the".
    const Case cases[] = {
        {"unreadable", QByteArray("the\0irs", 7), 0, QByteArray("the\0irs", 7), "mine"},
        {"no one answers", "theirs", -1, "theirs", "mine"},
        {"the user reloads", "theirs", 1, "theirs", "theirs"},
        {"the user keeps the edits", "theirs", 0, "mine", "mine"},
    };
    makePublisher();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        closeAllTabs(*tabs);
        PublishingTest::writeFile(path, "before");
        TRVNewTab tab = PublishingTest::localTab(path, "mine", "before");
        // The stamp has to be taken while the file still holds "before"; it is what the tab
        // remembers of the disk.
        tab.diskStamp = fileStamp(QUrl::fromLocalFile(path));
        addAndSelect(tab);
        PublishingTest::setModified(path, QDateTime::currentDateTimeUtc().addSecs(-3600));
        PublishingTest::writeFile(path, c.theirs);
        // "before" and "theirs" are both 6 bytes long, so the size can't reveal the change. A time
        // 60 seconds ahead differs from the stamp even when both writes fall in the same clock
        // tick.
        PublishingTest::setModified(path, QDateTime::currentDateTimeUtc().addSecs(60));
        window.titles.clear();
        window.answer = c.answer;
        // The unreadable case leaves an error behind, which would otherwise fail the next case's
        // check.
        status.setErrorMessage(std::nullopt);
        runTask(publisher->save());
        EXPECT_EQ(PublishingTest::readFile(path), c.onDisk);
        EXPECT_EQ(current().text, c.inTab) << "the edits stay in the tab unless the user reloads";
        const bool readable = !c.theirs.contains('\0');
        EXPECT_EQ(window.titles.size(), readable ? 1 : 0);
        EXPECT_EQ(status.errorMessage().has_value(), !readable);
        if (c.answer == 1) {
            tabs->document(tab.id)->undo();
            EXPECT_EQ(current().text, "mine") << "the discarded edits are one undo away";
        }
    }
    EXPECT_EQ(serverChanges, 0) << "a local save asks for no sync";
}

TEST_F(PublisherTest, anUploadThatFailsKeepsTheEditsAndOneThatSucceedsAsksForTheBadges) {
    makePublisher();
    const TRVNewTab tab = PublishingTest::serverTab("/www/index.html", "<h1>new</h1>", "old");
    addAndSelect(tab);

    // connect() hasn't been called yet, so this save fails with notConnected.
    runTask(publisher->save());
    EXPECT_TRUE(current().isModified());
    EXPECT_EQ(status.errorMessage(),
              QString("Upload failed. %1 The file on the server is unchanged and your changes are still in this tab.")
                  .arg(TransferError::notConnected().userText()));
    EXPECT_EQ(serverChanges, 0);

    connect();
    runTask(publisher->save());
    EXPECT_FALSE(current().isModified());
    EXPECT_EQ(server->fileData("/www/index.html"), "<h1>new</h1>");
    EXPECT_EQ(status.statusMessage(), QString("Saved and uploaded index.html"));
    // The counter runs across both saves, so 1 means that only the successful upload emitted the
    // signal.
    EXPECT_EQ(serverChanges, 1);
    EXPECT_FALSE(status.isBusy());
}

TEST_F(PublisherTest, textLatin1CantHoldIsConvertedOnlyWhenTheWindowAgrees) {
    const QString path = project + "/page.html";
    // In Latin-1 the é is the single byte E9, so the file matches the tab's saved text. The added
    // euro sign has no Latin-1 code, which forces the question.
    PublishingTest::writeFile(path, "caf\xE9");
    TRVNewTab tab = PublishingTest::localTab(path, QString::fromUtf8("café €"), QString::fromUtf8("café"));
    tab.encoding = TRVTextEncoding::latin1;
    addAndSelect(tab);

    makePublisher();
    // The window still answers -1 here, which counts as a refusal.
    runTask(publisher->save());
    EXPECT_EQ(window.titles, QStringList{"Convert \"page.html\" to UTF-8?"});
    EXPECT_EQ(PublishingTest::readFile(path), "caf\xE9") << "cancel is the default";
    EXPECT_EQ(status.statusMessage(), QString("page.html wasn't saved; your changes are still in this tab."));

    window.answer = 1;
    runTask(publisher->save());
    // The whole text is re-encoded, not just the new character: é grows from one byte to two and
    // the euro sign takes three, making 9 bytes in all.
    EXPECT_EQ(PublishingTest::readFile(path), QString::fromUtf8("café €").toUtf8());
    EXPECT_EQ(current().encoding, TRVTextEncoding::utf8);
    EXPECT_FALSE(current().isModified());
}

} // namespace
