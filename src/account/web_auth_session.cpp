/*
 * Runs one browser sign-in: a successful start opens the page and arms a time limit, and the first
 * of callback, cancel or timeout then ends it. All three go through one shared State, whose ended
 * flag lets a single outcome through. The detached timer holds that State and not the session, so
 * it can outlast the session object.
 */
#include "account/web_auth_session.h"

#include "platform/detached_task.h"
#include "platform/clock.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QMetaObject>

struct DesktopWebAuthSession::State {
    bool started = false;
    bool ended = false;
    Completion completion;

    // Ends the session once; the completion runs on a later turn.
    void end(std::optional<QUrl> callback, std::optional<WebAuthError> error) {
        if (ended) return;
        ended = true;
        // Queued, so the completion doesn't run inside offerCallback or cancel. The lambda owns
        // copies of all it needs and stays valid if the session is destroyed first.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [done = completion, callback = std::move(callback), error = std::move(error)] {
                if (done) done(callback, error);
            },
            Qt::QueuedConnection);
    }
};

namespace {
WebAuthError webAuthCancelled() {
    return {WebAuthError::cancelledCode, QStringLiteral("The sign-in in the browser was cancelled.")};
}
} // namespace

DesktopWebAuthSession::DesktopWebAuthSession(QUrl startUrl, QString callbackScheme, Completion completion,
                                             OpenBrowser openBrowser, std::shared_ptr<TRVClock> clock)
    : m_startUrl(std::move(startUrl)), m_callbackScheme(std::move(callbackScheme).toLower()),
      m_openBrowser(std::move(openBrowser)), m_clock(std::move(clock)), m_state(std::make_shared<State>()) {
    m_state->completion = std::move(completion);
    if (!m_openBrowser) m_openBrowser = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    if (!m_clock) m_clock = TRVClock::system();
}

// Doesn't call end, so dropping a pending session reports nothing by itself; a completion already
// queued still runs.
DesktopWebAuthSession::~DesktopWebAuthSession() { m_stop.request_stop(); }

bool DesktopWebAuthSession::start() {
    if (m_state->started) return false;
    if (!m_openBrowser(m_startUrl)) {
        // Set directly, not through end, so a browser that fails to open gives just the false
        // return.
        m_state->ended = true;
        return false;
    }
    m_state->started = true;
    std::shared_ptr<State> state = m_state;
    std::shared_ptr<TRVClock> clock = m_clock;
    const std::stop_token stop = m_stop.get_token();
    startDetached([state, clock, stop]() -> QCoro::Task<> {
        const bool elapsed = co_await clock->sleep(std::chrono::duration_cast<std::chrono::milliseconds>(timeLimit), stop);
        if (elapsed) state->end(std::nullopt, webAuthCancelled());
    });
    return true;
}

bool DesktopWebAuthSession::offerCallback(const QUrl &url) {
    if (!m_state->started || m_state->ended) return false;
    // The constructor lowercased the stored scheme, so case doesn't matter: for
    // "corvallo-newsletter", a host of "Done" matches, while "open" is refused and the session
    // stays pending.
    if (url.scheme().toLower() != m_callbackScheme || url.host().toLower() != QLatin1String("done")) return false;
    m_stop.request_stop();
    m_state->end(url, std::nullopt);
    return true;
}

void DesktopWebAuthSession::cancel() {
    if (!m_state->started || m_state->ended) return;
    m_stop.request_stop();
    m_state->end(std::nullopt, webAuthCancelled());
}
