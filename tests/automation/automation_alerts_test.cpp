// A failing automation call reports its failure in its answer: the window
// opens no alert for it, however many calls fail in a row, while an error of
// the window's own still gets its one alert.

#include "support/scripted_dialogs.h"
#include "window_tool_fixture.h"
#include "workspace/window_status.h"

#include <QTcpSocket>

namespace {

// One call over a plain socket (curl would take minutes for thousands).
QJsonObject socketCall(quint16 port, const QByteArray &token, const QString &tool, const QJsonObject &arguments) {
    const QByteArray body = QJsonDocument(QJsonObject{{"tool", tool}, {"arguments", arguments}}).toJson(QJsonDocument::Compact);
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; })) return {};
    socket.write("POST /mcp/call HTTP/1.1\r\n" + automationHeaderLines(port, token) +
                 "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    QByteArray answer;
    waitUntil([&] {
        answer += socket.readAll();
        return socket.state() == QAbstractSocket::UnconnectedState;
    });
    answer += socket.readAll();
    return QJsonDocument::fromJson(answer.mid(answer.indexOf("\r\n\r\n") + 4)).object();
}

class AutomationAlertsTest : public WindowToolCallTest {
protected:
    void SetUp() override {
        WindowToolCallTest::SetUp();
        dialogs = ScriptedDialogs::install();
        // An alert runs its own event loop, as a modal one does: a nested one would show here.
        dialogs->duringAlert = [this] {
            ++depth;
            maxDepth = std::max(maxDepth, depth);
            QCoreApplication::processEvents();
            --depth;
        };
    }
    void TearDown() override {
        ScriptedDialogs::uninstall();
        WindowToolCallTest::TearDown();
    }
    std::shared_ptr<ScriptedDialogs> dialogs;
    int depth = 0;
    int maxDepth = 0;
};

} // namespace

TEST_F(AutomationAlertsTest, thousandsOfFailingRenamesAnswerTheirFailureAndOpenNoAlert) {
    writeFile(at("a.html"), "a");
    writeFile(at("b.html"), "b");
    constexpr int calls = 3000;
    int failures = 0;
    for (int i = 0; i < calls; ++i) {
        const QJsonObject answer = socketCall(port, server->runToken(), "files.rename", {{"path", "a.html"}, {"newName", "b.html"}});
        const QJsonObject error = answer.value("error").toObject();
        if (answer.value("ok") == false && error.value("code") == "failed" && !error.value("message").toString().isEmpty())
            ++failures;
        if (i % 500 == 0) {
            ASSERT_EQ(socketCall(port, server->runToken(), "windows.list", {}).value("ok"), true) << "call " << i;
        }
    }
    EXPECT_EQ(failures, calls);
    // Whatever was posted meanwhile has run (the window's own alert below
    // comes the same way, after anything still on its way).
    ASSERT_TRUE(runPostedWork());
    EXPECT_TRUE(dialogs->alerts.isEmpty()) << dialogs->alerts.size() << " alerts, the first: "
                                            << dialogs->alerts.value(0).informativeText.toStdString();
    EXPECT_EQ(maxDepth, 0);
    EXPECT_FALSE(state().status().errorMessage());
    EXPECT_EQ(readFile(at("a.html")), "a");
    EXPECT_EQ(readFile(at("b.html")), "b");

    // The window's own error still gets one alert.
    state().status().setErrorMessage(QStringLiteral("Something of the window's own failed."));
    ASSERT_TRUE(waitUntil([&] { return !dialogs->alerts.isEmpty(); }));
    EXPECT_EQ(dialogs->alerts.size(), 1);
    EXPECT_EQ(dialogs->alerts[0].informativeText, "Something of the window's own failed.");
}

// Errors of the window's own come one alert at a time, never one inside
// another, and one set while an alert shows gets its own alert after it.
TEST_F(AutomationAlertsTest, theWindowsOwnErrorsShowOneAlertAtATime) {
    int shown = 0;
    dialogs->duringAlert = [&] {
        ++depth;
        maxDepth = std::max(maxDepth, depth);
        if (++shown == 1) state().status().setErrorMessage(QStringLiteral("The second error."));
        // A modal alert's own loop runs what was posted meanwhile: a nested alert would open now.
        runPostedWork();
        --depth;
    };
    state().status().setErrorMessage(QStringLiteral("The first error."));
    ASSERT_TRUE(waitUntil([&] { return dialogs->alerts.size() == 2; }, 30000));
    ASSERT_TRUE(runPostedWork());
    EXPECT_EQ(maxDepth, 1);
    ASSERT_EQ(dialogs->alerts.size(), 2);
    EXPECT_EQ(dialogs->alerts[0].informativeText, "The first error.");
    EXPECT_EQ(dialogs->alerts[1].informativeText, "The second error.");
    EXPECT_FALSE(state().status().errorMessage());
}
