// The session model on its own: no window model, no widgets.
#include "publishing/server_session.h"
#include "publishing_fixture.h"
#include "support/late_keyring.h"
#include "workspace/window_status.h"

#include <QSignalSpy>

namespace {

// Runs a ServerSession against a fake transfer client and a manual clock, and checks what logins,
// disconnects, lost connections and retries leave in the session, the status and the stores.
// makeSession builds a session whose factory hands out the fixture's fake. From there a test
// either calls attach, which sets the connected state directly, or goes through connect, which
// needs a password in the keyring. The connection store and the transfer log are shared between
// tests, so they are reset before use. Tests that need an overlap keep the task in a variable,
// change something while it is held, and only then run it to its end.
class ServerSessionTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        resetSharedStores();
        TransferLog::shared().setLines({});
        // A new fake for each test, so the recorded calls, the connect count and the hooks start
        // empty.
        server = std::make_shared<FakeTransferClient>();
    }
    void TearDown() override {
        resetSharedStores();
        IsolatedTest::TearDown();
    }
    // A session over the status, whose new clients are `server`.
    std::unique_ptr<ServerSession> makeSession(ServerSessionSteps steps = {}) {
        auto session = std::make_unique<ServerSession>(status, ConnectionStore::shared(), std::move(steps));
        session->setClock(clock);
        // The lambda captures the fixture and reads `server` at the time of the call. A test that
        // puts another fake into `server` later gets that one from the same session's next login.
        session->transferClientFactory = [this](TransferProtocol) { return server; };
        return session;
    }
    // No login takes place: the fake records no call and no password is stored. A session prepared
    // this way therefore can't log in again by itself, which the back-off test relies on.
    static void attach(ServerSession &session, const FileTransferClientPtr &client) {
        session.setActiveConnection(PublishingTest::connection("/www"));
        session.setClient(client);
        session.setConnectionState(ConnectionState::connected());
    }
    // The password is filed under the connection's id, so a test must log in with the returned
    // copy or another one with the same id. runTask returns once the password is written, so a
    // connect right after it finds it.
    ConnectionConfig saved() {
        ConnectionConfig c = PublishingTest::connection("/www");
        ConnectionStore::shared().add(c);
        runTask(ConnectionStore::shared().setPassword("secret", c.id));
        return c;
    }

    WindowStatus status;
    // Time stands still until a test advances it, so a back-off takes no real time and its
    // requested length can be read.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<FakeTransferClient> server;
};

TEST_F(ServerSessionTest, aProjectsConnectionIsTheActiveOneFirstAndFollowsItsAssignment) {
    auto session = makeSession();
    const QUuid project = QUuid::createUuid();
    ConnectionConfig first = PublishingTest::connection("/one");
    first.projectID = project;
    ConnectionConfig second = PublishingTest::connection("/two");
    second.projectID = project;
    ConnectionConfig other = PublishingTest::connection("/three");
    for (const ConnectionConfig &c : {first, second, other}) ConnectionStore::shared().add(c);
    // Looks the connection up afresh, so the checks see what assignConnection saved and not the
    // local copies made above.
    const auto stored = [](const QUuid &id) {
        for (const ConnectionConfig &c : ConnectionStore::shared().connections())
            if (c.id == id) return c;
        return ConnectionConfig{};
    };

    // Nothing is active yet, so among the project's two connections the order of adding decides.
    EXPECT_EQ(session->preferredConnection(project)->id, first.id) << "the first saved one";
    session->setActiveConnection(second);
    EXPECT_EQ(session->preferredConnection(project)->id, second.id) << "the active one when it is the project's";
    // An active connection is no fallback for a project it doesn't belong to: the answer is empty.
    EXPECT_FALSE(session->preferredConnection(QUuid::createUuid()));

    // Giving the active connection to no project: saved, and the active copy follows.
    QSignalSpy active(session.get(), &ServerSession::activeConnectionChanged);
    session->assignConnection(second, std::nullopt);
    EXPECT_EQ(active.count(), 1);
    EXPECT_FALSE(session->activeConnection()->projectID);
    EXPECT_FALSE(stored(second.id).projectID);
    // `second` has left the project, so being active no longer helps it and the choice returns to
    // `first`.
    EXPECT_EQ(session->preferredConnection(project)->id, first.id);

    // Another connection: saved, the active one is left alone; the same project changes nothing.
    session->assignConnection(other, project);
    EXPECT_EQ(stored(other.id).projectID, project);
    EXPECT_EQ(active.count(), 1);
    // The stored copy already carries the project, unlike the local `other`, so this call asks for
    // no change.
    session->assignConnection(stored(other.id), project);
    EXPECT_EQ(active.count(), 1);
}

