// Registering the bridge with a stand-in claude that records its arguments.

#include "automation/claude_code_registration.h"
#include "fake_claude.h"
#include "support/async_helpers.h"
#include "support/test_environment.h"

#include <QFile>
#include <QProcess>
#include <QTextBoundaryFinder>

#include <gtest/gtest.h>

#include <cerrno>
#include <signal.h>

namespace {

using Status = TRVClaudeCodeRegistration::Status;

// Gives each test a fresh fake claude whose folder is on PATH, so the registration code runs a
// real child process with a scripted outcome. The tests drive a TRVClaudeCodeRegistration through
// runTask, then compare the status and message it holds with what the fake wrote in its folder:
// the recorded calls and the registered path. The fake has to exist before PATH is built from its
// folder, and teardown goes the opposite way.
class ClaudeRegistrationTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        fake = std::make_unique<FakeClaude>(makeFolder("fake-bin"));
        path = std::make_unique<ScopedEnv>("PATH", pathWith(fake->folder()));
    }
    void TearDown() override {
        path.reset();
        fake.reset();
        IsolatedTest::TearDown();
    }
    std::unique_ptr<FakeClaude> fake;
    std::unique_ptr<ScopedEnv> path;
};

// A space, both kinds of quote and a $ in one path: a shell would split or expand it unless it is
// quoted, and an argument list must carry it unchanged.
const QString awkwardBridge = QStringLiteral("/opt/my apps/it's \"corvallo\" $HOME/corvallo-mcp");

TEST_F(ClaudeRegistrationTest, registerThenRemove_movesTheStatusAndTheMessage) {
    TRVClaudeCodeRegistration claude;
    EXPECT_EQ(claude.status(), Status::unknown);
    runTask(claude.refresh());
    EXPECT_EQ(claude.status(), Status::notRegistered);
    EXPECT_EQ(claude.message(), std::nullopt);

    // The path is the seventh argument, after mcp, add, --scope, user, corvallo and --. The fake
    // shifts six away and stores what is then first, so a missing or extra argument would show up
    // as a wrong registeredPath().
    runTask(claude.run(TRVClaudeCodeRegistration::registerArguments(awkwardBridge),
                       QString::fromLatin1(TRVClaudeCodeRegistration::registeredText)));
    EXPECT_EQ(claude.status(), Status::registered);
    EXPECT_EQ(claude.message(), "Registered in Claude Code. Start a new Claude Code session to use it.");
    EXPECT_FALSE(claude.isBusy());
    EXPECT_EQ(fake->registeredPath(), awkwardBridge);
    EXPECT_TRUE(fake->calls().contains(
        QStringList({"mcp", "add", "--scope", "user", "corvallo", "--", awkwardBridge})));

    // A refresh leaves the message as the run set it.
    runTask(claude.refresh());
    EXPECT_EQ(claude.message(), "Registered in Claude Code. Start a new Claude Code session to use it.");

    runTask(claude.remove());
    EXPECT_EQ(claude.status(), Status::notRegistered);
    EXPECT_EQ(claude.message(), "Removed from Claude Code.");
    // The last recorded call is a get, not the remove: the status comes from asking claude again
    // once the command has ended.
    EXPECT_EQ(fake->calls().last(), QStringList({"mcp", "get", "corvallo"}));

    // With nothing registered the fake writes its complaint to stderr and exits 1, so this also
    // shows that error output reaches the message.
    runTask(claude.remove());
    EXPECT_EQ(claude.message(),
              "claude exited with status 1: No user-scoped MCP server found with name: corvallo");
}

TEST_F(ClaudeRegistrationTest, thePastedCommandLineRegistersTheVeryPath) {
    for (const QString &bridge : {awkwardBridge, QStringLiteral("/usr/bin/corvallo-mcp"),
                                  QStringLiteral("/tmp/''quoted'' `echo x`\\n/corvallo-mcp")}) {
        SCOPED_TRACE(bridge.toStdString());
        // Drops the path left by the previous round, which could otherwise stand in for a
        // registration that failed.
        QFile::remove(fake->folder() + "/registered");
        const QString line = TRVClaudeCodeRegistration::registerCommandLine(bridge);
        EXPECT_TRUE(line.startsWith("claude mcp add --scope user corvallo -- '")) << line.toStdString();
        QProcess bash;
        // A real bash parses the line and finds the fake through the inherited PATH, so the
        // quoting is judged by its effect rather than its spelling.
        bash.start("bash", {"-c", line});
        ASSERT_TRUE(bash.waitForFinished(10000));
        EXPECT_EQ(bash.exitCode(), 0) << bash.readAllStandardError().toStdString();
        EXPECT_EQ(fake->registeredPath(), bridge);
    }
}

