// The server tree's side of a session on its own: no window model, no widgets.
#include "publishing/server_session.h"
#include "platform/detached_task.h"
#include "publishing/server_tree.h"
#include "publishing/sync_badges.h"
#include "publishing_fixture.h"
#include "tree/project_trees.h"
#include "tree/tree_selection.h"
#include "workspace/window_project.h"
#include "workspace/window_status.h"

#include <QSignalSpy>

namespace {

// The models the server tree stands on, wired to the session as the window wires them.
class ServerTreeTest : public IsolatedTest {
protected:
    // The models are built from the bottom up: trees need the selection, badges need the session
    // and the trees, and the server tree needs all of them. makeTree therefore comes after the
    // others.
    void SetUp() override {
        IsolatedTest::SetUp();
        resetSharedStores();
        TransferLog::shared().setLines({});
        session = std::make_unique<ServerSession>(status, ConnectionStore::shared());
        session->setClock(std::make_shared<ManualClock>());
        trees = std::make_unique<ProjectTrees>(selection);
        badges = std::make_unique<SyncBadges>(*session, *trees, project);
        makeTree();
        server = std::make_shared<FakeTransferClient>();
        server->addFolder("/www");
    }
    // The reverse of the building order. The tree and the badges were given references to the
    // session and the trees, so they have to go first.
    void TearDown() override {
        tree.reset();
        badges.reset();
        trees.reset();
        session.reset();
        resetSharedStores();
        IsolatedTest::TearDown();
    }
    // The window's connect: the login, then the server tree opens the server's folder.
    QCoro::Task<> connectWindow(ConnectionConfig connection) {
        QCoro::Task<bool> login = session->connect(std::move(connection));
        const bool published = co_await std::move(login);
        // The parameter was moved into connect, so the connection is read back from the session.
        // This is done only after a published login, when the active connection is sure to be set.
        if (published) co_await tree->openSession(*session->activeConnection(), session->client());
    }
    // Apart from SetUp, so that a tree can be destroyed and made again in mid-test. Each
    // connection has the tree as its receiver or context, so it ends with the tree and a new one
    // doesn't get signals twice.
    void makeTree() {
        tree = std::make_unique<ServerTree>(status, *session, *trees, *badges);
        // An ending has two stages: work stops while the session still has its client, and the
        // rows are cleared once the session is gone.
        QObject::connect(session.get(), &ServerSession::sessionEnding, tree.get(), &ServerTree::stopSessionWork);
        QObject::connect(session.get(), &ServerSession::sessionEnded, tree.get(), &ServerTree::clearServerTree);
        QObject::connect(session.get(), &ServerSession::sessionReopened, tree.get(),
                         [this](const ConnectionConfig &connection, const FileTransferClientPtr &client) {
                             // A signal handler can't wait for the listing, so the opening runs
                             // detached. It holds copies of the connection and the client, because
                             // the signal's references may not last that long.
                             startDetached([this, connection, client]() -> QCoro::Task<> {
                                 co_await tree->openSession(connection, client);
                             });
                         });
        QObject::connect(tree.get(), &ServerTree::isLoadingTreeChanged, tree.get(),
                         [this] { loadingFlags.push_back(tree->isLoadingTree()); });
    }
    // The state a login leaves, without one.
    void attach() {
        // Nothing is listed here; the tests call openSession or loadRemoteFolder themselves.
        session->setActiveConnection(PublishingTest::connection("/www"));
        session->setClient(server);
        session->setConnectionState(ConnectionState::connected());
    }
    QStringList listCalls() const { return server->calls.filter(QRegularExpression("^list ")); }

