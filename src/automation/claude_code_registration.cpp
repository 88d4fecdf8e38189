/*
 * Drives the claude command from coroutines on the Qt event loop. run() goes through runClaude(),
 * which finds the program with locateClaude() and hands it to runProcess(), where the child is
 * started, timed and waited for. The result comes back as an Outcome, becomes the message, and
 * refresh() then asks claude about the label again to settle the status. The object may be deleted
 * while a child runs, so runClaude() copies the member it needs before its first wait, and
 * refresh() and run() check a QPointer after each wait before touching members.
 */
#include "automation/claude_code_registration.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextBoundaryFinder>
#include <QTimer>

#include <qcoro/qcoroprocess.h>

#include <memory>

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

namespace {

constexpr qsizetype tailLength = 300;

// The last `count` user-perceived characters of `text`.
QString graphemeTail(const QString &text, qsizetype count) {
    // Walks back from the end one grapheme at a time, so the cut can't split a surrogate pair or a
    // combined character. With count 3, "abcd" stops at position 1 and gives "bcd"; "abc" reaches
    // position 0 with only 2 taken and is returned whole, as is an empty text.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.toEnd();
    qsizetype taken = 0;
    while (taken < count && finder.toPreviousBoundary() > 0) ++taken;
    if (taken < count) return text;
    return text.mid(finder.position());
}

bool isExecutableFile(const QString &path) {
    // The absolute-path test also turns down an empty path, such as an unset SHELL, and keeps the
    // answer independent of the current folder.
    const QFileInfo info(path);
    return info.isAbsolute() && info.isFile() && info.isExecutable();
}

// The last output line that names an executable file by its absolute path.
std::optional<QString> lastExecutablePath(const QString &output) {
    // Read from the last line up, because a login shell's startup files may print text before the
    // answer. An alias definition doesn't start with a slash and is passed over.
    const QStringList lines = output.split(QLatin1Char('\n'));
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QString line = it->trimmed();
        if (line.startsWith(QLatin1Char('/')) && isExecutableFile(line)) return line;
    }
    return std::nullopt;
}

QString loginShell() {
    const QString shell = qEnvironmentVariable("SHELL");
    if (isExecutableFile(shell)) return shell;
    // The passwd entry sits in storage that a later lookup may overwrite, so the shell's path is
    // copied into a QString at once.
    if (const passwd *entry = ::getpwuid(::getuid()); entry && entry->pw_shell) {
        const QString fromPasswd = QString::fromLocal8Bit(entry->pw_shell);
        if (isExecutableFile(fromPasswd)) return fromPasswd;
    }
    return QStringLiteral("/bin/sh");
}

} // namespace

TRVClaudeCodeRegistration::TRVClaudeCodeRegistration(QObject *parent) : QObject(parent) {}

bool TRVClaudeCodeRegistration::isSandboxed() {
    return isSandboxed(QProcessEnvironment::systemEnvironment(), QStringLiteral("/.flatpak-info"));
}

bool TRVClaudeCodeRegistration::isSandboxed(const QProcessEnvironment &environment, const QString &flatpakInfo) {
    // The presence of a variable is what counts: one set to an empty value still means sandboxed.
    return environment.contains(QStringLiteral("APP_SANDBOX_CONTAINER_ID")) ||
           environment.contains(QStringLiteral("FLATPAK_ID")) || environment.contains(QStringLiteral("SNAP")) ||
           QFileInfo::exists(flatpakInfo);
}

QStringList TRVClaudeCodeRegistration::registerArguments(const QString &bridgePath) {
    // The "--" ends claude's own options, so the bridge path is taken as the command to run. The
    // path has to stay last: registerCommandLine() cuts off the final element to quote it.
    return {QStringLiteral("mcp"), QStringLiteral("add"), QStringLiteral("--scope"), QStringLiteral("user"),
            QString::fromLatin1(serverLabel), QStringLiteral("--"), bridgePath};
}

