// The welcome card in the built corvallo program on a private Xvfb desktop
// (openbox), driven with xdotool; xmessage stands in for another application.
#include "support/async_helpers.h"
#include "support/started_processes.h"
#include "support/test_environment.h"
#include "support/test_paths.h"
#include "support/xvfb_display.h"

#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

const XvfbDisplay &welcomeDesktop() {
    static XvfbDisplay display(400 + int(getpid() % 97), 11, "1600x1000x24", XvfbDisplay::WindowManager::openbox);
    return display;
}

class WelcomeProcessTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        for (const char *tool : {"xdotool", "xmessage", "Xvfb", "openbox"})
            if (QStandardPaths::findExecutable(tool).isEmpty())
                FAIL() << "These tests need " << tool << " (scripts/install-deps installs it).";
        if (welcomeDesktop().name().isEmpty() || !welcomeDesktop().failure().isEmpty())
            FAIL() << welcomeDesktop().failure().toStdString();
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", welcomeDesktop().name());
        environment.insert("QT_QPA_PLATFORM", "xcb");
        environment.insert("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
        environment.insert("QT_LOGGING_RULES", "ferrowick.app.info=true");
    }
    void TearDown() override {
        processes.stopAll();
        IsolatedTest::TearDown();
    }

    QProcess *start(const QString &command, const QStringList &arguments) {
        return processes.start(command, arguments, environment);
    }
    QString run(const QStringList &arguments, int timeoutMs = 30000) {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(arguments.first(), arguments.mid(1));
        if (!process.waitForFinished(timeoutMs)) process.kill();
        process.waitForFinished();
        return QString::fromUtf8(process.readAll());
    }
    QStringList visible(const QString &pattern) {
        return run({"xdotool", "search", "--onlyvisible", "--name", pattern}).split('\n', Qt::SkipEmptyParts);
    }
    QStringList cards() { return visible("^Welcome to Corvallo Pro$"); }
    bool cardShown() { return !cards().isEmpty(); }
    bool waitForCard(bool shown, int timeoutMs = 30000) {
        return waitUntil([&] { return cardShown() == shown; }, timeoutMs);
    }
    QString mainWindow() { return visible(QString::fromUtf8(" — Corvallo Pro$")).value(0); }
    QRect geometry(const QString &window) {
        const QString info = run({"xdotool", "getwindowgeometry", window});
        const auto position = QRegularExpression("Position: (-?\\d+),(-?\\d+)").match(info);
        const auto size = QRegularExpression("Geometry: (\\d+)x(\\d+)").match(info);
        if (!position.hasMatch() || !size.hasMatch()) return {};
        return {position.captured(1).toInt(), position.captured(2).toInt(), size.captured(1).toInt(),
                size.captured(2).toInt()};
    }
    // The windows from bottom to top, as the window manager stacks them.
    QStringList stacking() {
        const QString line = run({"xprop", "-root", "_NET_CLIENT_LIST_STACKING"});
        QStringList ids;
        for (const auto &match : QRegularExpression("0x[0-9a-f]+").globalMatch(line))
            ids << QString::number(match.captured(0).toULongLong(nullptr, 16));
        return ids;
    }
    void keys(const QStringList &sequence) { run(QStringList{"xdotool", "key"} + sequence); }
    // The app's windows on screen (a menu is one of them while it is open).
    qsizetype appWindows() {
        return run({"xdotool", "search", "--onlyvisible", "--pid", QString::number(app->processId())})
            .split('\n', Qt::SkipEmptyParts)
            .size();
    }
    // Opens the main window's Help menu from the keyboard and picks its n-th item.
    void helpItem(int index) {
        run({"xdotool", "windowactivate", "--sync", mainWindow()});
        const qsizetype before = appWindows();
        keys({"alt", "Left", "Return"});
        ASSERT_TRUE(waitUntil([&] { return appWindows() > before; }, 30000)) << "the Help menu opened";
        QStringList downs;
        for (int i = 0; i < index; ++i) downs << "Down";
        keys(downs + QStringList{"Return"});
    }
    // Escape in the folder dialog, once it has the keyboard.
    void cancelFolderDialog() {
        run({"xdotool", "windowactivate", "--sync", visible("^Choose the project's local folder$").value(0)});
        keys({"Escape"});
    }
    bool waitForLaunch() {
        return waitUntil([&] { return QString::fromUtf8(app->peek(1 << 20)).contains("Launch finished."); }, 60000);
    }

    QProcessEnvironment environment;
    StartedProcesses processes;
    QProcess *app = nullptr;
};

} // namespace

