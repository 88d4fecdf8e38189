// The Automation pane, offscreen, over a real server and a stand-in claude.

#include "app/automation/automation_pane.h"
#include "app/settings/settings_view.h"
#include "automation/command_server.h"
#include "fake_claude.h"
#include "platform/preferences.h"
#include "state/app_state.h"
#include "support/async_helpers.h"
#include "support/manual_clock.h"
#include "support/test_environment.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QProgressBar>
#include <QPushButton>
#include <QPointer>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <vector>

using namespace std::chrono_literals;

namespace {

using Status = TRVClaudeCodeRegistration::Status;

// Drives the Automation pane through its own widgets, with a real command server behind it and a
// fake claude program on the PATH, and reads back labels, clipboard, preferences and the fake's
// recorded calls. The fixture prepares the fake, the PATH, a free port and the server in that
// order; each test then builds its pane with makePane(), choosing the bridge path and whether
// showing it starts a registration query. Work that ends later is awaited with waitUntil, while
// runPostedWork lets queued work run before a test asserts that nothing happened. Time comes from
// replaceable clocks where exact limits matter.
quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// The pane is built on a reference to the server, so the server has to outlive it. Tests may drop
// the pane early; TearDown copes with that because resetting an empty pointer does nothing.
class AutomationPaneTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        fake = std::make_unique<FakeClaude>(makeFolder("fake-bin"));
        path = std::make_unique<ScopedEnv>("PATH", pathWith(fake->folder()));
        // A port that was free a moment ago, stored before the server is made, keeps the tests off
        // the default port, which another program may be using.
        Preferences::standard().setInteger(TRVCommandServer::portKey, freePort());
        server = std::make_unique<TRVCommandServer>(&Preferences::standard());
        QGuiApplication::clipboard()->clear();
    }
    void TearDown() override {
        // The reverse of the order in SetUp: the pane goes before the server it refers to, and the
        // PATH entry before the folder it points into.
        pane.reset();
        server.reset();
        path.reset();
        fake.reset();
        IsolatedTest::TearDown();
    }
    // A pane offering `bridge`; shown at once unless told otherwise.
    AutomationPane &makePane(std::optional<QString> bridge, bool refreshOnShow = false, bool show = true) {
        pane = std::make_unique<AutomationPane>(*server, &Preferences::standard());
        // The locator and the refresh flag are set before show(), since showing the pane is what
        // may start the query.
        pane->setBridgeLocator([bridge] { return bridge; });
        pane->setRefreshOnShow(refreshOnShow);
        if (show) pane->show();
        return *pane;
    }
    template <typename T>
    T *child(const char *name) const {
        // EXPECT and not ASSERT, because an ASSERT can't be used in a function that returns a
        // value. A missing widget is therefore reported by name and returned as null.
        T *found = pane->findChild<T *>(QString::fromLatin1(name));
        EXPECT_TRUE(found) << name;
        return found;
    }
    QString text(const char *name) const { return child<QLabel>(name)->text(); }
    // Visible relative to the pane: it tells whether the pane would show this widget, whether or
    // not the pane itself is on screen.
    bool shown(const char *name) const { return child<QWidget>(name)->isVisibleTo(pane.get()); }
    // Hands the request straight to the server object, without a socket, carrying the token of the
    // current run. The client header is the name the pane lists later.
    void request(const QString &client) {
        TRVCommandRequest r;
        r.method = "GET";
        r.path = "/mcp/tools";
        r.headers = {{"x-trv-mcp", "c"}, {"x-trv-mcp-token", QString::fromLatin1(server->runToken())}, {"x-trv-mcp-client", client}};
        runTask(server->respond(r));
    }

    std::unique_ptr<FakeClaude> fake;
    std::unique_ptr<ScopedEnv> path;
    std::unique_ptr<TRVCommandServer> server;
    std::unique_ptr<AutomationPane> pane;
};

TEST_F(AutomationPaneTest, theSwitchStartsAndStopsTheServer_andTheStatusLineFollows) {
    makePane("/usr/bin/corvallo-mcp");
    EXPECT_EQ(text("statusLine"), "Off");
    EXPECT_FALSE(shown("errorLine"));

    pane->findChild<QCheckBox *>()->setChecked(true);
    EXPECT_EQ(Preferences::standard().boolValue(TRVCommandServer::enabledKey), true);
    // Starting is posted to the event loop, so the port is known only after a wait. Stopping takes
    // effect at once, which is why the check after unticking the box needs none.
    ASSERT_TRUE(waitUntil([&] { return server->activePort().has_value(); }));
    EXPECT_EQ(text("statusLine"), "Listening on 127.0.0.1:" + QString::number(*server->activePort()));
    EXPECT_EQ(text("clientsLine"), "Clients: none in the last two minutes");

    pane->findChild<QCheckBox *>()->setChecked(false);
    EXPECT_EQ(server->activePort(), std::nullopt);
    EXPECT_EQ(Preferences::standard().boolValue(TRVCommandServer::enabledKey), false);
    EXPECT_EQ(text("statusLine"), "Off");
}

