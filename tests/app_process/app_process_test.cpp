// The built corvallo program as the user runs it: two real processes on a
// private Xvfb display, their windows found with xdotool.
#include "app/windows/application_setup.h"
#include "platform/app_paths.h"
#include "platform/preferences.h"
#include "workspace/editor_layout.h"
#include "workspace/project_bookmark_store.h"
#include "workspace/session_store.h"
#include "support/async_helpers.h"
#include "support/scoped_env.h"
#include "support/started_processes.h"
#include "support/test_environment.h"
#include "support/test_paths.h"
#include "support/x_search.h"
#include "support/xvfb_display.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A private X server for the whole program.
QString xDisplay() {
    static XvfbDisplay server(100 + int(getpid() % 300), 7, "1600x1000x24");
    return server.name();
}

QString program() { return testBinaryDir() + "/src/corvallo"; }

class AppProcessTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        if (QStandardPaths::findExecutable("xdotool").isEmpty() || xDisplay().isEmpty())
            FAIL() << "These tests need Xvfb and xdotool (scripts/install-deps installs them).";
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DISPLAY", xDisplay());
        environment.insert("QT_QPA_PLATFORM", "xcb");
        environment.insert("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");
        environment.insert("QT_LOGGING_RULES", "ferrowick.app.info=true");
    }
    void TearDown() override {
        processes.stopAll();
        IsolatedTest::TearDown();
    }

    QProcess *start(const QStringList &arguments = {}) {
        return processes.start(program(), arguments, environment);
    }

    struct Run {
        int exitCode = -1;
        qint64 milliseconds = 0;
        QString output;
    };
    Run run(const QString &command, const QStringList &arguments, int timeoutMs = 30000) {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        QElapsedTimer timer;
        timer.start();
        process.start(command, arguments);
        if (!process.waitForFinished(timeoutMs)) {
            process.kill();
            process.waitForFinished();
        }
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, timer.elapsed(),
                QString::fromUtf8(process.readAll())};
    }

    // What `xdotool search` prints, an X error in the search made good.
    QStringList search(const QStringList &arguments) { return xdotoolSearch(environment, arguments); }
    // Names of the windows whose name matches the pattern.
    QStringList windows(const QString &pattern) {
        return search({"--name", pattern, "getwindowname", "%@"});
    }
    // The window with the keyboard focus (the root window's id when none of
    // the app's has it).
    QString focusedWindow() { return run("xdotool", {"getwindowfocus"}).output.trimmed(); }
    // Where the keys go and which windows show, for a failure's message
    // (there is no window manager to name an active window).
    std::string keyboardReport() {
        const QString focus = focusedWindow();
        return "keyboard focus: " + focus.toStdString() + " \"" +
               run("xdotool", {"getwindowname", focus}).output.trimmed().toStdString() + "\"; windows shown: " +
               search({"--onlyvisible", "--name", ".", "getwindowname", "%@"}).join(" | ").toStdString();
    }
    // The main windows: their titles end in " — Corvallo Pro".
    QStringList mainWindows() { return windows(QString::fromUtf8(" — Corvallo Pro$")); }
    bool waitForMainWindow(const QString &title, int timeoutMs = 60000) {
        return waitUntil([&] { return mainWindows().contains(title); }, timeoutMs);
    }
    // Waits until the app has finished launching (it logs so once its
    // launch's work has run): only then is it timed against its own limits.
    static bool waitForLaunch(QProcess *app, int timeoutMs = 60000) {
        return waitUntil([&] { return QString::fromUtf8(app->peek(1 << 20)).contains("Launch finished."); }, timeoutMs);
    }
    // How many times the app has logged the menu command so far.
    static qsizetype menuCommands(QProcess *app, const QString &title = {}) {
        return QString::fromUtf8(app->peek(1 << 20)).count("Menu command: " + title);
    }

    // Gives the main window of the project the keyboard: the welcome window
    // would take the clicks, and no window manager raises the main window.
    // The keys go once the main window has the keyboard focus.
    void focusMainWindow(QProcess *app, const QString &project) {
        // The card comes a turn after the main window, before the launch has finished.
        ASSERT_TRUE(waitForLaunch(app)) << app->peek(1 << 20).toStdString();
        // Closed with Escape, as the user closes it: hidden from outside, the
        // card would count the app as left and come back with the keyboard
        // when it is active again; a click in the main window would then close
        // it, and without a window manager the keyboard would go to no window.
        const QString welcome = "^Welcome to Corvallo Pro$";
        for (const QString &id : search({"--onlyvisible", "--name", welcome})) {
            run("xdotool", {"windowfocus", "--sync", id});
            run("xdotool", {"key", "Escape"});
        }
        ASSERT_TRUE(waitUntil([&] { return search({"--onlyvisible", "--name", welcome}).isEmpty(); }, 30000))
            << "the welcome window closed; " << keyboardReport();
        const QString window = search({"--name", "^" + project + QString::fromUtf8(" — Corvallo Pro$")}).value(0);
        ASSERT_FALSE(window.isEmpty()) << "no main window of " << project.toStdString();
        run("xdotool", {"windowfocus", "--sync", window});
        run("xdotool", {"mousemove", "--window", window, "700", "300", "click", "1"});
        ASSERT_TRUE(waitUntil([&] { return focusedWindow() == window; }, 30000)) << keyboardReport();
    }
    // Shows no welcome window at launch: the keys' tests start in the main window.
    static void launchWithoutWelcome() { Preferences::standard().setBool("trv.showSplashAtLaunch", false); }

    QString socketPath() const { return appTempFolder() + "/instance"; }

    // Moves this test's app and tools to a display of their own, with a window manager.
    bool useDesktop(XvfbDisplay &display) {
        if (display.name().isEmpty() || !display.failure().isEmpty()) {
            ADD_FAILURE() << display.failure().toStdString();
            return false;
        }
        environment.insert("DISPLAY", display.name());
        return true;
    }
    // The X window of the main window of the project.
    QString mainWindowID(const QString &project) {
        return search({"--name", "^" + project + QString::fromUtf8(" — Corvallo Pro$")}).value(0);
    }
    // Whether the window manager has framed the window (it then announces the frame's extents).
    bool framed(const QString &window) {
        return run("xprop", {"-id", window, "_NET_FRAME_EXTENTS"}).output.contains(" = ");
    }
    // A window's frame on the screen, title bar and borders included.
    QRect frameOf(const QString &window) {
        const QString info = run("xwininfo", {"-frame", "-id", window}).output;
        auto value = [&](const char *label) {
            const auto match = QRegularExpression(QString("%1:\\s*(-?\\d+)").arg(label)).match(info);
            return match.hasMatch() ? match.captured(1).toInt() : -1;
        };
        return QRect(value("Absolute upper-left X"), value("Absolute upper-left Y"), value("Width"), value("Height"));
    }
    // The desktop's work area, as the window manager announces it.
    QRect workArea() {
        const auto numbers = QRegularExpression("= (\\d+), (\\d+), (\\d+), (\\d+)")
                                 .match(run("xprop", {"-root", "_NET_WORKAREA"}).output);
        if (!numbers.hasMatch()) return {};
        return QRect(numbers.captured(1).toInt(), numbers.captured(2).toInt(), numbers.captured(3).toInt(),
                     numbers.captured(4).toInt());
    }

    QProcessEnvironment environment;
    StartedProcesses processes;
};

} // namespace

