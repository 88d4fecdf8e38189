#pragma once

#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>

class AppState;
class QSocketNotifier;
class QTimer;

// Work that must finish before the process ends (a staging folder's
// teardown, a closed window's disconnect). Hold a token while it runs.
class ShutdownWork : public QObject {
    Q_OBJECT
public:
    static ShutdownWork &shared();

    class Token {
    public:
        Token();
        ~Token();
        Token(const Token &) = delete;
        Token &operator=(const Token &) = delete;
        Token(Token &&other) noexcept : m_live(std::exchange(other.m_live, false)) {}
        Token &operator=(Token &&) = delete;

    private:
        bool m_live = true;
    };

    int pending() const { return m_pending; }

signals:
    // No work is pending any more.
    void idle();

private:
    using QObject::QObject;
    int m_pending = 0;
};

// One window's steps when the application terminates: "Local server stopped"
// and the server's stop when its preview server runs; the file watcher
// stopped; the PHP staging folder torn down on the server (under a
// ShutdownWork token; not awaited here).
void runWindowTerminationSteps(AppState &state);

// The one way the process ends: from the last window closing, Quit, or
// SIGTERM, SIGINT and SIGHUP. run() calls `windowSteps` (every window's
// termination steps), then `stopAutomation`, then waits for pending
// ShutdownWork, at most `limit` for all of it together, and emits finished().
// A second run() while one is under way does nothing.
class TRVTermination : public QObject {
    Q_OBJECT
public:
    explicit TRVTermination(QObject *parent = nullptr);

    std::function<void()> windowSteps;
    std::function<void()> stopAutomation;
    std::chrono::milliseconds limit = std::chrono::seconds(5);

    void run();
    bool isRunning() const { return m_running; }

    // Routes SIGTERM, SIGINT and SIGHUP to run() through a self-pipe.
    void handleSignals();

signals:
    void finished();

private:
    void finish();

    bool m_running = false;
    bool m_finished = false;
    QTimer *m_deadline = nullptr;
    QSocketNotifier *m_signalNotifier = nullptr;
};