TEST_F(ClaudeRegistrationTest, failedCommandsGiveTheStatusAndTheEndOfTheOutput) {
    // 700 plain characters, then 300 user-perceived characters of several kinds.
    const QStringList kinds{"a", "👍🏽", "🇮🇹", "e\u0301", "👨‍👩‍👧"};
    QString tail;
    // Each kind appears 60 times. The five take 1, 4, 4, 2 and 8 UTF-16 units, so these 300
    // characters are 1140 units long, and a cut counted in units would keep too little or split an
    // emoji.
    for (int i = 0; i < 300; ++i) tail += kinds[i % kinds.size()];
    const QString longOutput = QString(700, u'x') + tail;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, longOutput);
    int graphemes = 0;
    while (finder.toNextBoundary() != -1) ++graphemes;
    ASSERT_EQ(graphemes, 1000);
    QFile output(root() + "/long-output");
    ASSERT_TRUE(output.open(QIODevice::WriteOnly));
    // The blanks must be trimmed before the tail is cut: taking the last 300 characters first
    // would spend four of them on the trailing spaces and newlines.
    output.write(("\n  " + longOutput + "  \n\n").toUtf8());
    output.close();

    const struct Case {
        const char *script;
        QString message;
    } cases[] = {
        {"exit 3\n", "claude exited with status 3."},
        {"printf '  \\n\\t\\n'; exit 3\n", "claude exited with status 3."},
        {"echo ' oh no '; exit 4\n", "claude exited with status 4: oh no"},
        {"cat \"$LONG_OUTPUT\"; exit 1\n", "claude exited with status 1: " + tail},
    };
    ScopedEnv longOutputPath("LONG_OUTPUT", output.fileName().toLocal8Bit());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script);
        // The fake sources this text, so its exit ends the fake before the built-in add can store
        // a path. Other commands skip the if and behave as usual, which is why the status
        // afterwards is notRegistered.
        fake->setScript("if [ \"$1 $2\" = \"mcp add\" ]; then " + QByteArray(c.script) + "fi\n");
        TRVClaudeCodeRegistration claude;
        runTask(claude.run(TRVClaudeCodeRegistration::registerArguments("/usr/bin/corvallo-mcp"), "done"));
        EXPECT_EQ(claude.message(), c.message);
        EXPECT_EQ(claude.status(), Status::notRegistered);
    }
}

bool processGone(qint64 pid) {
    // Signal 0 delivers nothing and only asks whether the pid exists. A zombie still answers,
    // hence the look at its state below.
    if (::kill(static_cast<pid_t>(pid), 0) == -1 && errno == ESRCH) return true;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return true;
    const QByteArray text = stat.readAll();
    // The command name stands in parentheses and may itself hold spaces or a ')', so the search
    // runs from the end. In "123 (sleep) Z 1" the last ')' is at 10 and the state letter at 12.
    const qsizetype close = text.lastIndexOf(')');
    return close >= 0 && text.mid(close + 2, 1) == "Z";
}

TEST_F(ClaudeRegistrationTest, aHangingCommandAndItsChildrenEndAtTheWatchdog) {
    // An ignored TERM is inherited by both sleeps, so a polite signal ends none of the three
    // processes. The pids are written before the foreground sleep blocks: $! is the background
    // sleep, $$ the fake itself.
    fake->setScript(R"(if [ "$1 $2" = "mcp add" ]; then
  trap '' TERM
  sleep 300 & echo $! > "$dir/grandchild"
  echo $$ > "$dir/child"
  sleep 300
fi
)");
    TRVClaudeCodeRegistration claude;
    // Far shorter than the 300 s sleeps, so the command cannot have ended by itself when run()
    // returns.
    claude.setWatchdog(std::chrono::milliseconds(1500));
    runTask(claude.run(TRVClaudeCodeRegistration::registerArguments("/usr/bin/corvallo-mcp"), "done"));
    ASSERT_TRUE(claude.message());
    EXPECT_TRUE(claude.message()->startsWith("claude exited with status ")) << claude.message()->toStdString();
    EXPECT_NE(claude.message(), "done");
    for (const char *name : {"child", "grandchild"}) {
        QFile pidFile(fake->folder() + "/" + name);
        ASSERT_TRUE(pidFile.open(QIODevice::ReadOnly)) << name;
        const qint64 pid = pidFile.readAll().trimmed().toLongLong();
        ASSERT_GT(pid, 0);
        // Polled, because a killed process may linger briefly until the system has dealt with it.
        EXPECT_TRUE(waitUntil([&] { return processGone(pid); }, 3000)) << name << " " << pid;
    }
}

TEST_F(ClaudeRegistrationTest, inASandboxNothingStarts) {
    for (const char *variable : {"APP_SANDBOX_CONTAINER_ID", "FLATPAK_ID", "SNAP"}) {
        SCOPED_TRACE(variable);
        ScopedEnv sandbox(variable, "");
        TRVClaudeCodeRegistration claude;
        runTask(claude.refresh());
        EXPECT_EQ(claude.status(), Status::sandboxed);
        EXPECT_FALSE(claude.isBusy());
        runTask(claude.run(TRVClaudeCodeRegistration::registerArguments("/usr/bin/corvallo-mcp"), "done"));
        EXPECT_EQ(claude.status(), Status::sandboxed);
        EXPECT_EQ(claude.message(), std::nullopt);
        // The fake is still on PATH here, so an empty record means that nothing was started, not
        // that nothing was found.
        EXPECT_TRUE(fake->calls().isEmpty());
    }
}

