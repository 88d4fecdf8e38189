/*
 * Takes the application from a request to quit to the finished() signal. Signal handlers only
 * write a byte to a socket pair; the event loop reads it and calls run(), which runs the two step
 * callbacks and then waits. Unfinished teardowns are counted by tokens, and the count reaching
 * zero emits idle(). Either idle() or the deadline timer leads to finish(), which acts once.
 */
#include "app/windows/termination.h"

#include "platform/detached_task.h"
#include "preview/php_preview_staging.h"
#include "preview/preview_server.h"
#include "publishing/server_session.h"
#include "state/app_state.h"
#include "state/project_lifecycle.h"
#include "transfer/file_transfer_client.h"
#include "transfer/transfer_log.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcTermination, "ferrowick.app")

ShutdownWork &ShutdownWork::shared() {
    static ShutdownWork *instance = [] {
        auto *work = new ShutdownWork;
        if (QCoreApplication *app = QCoreApplication::instance()) work->setParent(app);
        return work;
    }();
    return *instance;
}

ShutdownWork::Token::Token() { ++shared().m_pending; }

ShutdownWork::Token::~Token() {
    // A moved-from token has given its count to the new one, so it must not lower the total again.
    if (!m_live) return;
    ShutdownWork &work = shared();
    if (--work.m_pending == 0) emit work.idle();
}

void runWindowTerminationSteps(AppState &state) {
    if (state.previewServer().activePort()) {
        TransferLog::shared().append(QStringLiteral("Local server stopped"));
        state.previewServer().stop();
    }
    state.lifecycle().stopWatching();
    // The model may be gone when this body runs, hence the weak pointer. The token lives in the
    // coroutine's frame, so the work stays pending until the teardown returns or throws.
    startDetached([weak = QPointer<AppState>(&state)]() -> QCoro::Task<> {
        if (!weak) co_return;
        ShutdownWork::Token token;
        co_await weak->phpStaging().teardown(weak->session().client());
    });
}

namespace {

// Index 0 is the end the handler writes to, index 1 the end the notifier reads; -1 means the pair
// is not made yet.
int signalPipe[2] = {-1, -1};

void forwardSignal(int) {
    // Inside a signal handler only async-signal-safe calls such as write() are allowed, so no Qt
    // code runs here. A full buffer loses the byte harmlessly, since unread bytes already wake the
    // loop.
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[0], &byte, 1);
}

} // namespace

TRVTermination::TRVTermination(QObject *parent) : QObject(parent) {
    m_deadline = new QTimer(this);
    m_deadline->setSingleShot(true);
    m_deadline->setTimerType(Qt::PreciseTimer);
    connect(m_deadline, &QTimer::timeout, this, &TRVTermination::finish);
}

void TRVTermination::handleSignals() {
    if (m_signalNotifier) return;
    if (signalPipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return;
    // The reading loop below ends when read() finds nothing left; on a blocking descriptor it
    // would hang the main thread instead.
    for (int fd : signalPipe) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    m_signalNotifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, this);
    connect(m_signalNotifier, &QSocketNotifier::activated, this, [this] {
        char buffer[16];
        while (::read(signalPipe[1], buffer, sizeof buffer) > 0) {}
        run();
    });
    // The handlers go in last, when the pair and its reader are ready. If socketpair() failed,
    // this point is not reached and the signals keep their earlier handling.
    struct sigaction action {};
    action.sa_handler = forwardSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(number, &action, nullptr);
}

void TRVTermination::run() {
    if (m_running) return;
    m_running = true;
    qCInfo(lcTermination) << "Quitting: stopping every window's services";
    if (windowSteps) windowSteps();
    if (stopAutomation) stopAutomation();
    ShutdownWork &work = ShutdownWork::shared();
    // Work that ended during the steps emitted idle() before the connection below exists, so this
    // queued check has to notice it.
    if (work.pending() == 0) {
        // The teardowns may finish without suspending; let them settle first.
        QTimer::singleShot(0, this, [this] {
            if (ShutdownWork::shared().pending() == 0) finish();
        });
    }
    connect(&work, &ShutdownWork::idle, this, &TRVTermination::finish);
    // The timer starts after both callbacks have returned, so the limit bounds the wait and not
    // the steps themselves.
    m_deadline->start(limit);
}

void TRVTermination::finish() {
    // The queued check, idle() and the timeout can all arrive here; the flag lets the first one
    // through.
    if (m_finished) return;
    m_finished = true;
    m_deadline->stop();
    disconnect(&ShutdownWork::shared(), nullptr, this, nullptr);
    emit finished();
}
