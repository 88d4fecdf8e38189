// The retry routine: back-offs on a clock moved by hand, reconnects to an in-memory server.
#include "publishing/server_session.h"
#include "publishing_fixture.h"
#include "state/server_operations.h"
#include "transfer/file_transfer_client.h"
#include "tree/project_trees.h"
#include "workspace/window_status.h"

#include <QSet>

namespace {

using namespace std::chrono_literals;
using Case = TransferError::Case;

// Checks which transfer failures are retried, after what wait, and when the session logs in again
// first. A test attaches the in-memory server, makes its calls throw through the before hook and
// starts an operation that runs under the retry routine. Waits go to a clock moved by hand and the
// delays asked for are compared exactly, so no real time is spent on them. New logins get their
// clients from the session's factory, which keeps them in made, so the size of that list is the
// number of logins. Reconnecting needs a stored password, so those tests attach first and then
// call storePassword.
class RetryTest : public FakeServerTest {
protected:
    void SetUp() override {
        FakeServerTest::SetUp();
        server->addFile("/www/a.html", "a");
        // A new client gets the server's files but not its before hook, so an error that the old
        // session keeps throwing does not occur on the new one.
        state->session().transferClientFactory = [this](TransferProtocol) {
            auto fresh = std::make_shared<FakeTransferClient>();
            fresh->nodes = server->nodes;
            made.push_back(fresh);
            return fresh;
        };
    }
    // Runs the task while moving the clock on whenever something sleeps.
    template <typename T>
    T runWithClock(QCoro::Task<T> task) {
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [this] {
            // The clock moves only while something sleeps, so it doesn't run ahead of an operation
            // that has yet to ask for its wait.
            if (clock->sleeping() > 0) clock->advance(10s);
        });
        ticker.start(1);
        return runTask(std::move(task));
    }
    // Gives the error that ended the task, or nullopt if it succeeded. Other kinds of exception
    // are not caught and fail the test.
    std::optional<TransferError> failureOf(QCoro::Task<RemoteFileList> task) {
        try {
            runWithClock(std::move(task));
        } catch (const TransferError &error) {
            return error;
        }
        return std::nullopt;
    }
    // Saves a password for the window's connection (needs the keyring service).
    void storePassword() {
        // The password is filed under the id of the active connection, so a test has to attach
        // before it calls this.
        state->connections().add(*state->session().activeConnection());
        runTask(state->connections().setPassword("secret", state->session().activeConnection()->id));
    }

    // Clients in the order in which the factory made them, so back() is the newest login.
    std::vector<std::shared_ptr<FakeTransferClient>> made;
};

TEST_F(RetryTest, aTimeoutIsRetriedOnceAfterHalfASecond) {
    attach(*state, server, project, "/www");
    int failures = 1;
    // The counter is tested and then lowered: the first call sees 1 and throws, the second sees 0
    // and goes through.
    server->before = [&](const QString &, const QString &) {
        if (failures-- > 0) throw TransferError::timeout();
    };
    const RemoteFileList listing = runWithClock(state->session().retryingList("/www"));
    ASSERT_EQ(listing.size(), 1);
    EXPECT_EQ(logLines(), QStringList{"↻ Transfer error (The connection timed out.); retry 1/3…"});
    EXPECT_EQ(clock->requested, (std::vector<std::chrono::milliseconds>{500ms}));
    EXPECT_TRUE(made.empty()) << "a time-out is retried without a new login";
}