TEST_F(AppProcessTest, aFolderHandedToTheRunningAppBecomesItsProject_withoutASecondWindow) {
    QProcess *a = start();
    ASSERT_TRUE(waitForMainWindow(QString::fromUtf8("Divov Ovevo — Corvallo Pro"))) << a->readAll().toStdString();
    ASSERT_TRUE(waitForLaunch(a)) << a->peek(1 << 20).toStdString();
    const QString dir2 = makeFolder("dir2");
    const Run handOver = run(program(), {dir2});
    // Exit 0 means A acknowledged within the client's 5 s; how fast is the
    // start-up benchmark's figure.
    EXPECT_EQ(handOver.exitCode, 0) << handOver.output.toStdString();
    EXPECT_TRUE(waitForMainWindow(QString::fromUtf8("dir2 — Corvallo Pro"))) << mainWindows().join('|').toStdString();
    EXPECT_EQ(mainWindows().size(), 1) << mainWindows().join('|').toStdString();

    // No arguments: the running app brings its main window back; still one.
    const Run reopen = run(program(), {});
    EXPECT_EQ(reopen.exitCode, 0) << reopen.output.toStdString();
    ASSERT_TRUE(runPostedWork());
    EXPECT_EQ(mainWindows(), QStringList{QString::fromUtf8("dir2 — Corvallo Pro")});
    EXPECT_EQ(a->state(), QProcess::Running);
}