TEST_F(ServerSessionTest, aLostSessionStopsItsWorkBeforeAnythingIsCleared) {
    auto session = makeSession();
    QSignalSpy ended(session.get(), &ServerSession::sessionEnded);
    session->handleSessionLost();
    EXPECT_EQ(session->generation(), 0u) << "no session, nothing ends";
    EXPECT_EQ(ended.count(), 0);

    attach(*session, server);
    // Starts as false, so the check fails both when the signal is never sent and when the client
    // is already gone by then. Listeners of sessionEnding may count on the client still being
    // there to stop their work.
    bool clientSetWhenEnding = false;
    QObject::connect(session.get(), &ServerSession::sessionEnding,
                     [&] { clientSetWhenEnding = session->client() != nullptr; });
    session->handleSessionLost();
    EXPECT_TRUE(clientSetWhenEnding);
    EXPECT_EQ(session->generation(), 1u);
    ASSERT_EQ(ended.count(), 1);
    // The first index picks the emission, the second its argument, which is the lost flag.
    EXPECT_TRUE(ended.at(0).at(0).toBool()) << "announced as lost";
    EXPECT_TRUE(session->connectionState().is(ConnectionState::Case::disconnected));
    EXPECT_FALSE(session->client());
    EXPECT_FALSE(session->activeConnection());
    EXPECT_EQ(status.statusMessage(), QString("Connection lost"));
    // The session lets go of its client without waiting for the close, so the call may arrive
    // later. The fixture's own pointer keeps the fake alive to be asked.
    EXPECT_TRUE(waitUntil([&] { return server->calls.contains("disconnect"); })) << "the old client is closed";
}

TEST_F(ServerSessionTest, aDisconnectRunsTheClosingStepOnTheClientBeforeItLogsOut) {
    QStringList order;
    // Each run adds two entries: whether the client is the session's, and the disconnect calls
    // made so far, which is an empty string when there are none. The coroutine uses the lambda's
    // captures, so the lambda has to live until the task is done.
    const SessionClosing closing = [&](FileTransferClientPtr client) -> QCoro::Task<> {
        order << (client == server ? "closing with the client" : "closing without it");
        order << server->calls.filter("disconnect").join(",");
        co_return;
    };
    auto session = makeSession();
    attach(*session, server);
    const ConnectionConfig active = *session->activeConnection();
    // attach records no last connection, so one is stored here to give the disconnect something to
    // forget.
    session->storeLastConnectedConnectionID(active.id);
    QObject::connect(session.get(), &ServerSession::sessionEnding, [&] { order << "ending"; });
    QObject::connect(session.get(), &ServerSession::sessionEnded, [&](bool lost) {
        order << (lost ? "ended lost" : "ended");
    });

    runTask(session->disconnect(true, closing));
    // The empty third entry shows that the client had not been logged out when the closing step
    // ran. sessionEnding comes before that step and sessionEnded after it.
    EXPECT_EQ(order, (QStringList{"ending", "closing with the client", "", "ended"}));
    EXPECT_TRUE(server->calls.contains("disconnect"));
    EXPECT_TRUE(session->connectionState().is(ConnectionState::Case::disconnected));
    EXPECT_FALSE(session->client());
    EXPECT_EQ(status.statusMessage(), QString("Disconnected"));
    EXPECT_FALSE(session->lastConnectedConnectionID()) << "forgotten on request";
}

