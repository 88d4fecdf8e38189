// The Account pane against the fake service: signing in through its
// controls, the toggle, the devices and the two confirmations.

#include "account_views_fixture.h"

#include "support/refusing_port.h"
#include "support/scripted_dialogs.h"

#include <gtest/gtest.h>

namespace {

// Shared prefix of the object names looked up below. Each suffix appended to it, such as
// ".signed_out", has to match the name the pane gives that widget, so renaming one side breaks the
// lookups.
const QString pane = QStringLiteral("corvallo.settings.account");

// Filters by method because one path can serve several: "/account/me" takes the PATCH of the
// toggle, and a bare count of requests to it could mix in others. Each comparison adds 0 or 1.
qsizetype paneRequests(const FakeLumoraService &service, const QByteArray &method, const QByteArray &path) {
    qsizetype n = 0;
    for (const ScriptedHttpRequest &r : service.requestsTo(path)) n += r.method == method;
    return n;
}

class AccountPaneTest : public AccountViewsTest {
protected:
    // Runs even when a fatal assertion ends a test early, so the scripted dialogs can't leak into
    // the next test. They go before the fixture's own teardown.
    void TearDown() override {
        ScriptedDialogs::uninstall();
        AccountViewsTest::TearDown();
    }
    // Looks only for these two ids, so a third device such as "dev-nameless" never changes the
    // count. Visibility is taken relative to the host, so a row hidden inside the pane is left
    // out.
    QList<QWidget *> deviceRows() const {
        QList<QWidget *> rows;
        for (const QString id : {"dev-this", "dev-other"})
            if (QWidget *row = find(id); row && row->isVisibleTo(host.get())) rows << row;
        return rows;
    }
};

} // namespace