TEST_F(AutomationPaneTest, aFailedStartReadsNotListeningWithTheErrorInRed) {
    // Every port the server may take is in use.
    std::vector<std::unique_ptr<QTcpServer>> held;
    const quint16 preferred = freePort();
    // Overwrites the port from SetUp. The server already exists, so this relies on it reading the
    // preference when it starts.
    Preferences::standard().setInteger(TRVCommandServer::portKey, preferred);
    // The preferred port plus the whole fallback range. Should the preferred port fall inside the
    // range it is listed twice, and the second listen simply fails.
    QList<quint16> ports{preferred};
    for (quint16 p = TRVCommandServer::firstPort; p < TRVCommandServer::firstPort + TRVCommandServer::portCount; ++p)
        ports.append(p);
    for (quint16 port : ports) {
        // Kept in the vector until the test ends; a socket destroyed earlier would free its port
        // for the server.
        held.push_back(std::make_unique<QTcpServer>());
        held.back()->listen(QHostAddress::LocalHost, port); // when this fails, someone else holds it
    }
    makePane("/usr/bin/corvallo-mcp");
    pane->findChild<QCheckBox *>()->setChecked(true);
    ASSERT_TRUE(waitUntil([&] { return server->lastError().has_value(); }));
    EXPECT_EQ(server->activePort(), std::nullopt);
    EXPECT_EQ(text("statusLine"), "Not listening");
    EXPECT_TRUE(shown("errorLine"));
    EXPECT_EQ(text("errorLine"), *server->lastError());
    const QColor color = child<QLabel>("errorLine")->palette().color(QPalette::WindowText);
    // Bounds rather than one exact value: strong red with little green, so the shade may change
    // without breaking the test.
    EXPECT_GT(color.red(), 150);
    EXPECT_LT(color.green(), 100);
}

TEST_F(AutomationPaneTest, showingThePaneWithTheSwitchOnStartsNothing) {
    // Set before the pane is built, so the box comes up ticked without anyone having toggled it.
    Preferences::standard().setBool(TRVCommandServer::enabledKey, true);
    makePane("/usr/bin/corvallo-mcp");
    EXPECT_TRUE(pane->findChild<QCheckBox *>()->isChecked());
    // A start the switch asks for is posted to the event loop.
    ASSERT_TRUE(runPostedWork());
    EXPECT_EQ(server->activePort(), std::nullopt);
    EXPECT_EQ(text("statusLine"), "Not listening");
}

TEST_F(AutomationPaneTest, clientsAreListedNewestFirst_andLeaveAfterTwoMinutesWithoutARequest) {
    server->start();
    ASSERT_TRUE(server->activePort());
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    QDateTime now = start;
    // The clock reads the local variable by reference, so assigning to now moves the time for the
    // server, and later for the pane too.
    server->setClock([&] { return now; });
    request("A");
    now = start.addSecs(25);
    request("B");
    makePane("/usr/bin/corvallo-mcp");
    pane->setClock([&] { return now; });

    now = start.addSecs(30); // A 30 s ago, B 5 s ago
    pane->redraw();
    EXPECT_EQ(text("clientsLine"), "Clients: B, A");
    // A's request is exactly 120 s old and still counts, so the limit is inclusive. B, seen at 25
    // s, is 95 s old.
    now = start.addSecs(120);
    pane->redraw();
    EXPECT_EQ(text("clientsLine"), "Clients: B, A");
    // At 121 s A drops out on the pane's own tick.
    now = start.addSecs(121);
    // redraw() isn't called this time: the pane has to notice by itself, within 30 s of real time.
    EXPECT_TRUE(waitUntil([&] { return text("clientsLine") == "Clients: B"; }, 30000));
    // The pane goes and the server's clock is cleared because both hold a reference to now, which
    // ends with this function, while the server lives on until TearDown.
    pane.reset();
    server->setClock({});
}

