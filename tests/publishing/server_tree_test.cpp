// The server tree's side of a session on its own: no window model, no widgets.
#include "publishing/server_session.h"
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
    void SetUp() override {
        IsolatedTest::SetUp();
        resetSharedStores();
        TransferLog::shared().setLines({});
        ServerSessionSteps steps;
        steps.opened = [this](ConnectionConfig connection, FileTransferClientPtr client) {
            return tree->openSession(std::move(connection), std::move(client));
        };
        session = std::make_unique<ServerSession>(status, ConnectionStore::shared(), std::move(steps));
        session->setClock(std::make_shared<ManualClock>());
        trees = std::make_unique<ProjectTrees>(selection);
        badges = std::make_unique<SyncBadges>(*session, *trees, project);
        makeTree();
        server = std::make_shared<FakeTransferClient>();
        server->addFolder("/www");
    }
    void TearDown() override {
        tree.reset();
        badges.reset();
        trees.reset();
        session.reset();
        resetSharedStores();
        IsolatedTest::TearDown();
    }
    void makeTree() {
        tree = std::make_unique<ServerTree>(status, *session, *trees, *badges);
        QObject::connect(session.get(), &ServerSession::sessionEnding, tree.get(), &ServerTree::stopSessionWork);
        QObject::connect(session.get(), &ServerSession::sessionEnded, tree.get(), &ServerTree::clearServerTree);
        QObject::connect(tree.get(), &ServerTree::isLoadingTreeChanged, tree.get(),
                         [this] { loadingFlags.push_back(tree->isLoadingTree()); });
    }
    // The state a login leaves, without one.
    void attach() {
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
    server->extraEntries["/www"] = {entry("..", true), entry("a/b", false)};
    struct Variant {
        const char *name;
        QString path;
        bool lost; // the listing fails as a dropped connection does
        QStringList stored; // the names stored under the path; none: nothing stored
        std::optional<QString> errorStart;
        bool staysConnected;
    };
    const std::vector<Variant> variants{
        {"lists", "/www", false, {"z", "A.css", "b.html"}, std::nullopt, true},
        {"missing folder", "/www/gone", false, {}, QString("Can't read /www/gone. "), true},
        {"dropped connection", "/www", true, {}, QString("Can't read /www. "), false},
    };
    for (const Variant &v : variants) {
        SCOPED_TRACE(v.name);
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
        EXPECT_EQ(trees->children().contains(v.path), !v.stored.isEmpty());
        ASSERT_EQ(status.errorMessage().has_value(), v.errorStart.has_value());
        if (v.errorStart) {
            EXPECT_TRUE(status.errorMessage()->startsWith(*v.errorStart)) << status.errorMessage()->toStdString();
        }
        EXPECT_EQ(session->isConnected(), v.staysConnected);
    }

    // Without a session nothing is asked and nothing changes.
    server->calls.clear();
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
        ASSERT_TRUE(waitUntil([&] { return gate->hasWaiters(); }));
        EXPECT_TRUE(tree->isLoadingTree());
        if (v.modelGone)
            tree.reset();
        else
            runTask(session->disconnect(false));
        gate->release();
        runTask(std::move(opening));
        ASSERT_TRUE(runPostedWork());

        EXPECT_TRUE(trees->children().isEmpty()) << "the root's listing is dropped";
        EXPECT_TRUE(trees->expanded().isEmpty());
        EXPECT_FALSE(badges->syncPollTask()) << "no poll starts";
        EXPECT_EQ(listCalls(), QStringList{"list /www"}) << "no orphan search follows";
        if (!v.modelGone) {
            EXPECT_FALSE(session->activeConnection());
            EXPECT_FALSE(tree->isLoadingTree());
        }
        server->gate = nullptr;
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
        attach();
        loadingFlags.clear();
        runTask(tree->openSession(*session->activeConnection(), server));
        EXPECT_EQ(trees->children().value("/www").size(), 1);
        EXPECT_EQ(trees->expanded(), QSet<QString>{"/www"});
        EXPECT_TRUE(badges->syncPollTask());
        EXPECT_EQ(loadingFlags, (std::vector<bool>{true, false}));
        RemoteFile item = entry("index.html", false);
        trees->selectTreeItem(item, false);
        ASSERT_EQ(selection.treeSelectionPaths(), QSet<QString>{"/www/index.html"});

        if (v.lost)
            session->handleSessionLost();
        else
            runTask(session->disconnect(false));
        EXPECT_TRUE(trees->children().isEmpty());
        EXPECT_TRUE(trees->expanded().isEmpty());
        EXPECT_FALSE(badges->syncPollTask());
        EXPECT_EQ(selection.treeSelectionPaths().isEmpty(), !v.selectionKept);
    }
}

} // namespace