TEST_F(AppProcessTest, aStartWithoutArgumentsOpensANewMainWindowAfterTheUserClosedIt) {
    const QString folder = makeFolder("reopen");
    const QString title = QString::fromUtf8("reopen — Corvallo Pro");
    QProcess *a = start({folder});
    ASSERT_TRUE(waitForMainWindow(title)) << a->readAll().toStdString();
    ASSERT_TRUE(waitForLaunch(a)) << a->peek(1 << 20).toStdString();
    auto visible = [&](const QString &pattern) {
        return search({"--onlyvisible", "--name", pattern});
    };
    // The welcome window stays open, so closing the main window doesn't end the app.
    ASSERT_TRUE(waitUntil([&] { return !visible("^Welcome to Corvallo Pro$").isEmpty(); }, 30000));
    const QStringList main = visible("^" + title + "$");
    ASSERT_EQ(main.size(), 1);
    const Run close = run("python3", {testSourceDir() + "/tests/app_process/close_window.py", main.first()}, 30000);
    ASSERT_EQ(close.exitCode, 0) << close.output.toStdString();
    ASSERT_TRUE(waitUntil([&] { return visible(QString::fromUtf8(" — Corvallo Pro$")).isEmpty(); }, 30000));
    ASSERT_EQ(a->state(), QProcess::Running);

    const Run reopen = run(program(), {});
    EXPECT_EQ(reopen.exitCode, 0) << reopen.output.toStdString();
    // A new main window over the same model, so the same project.
    EXPECT_TRUE(waitUntil([&] { return visible("^" + title + "$").size() == 1; }, 30000))
        << visible(QString::fromUtf8(" — Corvallo Pro$")).join('|').toStdString();
    EXPECT_EQ(visible(QString::fromUtf8(" — Corvallo Pro$")).size(), 1);
    EXPECT_EQ(a->state(), QProcess::Running);
}

TEST_F(AppProcessTest, aStartAfterTheFirstWasKilledTakesOverItsSocket) {
    QProcess *a = start();
    ASSERT_TRUE(waitForMainWindow(QString::fromUtf8("Divov Ovevo — Corvallo Pro")));
    ::kill(pid_t(a->processId()), SIGKILL);
    ASSERT_TRUE(a->waitForFinished(30000));
    ASSERT_TRUE(QFileInfo::exists(socketPath())) << "the socket file stays behind";
    ASSERT_TRUE(waitUntil([&] { return mainWindows().isEmpty(); }, 30000));

    QProcess *b = start();
    EXPECT_TRUE(waitForMainWindow(QString::fromUtf8("Divov Ovevo — Corvallo Pro"))) << b->readAll().toStdString();
    EXPECT_EQ(b->state(), QProcess::Running);
}

TEST_F(AppProcessTest, twoSimultaneousStartsMakeOneInstance) {
    QProcess *a = start();
    QProcess *b = start();
    ASSERT_TRUE(waitUntil([&] { return a->state() == QProcess::NotRunning || b->state() == QProcess::NotRunning; },
                          60000));
    QProcess *ended = a->state() == QProcess::NotRunning ? a : b;
    QProcess *running = ended == a ? b : a;
    EXPECT_EQ(ended->exitCode(), 0) << ended->readAll().toStdString();
    EXPECT_TRUE(waitForMainWindow(QString::fromUtf8("Divov Ovevo — Corvallo Pro")));
    ASSERT_TRUE(runPostedWork());
    EXPECT_EQ(mainWindows().size(), 1);
    EXPECT_EQ(running->state(), QProcess::Running);
}

TEST_F(AppProcessTest, aClientOfAnotherUserIsRefused_evenWithTheSocketOpenedUp) {
    QProcess *a = start();
    ASSERT_TRUE(waitForMainWindow(QString::fromUtf8("Divov Ovevo — Corvallo Pro")));
    ASSERT_TRUE(waitForLaunch(a)) << a->peek(1 << 20).toStdString();
    const QString target = makeFolder("theirs");

    // Another user's corvallo does not use a private folder it doesn't own.
    // That user runs a copy of the command from a folder it can reach: the
    // checkout may sit in a folder only its owner enters.
    QTemporaryDir reachable("/tmp/corvallo-other-user-XXXXXX");
    ASSERT_TRUE(reachable.isValid());
    ::chmod(QFile::encodeName(reachable.path()).constData(), 0755);
    const QString copy = reachable.path() + "/corvallo";
    ASSERT_TRUE(QFile::copy(program(), copy));
    ::chmod(QFile::encodeName(copy).constData(), 0755);
    const QStringList asNobody{"-u", "nobody", "--", "env", "XDG_RUNTIME_DIR=" + environment.value("XDG_RUNTIME_DIR"),
                               "HOME=/tmp"};
    if (run("runuser", {"-u", "nobody", "--", "test", "-x", copy}).exitCode != 0)
        GTEST_SKIP() << "The user nobody can't run " << copy.toStdString() << " (/tmp is closed to it).";
    const Run theirs = run("runuser", asNobody + QStringList{copy, target});
    EXPECT_EQ(theirs.exitCode, 1) << theirs.output.toStdString();
    EXPECT_TRUE(theirs.output.contains("no private temporary folder")) << theirs.output.toStdString();

    // With the way to the socket opened for everyone, the peer check alone
    // refuses a well-formed message: no acknowledgement, nothing opened.
    // (The path is read once: asking for the private folder makes it private again.)
    const QString socket = socketPath();
    for (QString dir = QFileInfo(socket).path(); dir != "/" && dir != "/tmp"; dir = QFileInfo(dir).path())
        ::chmod(QFile::encodeName(dir).constData(), 0755);
    ::chmod(QFile::encodeName(socket).constData(), 0777);
    ::chmod(QFile::encodeName(target).constData(), 0755);
    const QString client = R"(
import json, socket, struct, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(sys.argv[1])
body = json.dumps({"open": ["file://" + sys.argv[2]]}).encode()
s.settimeout(5)
try:
    s.sendall(struct.pack(">I", len(body)) + body)
    answer = s.recv(1)
except (BrokenPipeError, ConnectionResetError):
    answer = b""
print("acknowledged" if answer else "closed")
)";
    const Run raw = run("runuser", asNobody + QStringList{"python3", "-c", client, socket, target});
    EXPECT_EQ(raw.output.trimmed().toStdString(), "closed");
    ASSERT_TRUE(waitUntil([&] {
        return QString::fromUtf8(a->peek(1 << 20)).contains("Refused an instance connection from another user.");
    }));
    EXPECT_EQ(mainWindows(), QStringList{QString::fromUtf8("Divov Ovevo — Corvallo Pro")})
        << "nothing was opened; the app " << (a->state() == QProcess::Running ? "runs" : "has ended")
        << ", its output:\n" << QString::fromUtf8(a->peek(1 << 20)).toStdString();

    // The same client as this user is answered (the check is the peer's user).
    const Run own = run("python3", {"-c", client, socket, target});
    EXPECT_EQ(own.output.trimmed().toStdString(), "acknowledged");
    EXPECT_TRUE(waitForMainWindow(QString::fromUtf8("theirs — Corvallo Pro")));
}

