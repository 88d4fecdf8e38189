/*
 * Checks how a link's text becomes an action, and then what that action does. The classifier test
 * compares handled flag, action and logged word for a table of links, without any services. The
 * handler tests pass links to handleLumoraLink() with services that append their names to one
 * shared list, so the order of calls can be compared as well. Delayed steps go into a queue that
 * drain() runs by hand, which lets ten seconds of retries pass at once. The ready and takesReturn
 * flags are the answers the services give, and a test sets them before or during the run.
 */
#include "account/lumora_link.h"
#include "app/windows/lumora_link_handler.h"
#include "support/async_helpers.h"
#include "support/test_environment.h"
#include "transfer/transfer_log.h"

#include <gtest/gtest.h>

#include <deque>

namespace {

using Action = LumoraLinkAction;

// One link and its expected classification. The word is empty for declined links and for the
// corvallo-newsletter scheme, which log no word.
struct LinkCase {
    QString text;
    bool handled;
    Action action;
    QString word;
};

TEST(LumoraLinkClassifier, readsTheSchemeHostAndPathOnly) {
    const QString longTail(kLumoraLinkMaxLength, QLatin1Char('a'));
    // The host wins over the path ("update/account" is an update), and an unknown or absent word
    // falls back to "open". For corvallo-newsletter only the host "done" is a sign-in return;
    // "corvallo-newsletter:done" has no host and just brings the application forward. A space in
    // the host or a broken percent escape declines the link, even when the escape sits in the
    // fragment.
    const QList<LinkCase> cases{
        {"lu-corvallo://account", true, Action::account, "account"},
        {"lu-corvallo://ACCOUNT", true, Action::account, "account"},
        {"LU-CORVALLO://Update", true, Action::update, "update"},
        {"lu-corvallo:///account/", true, Action::account, "account"},
        {"lu-corvallo:account", true, Action::account, "account"},
        {"lu-corvallo:/Update//", true, Action::update, "update"},
        {"lu-corvallo://open", true, Action::bringForward, "open"},
        {"lu-corvallo://settings", true, Action::bringForward, "open"},
        {"lu-corvallo://", true, Action::bringForward, "open"},
        {"lu-corvallo://account?pane=update&code=1", true, Action::account, "account"},
        {"lu-corvallo://update/account", true, Action::update, "update"},
        {"corvallo-newsletter://done?ok=1&handoff=h", true, Action::signInReturn, ""},
        {"Corvallo-Newsletter://DONE", true, Action::signInReturn, ""},
        {"corvallo-newsletter://unsubscribed?x=1", true, Action::bringForward, ""},
        {"corvallo-newsletter:done", true, Action::bringForward, ""},
        {"https://lumora.example/account", false, Action::none, ""},
        {"file:///tmp/account", false, Action::none, ""},
        {"lu-corvallo://acc ount", false, Action::none, ""},
        {"lu-corvallo://account#%zz", false, Action::none, ""},
        {"lu-corvallo://account?" + longTail, false, Action::none, ""},
        {"lu-corvallo://account?" + longTail.left(kLumoraLinkMaxLength - 22), true, Action::account, "account"},
        {"", false, Action::none, ""},
    };
    for (const LinkCase &c : cases) {
        // Cut short because two of the cases are about as long as the limit.
        SCOPED_TRACE(c.text.left(80).toStdString());
        const LumoraLink link = classifyLumoraLink(c.text);
        EXPECT_EQ(link.handled, c.handled);
        EXPECT_EQ(link.action, c.action);
        EXPECT_EQ(link.loggedWord, c.word);
    }
    // The QUrl overload has to agree with the text one, and an empty QUrl is declined like the
    // empty text.
    EXPECT_EQ(classifyLumoraLink(QUrl("lu-corvallo://Account")).action, Action::account);
    EXPECT_FALSE(classifyLumoraLink(QUrl()).handled);
}

// Services that record what the links did; scheduled steps wait in a queue
// the test runs by hand.
class LumoraLinkHandlerTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        TransferLog::shared().setLines({});
        services.bringForward = [this] { done << "forward"; };
        services.markWelcomeShownAtLaunch = [this] { done << "mark"; };
        // Reads the flag at the time of the call, so a hook given to drain() can change the answer
        // between two tries.
        services.settingsReady = [this] { return ready; };
        services.showAccountPane = [this] { done << "account pane"; };
        services.checkForUpdates = [this] { done << "update check"; };
        services.offerSignInReturn = [this](const QUrl &) {
            done << "offered";
            return takesReturn;
        };
        // Nothing waits here: the delay is only recorded beside its step.
        services.schedule = [this](std::chrono::milliseconds delay, std::function<void()> step) {
            queue.push_back({delay, std::move(step)});
        };
    }

    // Runs the queued steps in order until none is left; the delays they waited.
    QList<qint64> drain(const std::function<void(int)> &beforeStep = {}) {
        QList<qint64> delays;
        while (!queue.empty()) {
            // Taken out before it runs, because a step may schedule the next try, which the loop
            // then finds in the queue.
            auto [delay, step] = std::move(queue.front());
            queue.pop_front();
            // The hook gets the number of steps already run, so 0 comes before the first one.
            if (beforeStep) beforeStep(int(delays.size()));
            delays << delay.count();
            step();
        }
        return delays;
    }

    // Posted work runs first so that lines still on their way are in the list.
    QStringList log() {
        runPostedWork();
        return TransferLog::shared().lines();
    }

    LumoraLinkServices services;
    std::deque<std::pair<std::chrono::milliseconds, std::function<void()>>> queue;
    QStringList done;
    bool ready = true;
    bool takesReturn = false;
};