// One long session in which every step starts from the state the step before left behind: signed
// in, then a refused change, then fewer devices, then none, then signed out. Reordering the blocks
// changes what the later counts and lookups mean.
TEST_F(AccountPaneTest, signInToggleRemoveAndSignOutEverywhere) {
    show(new AccountSettingsPane(*account, *signup));
    ASSERT_TRUE(waitUntil([&] { return signup->config().has_value(); })) << "the pane asks for the configuration";
    EXPECT_TRUE(shows(pane + ".signed_out"));
    EXPECT_TRUE(shows(pane + ".about"));
    EXPECT_TRUE(shows(pane + ".apple_web"));
    EXPECT_TRUE(shows(pane + ".google"));
    EXPECT_FALSE(find(pane + ".microsoft"));
    EXPECT_EQ(find<QLabel>(pane + ".sign_in_notice")->text(), "By signing in you accept the terms.");
    EXPECT_TRUE(shows(pane + ".privacy"));

    signInThroughControls(pane);
    // A fatal assertion inside the helper returns only from the helper. Without this check the
    // test would carry on with no signed-in account.
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(waitUntil([&] { return shows(pane + ".signed_in"); }));
    EXPECT_FALSE(find(pane + ".signed_out"));
    EXPECT_EQ(find<QLabel>(pane + ".name")->text(), "Ada");
    EXPECT_EQ(find<QLabel>(pane + ".email_address")->text(), "ada@example.org");
    EXPECT_EQ(find<QLabel>(pane + ".since")->text(), "Signed in with email · since May 1, 2024");
    EXPECT_EQ(find<QLabel>(pane + ".methods")->text(), "Sign-in methods: Email");

    // Both devices, this one marked and without Remove.
    ASSERT_TRUE(waitUntil([&] { return deviceRows().size() == 2; }));
    QWidget *here = find("dev-this");
    EXPECT_EQ(here->findChild<QLabel *>("deviceName")->text(), "Workstation");
    EXPECT_EQ(here->findChild<QLabel *>("deviceCurrent")->text(), "This computer");
    EXPECT_EQ(here->findChild<QLabel *>("deviceDetail")->text(), "Corvallo · linux · 2.1");
    EXPECT_FALSE(here->findChild<QPushButton *>("deviceRemove"));
    QWidget *other = find("dev-other");
    EXPECT_EQ(other->findChild<QLabel *>("deviceDetail")->text(), "mac 14.2");
    EXPECT_FALSE(other->findChild<QLabel *>("deviceCurrent"));
    // The symbol's name is read from a dynamic property, so the choice of icon is checked without
    // comparing pixels.
    EXPECT_EQ(other->findChild<QLabel *>("deviceSymbol")->property("symbol").toString(), "laptopcomputer");
    QWidget *nameless = find("dev-nameless");
    ASSERT_TRUE(nameless);
    EXPECT_EQ(nameless->findChild<QLabel *>("deviceName")->text(), "windows") << "the platform word stands in";
    EXPECT_EQ(nameless->findChild<QLabel *>("deviceSymbol")->property("symbol").toString(), "desktopcomputer");
    EXPECT_EQ(nameless->findChild<QLabel *>("deviceDetail")->text(), "windows");

    // The toggle shows the profile; a refused change shows the problem and the old value.
    auto *toggle = find<QCheckBox>(pane + ".email_updates");
    ASSERT_TRUE(toggle);
    EXPECT_TRUE(toggle->isChecked());
    // Queued before the click, because the click is what sends the PATCH. The 409 and its error
    // code lead to the sentence expected in the problem label.
    fake.answerOnce["PATCH /account/me"] << ScriptedHttpAnswer::json(R"({"error":"email_blocked"})", 409);
    // Clicks near the left edge, where the box is drawn. A checkbox reacts only over its indicator
    // and label, so the centre of a wide one could miss.
    QTest::mouseClick(toggle, Qt::LeftButton, {}, QPoint(8, toggle->height() / 2));
    ASSERT_TRUE(waitUntil([&] { return shows(pane + ".problem"); }));
    EXPECT_EQ(find<QLabel>(pane + ".problem")->text(), "Emails can’t be sent to this address.");
    EXPECT_EQ(find<QLabel>(pane + ".problem")->palette().color(QPalette::WindowText), TRVAccountViews::red());
    // The old value is back only once both the change and any profile load have ended; checking
    // sooner could catch the toggle midway. It's then looked up again in case the pane has rebuilt
    // it.
    ASSERT_TRUE(waitUntil([&] { return !account->isWorking() && !account->isLoadingProfile(); }));
    toggle = find<QCheckBox>(pane + ".email_updates");
    ASSERT_TRUE(toggle);
    EXPECT_TRUE(toggle->isChecked()) << "the toggle shows the profile's value again";
    const QList<ScriptedHttpRequest> patches = fake.requestsTo("/account/me");
    ASSERT_FALSE(patches.isEmpty());
    // Exactly one PATCH also shows that the refused change was not sent again.
    EXPECT_EQ(paneRequests(fake, "PATCH", "/account/me"), 1);

    // Remove on the other device: one DELETE, and the rows follow the new profile.
    fake.profile.insert("devices", QJsonArray{fake.profile.value("devices").toArray().first()});
    QPushButton *remove = other->findChild<QPushButton *>("deviceRemove");
    ASSERT_TRUE(remove && remove->isEnabled());
    QTest::mouseClick(remove, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return deviceRows().size() == 1; }, 15000));
    EXPECT_EQ(paneRequests(fake, "DELETE", "/account/devices/dev-other"), 1);
    EXPECT_TRUE(find("dev-this"));

    // A profile without devices says so.
    fake.profile.insert("devices", QJsonArray{});
    // Waits for the account to be idle so that the refresh below doesn't overlap the work left
    // over from the removal.
    ASSERT_TRUE(waitUntil([&] { return !account->isWorking() && !account->isLoadingProfile(); }));
    account->refreshProfile();
    ASSERT_TRUE(waitUntil([&] { return shows(pane + ".no_devices"); }, 15000));
    EXPECT_EQ(find<QLabel>(pane + ".no_devices")->text(), "No devices.");
    EXPECT_FALSE(find("dev-this"));

    // Sign Out of All Devices: Cancel sends nothing; the action sends one request.
    std::shared_ptr<ScriptedDialogs> dialogs = ScriptedDialogs::install();
    // An answer is an index into the alert's buttons: 1 is Cancel here, and 0 further down is Sign
    // Out Everywhere. It has to be set before the click that opens the alert.
    dialogs->alertAnswers = {1};
    QTest::mouseClick(find<QPushButton>(pane + ".sign_out_all"), Qt::LeftButton);
    // Waits for the pane's confirmation flag to clear as well as for the alert, so the first
    // answer is fully handled before the button is clicked again.
    ASSERT_TRUE(waitUntil([&] { return dialogs->alerts.size() == 1 && !find<AccountSettingsPane>("AccountSettingsPane")->confirmSignOutAll(); }));
    const TRVAlert asked = dialogs->alerts.first();
    EXPECT_EQ(asked.message, "Sign out of all devices?");
    EXPECT_EQ(asked.informativeText, "Every computer, phone and tablet signed in to this account is signed out, and the "
                                     "account links sent by email stop working.");
    ASSERT_EQ(asked.buttons.size(), 2);
    EXPECT_EQ(asked.buttons[0].title, "Sign Out Everywhere");
    EXPECT_TRUE(asked.buttons[0].destructive);
    EXPECT_EQ(asked.buttons[1].title, "Cancel");
    // Lets queued work run first; otherwise the zero below could pass merely because a request had
    // not been sent yet.
    runPostedWork();
    EXPECT_EQ(fake.requestsTo("/account/session/signout-all").size(), 0);
    EXPECT_TRUE(account->signedIn());

    dialogs->alertAnswers = {0};
    QTest::mouseClick(find<QPushButton>(pane + ".sign_out_all"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return shows(pane + ".signed_out"); }, 15000));
    EXPECT_EQ(fake.requestsTo("/account/session/signout-all").size(), 1);
    EXPECT_FALSE(account->current());
    EXPECT_TRUE(find<QLineEdit>(pane + ".email")->text().isEmpty()) << "the controls are built afresh";
}