TEST_F(WelcomeProcessTest, theCardAtLaunchAndWhatClosesAndBringsItBack) {
    app = start(testBinaryDir() + "/src/corvallo", {});
    ASSERT_TRUE(waitForCard(true, 60000)) << app->readAll().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !mainWindow().isEmpty(); }, 30000));
    // Once the launch has finished, no other showing of the card is to come.
    ASSERT_TRUE(waitForLaunch()) << app->peek(1 << 20).toStdString();
    EXPECT_EQ(cards().size(), 1) << "shown once";
    const QString card = cards().value(0);
    const QRect frame = geometry(card);
    EXPECT_EQ(frame.size(), QSize(880, 650));
    EXPECT_NEAR(frame.center().x(), 800, 3) << "centred on the screen";
    const QStringList stack = stacking();
    EXPECT_GT(stack.indexOf(card), stack.indexOf(mainWindow())) << "above the main window";

    // A click in the main window closes it; About brings it back.
    run({"xdotool", "mousemove", "60", "600", "click", "1"});
    ASSERT_TRUE(waitForCard(false));
    ASSERT_NO_FATAL_FAILURE(helpItem(2));
    ASSERT_TRUE(waitForCard(true)) << "Help > About Corvallo Pro";
    run({"xdotool", "windowactivate", "--sync", cards().value(0)});
    keys({"ctrl+w"});
    ASSERT_TRUE(waitForCard(false)) << "Ctrl+W";

    // Help > Lumora Account... shows it again.
    ASSERT_NO_FATAL_FAILURE(helpItem(1));
    ASSERT_TRUE(waitForCard(true)) << "Help > Lumora Account...";

    // Another application in front hides it; Corvallo in front brings it back.
    QProcess *other = start("xmessage", {"-name", "welcome-other", "Another application"});
    QString otherWindow;
    ASSERT_TRUE(waitUntil([&] {
        otherWindow = run({"xdotool", "search", "--onlyvisible", "--class", "xmessage"}).split('\n', Qt::SkipEmptyParts).value(0);
        return !otherWindow.isEmpty();
    }, 30000));
    run({"xdotool", "windowactivate", "--sync", otherWindow});
    EXPECT_TRUE(waitForCard(false)) << "hidden while in the background";
    run({"xdotool", "windowactivate", "--sync", mainWindow()});
    EXPECT_TRUE(waitForCard(true)) << "back with the application";
    other->kill();

    // "Open Local Folder..." closes the card, then the folder dialog is in front.
    // The click waits for the card to have the keyboard and stay where it is.
    run({"xdotool", "windowactivate", "--sync", cards().value(0)});
    QRect now;
    ASSERT_TRUE(waitUntil([&] {
        const QRect previous = now;
        now = geometry(cards().value(0));
        return now.isValid() && now == previous;
    }, 30000));
    run({"xdotool", "mousemove", QString::number(now.x() + 150), QString::number(now.y() + 254), "click", "1"});
    ASSERT_TRUE(waitUntil([&] { return !visible("^Choose the project's local folder$").isEmpty(); }, 30000));
    EXPECT_FALSE(cardShown());
    cancelFolderDialog();
    ASSERT_TRUE(waitForCard(true)) << "a cancelled question leaves the card as it was";

    // Ctrl+O typed in the card: the card closes and the folder dialog opens.
    run({"xdotool", "windowactivate", "--sync", cards().value(0)});
    keys({"ctrl+o"});
    ASSERT_TRUE(waitUntil([&] { return !visible("^Choose the project's local folder$").isEmpty(); }, 30000));
    EXPECT_FALSE(cardShown());
    cancelFolderDialog();
}