TEST_F(ServerSessionTest, aConnectionWithoutAPasswordLeavesTheSessionAlone) {
    auto session = makeSession();
    ConnectionConfig c = PublishingTest::connection("/www");
    ConnectionStore::shared().add(c);
    const bool opened = runTask(session->connect(c));
    EXPECT_EQ(status.errorMessage(), QString("Password missing for Test site. Edit the connection and enter it again."));
    // The missing password is found before a session begins, so the generation doesn't move and
    // the fake sees no call.
    EXPECT_EQ(session->generation(), 0u);
    EXPECT_TRUE(session->connectionState().is(ConnectionState::Case::disconnected));
    EXPECT_FALSE(opened);
    EXPECT_TRUE(server->calls.isEmpty());
}

// The keyring may take its time (starting, asking to unlock): the window
// shows the connection as connecting meanwhile and logs in when it answers.
TEST_F(ServerSessionTest, aKeyringThatAnswersLateStillConnects_andTheConnectionShowsAsConnectingMeanwhile) {
    LateKeyring late;
    ConnectionStore::shared().setKeyring(late.keyring());
    auto session = makeSession();
    const ConnectionConfig c = PublishingTest::connection("/www");
    ConnectionStore::shared().add(c);
    // Put straight into the late keyring under the account name the store looks up, so no write
    // has to pass through the store.
    late.items->insert(ConnectionStore::passwordAccount(c.id), "secret");

    // The coroutine starts at once and runs to its first real wait, the keyring read. That is why
    // the checks below can look at the connecting state without turning the event loop.
    QCoro::Task<bool> login = session->connect(c);
    ASSERT_TRUE(late.reads->hasWaiters()) << "the keyring is asked";
    EXPECT_TRUE(session->connectionState().is(ConnectionState::Case::connecting));
    ASSERT_TRUE(session->activeConnection());
    EXPECT_EQ(session->activeConnection()->id, c.id);
    EXPECT_TRUE(server->calls.isEmpty()) << "nothing goes to the server before the password";
    // Only now can the read return. Everything checked above happened while the password was still
    // unknown.
    late.reads->release();
    runTask(std::move(login));
    EXPECT_TRUE(session->isConnected());
    EXPECT_EQ(session->client(), server);
    EXPECT_EQ(server->connectCount, 1);
    EXPECT_EQ(status.statusMessage(), QString("Connected to example.test"));
}

TEST_F(ServerSessionTest, aLateKeyringWithoutThePassword_orAfterADisconnect_leavesTheSessionAsItWas) {
    // `stored` says whether the keyring holds the password, and `error` is the message expected at
    // the end, empty when the status must show none.
    struct Row {
        const char *what;
        bool stored;
        bool disconnectWhileAsked;
        std::optional<QString> error;
    };
    const Row rows[] = {
        {"no password", false, false, QString("Password missing for Test site. Edit the connection and enter it again.")},
        {"a disconnect while the keyring is asked", true, true, std::nullopt},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        LateKeyring late;
        ConnectionStore::shared().setKeyring(late.keyring());
        // The status lives through both rows, so the first row's message would otherwise show up
        // in the second.
        status.setErrorMessage(std::nullopt);
        auto session = makeSession();
        const ConnectionConfig c = PublishingTest::connection("/www");
        ConnectionStore::shared().add(c);
        if (row.stored) late.items->insert(ConnectionStore::passwordAccount(c.id), "secret");
        QCoro::Task<bool> login = session->connect(c);
        EXPECT_TRUE(session->connectionState().is(ConnectionState::Case::connecting));
        // The session ends before the keyring answers. In this row the password does arrive, and
        // the login must still go no further: no connect reaches the fake and no error is shown.
        if (row.disconnectWhileAsked) runTask(session->disconnect(false));
        late.reads->release();
        runTask(std::move(login));
        EXPECT_TRUE(session->connectionState().is(ConnectionState::Case::disconnected));
        EXPECT_FALSE(session->activeConnection());
        EXPECT_FALSE(session->client());
        EXPECT_EQ(server->connectCount, 0) << "no login";
        EXPECT_EQ(status.errorMessage(), row.error);
    }
}