TEST_F(AppProcessTest, sigtermEndsTheAppThroughItsTerminationPath) {
    QProcess *a = start();
    ASSERT_TRUE(waitForMainWindow(QString::fromUtf8("Divov Ovevo — Corvallo Pro")));
    ::kill(pid_t(a->processId()), SIGTERM);
    ASSERT_TRUE(a->waitForFinished(30000));
    EXPECT_EQ(a->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(a->exitCode(), 0);
    EXPECT_TRUE(QString::fromUtf8(a->readAll()).contains("Quitting: stopping every window's services"));
}

TEST(WebSandboxTest, onlyRootTurnsTheWebEnginesSandboxOff) {
    const ScopedEnv cleared("QTWEBENGINE_DISABLE_SANDBOX", "");
    qunsetenv("QTWEBENGINE_DISABLE_SANDBOX");
    EXPECT_FALSE(turnOffWebSandboxForRoot(1000));
    EXPECT_FALSE(qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"));
    EXPECT_TRUE(turnOffWebSandboxForRoot(0));
    EXPECT_EQ(qgetenv("QTWEBENGINE_DISABLE_SANDBOX"), "1");
}

TEST_F(AppProcessTest, asRootTheAppStartsWithTheWebEngineUnsandboxed_andSaysSoOnce) {
    if (::geteuid() != 0) GTEST_SKIP() << "Only root runs the web engine without its sandbox.";
    // Nothing of the environment turns the sandbox off: the app does.
    environment.insert("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    environment.remove("QTWEBENGINE_DISABLE_SANDBOX");
    QProcess *a = start();
    ASSERT_TRUE(waitForMainWindow(QString::fromUtf8("Divov Ovevo — Corvallo Pro")))
        << QString::fromUtf8(a->peek(1 << 20)).toStdString();
    // The preview's web engine runs: its processes are the app's children.
    const QString pid = QString::number(a->processId());
    EXPECT_TRUE(waitUntil([&] { return run("pgrep", {"-P", pid, "QtWebEngine"}).exitCode == 0; }, 30000));
    EXPECT_EQ(a->state(), QProcess::Running);
    ::kill(pid_t(a->processId()), SIGTERM);
    ASSERT_TRUE(a->waitForFinished(30000));
    const QString output = QString::fromUtf8(a->readAll());
    EXPECT_EQ(output.count(QString::fromUtf8(kWebSandboxOffLine)), 1) << output.toStdString();
}

TEST_F(AppProcessTest, theDesktopEntryValidates_andItsLinksReachTheRunningApp) {
    const QString entry = testSourceDir() + "/resources/linux/it.ferrowick.Corvallo.desktop";
    const Run validate = run("desktop-file-validate", {entry});
    EXPECT_EQ(validate.exitCode, 0) << validate.output.toStdString();
    EXPECT_TRUE(validate.output.trimmed().isEmpty()) << validate.output.toStdString();

    const Run install = run(testSourceDir() + "/scripts/install-desktop-entry", {program()});
    ASSERT_EQ(install.exitCode, 0) << install.output.toStdString();
    ASSERT_TRUE(environment.value("XDG_DATA_HOME").startsWith(root())) << "installed into the test's folders only";
    const Run query = run("xdg-mime", {"query", "default", "x-scheme-handler/lu-corvallo"});
    EXPECT_EQ(query.output.trimmed(), "it.ferrowick.Corvallo.desktop") << query.output.toStdString();

    QProcess *a = start();
    ASSERT_TRUE(waitForMainWindow(QString::fromUtf8("Divov Ovevo — Corvallo Pro")));
    ASSERT_TRUE(waitForLaunch(a)) << a->peek(1 << 20).toStdString();
    const Run open = run("xdg-open", {"lu-corvallo://probe?code=S3CRET"});
    EXPECT_EQ(open.exitCode, 0) << open.output.toStdString();
    ASSERT_TRUE(waitUntil([&] { return QString::fromUtf8(a->peek(1 << 20)).contains("scheme lu-corvallo"); }, 30000))
        << a->peek(1 << 20).toStdString();
    const QString log = QString::fromUtf8(a->peek(1 << 20));
    EXPECT_TRUE(log.contains("(handled)"));
    EXPECT_FALSE(log.contains("S3CRET")) << "a link's query is never logged";
    EXPECT_FALSE(open.output.contains("S3CRET"));
    EXPECT_EQ(mainWindows().size(), 1);
}

TEST_F(AppProcessTest, theMenuKeysReachTheirItemsThroughTheKeyboard) {
    const QString folder = makeFolder("keys");
    QFile page(folder + "/index.html");
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write("<p>abc</p>\n");
    page.close();
    auto readPage = [&] {
        QFile f(folder + "/index.html");
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    environment.insert("QT_LOGGING_RULES", "ferrowick.app.info=true;ferrowick.menus.info=true");
    launchWithoutWelcome();
    QProcess *app = start({folder});
    ASSERT_TRUE(waitForMainWindow(QString::fromUtf8("keys — Corvallo Pro"))) << app->readAll().toStdString();
    ASSERT_NO_FATAL_FAILURE(focusMainWindow(app, "keys"));
    // The next keys go once the menu items the keys reach have run (the
    // editor's own keys go in order with the typing after them).
    auto keys = [&](const QStringList &sequence, int menuItems) {
        const qsizetype before = menuCommands(app);
        run("xdotool", QStringList{"key", "--clearmodifiers"} + sequence);
        ASSERT_TRUE(waitUntil([&] { return menuCommands(app) == before + menuItems; }, 30000))
            << sequence.join(' ').toStdString() << "\n" << app->peek(1 << 20).toStdString() << keyboardReport();
    };
    struct Step {
        QStringList keys;
        int menuItems; // how many of the keys are a menu item's
        QString typed;
        QString expected;
    };
    // Each step ends with Ctrl+S, so the file shows what the keys did.
    const QList<Step> steps{
        {{"ctrl+End", "super+ctrl+alt+3"}, 1, {}, "<p>abc</p>\n<h3></h3>"},
        {{"ctrl+Home", "Right", "Right", "Right", "Right", "ctrl+bracketleft"}, 1, "x", "x\n<h3></h3>"},
        {{"ctrl+a"}, 0, "<ul><li>a</li></ul>", "<ul><li>a</li></ul>"},
        {{"ctrl+Home", "Right", "Right", "ctrl+bracketright"}, 1, "y", "<ul>y</ul>"},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.expected.toStdString());
        ASSERT_NO_FATAL_FAILURE(keys(step.keys, step.menuItems));
        if (!step.typed.isEmpty()) run("xdotool", {"type", step.typed});
        ASSERT_NO_FATAL_FAILURE(keys({"ctrl+s"}, 1));
        EXPECT_TRUE(waitUntil([&] { return readPage() == step.expected; }, 30000)) << readPage().toStdString();
    }
}

TEST_F(AppProcessTest, theViewAndWindowKeysReachTheirItems_shiftedOnesIncluded) {
    const QString folder = makeFolder("steps");
    QStringList paths;
    for (const char *name : {"a.html", "b.html", "c.html"}) {
        QFile page(folder + "/" + name);
        ASSERT_TRUE(page.open(QIODevice::WriteOnly));
        page.write("<p>page</p>\n");
        paths << QFileInfo(page).canonicalFilePath();
    }
    // The project remembers three tabs with c.html selected, and the code layout.
    const ProjectBookmark bookmark = ProjectBookmarkStore::shared().add(QUrl::fromLocalFile(folder));
    TRVSessionStore::shared().record(paths, paths.last(), bookmark.id);
    Preferences::standard().setString("TRVEditorLayout", rawValue(TRVEditorLayout::code));
    environment.insert("QT_LOGGING_RULES", "ferrowick.app.info=true;ferrowick.menus.info=true");
    launchWithoutWelcome();
    QProcess *app = start({folder});
    ASSERT_TRUE(waitForMainWindow(QString::fromUtf8("steps — Corvallo Pro"))) << app->readAll().toStdString();
    ASSERT_NO_FATAL_FAILURE(focusMainWindow(app, "steps"));
    // The selected tab and the layout as the running app stored them.
    auto selectedName = [&] {
        const Preferences stored(Preferences::standardFilePath());
        const auto session = TRVSessionStore::load(stored).value(bookmark.id.toString(QUuid::WithoutBraces).toUpper());
        return session.selectedPath ? QFileInfo(*session.selectedPath).fileName() : QString();
    };
    auto storedLayout = [&] {
        return Preferences(Preferences::standardFilePath()).stringValue("TRVEditorLayout").value_or(QString());
    };
    ASSERT_TRUE(waitUntil([&] { return selectedName() == "c.html"; }, 30000)) << selectedName().toStdString();

    struct Step {
        QString key;
        QString command;  // the item's title in the log
        QString selected; // the selected tab afterwards
    };
    const QList<Step> steps{
        {"ctrl+shift+bracketright", "Next File", "a.html"},
        {"ctrl+shift+bracketleft", "Previous File", "c.html"},
        {"ctrl+grave", "Next Document", "a.html"},
        {"ctrl+shift+grave", "Previous Document", "c.html"},
        // The desktop's own keys for the next and previous tab, as second keys.
        {"ctrl+Tab", "Next File", "a.html"},
        {"ctrl+shift+Tab", "Previous File", "c.html"},
        {"ctrl+Next", "Next File", "a.html"},
        {"ctrl+Prior", "Previous File", "c.html"},
        {"F5", "Refresh Live View", "c.html"},
        {"super+ctrl+2", "Split", "c.html"},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.key.toStdString());
        const qsizetype before = QString::fromUtf8(app->peek(1 << 20)).count("Menu command: " + step.command + "\n");
        run("xdotool", {"key", "--clearmodifiers", step.key});
        EXPECT_TRUE(waitUntil([&] {
            return QString::fromUtf8(app->peek(1 << 20)).count("Menu command: " + step.command + "\n") == before + 1;
        }, 30000)) << app->peek(1 << 20).toStdString() << keyboardReport();
        EXPECT_TRUE(waitUntil([&] { return selectedName() == step.selected; }, 30000)) << selectedName().toStdString();
    }
    // The item is logged before its layout reaches the preferences file.
    EXPECT_TRUE(waitUntil([&] { return storedLayout() == rawValue(TRVEditorLayout::split); }, 30000)) << storedLayout().toStdString();
}

// The sample site as a first start shows it, edited through the keyboard: a
// word found with Find is typed over and saved, and closing the window with
// an unsaved edit asks first; Cancel keeps the window, Don't Save drops the edit.
TEST_F(AppProcessTest, theSampleSiteIsEditedFoundAndSaved_andClosingWithUnsavedChangesAsks) {
    environment.insert("QT_LOGGING_RULES", "ferrowick.app.info=true;ferrowick.menus.info=true");
    const QString title = QString::fromUtf8("Divov Ovevo — Corvallo Pro");
    QProcess *app = start();
    ASSERT_TRUE(waitForMainWindow(title)) << app->readAll().toStdString();
    const QString home = appDataFolder() + "/Sample Sites/Divov Ovevo/Home.dc.html";
    auto readHome = [&] {
        QFile f(home);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    const QString original = readHome();
    ASSERT_EQ(original.count("Mila, who keeps the kettle"), 1) << home.toStdString();
    auto visible = [&](const QString &pattern) {
        return search({"--onlyvisible", "--name", pattern});
    };
    // The home page opens in a tab after the window shows: the stored session names it then.
    auto homeTabStored = [] {
        const auto sessions = TRVSessionStore::load(Preferences(Preferences::standardFilePath()));
        return std::any_of(sessions.cbegin(), sessions.cend(), [](const TRVProjectSession &session) {
            return session.selectedPath && session.selectedPath->endsWith("/Home.dc.html");
        });
    };
    ASSERT_TRUE(waitUntil(homeTabStored, 60000));
    // The welcome window comes up over the project at launch; it is put away
    // once it is there, so it can't take the keys afterwards.
    ASSERT_TRUE(waitUntil([&] { return !visible("^Welcome to Corvallo Pro$").isEmpty(); }, 60000));
    ASSERT_NO_FATAL_FAILURE(focusMainWindow(app, "Divov Ovevo"));

    // The find bar takes the keys once its command has run.
    const QString findCommand = QString::fromUtf8("Menu command: Find in Current Document…\n");
    run("xdotool", {"key", "--clearmodifiers", "ctrl+f"});
    ASSERT_TRUE(waitUntil([&] { return QString::fromUtf8(app->peek(1 << 20)).contains(findCommand); }, 30000))
        << app->peek(1 << 20).toStdString();
    run("xdotool", {"type", "Mila"});
    run("xdotool", {"key", "Return", "Escape"});
    run("xdotool", {"type", "Nadia"});
    run("xdotool", {"key", "--clearmodifiers", "ctrl+s"});
    QString saved = original;
    saved.replace("Mila, who keeps", "Nadia, who keeps");
    EXPECT_TRUE(waitUntil([&] { return readHome() == saved; }, 30000))
        << readHome().toStdString() << "\n" << app->peek(1 << 20).toStdString() << keyboardReport();

    const QStringList main = visible("^" + title + "$");
    ASSERT_EQ(main.size(), 1);
    run("xdotool", {"type", " unsaved"});
    struct Answer {
        const char *key;
        bool windowStays;
    };
    for (const Answer answer : {Answer{"Escape", true}, Answer{"ctrl+d", false}}) {
        SCOPED_TRACE(answer.key);
        const Run close = run("python3", {testSourceDir() + "/tests/app_process/close_window.py", main.first()}, 30000);
        ASSERT_EQ(close.exitCode, 0) << close.output.toStdString();
        // The question is a window of its own, titled with the product's name.
        ASSERT_TRUE(waitUntil([&] { return visible("^Corvallo Pro$").size() == 1; }, 30000))
            << "the window closed without asking";
        EXPECT_EQ(visible("^" + title + "$"), main);
        // Without a window manager nothing gives the new question the keyboard
        // for certain: it gets it as a desktop would give it.
        run("xdotool", {"windowfocus", "--sync", visible("^Corvallo Pro$").value(0)});
        run("xdotool", {"key", "--clearmodifiers", answer.key});
        ASSERT_TRUE(waitUntil([&] { return visible("^Corvallo Pro$").isEmpty(); }, 30000));
        // After Cancel the next round finds the window and is asked again.
        if (!answer.windowStays) {
            EXPECT_TRUE(waitUntil([&] { return visible("^" + title + "$").isEmpty(); }, 30000));
        }
    }
    EXPECT_EQ(readHome(), saved) << "the unsaved edit was dropped";
    EXPECT_EQ(app->state(), QProcess::Running) << "the welcome window keeps the app running";
}

// File ▸ New Connection… and its key open the connection sheet in a project
// window under a desktop window manager, as the sidebar's + does.
TEST_F(AppProcessTest, fileNewConnectionOpensTheSheet_fromTheMenuAndByItsKey) {
    XvfbDisplay desktop(103 + int(getpid() % 300), 7, "1600x1000x24", XvfbDisplay::WindowManager::openbox);
    if (!useDesktop(desktop)) return;
    environment.insert("QT_LOGGING_RULES", "ferrowick.menus.info=true");
    const QString folder = makeFolder("sheet");
    QFile page(folder + "/index.html");
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write("<p>page</p>\n");
    page.close();
    environment.insert("QT_LOGGING_RULES", "ferrowick.app.info=true;ferrowick.menus.info=true");
    QProcess *app = start({folder});
    ASSERT_TRUE(waitForMainWindow(QString::fromUtf8("sheet — Corvallo Pro"))) << app->readAll().toStdString();
    const QString window = mainWindowID("sheet");
    const QString pid = QString::number(app->processId());
    auto appWindows = [&] {
        return search({"--onlyvisible", "--pid", pid}).size();
    };
    auto sheets = [&] {
        return search({"--onlyvisible", "--name", "^New Connection$"});
    };
    struct Way {
        const char *name;
        std::function<void()> choose;
    };
    const Way ways[] = {
        {"the File menu", [&] {
             const qsizetype before = appWindows();
             run("xdotool", {"mousemove", "--window", window, "20", "10", "click", "1"});
             // The menu is a window of its own; the keys go to it once it is up.
             ASSERT_TRUE(waitUntil([&] { return appWindows() > before; }, 30000)) << "the File menu opened";
             run("xdotool", {"key", "Down", "Return"});
         }},
        {"its key", [&] { run("xdotool", {"key", "--clearmodifiers", "ctrl+n"}); }},
    };
    for (const Way &way : ways) {
        SCOPED_TRACE(way.name);
        ASSERT_NO_FATAL_FAILURE(focusMainWindow(app, "sheet"));
        ASSERT_NO_FATAL_FAILURE(way.choose());
        ASSERT_TRUE(waitUntil([&] { return sheets().size() == 1; }, 30000)) << app->peek(1 << 20).toStdString();
        const qsizetype chosen = 1 + (&way - ways);
        EXPECT_TRUE(waitUntil([&] {
            return QString::fromUtf8(app->peek(1 << 20)).count(QString::fromUtf8("Menu command: New Connection…")) == chosen;
        }, 30000)) << "the menu item ran";
        run("xdotool", {"key", "Escape"});
        ASSERT_TRUE(waitUntil([&] { return sheets().isEmpty(); }, 30000)) << "Escape closes the sheet";
    }
}

// Settings opens over the window it was asked from, centred on it, under a
// desktop window manager (which would otherwise put it at the screen's corner).
TEST_F(AppProcessTest, settingsOpensCentredOverTheWindowItCameFrom) {
    XvfbDisplay desktop(104 + int(getpid() % 300), 7, "1600x1000x24", XvfbDisplay::WindowManager::openbox);
    if (!useDesktop(desktop)) return;
    const QString folder = makeFolder("centred");
    QProcess *app = start({folder});
    ASSERT_TRUE(waitForMainWindow(QString::fromUtf8("centred — Corvallo Pro"))) << app->readAll().toStdString();
    const QString window = mainWindowID("centred");
    // Off the screen's centre, once the app has finished launching and the window manager has framed it.
    ASSERT_TRUE(waitForLaunch(app)) << app->peek(1 << 20).toStdString();
    ASSERT_TRUE(waitUntil([&] { return framed(window); }, 30000));
    // At the window's minimum size and inside the work area: neither the app
    // nor the window manager has a reason to move it again.
    run("xdotool", {"windowsize", "--sync", window, "1100", "700"});
    run("xdotool", {"windowmove", "--sync", window, "450", "250"});
    QRect main;
    ASSERT_TRUE(waitUntil([&] {
        main = frameOf(window);
        return main.width() >= 1100 && main.x() >= 400 && workArea().contains(main);
    }, 30000)) << main.x() << "," << main.y() << " " << main.width() << "x" << main.height();
    ASSERT_NO_FATAL_FAILURE(focusMainWindow(app, "centred"));
    run("xdotool", {"key", "--clearmodifiers", "ctrl+comma"});
    QString settings;
    ASSERT_TRUE(waitUntil([&] {
        settings = search({"--onlyvisible", "--name", "^Settings$"}).value(0);
        return !settings.isEmpty();
    }, 30000)) << app->peek(1 << 20).toStdString();
    QRect frame;
    EXPECT_TRUE(waitUntil([&] {
        frame = frameOf(settings);
        return frame.isValid() && (frame.center() - frameOf(window).center()).manhattanLength() <= 40;
    }, 30000)) << "Settings at " << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height()
               << ", its window at " << main.x() << "," << main.y() << " " << main.width() << "x" << main.height();
}

// The main window and its status line fit the screen, also where the
// window's wanted minimum size does not.
TEST_F(AppProcessTest, theWindowAndItsStatusLineFitTheScreen_evenOneSmallerThanItsMinimum) {
    struct Screen {
        const char *geometry;
        const char *scale;
    };
    for (const Screen screen : {Screen{"1024x600x24", "1"}, Screen{"1600x1000x24", "2"}}) {
        SCOPED_TRACE(std::string(screen.geometry) + " at scale " + screen.scale);
        XvfbDisplay desktop(105 + int(getpid() % 300), 7, screen.geometry, XvfbDisplay::WindowManager::openbox);
        if (!useDesktop(desktop)) return;
        environment.insert("QT_SCALE_FACTOR", screen.scale);
        const QString folder = makeFolder(QString("fit%1").arg(screen.scale));
        QProcess *app = start({folder});
        const QString name = QString("fit%1").arg(screen.scale);
        ASSERT_TRUE(waitForMainWindow(name + QString::fromUtf8(" — Corvallo Pro"))) << app->readAll().toStdString();
        const QString window = mainWindowID(name);
        const QRect area = workArea();
        ASSERT_TRUE(area.isValid());
        // The window settles once the window manager has framed it.
        QRect frame;
        EXPECT_TRUE(waitUntil([&] {
            frame = frameOf(window);
            return frame.isValid() && area.contains(frame);
        }, 30000)) << run("xwininfo", {"-frame", "-id", window}).output.toStdString() << "frame " << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height()
                   << " in " << area.width() << "x" << area.height();
        // The status line is the window's bottom row: with the whole frame inside, it is on the screen.
        EXPECT_GE(frame.width(), area.width() * 3 / 4) << "a project window fills most of the screen";
        app->kill();
        app->waitForFinished(30000);
    }
}

TEST_F(AppProcessTest, anAccountLinkHandedToTheRunningAppOpensTheSettings) {
    QProcess *a = start();
    ASSERT_TRUE(waitForMainWindow(QString::fromUtf8("Divov Ovevo — Corvallo Pro"))) << a->readAll().toStdString();
    ASSERT_TRUE(waitForLaunch(a)) << a->peek(1 << 20).toStdString();
    EXPECT_TRUE(windows("^Settings$").isEmpty());
    const Run link = run(program(), {"lu-corvallo://ACCOUNT?code=S3CRET"});
    EXPECT_EQ(link.exitCode, 0) << link.output.toStdString();
    EXPECT_TRUE(waitUntil([&] { return windows("^Settings$").size() == 1; }, 30000));
    const QString log = QString::fromUtf8(a->peek(1 << 20));
    EXPECT_TRUE(log.contains("scheme lu-corvallo (handled)")) << log.toStdString();
    EXPECT_FALSE(log.contains("S3CRET"));
    EXPECT_EQ(mainWindows().size(), 1);
}