QString TRVClaudeCodeRegistration::shellQuoted(const QString &text) {
    QString quoted = text;
    // A single-quoted shell string can't contain a single quote, so the string is closed, an
    // escaped quote added and the string reopened: it's becomes 'it'\''s'.
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QString TRVClaudeCodeRegistration::registerCommandLine(const QString &bridgePath) {
    QStringList words{QStringLiteral("claude")};
    const QStringList arguments = registerArguments(bridgePath);
    // The words before the path are fixed and hold nothing a shell would interpret, so only the
    // path needs quotes.
    words.append(arguments.mid(0, arguments.size() - 1));
    words.append(shellQuoted(bridgePath));
    return words.join(QLatin1Char(' '));
}

QString TRVClaudeCodeRegistration::failureMessage(int status, const QString &output) {
    const QString trimmed = output.trimmed();
    // Status 1 with no output gives "claude exited with status 1."; with the output "boom" it
    // gives "claude exited with status 1: boom". Long output keeps its end.
    QString text = QStringLiteral("claude exited with status ") + QString::number(status);
    if (trimmed.isEmpty()) return text + QLatin1Char('.');
    return text + QStringLiteral(": ") + graphemeTail(trimmed, tailLength);
}

QCoro::Task<TRVClaudeCodeRegistration::Outcome>
TRVClaudeCodeRegistration::runProcess(QString program, QStringList arguments, QProcessEnvironment environment,
                                      std::chrono::milliseconds watchdog) {
    // An empty folder Claude Code does not trust, so `mcp get` starts no health check.
    QTemporaryDir workFolder;
    // Declared after workFolder, so the process object is destroyed before the folder is removed.
    auto process = std::make_unique<QProcess>();
    process->setProgram(program);
    process->setArguments(arguments);
    process->setProcessEnvironment(environment);
    if (workFolder.isValid()) process->setWorkingDirectory(workFolder.path());
    // A command that asks for input reads end of file at once instead of waiting for an answer.
    process->setStandardInputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::MergedChannels);
    // A group of its own, so the watchdog also ends the command's own children.
    process->setChildProcessModifier([] { ::setsid(); });

    const bool started = co_await qCoro(*process).start(QIODevice::ReadOnly);
    if (!started) co_return Outcome{-1, process->errorString()};

    // Saved while the process runs, since QProcess gives 0 once it has ended and the group is
    // still signalled after that. After setsid() the group number equals this process id, and a
    // negative id in kill() addresses the whole group.
    const qint64 group = process->processId();
    // At the watchdog the group is asked to end, and killed when it ignores that.
    QTimer watchdogTimer;
    QTimer killTimer;
    watchdogTimer.setSingleShot(true);
    killTimer.setSingleShot(true);
    // With the default 30 s watchdog, SIGTERM goes out at 30 s and SIGKILL at 32 s if the command
    // is still running.
    QObject::connect(&watchdogTimer, &QTimer::timeout, [group, &killTimer] {
        ::kill(static_cast<pid_t>(-group), SIGTERM);
        killTimer.start(std::chrono::seconds(2));
    });
    QObject::connect(&killTimer, &QTimer::timeout, [group] { ::kill(static_cast<pid_t>(-group), SIGKILL); });
    watchdogTimer.start(watchdog);

    // The wait has no time limit of its own; the two timers above are what bounds it.
    co_await qCoro(*process).waitForFinished(std::chrono::milliseconds(-1));
    watchdogTimer.stop();
    killTimer.stop();
    // Whatever the command left behind in its group goes with it.
    ::kill(static_cast<pid_t>(-group), SIGKILL);

    const QByteArray bytes = process->readAll();
    // On Unix exitCode() holds the signal number after a crash, so this follows the shells'
    // convention: an end by SIGTERM (15) gives 143. Such a run therefore can't pass for a success.
    const int status = process->exitStatus() == QProcess::NormalExit ? process->exitCode()
                                                                      : 128 + process->exitCode();
    co_return Outcome{status, QString::fromUtf8(bytes)};
}

QCoro::Task<std::optional<QString>> TRVClaudeCodeRegistration::locateClaude(std::chrono::milliseconds watchdog) {
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The -l flag loads the user's profile, which may add folders to PATH that a desktop app
    // doesn't inherit.
    const QStringList query{QStringLiteral("-l"), QStringLiteral("-c"), QStringLiteral("command -v claude")};
    QStringList shells{loginShell()};
    if (shells.first() != QLatin1String("/bin/sh")) shells.append(QStringLiteral("/bin/sh"));
    for (const QString &shell : shells) {
        // The watchdog applies to each shell separately, so two silent shells can take twice that
        // time. A failure, or output without a usable path, moves on to the next shell.
        const Outcome outcome = co_await runProcess(shell, query, environment, watchdog);
        if (outcome.status != 0) continue;
        if (auto found = lastExecutablePath(outcome.output)) co_return found;
    }
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("claude"));
    if (!onPath.isEmpty()) co_return QFileInfo(onPath).absoluteFilePath();
    const QString home = QDir::homePath();
    const QStringList fallbacks{home + QStringLiteral("/.claude/local/claude"),
                                home + QStringLiteral("/.local/bin/claude")};
    for (const QString &candidate : fallbacks) {
        if (isExecutableFile(candidate)) co_return candidate;
    }
    co_return std::nullopt;
}