TEST_F(ServerSessionTest, theOpenedStepSeesThePublishedLoginAndASupersededOneNeverRuns) {
    CORVALLO_REQUIRE_SERVICE(keyring, "CORVALLO_TEST_KEYRING");
    // Three states: empty means the opened step never ran, while false would mean that it ran
    // without a connected session.
    std::optional<bool> connectedWhenOpened;
    FileTransferClientPtr openedWith;
    std::unique_ptr<ServerSession> session = makeSession();
    // The window's connect: the opened step runs after a published login.
    const auto connectWindow = [&](ConnectionConfig connection) -> QCoro::Task<> {
        // The result tells whether this very login was published. The session's state alone
        // couldn't, since another login or a disconnect may have changed it during the wait.
        QCoro::Task<bool> login = session->connect(std::move(connection));
        const bool published = co_await std::move(login);
        if (!published) co_return;
        connectedWhenOpened = session->isConnected() && session->client() != nullptr;
        openedWith = session->client();
    };
    const ConnectionConfig c = saved();
    runTask(connectWindow(c));
    EXPECT_EQ(connectedWhenOpened, true);
    EXPECT_EQ(openedWith, server);
    EXPECT_EQ(session->lastConnectedConnectionID(), c.id);
    EXPECT_EQ(status.statusMessage(), QString("Connected to example.test"));

    // A disconnect while a new login waits at the server: the login publishes nothing.
    connectedWhenOpened.reset();
    // The factory picks up this new fake for the second login, and its gate holds that login
    // inside a server call.
    server = std::make_shared<FakeTransferClient>();
    server->gate = std::make_shared<TestGate>();
    auto login = connectWindow(c);
    ASSERT_TRUE(waitUntil([&] { return server->gate->hasWaiters(); }));
    // Read while the login is held, so the comparison below measures the disconnect alone,
    // whatever the earlier steps added.
    const quint64 during = session->generation();
    runTask(session->disconnect(false));
    EXPECT_GT(session->generation(), during);
    server->gate->release();
    runTask(std::move(login));
    EXPECT_FALSE(connectedWhenOpened) << "the opened step of a superseded login never runs";
    EXPECT_FALSE(session->client());
    EXPECT_TRUE(session->connectionState().is(ConnectionState::Case::disconnected));
}

TEST_F(ServerSessionTest, aTimeOutWithoutALoginIsRetriedOnTheSameSessionAfterTheBackOff) {
    auto session = makeSession();
    attach(*session, server);
    int attempts = 0;
    // The counter goes up only for "list", because the verb is tested first. The first listing
    // times out at 1, the second counts 2 and goes through.
    server->before = [&](const QString &verb, const QString &) {
        if (verb == "list" && ++attempts == 1) throw TransferError::timeout();
    };
    auto listing = session->retryingList("/");
    // Waits for the sleeper as well as the failure, so the back-off is already waiting on the
    // clock when the time is advanced.
    ASSERT_TRUE(waitUntil([&] { return attempts == 1 && clock->sleeping() == 1; }));
    EXPECT_EQ(clock->requested, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(500)}));
    EXPECT_EQ(session->client(), server) << "no password to log in again with: the same client";
    clock->advance(std::chrono::milliseconds(500));
    runTask(std::move(listing));
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(PublishingTest::logLinesStartingWith("↻").size(), 1);
}

} // namespace