// One first attempt and three retries make 4 calls. The wait doubles from 500 to 1000 to 2000 ms,
// and after the last failure there is no further wait: the time-out itself is thrown.
TEST_F(RetryTest, anOperationThatAlwaysTimesOutRunsFourTimes) {
    attach(*state, server, project, "/www");
    server->before = [](const QString &, const QString &) { throw TransferError::timeout(); };
    const auto error = failureOf(state->session().retryingList("/www"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCase(), Case::timeout);
    EXPECT_EQ(server->calls.count("list /www"), 4);
    EXPECT_EQ(logLines(), QStringList({"↻ Transfer error (The connection timed out.); retry 1/3…",
                                       "↻ Transfer error (The connection timed out.); retry 2/3…",
                                       "↻ Transfer error (The connection timed out.); retry 3/3…"}));
    EXPECT_EQ(clock->requested, (std::vector<std::chrono::milliseconds>{500ms, 1000ms, 2000ms}));
}

// Errors that a second attempt would not change go straight to the caller, without a log line or a
// wait. A lost connection is among them when no password is stored, since nobody could log in
// again.
TEST_F(RetryTest, failuresThatAreNotRetriedPassThroughAtOnce) {
    struct Variant {
        const char *name;
        bool attached;
        std::function<void()> fail;
        Case expected;
    };
    const std::vector<Variant> variants{
        {"no session at all", false, [] {}, Case::notConnected},
        {"a refused file", true, [] { throw TransferError::protocolError(550, "No such file"); }, Case::protocolError},
        {"a rejected login", true, [] { throw TransferError::authenticationFailed("530 Login incorrect"); },
         Case::authenticationFailed},
        {"a dropped session without a stored password", true,
         [] { throw TransferError::connectionLost("POSIX ECONNRESET"); }, Case::connectionLost},
    };
    for (const Variant &v : variants) {
        SCOPED_TRACE(v.name);
        // Each row has a window of its own, so no session or connection carries over from the row
        // before.
        AppState window;
        window.session().setClock(clock);
        auto fake = std::make_shared<FakeTransferClient>();
        fake->addFolder("/www");
        if (v.attached) attach(window, fake, project, "/www");
        fake->before = [&](const QString &, const QString &) { v.fail(); };
        TransferLog::shared().setLines({});
        std::optional<TransferError> error;
        try {
            // Run without the ticker, because no wait is expected here.
            runTask(window.session().retryingList("/www"));
        } catch (const TransferError &e) {
            error = e;
        }
        ASSERT_TRUE(error);
        EXPECT_EQ(error->errorCase(), v.expected);
        EXPECT_TRUE(logLines().isEmpty());
        // The clock is shared by all rows and its list is never cleared, so a wait in one row
        // would show in the later ones too.
        EXPECT_TRUE(clock->requested.empty());
    }
}

// With a password stored, a lost connection leads to a new login, and the operation is then
// repeated on the new client. The reconnect does not replace the back-off: retry 1/3 is still
// logged.
TEST_F(RetryTest, aDroppedSessionLogsInAgainAndRetriesOnTheNewClient) {
    CORVALLO_REQUIRE_SERVICE(keyring, "CORVALLO_TEST_KEYRING");
    attach(*state, server, project, "/www");
    // Opens a subfolder as well, so that the collapse to the root after the new login can be seen.
    state->trees().setExpanded({"/www", "/www/sub"});
    storePassword();
    server->before = [](const QString &, const QString &) { throw TransferError::connectionLost("POSIX ECONNRESET"); };

    const RemoteFileList listing = runWithClock(state->session().retryingList("/www"));
    ASSERT_EQ(listing.size(), 1);
    ASSERT_EQ(made.size(), 1u);
    // The window must have switched to the new client, or later operations would still go to the
    // closed session.
    EXPECT_EQ(state->session().client(), made[0]);
    EXPECT_EQ(server->calls.count("list /www"), 1) << "only the failed attempt went to the old session";
    EXPECT_GE(made[0]->calls.count("list /www"), 2) << "the root listing of the login, then the retry";
    EXPECT_TRUE(server->calls.contains("disconnect")) << "the old session is closed";
    EXPECT_EQ(state->trees().expanded(), QSet<QString>{"/www"}) << "the tree is rebuilt from the root";
    EXPECT_EQ(logLinesStartingWith("↺"), QStringList{"↺ Session dropped mid-transfer, reconnecting to example.test…"});
    EXPECT_EQ(logLinesStartingWith("↻"),
              QStringList{"↻ Transfer error (" + TransferError::connectionLost("POSIX ECONNRESET").userText() +
                          "); retry 1/3…"});
    EXPECT_TRUE(state->session().connectionState().is(ConnectionState::Case::connected));
}

// A time-out alone is retried on the same session, but here it also ends the session, so each
// retry needs a login first. Four attempts and three logins follow, and the time-out is still what
// the user sees.
TEST_F(RetryTest, aStallThatEndsTheSessionLogsInAgainAndEndsWithTheTimeout) {
    CORVALLO_REQUIRE_SERVICE(keyring, "CORVALLO_TEST_KEYRING");
    // Every session stalls on a download, and the time-out ends it.
    const auto stalling = [](FakeTransferClient *session) {
        // The hook is stored in the session it refers to, so it holds a plain pointer. A shared
        // pointer would keep the session alive for ever.
        session->before = [session](const QString &verb, const QString &) {
            // The connect call must pass, because a new session is not connected yet and the next
            // check would refuse its login.
            if (verb == "connect") return;
            if (!session->isConnected) throw TransferError::notConnected();
            if (verb == "download") {
                // Cleared before the throw, so that by the time the routine handles the time-out
                // the session is already gone.
                session->isConnected = false;
                throw TransferError::timeout();
            }
        };
    };
    attach(*state, server, project, "/www");
    storePassword();
    // The hook refuses every call but connect while this is false. It must be true for the first
    // download to reach the stall.
    server->isConnected = true;
    stalling(server.get());
    state->session().transferClientFactory = [this, stalling](TransferProtocol) {
        auto fresh = std::make_shared<FakeTransferClient>();
        fresh->nodes = server->nodes;
        stalling(fresh.get());
        made.push_back(fresh);
        return fresh;
    };

    runWithClock(state->publisher().pull(RemoteFile{"a.html", "/www/a.html", false, 1, {}}));
    EXPECT_EQ(state->status().errorMessage(), QString("Pull failed. The connection timed out."));
    EXPECT_TRUE(state->session().connectionState().is(ConnectionState::Case::connected)) << "the window keeps its new session";
    // One login for each of the 3 retries. The fourth attempt fails on the last of these clients,
    // and no login follows it.
    ASSERT_EQ(made.size(), 3u);
    EXPECT_EQ(state->session().client(), made.back());
    EXPECT_EQ(logLinesStartingWith("↺").size(), 3);
    EXPECT_EQ(logLinesStartingWith("↺").first(), QString("↺ The connection timed out, reconnecting to example.test…"));
    // One download on each new session, and with the first one on the old server that makes the
    // four attempts.
    for (const auto &session : made) EXPECT_EQ(session->calls.count("download /www/a.html"), 1);
    EXPECT_FALSE(QFileInfo::exists(project + "/a.html"));

    // A stall that a new session gets past: the file arrives.
    state->session().transferClientFactory = [this](TransferProtocol) {
        auto fresh = std::make_shared<FakeTransferClient>();
        fresh->nodes = server->nodes;
        made.push_back(fresh);
        return fresh;
    };
    // The last stall left the window's client disconnected. Marking it connected lets the pull
    // start with another stall, which is then answered by a new client that has no hook.
    made.back()->isConnected = true;
    state->status().setErrorMessage(std::nullopt);
    runWithClock(state->publisher().pull(RemoteFile{"a.html", "/www/a.html", false, 1, {}}));
    EXPECT_EQ(state->status().statusMessage(), QString("Pulled a.html into the project"));
    EXPECT_EQ(readFile(project + "/a.html"), "a");
}

// Two operations lose the same session. The first to notice starts the login and the other waits
// for it, after which each repeats its own operation.
TEST_F(RetryTest, concurrentLoopsShareOneReconnect) {
    CORVALLO_REQUIRE_SERVICE(keyring, "CORVALLO_TEST_KEYRING");
    attach(*state, server, project, "/www");
    storePassword();
    server->before = [](const QString &, const QString &) { throw TransferError::connectionLost("POSIX EPIPE"); };
    // Both tasks are created before either is waited for. A QCoro task starts at once, so they
    // overlap on the old session.
    auto first = state->session().retryingDownload("/www/a.html");
    auto second = state->session().retryingList("/www");
    EXPECT_EQ(runWithClock(std::move(first)), QByteArray("a"));
    EXPECT_EQ(runWithClock(std::move(second)).size(), 1);
    EXPECT_EQ(made.size(), 1u) << "one login for both";
    EXPECT_EQ(logLinesStartingWith("↺").size(), 1);
    // The login is shared but the retries are not: each loop logs its own line.
    EXPECT_EQ(logLinesStartingWith("↻").size(), 2);
}

// A retry belongs to the session it started on. Once the user has connected to another site,
// repeating the upload would write the file to the wrong server.
TEST_F(RetryTest, anUploadWhoseSessionTheUserSwitchedAwayFromIsNotRetriedOnTheNewOne) {
    CORVALLO_REQUIRE_SERVICE(keyring, "CORVALLO_TEST_KEYRING");
    attach(*state, server, project, "/www");
    storePassword();
    auto gate = std::make_shared<TestGate>();
    // Holds the upload on the old server, so that the switch happens while it is under way.
    server->gate = gate;
    // A function that yields the bytes and not the bytes themselves, so it can be called again for
    // another attempt.
    const TRVUploadData data = []() -> QCoro::Task<QByteArray> { co_return QByteArray("new"); };
    // An upload under the retry routine, as the publisher runs one.
    ServerSession &session = state->session();
    auto upload = session.withTransferRetry([&session, data]() -> QCoro::Task<> {
        co_await session.uploadOperation(data, "/www/a.html");
    });
    // The switch may start only when the upload has reached the gate; before that it might not yet
    // be bound to the old server.
    ASSERT_TRUE(waitUntil([&] { return gate->hasWaiters(); }));
    ConnectionConfig other = connection("/www");
    other.name = "Other site";
    state->connections().add(other);
    runTask(state->connections().setPassword("secret", other.id));
    runTask(state->serverOperations().connectServer(other));
    ASSERT_TRUE(state->session().isConnected());
    // This one client is the login to the other site. The same check at the end shows that the
    // failed upload added none.
    ASSERT_EQ(made.size(), 1u);
    // The order matters: the error is in place before the gate opens, so the held upload meets a
    // lost connection as soon as it goes on.
    server->before = [](const QString &, const QString &) { throw TransferError::connectionLost("POSIX EPIPE"); };
    server->gate = nullptr;
    gate->release();

    std::optional<TransferError> error;
    try {
        runWithClock(std::move(upload));
    } catch (const TransferError &e) {
        error = e;
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCase(), Case::connectionLost);
    EXPECT_FALSE(made[0]->calls.contains("upload /www/a.html")) << "nothing goes to the other site";
    // The upload carries "new", so the old content "a" shows that nothing was written over it.
    EXPECT_EQ(made[0]->fileData("/www/a.html"), QByteArray("a"));
    EXPECT_TRUE(logLinesStartingWith("↻").isEmpty());
    EXPECT_EQ(made.size(), 1u) << "no login for the old session";
}

// If the login fails, the caller gets the error of its own operation, notConnected, and not the
// login's authenticationFailed. The login's message goes to the connection state and the status.
TEST_F(RetryTest, aFailedReconnectLeavesTheStateFailedAndThrowsTheAttemptsError) {
    CORVALLO_REQUIRE_SERVICE(keyring, "CORVALLO_TEST_KEYRING");
    attach(*state, server, project, "/www");
    storePassword();
    state->session().transferClientFactory = [](TransferProtocol) {
        auto refusing = std::make_shared<FakeTransferClient>();
        refusing->connectError = TransferError::authenticationFailed("530 Login incorrect.");
        return refusing;
    };
    server->before = [](const QString &, const QString &) { throw TransferError::notConnected(); };
    const auto error = failureOf(state->session().retryingList("/www"));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCase(), Case::notConnected);
    EXPECT_TRUE(state->session().connectionState().is(ConnectionState::Case::failed));
    EXPECT_EQ(state->status().errorMessage(), state->session().connectionState().message());
    // The retry line is written only after a login that worked, so there is none here.
    EXPECT_TRUE(logLinesStartingWith("↻").isEmpty());
}

