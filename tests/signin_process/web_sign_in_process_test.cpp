// The web sign-in across processes: this process runs the application's
// account code (the shared sign-in controller, the link route, the single
// instance socket) against the fake account service; the desktop opens the
// start address in a fake browser, which follows it with curl and hands the
// return address to the built `corvallo` command, a second process that
// passes it to this one over the single-instance socket.
#include "account/fake_lumora_service.h"

#include "account/lumora_signup.h"
#include "app/windows/app_delegate.h"
#include "platform/app_paths.h"
#include "platform/preferences.h"
#include "platform/single_instance.h"
#include "support/manual_clock.h"
#include "support/test_paths.h"
#include "support/xvfb_display.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <iostream>

#include <unistd.h>

namespace {

using Phase = TRVLumoraSignup::Phase;

// The desktop's open-URL service needs a real display: the scenario runs in a
// child of this program on a private Xvfb server.
const char *const underX = "CORVALLO_SIGNIN_UNDER_X";

// Runs this program's `filter` again on a private X display and checks that
// it passed there.
void runUnderPrivateDisplay(const char *filter) {
    XvfbDisplay display(400 + int(getpid() % 200), 11, "1024x768x24");
    ASSERT_FALSE(display.name().isEmpty()) << display.failure().toStdString();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", display.name());
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.insert(underX, "1");
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + filter});
    ASSERT_TRUE(child.waitForFinished(240000));
    const QString output = QString::fromUtf8(child.readAll());
    std::cout << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0);
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test.")) << "the scenario ran and passed";
}

class WebSignInProcessTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        // Outside the child the test only starts the child.
        if (!qEnvironmentVariableIsSet(underX)) return;
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
        CORVALLO_REQUIRE_SERVICE(keyring, "CORVALLO_TEST_KEYRING");
        for (const char *tool : {"xdg-open", "xdg-mime", "curl", "secret-tool"})
            if (QStandardPaths::findExecutable(tool).isEmpty()) FAIL() << tool << " is missing (scripts/install-deps).";
        installBrowser();
        // This test's own runtime folder, as the corvallo it starts finds it.
        instance = std::make_unique<SingleInstance>(appTempFolder() + "/instance");
        ASSERT_EQ(instance->start(SingleInstance::messageForArguments({}, QDir::currentPath())),
                  SingleInstance::Outcome::primary)
            << instance->errorText().toStdString();
        QObject::connect(instance.get(), &SingleInstance::urlsReceived, &delegate, &TRVAppDelegate::openURLs);

        TRVLumoraSession &session = TRVLumoraSession::shared();
        ASSERT_TRUE(TRVLumoraSessionTesting::setBaseUrl(session, QUrl(fake.server.base())));
        TRVLumoraSessionTesting::setKeychainService(session, service);
        runTask(TRVLumoraAccount::shared().load());
        signup().setWebSessionFactory([this](const QUrl &start, WebAuthSession::Completion completion) {
            return std::make_unique<DesktopWebAuthSession>(start, TRVLumoraSignup::callbackScheme,
                                                           std::move(completion), DesktopWebAuthSession::OpenBrowser{},
                                                           clock);
        });
    }

    void TearDown() override {
        if (qEnvironmentVariableIsSet(underX))
            for (const QString &item : {LumoraItem::accessToken, LumoraItem::refreshToken, LumoraItem::deviceID,
                                    LumoraItem::manageUrl})
                keychainDelete(keychainQuery(item, service));
        instance.reset();
        IsolatedTest::TearDown();
    }

    static TRVLumoraSignup &signup() { return TRVLumoraSignup::shared(); }
    static TRVLumoraAccount &account() { return TRVLumoraAccount::shared(); }

    // A shell script as the desktop's browser, both as the default handler of
    // http links and as BROWSER. Its mode file says what it does: "follow"
    // the start address and hand the return to corvallo, "forge" the same
    // with another hand-off, or "close" (nothing, as a user who closed the tab).
    void installBrowser() {
        browserDir = makeFolder("browser");
        const QString script = browserDir + "/fake-browser";
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral(R"(#!/bin/sh
dir='%1'
exec >>"$dir/log" 2>&1
echo opened >> "$dir/opened"
mode=$(cat "$dir/mode")
[ "$mode" = close ] && exit 0
location=$(curl -s -o /dev/null -D - "$1" | tr -d '\r' | sed -n 's/^[Ll]ocation: //p')
[ "$mode" = forge ] && location=$(printf '%s' "$location" | sed 's/handoff=[^&]*/handoff=HANDOFFSENTINELforged/')
printf '%s\n' "$location" > "$dir/callback"
exec '%2' "$location"
)")
                       .arg(browserDir, testBinaryDir() + "/src/corvallo")
                       .toUtf8());
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString applications = qEnvironmentVariable("XDG_DATA_HOME") + "/applications";
        QDir().mkpath(applications);
        QFile entry(applications + "/fake-browser.desktop");
        ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
        entry.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=Fake Browser\nExec=%1 %u\n"
                                   "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
                        .arg(script)
                        .toUtf8());
        entry.close();
        for (const char *type : {"x-scheme-handler/http", "x-scheme-handler/https"})
            ASSERT_EQ(QProcess::execute("xdg-mime", {"default", "fake-browser.desktop", type}), 0);
        qputenv("BROWSER", script.toUtf8());
        setMode("follow");
    }

    void setMode(const QByteArray &mode) {
        QFile file(browserDir + "/mode");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(mode);
    }
    int browserRuns() {
        QFile file(browserDir + "/opened");
        return file.open(QIODevice::ReadOnly) ? int(file.readAll().count('\n')) : 0;
    }
    QString browserOutput() {
        QFile file(browserDir + "/log");
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    QString lastCallback() {
        QFile file(browserDir + "/callback");
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
    }

    QStringList log() {
        runPostedWork();
        return TransferLog::shared().lines();
    }
    void clearLog() {
        runPostedWork();
        TransferLog::shared().setLines({});
    }
    bool logHas(const QString &line) { return log().contains(line); }

    QString secretToolSearch() {
        QProcess tool;
        tool.start("secret-tool", {"search", "--all", "service", service});
        tool.waitForFinished(10000);
        return QString::fromUtf8(tool.readAllStandardOutput() + tool.readAllStandardError());
    }

    // Runs the built corvallo with one argument, as the browser would.
    int runCorvallo(const QString &argument) {
        QProcess process;
        process.start(testBinaryDir() + "/src/corvallo", {argument});
        waitUntil([&] { return process.state() == QProcess::NotRunning; }, 10000);
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    QString service = QStringLiteral("com.qz.int.ferrowick.lumora-account.test-") +
                      QUuid::createUuid().toString(QUuid::WithoutBraces);
    FakeLumoraService fake;
    std::unique_ptr<SingleInstance> instance;
    TRVAppDelegate delegate;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    QString browserDir;
};

TEST_F(WebSignInProcessTest, theBrowserHandsTheReturnToTheRunningApp) {
    if (!qEnvironmentVariableIsSet(underX)) {
        runUnderPrivateDisplay("WebSignInProcessTest.theBrowserHandsTheReturnToTheRunningApp");
        return;
    }
    signup().loadConfigIfNeeded();
    ASSERT_TRUE(waitUntil([] { return signup().config().has_value(); }));
    // The device identifier's own line comes before the sign-in's.
    TRVLumoraSession::shared().deviceIdentifier();
    ASSERT_TRUE(waitUntil([&] { return keychainRead(LumoraItem::deviceID, service).has_value(); }, 10000));
    clearLog();

    signup().signInOnWeb(Lumora::Provider::google);
    ASSERT_EQ(signup().phase(), Phase::sending);
    ASSERT_TRUE(waitUntil([&] { return logHas("Account: signed in with google, session in the system keyring"); }, 30000))
        << log().join('\n').toStdString() << "\nbrowser runs: " << browserRuns() << "\nbrowser output: "
        << browserOutput().toStdString() << "\nrequests: " << fake.server.requests().size();
    EXPECT_EQ(signup().phase(), Phase::signedIn);
    EXPECT_TRUE(account().signedIn());
    ASSERT_TRUE(waitUntil([] { return !account().isLoadingProfile(); }));
    EXPECT_EQ(browserRuns(), 1);
    const QStringList sessionLog = log();
    EXPECT_TRUE(sessionLog.contains("Account: web google → ok, handoff received — linking the account"));
    const QString stored = secretToolSearch();
    EXPECT_TRUE(stored.contains(fake.validAccess)) << "the access token is in the keyring";
    EXPECT_TRUE(stored.contains(fake.validRefresh)) << "the refresh token is in the keyring";
    const QString callback = lastCallback();
    ASSERT_TRUE(callback.startsWith("corvallo-newsletter://done?ok=1&handoff=")) << callback.toStdString();
    for (const QString &line : sessionLog) {
        EXPECT_FALSE(line.contains(fake.handoffs.last())) << line.toStdString();
        for (const QString &token : fake.issued) EXPECT_FALSE(line.contains(token)) << line.toStdString();
    }
    std::cout << "Session log of the web sign-in:\n";
    for (const QString &line : sessionLog) std::cout << "  " << line.toStdString() << '\n';
    std::cout << "The fake service's requests:\n";
    for (const ScriptedHttpRequest &r : fake.server.requests())
        std::cout << "  " << r.method.toStdString() << ' ' << r.path.toStdString()
                  << (r.query.isEmpty() ? "" : "?…") << '\n';

    // The same return again, from outside: ignored, still signed in.
    clearLog();
    EXPECT_EQ(runCorvallo(callback), 0);
    ASSERT_TRUE(waitUntil(
        [&] { return logHas("Account: sign-in return URL received from outside the browser session — ignored"); }, 10000));
    EXPECT_TRUE(account().signedIn());
    EXPECT_EQ(fake.requestsTo("/account/link").size(), 1);

    // A return with another hand-off: the service refuses the link.
    runTask(account().forget());
    setMode("forge");
    clearLog();
    signup().signInOnWeb(Lumora::Provider::google);
    ASSERT_TRUE(waitUntil([&] { return fake.requestsTo("/account/link").size() == 2 && signup().phase() != Phase::sending; },
                          30000))
        << log().join('\n').toStdString();
    EXPECT_EQ(signup().phase(), Phase::signInAgain);
    EXPECT_TRUE(logHas("Account: web google /account/link → HTTP 400 (invalid_handoff)")) << log().join('\n').toStdString();
    EXPECT_FALSE(account().signedIn());

    // A browser tab the user closed: Cancel, then the time limit.
    setMode("close");
    for (const bool byCancel : {true, false}) {
        SCOPED_TRACE(byCancel ? "cancel" : "time limit");
        clearLog();
        const int runs = browserRuns();
        signup().signInOnWeb(Lumora::Provider::google);
        ASSERT_TRUE(waitUntil([&] { return browserRuns() == runs + 1 && clock->sleeping() == 1; }, 20000));
        if (byCancel) signup().cancelWebSignIn();
        else clock->advance(std::chrono::minutes(10));
        ASSERT_TRUE(waitUntil([] { return signup().phase() != Phase::sending; }));
        EXPECT_EQ(signup().phase(), Phase::idle);
        EXPECT_EQ(log().last(), "Account: web google → cancelled (window closed)");
    }
}

} // namespace
