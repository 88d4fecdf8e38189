#pragma once

#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

// Registers the bridge with the Claude Code command-line tool (`claude`) under
// the label "corvallo", and tells whether it is registered. Every command runs
// as its own process with an argument list, never through a shell string; the
// user's login shell only runs the fixed text "command -v claude" to find it.
// Lives on the main thread; outcomes land in status, isBusy and message.
class TRVClaudeCodeRegistration : public QObject {
    Q_OBJECT
public:
    enum class Status { unknown, sandboxed, claudeMissing, notRegistered, registered };

    // A finished command: its exit status (-1: it did not start) and its
    // standard output and errors together.
    struct Outcome {
        int status = -1;
        QString output;
    };

    static constexpr const char *serverLabel = "corvallo";
    static constexpr const char *registeredText =
        "Registered in Claude Code. Start a new Claude Code session to use it.";
    static constexpr const char *removedText = "Removed from Claude Code.";
    static constexpr std::chrono::milliseconds defaultWatchdog{30000};

    explicit TRVClaudeCodeRegistration(QObject *parent = nullptr);

    Status status() const { return m_status; }
    bool isBusy() const { return m_busy; }
    std::optional<QString> message() const { return m_message; }

    // Recomputes status: sandboxed, claudeMissing, notRegistered or registered.
    QCoro::Task<> refresh();
    // Runs claude with `arguments`, sets message from the outcome, then refreshes.
    QCoro::Task<> run(QStringList arguments, QString successText);
    // Unregisters the label.
    QCoro::Task<> remove();

    // True in a Flatpak or Snap sandbox, or when APP_SANDBOX_CONTAINER_ID is set.
    static bool isSandboxed();
    // The same, read from `environment` and the Flatpak marker file at `flatpakInfo`.
    static bool isSandboxed(const QProcessEnvironment &environment, const QString &flatpakInfo);

    // The arguments that register `bridgePath`.
    static QStringList registerArguments(const QString &bridgePath);
    // The same as one line for a POSIX shell, for the user to paste into a terminal.
    static QString registerCommandLine(const QString &bridgePath);
    // `text` in single quotes; each ' inside becomes '\''.
    static QString shellQuoted(const QString &text);
    // The message of a failed command.
    static QString failureMessage(int status, const QString &output);

    // The claude program: through the login shell, /bin/sh -l, the inherited
    // PATH, then ~/.claude/local/claude and ~/.local/bin/claude.
    static QCoro::Task<std::optional<QString>> locateClaude(std::chrono::milliseconds watchdog = defaultWatchdog);
    // Runs `program` in its own process group, in a fresh empty folder, with no
    // input; the whole group is terminated `watchdog` after the start.
    static QCoro::Task<Outcome> runProcess(QString program, QStringList arguments,
                                           QProcessEnvironment environment, std::chrono::milliseconds watchdog);

    // Test seam: the time a command may run.
    void setWatchdog(std::chrono::milliseconds watchdog) { m_watchdog = watchdog; }

signals:
    void statusChanged();
    void busyChanged();
    void messageChanged();

private:
    void setStatus(Status status);
    void setBusy(bool busy);
    void setMessage(std::optional<QString> message);
    QCoro::Task<Outcome> runClaude(QStringList arguments);

    Status m_status = Status::unknown;
    bool m_busy = false;
    std::optional<QString> m_message;
    std::chrono::milliseconds m_watchdog = defaultWatchdog;
};