    WindowStatus status;
    TreeSelection selection;
    std::unique_ptr<ServerSession> session;
    WindowProject project;
    std::unique_ptr<ProjectTrees> trees;
    std::unique_ptr<SyncBadges> badges;
    std::unique_ptr<ServerTree> tree;
    std::shared_ptr<FakeTransferClient> server;
    std::vector<bool> loadingFlags;
};

// The path is put together without any clean-up, so ".." gives "/www/.." and "a/b" gives
// "/www/a/b".
RemoteFile entry(const QString &name, bool isDirectory) {
    RemoteFile f;
    f.name = name;
    f.path = "/www/" + name;
    f.isDirectory = isDirectory;
    return f;
}

TEST_F(ServerTreeTest, aFolderLoadStoresWhatListsAndEveryOutcomeClearsTheLoadingFlag) {
    server->addFile("/www/b.html", "b");
    server->addFile("/www/A.css", "a");
    server->addFolder("/www/z");
    // Names that can't be direct children of the folder. The server returns them along with the
    // real entries, and the expected rows contain neither.
    server->extraEntries["/www"] = {entry("..", true), entry("a/b", false)};
    struct Variant {
        const char *name;
        QString path;
        bool lost; // the listing fails as a dropped connection does
        QStringList stored; // the names stored under the path; none: nothing stored
        std::optional<QString> errorStart;
        bool staysConnected;
    };
    // The first row also fixes the order: the folder z comes before the files, and A.css before
    // b.html. The dropped connection uses the existing /www, so its failure can only come from the
    // hook.
    const std::vector<Variant> variants{
        {"lists", "/www", false, {"z", "A.css", "b.html"}, std::nullopt, true},
        {"missing folder", "/www/gone", false, {}, QString("Can't read /www/gone. "), true},
        {"dropped connection", "/www", true, {}, QString("Can't read /www. "), false},
    };
    for (const Variant &v : variants) {
        SCOPED_TRACE(v.name);
        // Done for each variant, since all of them share one session and a variant may end it.
        attach();
        trees->setChildren({});
        status.setErrorMessage(std::nullopt);
        loadingFlags.clear();
        server->before = [&v](const QString &verb, const QString &) {
            if (v.lost && verb == "list") throw TransferError::connectionLost("reset by peer");
        };

        runTask(tree->loadRemoteFolder(v.path));

        EXPECT_EQ(loadingFlags, (std::vector<bool>{true, false}));
        QStringList names;
        for (const RemoteFile &f : trees->children().value(v.path)) names << f.name;
        EXPECT_EQ(names, v.stored);
        // value() gives an empty list for a missing key too, so the names alone can't tell a
        // folder stored as empty from one that isn't stored.
        EXPECT_EQ(trees->children().contains(v.path), !v.stored.isEmpty());
        ASSERT_EQ(status.errorMessage().has_value(), v.errorStart.has_value());
        // Only the start is compared, as the server's own reason follows it.
        if (v.errorStart) {
            EXPECT_TRUE(status.errorMessage()->startsWith(*v.errorStart)) << status.errorMessage()->toStdString();
        }
        EXPECT_EQ(session->isConnected(), v.staysConnected);
    }

    // Without a session nothing is asked and nothing changes.
    server->calls.clear();
    // The last variant dropped the connection, so the session is already without a client for this
    // part.
    loadingFlags.clear();
    runTask(tree->loadRemoteFolder("/www"));
    EXPECT_TRUE(server->calls.isEmpty());
    EXPECT_TRUE(loadingFlags.empty());
}

TEST_F(ServerTreeTest, anOpeningThatEndsAfterItsSessionPublishesNothing) {
    server->addFile("/www/index.html", "x");
    server->addFolder("/www/trv-preview-00aa");
    struct Variant {
        const char *name;
        bool modelGone; // else the session is ended by a disconnect
    };
    for (const Variant &v : {Variant{"disconnected meanwhile", false}, Variant{"model gone meanwhile", true}}) {
        SCOPED_TRACE(v.name);
        if (!tree) makeTree();
        attach();
        server->calls.clear();
        loadingFlags.clear();
        auto gate = std::make_shared<TestGate>();
        server->gate = gate;

        auto opening = tree->openSession(*session->activeConnection(), server);
        // The opening is now held inside the root's listing, so what follows happens in the middle
        // of it.
        ASSERT_TRUE(waitUntil([&] { return gate->hasWaiters(); }));
        EXPECT_TRUE(tree->isLoadingTree());
        if (v.modelGone)
            tree.reset();
        else
            runTask(session->disconnect(false));
        // The listing succeeds, but its answer arrives after the end. openSession has to check
        // that both its tree and its session still stand before it stores anything.
        gate->release();
        // The task is run to its end even when the tree is destroyed, so the coroutine must not
        // use the tree's members after that wait.
        runTask(std::move(opening));
        // Lets queued follow-up work run first, so a late poll or search would show in the checks.
        ASSERT_TRUE(runPostedWork());

        EXPECT_TRUE(trees->children().isEmpty()) << "the root's listing is dropped";
        EXPECT_TRUE(trees->expanded().isEmpty());
        EXPECT_FALSE(badges->syncPollTask()) << "no poll starts";
        EXPECT_EQ(listCalls(), QStringList{"list /www"}) << "no orphan search follows";
        // With the model gone nobody ended the session, and there is no tree left to ask for its
        // flag.
        if (!v.modelGone) {
            EXPECT_FALSE(session->activeConnection());
            EXPECT_FALSE(tree->isLoadingTree());
        }
        server->gate = nullptr;
    }
}

TEST_F(ServerTreeTest, aFolderListingStoresItsRowsOnlyWhileItsSessionLasts) {
    CORVALLO_REQUIRE_SERVICE(keyring, "CORVALLO_TEST_KEYRING");
    server->addFile("/www/sub/page.html", "p");
    std::vector<std::shared_ptr<FakeTransferClient>> made;
    // Each login gets its own client with the same files but without gate or hook, so it answers
    // at once even while `server` is held. The list is kept to recognise the newest client later.
    session->transferClientFactory = [&](TransferProtocol) {
        auto fresh = std::make_shared<FakeTransferClient>();
        fresh->nodes = server->nodes;
        made.push_back(fresh);
        return fresh;
    };
    // The password is stored because both the switch and the retry log in for real.
    const auto savedConnection = [](const QString &name) {
        ConnectionConfig c = PublishingTest::connection("/www");
        c.name = name;
        ConnectionStore::shared().add(c);
        runTask(ConnectionStore::shared().setPassword("secret", c.id));
        return c;
    };
    for (const HeldListingCase &v : kHeldListingCases) {
        SCOPED_TRACE(v.name);
        // A round can leave the session connected, so it is ended here before the next one sets
        // its own state.
        if (session->client()) runTask(session->disconnect(false));
        session->setActiveConnection(savedConnection("Test site"));
        session->setClient(server);
        session->setConnectionState(ConnectionState::connected());
        trees->setChildren({});
        status.setErrorMessage(std::nullopt);
        loadingFlags.clear();
        server->before = nullptr;
        auto gate = std::make_shared<TestGate>();
        server->gate = gate;
        // The measure of whether the rows may be stored: a listing counts as long as this value is
        // unchanged, even if the client was replaced by a new login meanwhile.
        const quint64 identity = session->sessionIdentity();

        auto listing = tree->loadRemoteFolder("/www/sub");
        ASSERT_TRUE(waitUntil([&] { return gate->hasWaiters(); }));
        switch (v.meanwhile) {
        case ListingMeanwhile::disconnect:
            runTask(session->disconnect(false));
            break;
        case ListingMeanwhile::switchConnection:
            // Opening the other site lists /www and not /www/sub, so rows under /www/sub could
            // only come from the held listing.
            runTask(connectWindow(savedConnection("Other site")));
            ASSERT_TRUE(session->isConnected());
            break;
        case ListingMeanwhile::dropAndRetry:
            // Only the old client drops its listings. The one made for the new login has no such
            // hook, so the repeated listing succeeds there.
            server->before = [](const QString &verb, const QString &) {
                if (verb == "list") throw TransferError::connectionLost("reset by peer");
            };
            break;
        }
        // Later calls to the old client pass freely; the local pointer still holds the gate that
        // the waiting call has to be released from.
        server->gate = nullptr;
        gate->release();
        // The retry routine's back-off runs on the manual clock.
        auto clock = std::dynamic_pointer_cast<ManualClock>(session->clock());
        QTimer ticker;
        // How often and when a back-off starts depends on the case, so the clock moves only when
        // something sleeps on it. With no retry it stays where it is. The timer fires because
        // runTask turns the event loop.
        QObject::connect(&ticker, &QTimer::timeout, [clock] {
            if (clock->sleeping() > 0) clock->advance(std::chrono::milliseconds(500));
        });
        ticker.start(1);
        runTask(std::move(listing));
        ticker.stop();

        EXPECT_EQ(session->sessionIdentity() == identity, v.stored);
        EXPECT_EQ(trees->children().contains("/www/sub"), v.stored);
        if (v.stored) {
            ASSERT_EQ(trees->children().value("/www/sub").size(), 1);
            EXPECT_EQ(trees->children().value("/www/sub").first().name, "page.html");
            EXPECT_TRUE(session->isConnected());
            // The rows came through a new login, so the session now holds the last client the
            // factory made and not `server`.
            EXPECT_EQ(session->client(), made.back());
        }
        EXPECT_FALSE(tree->isLoadingTree());
        ASSERT_FALSE(loadingFlags.empty());
        // Only the last value is checked, because a switch adds the flags of the other site's
        // opening to the history.
        EXPECT_FALSE(loadingFlags.back());
        // A listing dropped with its session is no failure to report, and neither is one that
        // succeeded on the retry.
        EXPECT_FALSE(status.errorMessage()) << status.errorMessage().value_or("").toStdString();
    }
}

TEST_F(ServerTreeTest, anOpeningListsTheRootAndAnEndedSessionEmptiesTheTree) {
    server->addFile("/www/index.html", "x");
    struct Variant {
        const char *name;
        bool lost;
        bool selectionKept; // a dropped session leaves the server tree's selection alone
    };
    for (const Variant &v : {Variant{"disconnected", false, false}, Variant{"lost", true, true}}) {
        SCOPED_TRACE(v.name);
        // The first variant ended the session, so the second needs the connected state again.
        attach();
        loadingFlags.clear();
        runTask(tree->openSession(*session->activeConnection(), server));
        EXPECT_EQ(trees->children().value("/www").size(), 1);
        EXPECT_EQ(trees->expanded(), QSet<QString>{"/www"});
        // The poll belongs to an opened session: it runs from here and must be gone after either
        // ending.
        EXPECT_TRUE(badges->syncPollTask());
        EXPECT_EQ(loadingFlags, (std::vector<bool>{true, false}));
        RemoteFile item = entry("index.html", false);
        trees->selectTreeItem(item, false);
        // Makes sure that something is selected before the session ends; otherwise an emptied
        // selection and a kept one would look the same.
        ASSERT_EQ(selection.treeSelectionPaths(), QSet<QString>{"/www/index.html"});

        if (v.lost)
            session->handleSessionLost();
        else
            runTask(session->disconnect(false));
        EXPECT_TRUE(trees->children().isEmpty());
        EXPECT_TRUE(trees->expanded().isEmpty());
        EXPECT_FALSE(badges->syncPollTask());
        // The one point where the two endings differ. A disconnect empties the selection, while
        // after a loss /www/index.html stays selected although its row is gone.
        EXPECT_EQ(selection.treeSelectionPaths().isEmpty(), !v.selectionKept);
    }
}

} // namespace
