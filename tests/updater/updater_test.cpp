/*
 * Plays runs of the application to test when the updater checks by itself, what it remembers
 * between runs and what its windows do. launch() makes a new updater over the same preferences, so
 * whatever one run passes to the next must have gone through them. Time is the test's own: a
 * manual clock holds back the delayed launch check, and a settable date decides how old the last
 * check is. Results are read from the recording driver, the captured log, the preferences and the
 * local servers' requests. The last tests go through the application delegate and the main
 * window's menu to the shared updater.
 */
#include "app/windows/app_delegate.h"
#include "app/windows/main_window.h"
#include "app/windows/update_windows.h"
#include "app/windows/updater.h"
#include "platform/preferences.h"
#include "support/async_helpers.h"
#include "support/manual_clock.h"
#include "support/test_environment.h"
#include "support/window_test.h"
#include "updater/feed_servers.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

namespace {

// The presence of this key makes a version pending, whatever text it holds, so tests ask
// contains() to learn whether one is.
const QString pendingKey = QStringLiteral("TRVUpdatePendingVersion");

// The updater's log lines, while it lives.
class UpdaterLog {
public:
    // The list is static and outlives each object, so lines from an earlier test are dropped
    // before the handler goes in.
    UpdaterLog() {
        lines().clear();
        m_previous = qInstallMessageHandler(&UpdaterLog::handle);
    }
    // Puts back the handler that was active before, or later tests would go on logging into this
    // list.
    ~UpdaterLog() { qInstallMessageHandler(m_previous); }
    // Static because Qt's message handler is a plain function that gets no object to write to.
    static QStringList &lines() {
        static QStringList captured;
        return captured;
    }

private:
    // While installed, this takes the messages of the whole process. Those of other categories are
    // dropped and not passed on to the earlier handler. The category may be null, so it is looked
    // at before it is compared.
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message) {
        if (context.category && QByteArray(context.category) == "ferrowick.updater")
            lines() << QStringLiteral("%1: %2").arg(type == QtInfoMsg ? "info" : "other", message);
    }
    QtMessageHandler m_previous = nullptr;
};

// Receives the addresses handed to the desktop.
class URLRecorder : public QObject {
    Q_OBJECT
public slots:
    // QDesktopServices calls this by its name through the meta-object, so it has to stay a slot
    // that takes one QUrl, and the class needs Q_OBJECT and the moc file included at the end.
    void open(const QUrl &url) { opened << url; }

public:
    QList<QUrl> opened;
};

// Holds one run of the application at a time. Preferences, date and launch clock stay when
// launch() begins the next run; updater and driver are replaced.
class UpdaterTest : public UpdatePreferencesTest {
protected:
    void TearDown() override {
        // The updater works over *preferences, so it goes before the base takes down its part.
        updater.reset();
        UpdatePreferencesTest::TearDown();
    }
    // A new run of the application over the same preferences.
    TRVUpdater &launch() {
        // The new updater is built before the assignment destroys the one of the previous run.
        updater = std::make_unique<TRVUpdater>(*preferences);
        updater->clock = launchClock;
        // Reads the fixture's date at each call, so a test can move time after the launch.
        updater->now = [this] { return clock; };
        updater->controller().setCurrentVersion(QStringLiteral("1.9.0"));
        // A new driver for each run starts its lists and counts at nothing, so what it shows
        // belongs to this run.
        driver = std::make_shared<RecordingDriver>();
        updater->controller().setUserDriver(driver);
        return *updater;
    }
    // Runs the launch check; gives whether it started a check after its
    // delay, which then runs to its end.
    bool runLaunchCheck() {
        // Both spies are in place before the call, so a check that skipped its delay would be
        // caught.
        QSignalSpy started(&updater->controller(), &TRVUpdateFeed::checkStarted);
        QSignalSpy finished(&updater->controller(), &TRVUpdateFeed::checkFinished);
        updater->runLaunchCheck();
        // Nobody waiting on the clock means that the updater decided against a check. Posted work
        // is still run, to show that none slips in another way.
        if (launchClock->sleeping() == 0) {
            EXPECT_TRUE(runPostedWork());
            EXPECT_TRUE(started.isEmpty()) << "a check without its delay";
            return false;
        }
        EXPECT_EQ(launchClock->requested.back(), updater->launchDelay);
        // Stops one millisecond short of the delay, where nothing may have started, and then adds
        // the last one. That pins the start to the delay itself and needs no real waiting.
        launchClock->advance(updater->launchDelay - std::chrono::milliseconds(1));
        EXPECT_TRUE(runPostedWork());
        EXPECT_TRUE(started.isEmpty()) << "not before its delay";
        launchClock->advance(std::chrono::milliseconds(1));
        if (!waitUntil([&] { return !started.isEmpty(); })) return false;
        // The check may already have ended. wait() looks for a new signal and would then sit out
        // its ten seconds, so the count is asked first.
        EXPECT_TRUE(finished.size() == 1 || finished.wait(10000));
        EXPECT_EQ(started.constFirst().at(0).toBool(), true) << "a background check";
        return true;
    }