TEST_F(LumoraLinkHandlerTest, eachLinkDoesItsActionAndLogsItsWord) {
    struct Case {
        QString link;
        bool result;
        QStringList done;
        QStringList log;
    };
    // The lists are compared whole, so they fix the order: an account link marks the welcome
    // window before coming forward, an update link the other way round. The expected log lines
    // carry neither the query nor the handoff value.
    const QList<Case> cases{
        {"lu-corvallo://ACCOUNT", true, {"mark", "forward", "account pane"}, {"Opened from a Lumora link (account)"}},
        {"lu-corvallo:///account/", true, {"mark", "forward", "account pane"}, {"Opened from a Lumora link (account)"}},
        {"lu-corvallo://update", true, {"forward", "mark", "update check"}, {"Opened from a Lumora link (update)"}},
        {"lu-corvallo://settings?x=secret", true, {"forward"}, {"Opened from a Lumora link (open)"}},
        {"corvallo-newsletter://done?ok=1&handoff=SECRET", true, {"offered"},
         {"Account: sign-in return URL received from outside the browser session — ignored"}},
        {"corvallo-newsletter://welcome", true, {"forward"}, {}},
        {"http://example.org/", false, {}, {}},
        {"file:///tmp/x", false, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.link.toStdString());
        // The cases share one fixture, so both records start empty for each.
        done.clear();
        TransferLog::shared().setLines({});
        EXPECT_EQ(handleLumoraLink(QUrl(c.link), services), c.result);
        const QList<qint64> delays = drain();
        EXPECT_EQ(done, c.done);
        EXPECT_EQ(log(), c.log);
        // Settings are ready in this test, so a deferred action has one delay of 300 ms and no 250
        // ms tries before it.
        if (c.done.contains("account pane") || c.done.contains("update check")) EXPECT_EQ(delays, QList<qint64>{300});
        else EXPECT_TRUE(delays.isEmpty());
    }
}

TEST_F(LumoraLinkHandlerTest, aReturnThatAPendingWebSignInTakesLogsNothing) {
    // The same link with the flag false logs the "ignored" line in the table above.
    takesReturn = true;
    EXPECT_TRUE(handleLumoraLink(QUrl("corvallo-newsletter://done?ok=1&handoff=h"), services));
    EXPECT_EQ(done, QStringList{"offered"});
    EXPECT_TRUE(log().isEmpty());
}

TEST_F(LumoraLinkHandlerTest, theDeferredStepWaitsForTheSettingsAtMostFortyTries) {
    // Never wired: 40 tries of 0.25 s, then the step 0.3 s later, once.
    ready = false;
    // 40 tries of 250 ms make 10 s, and the step follows 300 ms later even though the settings
    // never became ready.
    handleLumoraLink(QUrl("lu-corvallo://account"), services);
    QList<qint64> delays = drain();
    QList<qint64> expected(40, 250);
    expected << 300;
    EXPECT_EQ(delays, expected);
    EXPECT_EQ(done.count("account pane"), 1);

    // Wired after the third try: the step runs 0.3 s after that.
    done.clear();
    handleLumoraLink(QUrl("lu-corvallo://update"), services);
    // The call itself finds the settings not ready and queues the first try. Before tries 0 and 1
    // the hook leaves ready false, so each queues another 250 ms; before try 2 it turns true, and
    // that try queues the step with 300 ms.
    delays = drain([this](int index) { ready = index >= 2; });
    EXPECT_EQ(delays, (QList<qint64>{250, 250, 250, 300}));
    EXPECT_EQ(done.count("update check"), 1);
}

} // namespace