TEST_F(AutomationPaneTest, theCopiedMarkFollowsTheLastCopyForTwoSeconds) {
    // The space and the apostrophe are there for the command line, which has to quote the path.
    const QString bridge = "/opt/it's here/corvallo-mcp";
    makePane(bridge);
    // Time moves only through advance(), so the limit can be checked to the millisecond. Both
    // copies use this clock: the first at 0 ms, the second at 1000 ms.
    auto clock = std::make_shared<ManualClock>();
    pane->setTimerClock(clock);
    child<QPushButton>("copy.bridge")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), bridge);
    EXPECT_TRUE(shown("copied.bridge"));
    EXPECT_FALSE(shown("copied.command"));
    EXPECT_EQ(clock->requested, std::vector<std::chrono::milliseconds>{AutomationPane::copiedDuration});

    clock->advance(1000ms);
    ASSERT_TRUE(runPostedWork());
    EXPECT_TRUE(shown("copied.bridge"));
    child<QPushButton>("copy.command")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), TRVClaudeCodeRegistration::registerCommandLine(bridge));
    EXPECT_FALSE(shown("copied.bridge"));
    EXPECT_TRUE(shown("copied.command"));

    // The first copy's time runs out without taking the second one's mark.
    clock->advance(1000ms);
    // Lets whatever the clock released run first; the mark checked next would otherwise look right
    // merely because the first copy's timer hadn't been handled yet. It is now 2000 ms, the end of
    // the first copy's time.
    ASSERT_TRUE(runPostedWork());
    EXPECT_TRUE(shown("copied.command"));
    clock->advance(999ms);
    ASSERT_TRUE(runPostedWork());
    EXPECT_TRUE(shown("copied.command"));
    // 3000 ms, exactly two seconds after the second copy; at 2999 ms the mark was still there.
    clock->advance(1ms);
    EXPECT_TRUE(waitUntil([&] { return !shown("copied.command"); }));
    EXPECT_EQ(pane->copied(), std::nullopt);

    // An empty text copies nothing.
    QGuiApplication::clipboard()->setText("kept");
    pane->copy(QString(), "bridge");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "kept");
    EXPECT_EQ(pane->copied(), std::nullopt);
}

TEST_F(AutomationPaneTest, withoutABridgeOnlyItsMissingTextShows_andTheConfigurationStillCopies) {
    makePane(std::nullopt);
    EXPECT_TRUE(shown("missingBridgeText"));
    EXPECT_TRUE(text("missingBridgeText").startsWith("This build of the app doesn't contain the MCP bridge ("));
    EXPECT_TRUE(text("missingBridgeText").endsWith("corvallo-mcp). Build it from the bridge folder of the source "
                                                   "code and point your client at it."));
    EXPECT_FALSE(shown("registerButton"));
    EXPECT_FALSE(shown("value.bridge"));
    child<QPushButton>("copy.configuration")->click();
    // The snippet is built without a bridge path here, the same way the pane has to build it.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), TRVCommandServer::mcpConfigSnippet(std::nullopt));
    EXPECT_TRUE(shown("copied.configuration"));
}

TEST_F(AutomationPaneTest, registerIsDisabledUntilTheFirstRefresh_thenRegistersAndRemoves) {
    // Space, quotes and dollar sign would all be altered by a shell if left unquoted; the fake
    // must receive the path unchanged.
    const QString bridge = "/opt/my \"apps\"/$corvallo-mcp";
    makePane(bridge, true);
    EXPECT_TRUE(shown("registerButton"));
    EXPECT_FALSE(child<QPushButton>("registerButton")->isEnabled());
    ASSERT_TRUE(waitUntil([&] { return pane->claude().status() == Status::notRegistered; }, 15000));
    EXPECT_TRUE(child<QPushButton>("registerButton")->isEnabled());
    EXPECT_FALSE(shown("removeButton"));

    child<QPushButton>("registerButton")->click();
    ASSERT_TRUE(waitUntil([&] { return pane->claude().status() == Status::registered; }, 15000));
    EXPECT_EQ(fake->registeredPath(), bridge);
    EXPECT_EQ(text("registrationMessage"), "Registered in Claude Code. Start a new Claude Code session to use it.");
    EXPECT_TRUE(shown("removeButton"));
    EXPECT_FALSE(shown("registerButton"));
    // The status can change before the work is over, so the end of the busy state is awaited
    // separately before the progress bar is checked.
    EXPECT_TRUE(waitUntil([&] { return !pane->claude().isBusy(); }));
    EXPECT_FALSE(pane->findChild<QProgressBar *>()->isVisibleTo(pane.get()));

    child<QPushButton>("removeButton")->click();
    ASSERT_TRUE(waitUntil([&] { return pane->claude().status() == Status::notRegistered; }, 15000));
    EXPECT_EQ(text("registrationMessage"), "Removed from Claude Code.");
    EXPECT_EQ(fake->registeredPath(), std::nullopt);
}