    // A fixed noon from which the ages in the tests are counted back.
    QDateTime clock = QDateTime(QDate(2026, 5, 4), QTime(12, 0), Qt::UTC);
    // Kept by the fixture and handed to each updater, so the test can see who sleeps on it and
    // wake them.
    std::shared_ptr<ManualClock> launchClock = std::make_shared<ManualClock>();
    std::unique_ptr<TRVUpdater> updater;
    std::shared_ptr<RecordingDriver> driver;
};

// The switch, the automatic checks and the feed can each prevent the check. When they allow it,
// the age of the last check decides, unless a version is pending.
TEST_F(UpdaterTest, theLaunchCheckFollowsItsPreferences) {
    FeedFileServer server;
    ASSERT_TRUE(server.isRunning());
    const QString started = QStringLiteral("info: launch check (background)");
    const QString disabled = QStringLiteral("info: launch check disabled by TRVUpdateCheckAtLaunch");
    struct Case {
        const char *name;
        // No value leaves the key out altogether, which is a third state beside true and false;
        // the rows without it behave as if switched on.
        std::optional<bool> atLaunch;
        bool automatic;
        bool feed;
        std::optional<double> seconds;
        std::optional<int> lastCheckAgo; // seconds
        std::optional<QString> pending;
        bool starts;
        QStringList log;
    };
    const QString none = QStringLiteral("");
    // Without an interval of its own, a check 10 s old blocks the next one and a check 7200 s old
    // does not. With 60 set, 10 is too recent and 7200 is not; with 0 or -5 even 10 s is old
    // enough. A pending version passes over the interval but not over the switch, a missing feed
    // or automatic checks being off. Of the reasons not to start, only the switch leaves a log
    // line.
    const Case cases[] = {
        {"nothing set, never checked", {}, true, true, {}, {}, {}, true, {started}},
        {"switched off", false, true, true, {}, {}, {}, false, {disabled}},
        {"switched on, checked 2 h ago", true, true, true, {}, 7200, {}, true, {started}},
        {"switched off with a pending version", false, true, true, {}, 7200, QStringLiteral("2.0"), false, {disabled}},
        {"no automatic checks", {}, false, true, {}, {}, {}, false, {}},
        {"no automatic checks, pending", {}, false, true, {}, {}, QStringLiteral("2.0"), false, {}},
        {"no feed", {}, true, false, {}, {}, {}, false, {}},
        {"no feed, pending", true, true, false, 0.0, {}, QStringLiteral("2.0"), false, {}},
        {"checked 10 s ago", {}, true, true, {}, 10, {}, false, {}},
        {"checked 2 h ago", {}, true, true, {}, 7200, {}, true, {started}},
        {"interval 0, checked 10 s ago", {}, true, true, 0.0, 10, {}, true, {started}},
        {"interval -5, checked 10 s ago", {}, true, true, -5.0, 10, {}, true, {started}},
        {"interval 60, checked 10 s ago", {}, true, true, 60.0, 10, {}, false, {}},
        {"interval 60, checked 2 h ago", {}, true, true, 60.0, 7200, {}, true, {started}},
        {"interval 60, never checked", {}, true, true, 60.0, {}, {}, true, {started}},
        {"pending 2.0, checked 10 s ago", {}, true, true, {}, 10, QStringLiteral("2.0"), true, {started}},
        {"pending empty, checked 10 s ago", {}, true, true, 60.0, 10, none, true, {started}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one set of preferences, and a check that ran has written its own date
        // there, so the keys a row may leave out are removed first.
        for (const QString &key : {QStringLiteral("TRVUpdateCheckAtLaunch"), QStringLiteral("TRVUpdateLaunchCheckSeconds"),
                                   pendingKey, QStringLiteral("UpdateFeed.lastCheckDate"), QStringLiteral("UpdateFeed.url")})
            preferences->remove(key);
        if (c.atLaunch) preferences->setBool(QStringLiteral("TRVUpdateCheckAtLaunch"), *c.atLaunch);
        preferences->setBool(QStringLiteral("UpdateFeed.automaticallyChecks"), c.automatic);
        if (c.feed) preferences->setString(QStringLiteral("UpdateFeed.url"), server.url("equal.json").toString());
        if (c.seconds) preferences->setDouble(QStringLiteral("TRVUpdateLaunchCheckSeconds"), *c.seconds);
        // Counted back from the fixture's date, which is also what the updater takes for the
        // present.
        if (c.lastCheckAgo) preferences->setDate(QStringLiteral("UpdateFeed.lastCheckDate"), clock.addSecs(-*c.lastCheckAgo));
        if (c.pending) preferences->setString(pendingKey, *c.pending);
        launch();
        // Made after launch(), so the list holds only what the launch check logs.
        UpdaterLog log;
        EXPECT_EQ(runLaunchCheck(), c.starts);
        EXPECT_EQ(UpdaterLog::lines(), c.log);
        EXPECT_TRUE(driver->found.isEmpty() && driver->notices.isEmpty()) << "a quiet check of a current version";
        // The feed's version equals the current one, so a check that ran ends by forgetting the
        // pending version, also in the rows that set one.
        if (c.starts) {
            EXPECT_FALSE(preferences->contains(pendingKey)) << "nothing newer was found";
        }
    }
}

TEST_F(UpdaterTest, aLaunchCheckOfAGoneUpdaterDoesNothing) {
    FeedFileServer server;
    ASSERT_TRUE(server.isRunning());
    preferences->setString(QStringLiteral("UpdateFeed.url"), server.url("newer.json").toString());
    launch();
    UpdaterLog log;
    updater->runLaunchCheck();
    // Proves that the check is waiting for its delay; otherwise the test would destroy an updater
    // with nothing left to do.
    ASSERT_EQ(launchClock->sleeping(), 1);
    // Destroyed in the middle of the delay. The clock lives on and wakes the sleeper below, which
    // must not touch the updater any more.
    updater.reset();
    launchClock->advance(std::chrono::hours(1));
    ASSERT_TRUE(runPostedWork());
    EXPECT_TRUE(UpdaterLog::lines().isEmpty());
    // The feed was there to be asked, so an empty list means that no check was made.
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(UpdaterTest, aFailedBackgroundCheckIsOnlyLogged) {
    ScriptedHTTPServer failing("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n");
    preferences->setString(QStringLiteral("UpdateFeed.url"), failing.url().toString());
    launch();
    UpdaterLog log;
    EXPECT_TRUE(runLaunchCheck());
    EXPECT_EQ(UpdaterLog::lines(), (QStringList{QStringLiteral("info: launch check (background)"),
                                                QStringLiteral("info: background check failed: The update server answered 500.")}));
    // The same failure in a user's check gives a notice. Here neither a notice nor any progress
    // may appear.
    EXPECT_TRUE(driver->notices.isEmpty());
    EXPECT_EQ(driver->checkingShown, 0);
}

TEST_F(UpdaterTest, theDelegateKeepsThePendingVersion) {
    TRVUpdaterDelegate delegate(*preferences);
    // Asked before anything is pending.
    EXPECT_FALSE(delegate.shouldPostponeRelaunch());
    const TRVUpdateItem item{QStringLiteral("2.0"), QUrl(QStringLiteral("https://example.com/d")), {}};
    delegate.didFindValidUpdate(item);
    EXPECT_EQ(preferences->stringValue(pendingKey), QStringLiteral("2.0"));
    // An item without a version still sets the key, replacing the 2.0 stored just before.
    delegate.didFindValidUpdate({QString(), item.downloadPage, {}});
    EXPECT_EQ(preferences->stringValue(pendingKey), QString()) << "an update without a version is still pending";
    // 0 skips the version, 1 opens the download page and 2 is for later. The last two leave the
    // key as it is: the item passed here says 2.0, but the stored text does not change to it.
    for (int choice : {1, 2}) {
        delegate.userDidMakeChoice(choice, item);
        EXPECT_EQ(preferences->stringValue(pendingKey), QString()) << choice;
    }
    // Skipping removes the key itself and does not just clear its text.
    delegate.userDidMakeChoice(0, item);
    EXPECT_FALSE(preferences->contains(pendingKey));
    // Makes the version pending again, so that there is something for didNotFindUpdate() to
    // remove.
    delegate.didFindValidUpdate(item);
    delegate.didNotFindUpdate();
    EXPECT_FALSE(preferences->contains(pendingKey));
}

// The user's choices about a found update, over two runs of the application,
// against the real feed server, which is only ever asked for the feed.
class UpdateChoicesTest : public UpdaterTest {
protected:
    void SetUp() override {
        UpdaterTest::SetUp();
        // Started before its address is written to the preferences, and so before a test launches
        // the updater.
        server = std::make_unique<FeedFileServer>();
        preferences->setString(QStringLiteral("UpdateFeed.url"), server->url("newer.json").toString());
        // While this is set, https pages go to the recorder and no browser opens.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &recorder, "open");
    }
    void TearDown() override {
        // Taken out first, because Qt would otherwise keep a handler that points to a member of
        // this fixture.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        if (server) {
            // Each of these tests runs a check, so at least one request must show up. The wait
            // also covers one that is noted late.
            EXPECT_TRUE(waitUntil([&] { return !server->requests().isEmpty(); }));
            const QStringList requests = server->requests();
            // Neither a choice nor the opening of the page may make the application fetch anything
            // besides the feed.
            for (const QString &request : requests) EXPECT_EQ(request, QStringLiteral("GET /newer.json"));
        }
        server.reset();
        UpdaterTest::TearDown();
    }
    // The first run finds 1.10.0 in the background and answers the alert.
    void findAndAnswer(int choice) {
        launch();
        // Set after launch(), which makes a new driver, and before the check that will ask it for
        // the answer.
        driver->answer = choice;
        ASSERT_TRUE(runLaunchCheck());
        ASSERT_EQ(driver->found.size(), 1);
        EXPECT_EQ(driver->found[0].details, QStringLiteral("<b>Faster uploads</b> & <a href=\"https://example.com\">fixes</a>"));
    }

    std::unique_ptr<FeedFileServer> server;
    URLRecorder recorder;
};

TEST_F(UpdateChoicesTest, skipForgetsThePendingVersionAndTheNextBackgroundCheckFindsNothing) {
    findAndAnswer(0);
    EXPECT_FALSE(preferences->contains(pendingKey));
    EXPECT_TRUE(recorder.opened.isEmpty());
    // The second run has a new updater and a new driver, so the skip can only be known from the
    // preferences.
    launch();
    // The check succeeds and the feed still offers 1.10.0, but a background check does not bring
    // up a skipped version.
    EXPECT_EQ(runCheck(updater->controller(), true), QString());
    EXPECT_TRUE(driver->found.isEmpty());
    EXPECT_FALSE(preferences->contains(pendingKey));
    // Asked by the user, the skipped version is offered again.
    EXPECT_EQ(runCheck(updater->controller(), false), QString());
    EXPECT_EQ(driver->found.size(), 1);
    // Finding it again makes it pending again, although it was skipped before.
    EXPECT_EQ(preferences->stringValue(pendingKey), QStringLiteral("1.10.0"));
}

TEST_F(UpdateChoicesTest, openDownloadPageHandsThePageToTheBrowserAndKeepsThePendingVersion) {
    findAndAnswer(1);
    EXPECT_EQ(recorder.opened, QList<QUrl>{QUrl(QStringLiteral("https://example.com/corvallo/download"))});
    // Opening the page does not settle the update: the version stays pending, as it does after
    // choosing later.
    EXPECT_EQ(preferences->stringValue(pendingKey), QStringLiteral("1.10.0"));
}

TEST_F(UpdateChoicesTest, laterKeepsThePendingVersionSoTheNextLaunchChecksInsideTheInterval) {
    findAndAnswer(2);
    EXPECT_EQ(preferences->stringValue(pendingKey), QStringLiteral("1.10.0"));
    // The fixture's date is a fixed day, while the first run's check was dated by the real time.
    // Moving to the present puts that check a moment ago, well inside the interval.
    clock = QDateTime::currentDateTimeUtc();
    launch();
    UpdaterLog log;
    // Without the pending version this launch would start nothing, as in the table's row checked
    // 10 s ago.
    EXPECT_TRUE(runLaunchCheck()) << "checked a moment ago, but a version is pending";
    EXPECT_EQ(driver->found.size(), 1);
}

TEST_F(UpdateChoicesTest, aBackgroundAlertShowsOncePerRun) {
    launch();
    EXPECT_EQ(runCheck(updater->controller(), true), QString());
    // The second check of the same run goes through and still reports the version as found, but
    // the alert is not repeated.
    EXPECT_EQ(runCheck(updater->controller(), true), QString());
    EXPECT_EQ(driver->found.size(), 1);
    EXPECT_EQ(updater->controller().foundVersion(), QStringLiteral("1.10.0"));
}

// The application's own windows, against the local feed.
TEST_F(UpdateChoicesTest, theWindowsShowTheCheckAndTheAlertAndAnswerWithTheChoice) {
    launch();
    auto windows = std::make_shared<TRVUpdateWindows>();
    // Takes the place of the recording driver that launch() had set.
    updater->controller().setUserDriver(windows);
    QSignalSpy finished(&updater->controller(), &TRVUpdateFeed::checkFinished);
    updater->controller().checkForUpdates();
    // Looked at right after the call: the window is up before any answer from the server has been
    // handled.
    ASSERT_TRUE(windows->checkingWindow());
    EXPECT_TRUE(windows->checkingWindow()->isVisible());
    ASSERT_TRUE(finished.wait(10000));
    // The alert takes over from the progress window; the two are not left standing together.
    EXPECT_FALSE(windows->checkingWindow());
    QMessageBox *alert = windows->updateAlert();
    ASSERT_TRUE(alert);
    EXPECT_TRUE(alert->isVisible());
    // The rest of the application stays usable while the alert waits for its answer.
    EXPECT_FALSE(alert->isModal());
    EXPECT_EQ(alert->text(), QStringLiteral("A new version of Corvallo Pro is available."));
    EXPECT_EQ(alert->informativeText(), QStringLiteral("Corvallo Pro 1.10.0 is available — you have 1.9.0."));
    EXPECT_EQ(alert->detailedText(), QStringLiteral("<b>Faster uploads</b> & <a href=\"https://example.com\">fixes</a>"));
    EXPECT_EQ(alert->textFormat(), Qt::PlainText);
    // QMessageBox shows its detailed text in a text edit of its own. If that read the notes as
    // HTML, the tags would be missing from its plain text.
    auto *details = alert->findChild<QTextEdit *>();
    ASSERT_TRUE(details);
    EXPECT_EQ(details->toPlainText(), alert->detailedText()) << "the notes' markup shows as text";
    QStringList titles;
    // QMessageBox adds a button of its own, in the action role, to unfold the details. Leaving
    // that role out drops it, and the exception keeps the skip button in case it has the same
    // role.
    for (QAbstractButton *button : alert->buttons())
        if (alert->buttonRole(button) != QMessageBox::ActionRole || button->text() == QStringLiteral("Skip This Version"))
            titles << button->text();
    // The order of the buttons follows the platform, so the titles are sorted before they are
    // compared.
    titles.sort();
    EXPECT_EQ(titles, (QStringList{"Open Download Page", "Remind Me Later", "Skip This Version"}));
    EXPECT_EQ(alert->defaultButton()->text(), QStringLiteral("Open Download Page"));
    EXPECT_EQ(alert->escapeButton()->text(), QStringLiteral("Remind Me Later"));
    // Escape answers like the button for later: the version stays pending and no page is opened.
    QTest::keyClick(alert, Qt::Key_Escape);
    EXPECT_TRUE(waitUntil([&] { return !windows->updateAlert(); }));
    EXPECT_EQ(preferences->stringValue(pendingKey), QStringLiteral("1.10.0"));
    EXPECT_TRUE(recorder.opened.isEmpty());

    // The same run asks again. A user's check brings the alert back, unlike a second background
    // check.
    updater->controller().checkForUpdates();
    ASSERT_TRUE(finished.wait(10000));
    ASSERT_TRUE(windows->updateAlert());
    // The default button leads to the download page, so its address arrives at the recorder.
    windows->updateAlert()->defaultButton()->click();
    EXPECT_TRUE(waitUntil([&] { return !recorder.opened.isEmpty(); }));
    EXPECT_EQ(recorder.opened, QList<QUrl>{QUrl(QStringLiteral("https://example.com/corvallo/download"))});
}

TEST_F(UpdaterTest, cancelInTheCheckingWindowStopsTheCheck) {
    ScriptedHTTPServer silent({});
    preferences->setString(QStringLiteral("UpdateFeed.url"), silent.url().toString());
    launch();
    auto windows = std::make_shared<TRVUpdateWindows>();
    updater->controller().setUserDriver(windows);
    QSignalSpy finished(&updater->controller(), &TRVUpdateFeed::checkFinished);
    updater->controller().checkForUpdates();
    // The cancel should meet a request that is already under way, as the server never answers it.
    ASSERT_TRUE(waitUntil([&] { return !silent.requestLines.isEmpty(); }));
    ASSERT_TRUE(windows->checkingWindow());
    // Found through the dialog's children, so the test presses the real button instead of calling
    // the cancel behind it.
    auto *buttons = windows->checkingWindow()->findChild<QDialogButtonBox *>();
    ASSERT_TRUE(buttons);
    buttons->button(QDialogButtonBox::Cancel)->click();
    // The window may be deleted a little later than the click, so its going is waited for.
    EXPECT_TRUE(waitUntil([&] { return !windows->checkingWindow(); }));
    EXPECT_FALSE(updater->controller().isChecking());
    // The aborted reply's last signals have run.
    ASSERT_TRUE(runPostedWork());
    // A cancelled check ends silently: no finished signal, no alert and no notice of a failure.
    EXPECT_TRUE(finished.isEmpty());
    EXPECT_FALSE(windows->updateAlert());
    EXPECT_FALSE(windows->noticeWindow());
}

TEST_F(UpdaterTest, finishingLaunchingRunsTheLaunchCheckOfTheSharedUpdater) {
    // The shared updater reads the standard preferences and not the fixture's. Switched off, it
    // decides at once, without delay or request, and the log line that this leaves proves that it
    // was asked.
    Preferences::standard().setBool(QStringLiteral("TRVUpdateCheckAtLaunch"), false);
    UpdaterLog log;
    TRVAppDelegate().applicationDidFinishLaunching();
    EXPECT_EQ(UpdaterLog::lines(), QStringList{QStringLiteral("info: launch check disabled by TRVUpdateCheckAtLaunch")});
}

// A suite name of its own, because googletest wants all tests of one suite to use the same fixture
// class and these need a main window.
class UpdaterMenuTest : public WindowTest {};

TEST_F(UpdaterMenuTest, checkForUpdatesIsEnabledAndAsksTheSharedUpdater) {
    window = std::make_unique<MainWindow>(state);
    QAction *check = nullptr;
    // Looks one level deep, at the actions directly inside each menu of the menu bar. Entries
    // without a menu are passed over.
    for (QAction *top : window->menuBar()->actions())
        if (top->menu())
            for (QAction *action : top->menu()->actions())
                if (action->text() == QStringLiteral("Check for Updates…")) check = action;
    ASSERT_TRUE(check);
    EXPECT_TRUE(check->isEnabled());
    // Without a feed the user is told where updates come from.
    Preferences::standard().remove(QStringLiteral("UpdateFeed.url"));
    check->trigger();
    QMessageBox *notice = nullptr;
    // The test has no pointer to the shared updater's windows, so it looks for a visible top-level
    // widget with the notice's object name. The loop ends only when that widget is a QMessageBox.
    ASSERT_TRUE(waitUntil([&] {
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (widget->objectName() == QStringLiteral("updateNotice") && widget->isVisible())
                notice = qobject_cast<QMessageBox *>(widget);
        return notice != nullptr;
    }));
    EXPECT_EQ(notice->text(), TRVUpdateFeed::notConfiguredText());
    // Closed here, since the notice belongs to the shared updater and would otherwise stay open
    // after the test.
    notice->close();
}

} // namespace

#include "updater_test.moc"