TEST_F(AccountPaneTest, deleteAccountCancelCallsNothing_andWithoutAProfileTheSectionsSayNotAvailable) {
    show(new AccountSettingsPane(*account, *signup));
    signInThroughControls(pane);
    ASSERT_FALSE(HasFatalFailure());
    std::shared_ptr<ScriptedDialogs> dialogs = ScriptedDialogs::install();
    // -1 matches no button, so this covers an alert that closes without a choice, which has to
    // count as Cancel.
    dialogs->alertAnswers = {-1};
    QTest::mouseClick(find<QPushButton>(pane + ".delete"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return dialogs->alerts.size() == 1; }));
    EXPECT_EQ(dialogs->alerts.first().message, "Delete your Lumora account?");
    EXPECT_EQ(dialogs->alerts.first().informativeText,
              "This deletes your Lumora account and its email preferences. Your projects and files on this computer "
              "are not touched.");
    EXPECT_EQ(dialogs->alerts.first().buttons[0].title, "Delete Account");
    EXPECT_EQ(find<QPushButton>(pane + ".delete")->text(), "Delete Account…");
    runPostedWork();
    EXPECT_EQ(paneRequests(fake, "DELETE", "/account"), 0);
    EXPECT_TRUE(account->signedIn());

    // The network goes down: the next run's pane can't read the profile and says so in both sections.
    static RefusingPort paneDeadPort;
    // The pane holds references to the account and the signup, so the host goes first, before the
    // objects it refers to are replaced.
    host.reset();
    signup.reset();
    makeSession(false);
    makeSignup();
    // Has to come before the new pane is shown, so that its first profile read already goes to the
    // refusing port.
    ASSERT_TRUE(TRVLumoraSessionTesting::setBaseUrl(*session, QUrl(QStringLiteral("http://127.0.0.1:%1").arg(paneDeadPort.port()))));
    // The new session is signed in before any request could succeed, so this state doesn't depend
    // on the network.
    ASSERT_TRUE(account->signedIn());
    show(new AccountSettingsPane(*account, *signup));
    ASSERT_TRUE(waitUntil([&] { return !account->isLoadingProfile(); }, 15000));
    // Both sections use the same object name for their status row, so all matches are collected
    // and the visible ones with the text are counted; a single lookup could not tell one from two.
    ASSERT_TRUE(waitUntil([&] {
        const auto rows = host->findChildren<QWidget *>(pane + ".profile_status");
        int notAvailable = 0;
        for (QWidget *row : rows)
            for (QLabel *label : row->findChildren<QLabel *>())
                notAvailable += row->isVisibleTo(host.get()) && label->text() == "Not available right now.";
        return notAvailable == 2;
    }));
    // Signing out must stay possible without a profile, while the toggle is absent because there
    // is no value for it to show.
    EXPECT_TRUE(shows(pane + ".sign_out"));
    EXPECT_TRUE(find<QPushButton>(pane + ".sign_out")->isEnabled());
    EXPECT_FALSE(find(pane + ".email_updates"));
}