QCoro::Task<TRVClaudeCodeRegistration::Outcome> TRVClaudeCodeRegistration::runClaude(QStringList arguments) {
    // Copied before the first wait: nothing after it reads a member, so this coroutine can finish
    // even if the object is gone.
    const std::chrono::milliseconds watchdog = m_watchdog;
    const std::optional<QString> claude = co_await locateClaude(watchdog);
    if (!claude) co_return Outcome{-1, QStringLiteral("The claude command was not found.")};
    // The folder holding claude comes first, so a script-based claude finds the node beside it.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString folder = QFileInfo(*claude).absolutePath();
    const QString path = environment.value(QStringLiteral("PATH"));
    // For /opt/x/bin/claude and a PATH of /usr/bin this gives /opt/x/bin:/usr/bin. An empty PATH
    // gets no colon, because an empty entry would mean the current folder.
    environment.insert(QStringLiteral("PATH"), path.isEmpty() ? folder : folder + QLatin1Char(':') + path);
    co_return co_await runProcess(*claude, arguments, environment, watchdog);
}

QCoro::Task<> TRVClaudeCodeRegistration::refresh() {
    if (isSandboxed()) {
        setStatus(Status::sandboxed);
        co_return;
    }
    QPointer<TRVClaudeCodeRegistration> self(this);
    setBusy(true);
    const std::chrono::milliseconds watchdog = m_watchdog;
    // Looked up here to tell a missing claude from a missing registration; runClaude() does its
    // own lookup below.
    const std::optional<QString> claude = co_await locateClaude(watchdog);
    if (!self) co_return;
    if (!claude) {
        setStatus(Status::claudeMissing);
        setBusy(false);
        co_return;
    }
    const QStringList get{QStringLiteral("mcp"), QStringLiteral("get"), QString::fromLatin1(serverLabel)};
    const Outcome query = co_await runClaude(get);
    if (!self) co_return;
    // Anything but status 0 counts as notRegistered, including a command that didn't start or was
    // ended by the watchdog.
    setStatus(query.status == 0 ? Status::registered : Status::notRegistered);
    setBusy(false);
}

QCoro::Task<> TRVClaudeCodeRegistration::run(QStringList arguments, QString successText) {
    if (isSandboxed()) {
        setStatus(Status::sandboxed);
        co_return;
    }
    QPointer<TRVClaudeCodeRegistration> self(this);
    setBusy(true);
    const Outcome outcome = co_await runClaude(arguments);
    if (!self) co_return;
    // Busy drops before the message is set and rises again in refresh(), so listeners see two busy
    // periods for one command. refresh() leaves the message alone.
    setBusy(false);
    setMessage(outcome.status == 0 ? successText : failureMessage(outcome.status, outcome.output));
    co_await refresh();
}

QCoro::Task<> TRVClaudeCodeRegistration::remove() {
    // The scope and label must match those in registerArguments(), or claude would look for the
    // entry elsewhere.
    const QStringList arguments{QStringLiteral("mcp"), QStringLiteral("remove"), QStringLiteral("--scope"),
                                QStringLiteral("user"), QString::fromLatin1(serverLabel)};
    co_await run(arguments, QString::fromLatin1(removedText));
}

void TRVClaudeCodeRegistration::setStatus(Status status) {
    // An unchanged value emits nothing, and the new value is stored before the signal, so a slot
    // that reads status() sees it.
    if (m_status == status) return;
    m_status = status;
    emit statusChanged();
}

void TRVClaudeCodeRegistration::setBusy(bool busy) {
    if (m_busy == busy) return;
    m_busy = busy;
    emit busyChanged();
}

void TRVClaudeCodeRegistration::setMessage(std::optional<QString> message) {
    // Two runs in a row with the same outcome text emit messageChanged() only once.
    if (m_message == message) return;
    m_message = std::move(message);
    emit messageChanged();
}