TEST_F(ClaudeRegistrationTest, claudeIsFoundOnThePathOrInTheUsualFolders_orReportedMissing) {
    // On the inherited PATH.
    EXPECT_EQ(runTask(TRVClaudeCodeRegistration::locateClaude()), fake->program());

    // Hides the fixture's fake for the rest of the test.
    ScopedEnv noClaude("PATH", "/usr/bin:/bin");
    TRVClaudeCodeRegistration claude;
    runTask(claude.refresh());
    EXPECT_EQ(claude.status(), Status::claudeMissing);
    runTask(claude.run(TRVClaudeCodeRegistration::registerArguments("/usr/bin/corvallo-mcp"), "done"));
    // No process ran, so -1 takes the place of an exit status.
    EXPECT_EQ(claude.message(), "claude exited with status -1: The claude command was not found.");
    EXPECT_TRUE(fake->calls().isEmpty());

    // In ~/.local/bin, where Debian's profile would put it on the PATH.
    const QString home = qEnvironmentVariable("HOME");
    FakeClaude local(home + "/.local/bin");
    EXPECT_EQ(runTask(TRVClaudeCodeRegistration::locateClaude()), local.program());
    // The same object reported claudeMissing above; a refresh searches again instead of keeping
    // that result.
    runTask(claude.refresh());
    EXPECT_EQ(claude.status(), Status::notRegistered);
    EXPECT_EQ(local.calls(), QList<QStringList>({{"mcp", "get", "corvallo"}}));
}

TEST_F(ClaudeRegistrationTest, theLoginShellFindsClaudeOnThePathItsProfileSets) {
    const QString home = qEnvironmentVariable("HOME");
    // This folder is neither on PATH nor the ~/.local/bin of the test above, so only the profile
    // leads to it.
    FakeClaude tools(home + "/tools/bin");
    QFile profile(home + "/.profile");
    ASSERT_TRUE(profile.open(QIODevice::WriteOnly));
    // The greeting lands in the shell's output along with the answer, so the program's path has to
    // be picked out from other text.
    profile.write("echo 'a greeting from the profile'\nPATH=\"$HOME/tools/bin:$PATH\"\n");
    profile.close();
    ScopedEnv noClaude("PATH", "/usr/bin:/bin");
    // The last shell cannot be started, yet claude must still be found through the profile.
    for (const char *shell : {"/bin/bash", "/bin/sh", "/nonexistent/shell"}) {
        SCOPED_TRACE(shell);
        ScopedEnv loginShell("SHELL", shell);
        EXPECT_EQ(runTask(TRVClaudeCodeRegistration::locateClaude()), tools.program());
    }
    // Without the profile nothing names it.
    ASSERT_TRUE(profile.remove());
    EXPECT_EQ(runTask(TRVClaudeCodeRegistration::locateClaude()), std::nullopt);
}

TEST_F(ClaudeRegistrationTest, theSandboxIsReadFromTheEnvironmentAndFlatpaksMarkerFile) {
    const QString marker = root() + "/flatpak-info";
    const QString noMarker = root() + "/no-flatpak-info";
    QFile file(marker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[Application]\nname=org.example.Corvallo\n");
    file.close();
    const struct Case {
        const char *variable; // set to an empty value, or none
        bool markerExists;
        bool sandboxed;
    } cases[] = {
        {nullptr, false, false},
        {nullptr, true, true},
        {"FLATPAK_ID", false, true},
        {"SNAP", false, true},
        {"APP_SANDBOX_CONTAINER_ID", false, true},
        {"FLATPAK_SANDBOX_DIR", false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.variable ? c.variable : "no variable");
        // Built from nothing, so variables of the process running the tests cannot sway a case.
        QProcessEnvironment environment;
        environment.insert("PATH", "/usr/bin:/bin");
        if (c.variable) environment.insert(c.variable, "");
        EXPECT_EQ(TRVClaudeCodeRegistration::isSandboxed(environment, c.markerExists ? marker : noMarker), c.sandboxed);
    }
}

// Nothing is expanded inside single quotes, so only a single quote needs care: it closes the
// string, adds an escaped quote and opens a new one, turning it's into 'it'\''s'.
TEST(ClaudeRegistrationText, shellQuotingWrapsInSingleQuotes) {
    const struct Case {
        QString text;
        QString quoted;
    } cases[] = {
        {"plain", "'plain'"},
        {"", "''"},
        {"a b", "'a b'"},
        {"it's", "'it'\\''s'"},
        {"$HOME \"x\"", "'$HOME \"x\"'"},
    };
    for (const Case &c : cases) EXPECT_EQ(TRVClaudeCodeRegistration::shellQuoted(c.text), c.quoted);
}

} // namespace