// Covers all four combinations of the two flags. With neither there is no line at all, and with
// both the ended session's text hides the reconnect hint. The bool in the pair is true only for
// the ended session.
TEST(AccountPaneTables, theSignedOutLine_sessionEndedWins) {
    const struct {
        bool ended, again;
        std::optional<std::pair<QString, bool>> expected;
    } cases[] = {
        {false, false, std::nullopt},
        {true, false, std::pair{QStringLiteral("Your session ended. Sign in again."), true}},
        {false, true, std::pair{QStringLiteral("Signed in with Google — sign in again to connect this computer."), false}},
        {true, true, std::pair{QStringLiteral("Your session ended. Sign in again."), true}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(AccountSettingsPane::signedOutLine(c.ended, c.again, "Signed in with Google"), c.expected)
            << c.ended << c.again;
}

TEST(AccountPaneTables, deviceDetailParts_andSymbols) {
    Lumora::Profile profile;
    // The id appears twice on purpose: the first match wins, so the details read "Corvallo" and
    // never "Second".
    profile.apps = {{"corvallo", "Corvallo"}, {"corvallo", "Second"}};
    // A fixed time passed in as "now" keeps the relative wording stable: 7200 seconds earlier
    // gives "2 hours ago", one day earlier "yesterday".
    const QDateTime now = QDateTime(QDate(2026, 3, 18), QTime(12, 0));
    using Device = Lumora::Profile::Device;
    const auto device = [](QString app, QString platform, QString os, QString version, QString build,
                           std::optional<QDateTime> seen) {
        Device d;
        d.id = "d";
        d.app = app;
        d.platform = platform;
        d.osVersion = os;
        d.appVersion = version;
        d.appBuild = build;
        d.lastSeenAt = seen;
        return d;
    };
    // Empty parts vanish together with their separator, and a device with nothing set gives an
    // empty string. An app id missing from the profile is shown as it is. The build appears only
    // in brackets behind a version: "2.1" with "340" gives "2.1 (340)", but "88" without a version
    // is dropped, leaving "ios 17".
    const struct {
        Device device;
        const char *expected;
    } cases[] = {
        {device("corvallo", "linux", "6.1", "2.1", "340", now.addSecs(-7200)),
         "Corvallo · linux 6.1 · 2.1 (340) · last seen 2 hours ago"},
        {device("other-app", "mac", "", "1.0", "", now.addDays(-1)), "other-app · mac · 1.0 · last seen yesterday"},
        {device("", "ios", "17", "", "88", std::nullopt), "ios 17"},
        {device("", "", "", "", "", std::nullopt), ""},
        {device("", "", "", "3.0", "", std::nullopt), "3.0"},
    };
    for (const auto &c : cases) EXPECT_EQ(AccountSettingsPane::deviceDetail(profile, c.device, now), c.expected);

    // Matching is case-sensitive: "mac" gives the laptop, while "Mac" falls back to the desktop
    // symbol just as an empty platform does.
    const std::pair<const char *, const char *> symbols[] = {
        {"mac", "laptopcomputer"}, {"ios", "ipad.and.iphone"}, {"linux", "linux.computer"},
        {"windows", "desktopcomputer"}, {"", "desktopcomputer"}, {"Mac", "desktopcomputer"}};
    for (const auto &[platform, symbol] : symbols) EXPECT_EQ(AccountSettingsPane::deviceSymbol(platform), symbol) << platform;
}