// One loop logs in while another waits for the result. If the login ends in an exception, the
// waiting loop must be woken all the same, or it would hang for ever.
TEST_F(RetryTest, aReconnectThatThrowsStillReleasesTheLoopsWaitingForIt) {
    CORVALLO_REQUIRE_SERVICE(keyring, "CORVALLO_TEST_KEYRING");
    attach(*state, server, project, "/www");
    storePassword();
    state->session().transferClientFactory = [](TransferProtocol) -> FileTransferClientPtr {
        // Not a TransferError, so handlers for that type alone would miss it.
        throw std::runtime_error("No client can be made.");
    };
    server->before = [](const QString &, const QString &) { throw TransferError::connectionLost("POSIX EPIPE"); };
    int ended = 0;
    QStringList errors;
    // Turns any exception into a text and counts the task as ended in both cases. It writes to
    // locals by reference, so both tasks have to finish before the test does.
    auto watch = [&](QCoro::Task<RemoteFileList> task) -> QCoro::Task<> {
        try {
            co_await std::move(task);
        } catch (const std::exception &e) {
            errors << QString::fromUtf8(e.what());
        }
        ++ended;
    };
    auto first = watch(state->session().retryingList("/www"));
    auto second = watch(state->session().retryingList("/www"));
    ASSERT_TRUE(waitUntil([&] { return ended == 2; })) << "a loop still waits for the failed reconnect";
    EXPECT_EQ(errors.size(), 2);
    // Only one of the two texts is fixed: the loop that ran the login reports the factory's error,
    // and the other one may report something else.
    EXPECT_TRUE(errors.contains("No client can be made.")) << errors.join(" | ").toStdString();

    // A later dropped session logs in again instead of waiting for the old latch.
    state->session().transferClientFactory = [this](TransferProtocol) {
        auto fresh = std::make_shared<FakeTransferClient>();
        fresh->nodes = server->nodes;
        made.push_back(fresh);
        return fresh;
    };
    // Attaches the same server again, whose hook still throws, so the next listing loses its
    // session and needs a login.
    attach(*state, server, project, "/www");
    storePassword();
    EXPECT_EQ(runWithClock(state->session().retryingList("/www")).size(), 1);
    // The throwing factory added nothing to the list, so the 1 is the login just made.
    EXPECT_EQ(made.size(), 1u);
}

} // namespace
