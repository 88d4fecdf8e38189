// A crash of the real application becomes a report at its next start: the
// built corvallo on a private Xvfb display is killed by SIGSEGV, then started
// again against a local feedback service (the scripted HTTP server on the
// loopback interface, which the endpoint preference accepts over http).
#include "feedback/crash_reporter.h"
#include "feedback/feedback_payload.h"
#include "platform/app_paths.h"
#include "platform/preferences.h"
#include "support/async_helpers.h"
#include "support/scripted_http_server.h"
#include "support/test_environment.h"
#include "support/test_paths.h"
#include "support/xvfb_display.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>

#include <gtest/gtest.h>

#include <iostream>

#include <signal.h>
#include <sys/resource.h>

namespace {

QString crashReportDisplay() {
    static XvfbDisplay server(130 + int(getpid() % 300), 7, "1280x800x24");
    return server.name();
}

class CrashReportProcessTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        if (crashReportDisplay().isEmpty()) FAIL() << "These tests need Xvfb (scripts/install-deps installs it).";
        // The crash file is what counts, not a core dump.
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        environment = QProcessEnvironment::systemEnvironment();
        environment.remove("CORVALLO_NO_CRASH_CAPTURE");
        environment.insert("DISPLAY", crashReportDisplay());
        environment.insert("QT_QPA_PLATFORM", "xcb");
        environment.insert("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
        signalFile = CrashReporter::crashDirectory() + "/signal-11.txt";
    }
    void TearDown() override {
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished(10000);
        }
        IsolatedTest::TearDown();
    }

    QString program() const { return testBinaryDir() + "/src/corvallo"; }

    // Starts corvallo and waits until it answers on its instance socket.
    bool startApp() {
        QFile::remove(appTempFolder() + "/instance");
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        app.start(program(), {});
        if (!app.waitForStarted(10000)) return false;
        return waitUntil([&] { return QFile::exists(appTempFolder() + "/instance") || app.state() == QProcess::NotRunning; },
                         60000) &&
               app.state() == QProcess::Running;
    }

    // A second corvallo hands its (empty) arguments over and returns once the
    // running one answered: by then its launch sequence has run.
    bool handOver() {
        QProcess second;
        second.setProcessEnvironment(environment);
        second.start(program(), {});
        return second.waitForFinished(60000) && second.exitStatus() == QProcess::NormalExit && second.exitCode() == 0;
    }

    void crashApp() {
        ASSERT_TRUE(startApp());
        ASSERT_EQ(::kill(pid_t(app.processId()), SIGSEGV), 0);
        ASSERT_TRUE(app.waitForFinished(30000));
        EXPECT_EQ(app.exitStatus(), QProcess::CrashExit);
        ASSERT_TRUE(QFile::exists(signalFile));
    }

    QProcessEnvironment environment;
    QProcess app;
    QString signalFile;
};

} // namespace

TEST_F(CrashReportProcessTest, AKilledAppReportsItsCrashAtTheNextStart) {
    crashApp();
    QFile file(signalFile);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    file.close();
    EXPECT_TRUE(text.startsWith("SIGSEGV\n" + appVersionString() + "\nferrowick\n@@TRVSTACK@@\n")) << text.toStdString();
    std::cout << "The first lines of the app's signal-11.txt:\n"
              << QStringList(text.split('\n').mid(0, 14)).join('\n').toStdString() << "\n";

    ScriptedHttpServer service;
    ASSERT_TRUE(service.isListening());
    service.script("/report", ScriptedHttpAnswer::text(204, {}));
    Preferences::standard().setString("TRVFeedbackEndpoint", service.base());
    ASSERT_TRUE(Preferences::standard().lastSaveSucceeded());

    ASSERT_TRUE(startApp());
    ASSERT_TRUE(waitUntil([&] { return !service.requestsTo("/report").isEmpty(); }, 60000));
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(signalFile); }, 20000));
    ASSERT_TRUE(runPostedWork());
    ASSERT_EQ(service.requestsTo("/report").size(), 1);
    const QJsonObject report = QJsonDocument::fromJson(service.requestsTo("/report").first().body).object();
    EXPECT_EQ(report.value("type").toString(), "error");
    EXPECT_EQ(report.value("message").toString(), QString::fromUtf8("Crash: SIGSEGV — ") + appVersionString());
    EXPECT_FALSE(report.value("stack").toString().isEmpty());
    EXPECT_EQ(report.value("context").toObject().value("source").toString(), "crash");
}

TEST_F(CrashReportProcessTest, WithoutAnEndpointTheCrashFileWaits) {
    // Refused as an endpoint (plain http off this computer), whatever the build's own is.
    Preferences::standard().setString("TRVFeedbackEndpoint", "http://example.com");
    crashApp();
    ASSERT_TRUE(startApp());
    ASSERT_TRUE(handOver());
    EXPECT_TRUE(QFile::exists(signalFile)) << "no outbox took it, so it stays for a later start";
}