TEST_F(AutomationPaneTest, inASandboxTheCommandIsOfferedAndNoButtonShows) {
    ScopedEnv sandbox("APP_SANDBOX_CONTAINER_ID", "");
    makePane("/usr/bin/corvallo-mcp", true);
    ASSERT_TRUE(waitUntil([&] { return pane->claude().status() == Status::sandboxed; }));
    EXPECT_TRUE(shown("value.command"));
    EXPECT_FALSE(shown("registerButton"));
    EXPECT_FALSE(shown("removeButton"));
    // The sandbox is recognised without starting claude at all.
    EXPECT_TRUE(fake->calls().isEmpty());
}

TEST_F(AutomationPaneTest, aQueryEndingAfterThePaneWentAwayChangesNothing) {
    // The query takes its time; it names the work folder it runs in, which goes when the query ends.
    fake->setScript("pwd > \"$dir/workfolder\"\nsleep 1\n");
    makePane("/usr/bin/corvallo-mcp", true);
    // The registration query has started when the pane goes away.
    ASSERT_TRUE(waitUntil([&] { return fake->calls().size() == 1; }, 15000));
    // QPointer turns null when its object is destroyed, which proves that the registration object
    // goes together with the pane.
    QPointer<TRVClaudeCodeRegistration> claude(&pane->claude());
    pane.reset();
    EXPECT_TRUE(claude.isNull());
    // The query ends after its owner is gone, and nothing more runs.
    QString workFolder;
    ASSERT_TRUE(waitUntil([&] {
        QFile named(fake->folder() + "/workfolder");
        // The file may be missing or still empty at first, so the wait goes on until there is text
        // in it; trimmed() drops the line break that pwd adds.
        if (named.open(QIODevice::ReadOnly)) workFolder = QString::fromUtf8(named.readAll()).trimmed();
        return !workFolder.isEmpty();
    }, 15000));
    // The folder's disappearance is the sign that the query has ended, now that no object is left
    // to ask.
    ASSERT_TRUE(waitUntil([&] { return !QFileInfo::exists(workFolder); }, 15000)) << workFolder.toStdString();
    ASSERT_TRUE(runPostedWork());
    // Just the first query: its end must not set off another command.
    EXPECT_EQ(fake->calls(), QList<QStringList>({{"mcp", "get", "corvallo"}}));
}

TEST_F(AutomationPaneTest, longValuesAreCutInTheMiddleToAtMostThreeLines) {
    // 14 + 30 × 22 + 12 = 686 characters, far more than three lines hold at the width set below.
    const QString bridge = "/home/someone/" + QString("very-long-folder-name/").repeated(30) + "corvallo-mcp";
    makePane(bridge);
    pane->resize(520, 600);
    // Lets the layout settle after the resize, because the cut depends on the label's width.
    runPostedWork();
    auto *value = child<TRVElidedValueLabel>("value.bridge");
    EXPECT_EQ(value->fullText(), bridge);
    const QStringList lines = value->text().split('\n');
    EXPECT_LE(lines.size(), 3);
    EXPECT_TRUE(value->text().contains(QChar(0x2026)));
    // The line breaks are taken out so that the start and the end can be compared wherever the
    // lines happen to break. Both ends surviving shows that the cut was made in the middle.
    const QString joined = lines.join(QString());
    EXPECT_TRUE(joined.startsWith("/home/someone/very-long")) << joined.toStdString();
    EXPECT_TRUE(joined.endsWith("/corvallo-mcp")) << joined.toStdString();
    // A short value shows whole.
    child<TRVElidedValueLabel>("value.bridge")->setFullText("/usr/bin/corvallo-mcp");
    // Read straight after setFullText(), so the label has to work out its text at once.
    EXPECT_EQ(value->text(), "/usr/bin/corvallo-mcp");
}

TEST_F(AutomationPaneTest, theSettingsWindowHoldsThePane) {
    SettingsView settings(AppState::create());
    // The pane is looked up only after its page has been selected.
    settings.setPane(SettingsView::Pane::automation);
    EXPECT_NE(settings.findChild<AutomationPane *>(), nullptr);
}

} // namespace
