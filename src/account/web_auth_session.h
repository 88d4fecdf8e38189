#pragma once

#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

class TRVClock;

// Why a web sign-in session ended without a callback URL.
struct WebAuthError {
    // The user closed the session (Cancel, or the time limit ran out).
    static constexpr int cancelledCode = 1;
    int code = 0;
    QString description;
};

// One sign-in in a browser: opens the start address and ends once, either
// with the callback URL the sign-in page returned to, or with an error. The
// completion runs on a later turn of the main thread's event loop.
class WebAuthSession {
public:
    using Completion = std::function<void(std::optional<QUrl> callback, std::optional<WebAuthError> error)>;
    virtual ~WebAuthSession() = default;

    // False when the browser session did not start (the completion never runs then).
    virtual bool start() = 0;
    // A URL handed to the application from outside: true when this session
    // took it as its callback (then it has ended).
    virtual bool offerCallback(const QUrl &url) = 0;
    // Ends the session as closed by the user.
    virtual void cancel() = 0;
};

// The desktop's way: the start address opens in the default browser, and the
// callback comes back as a link of `callbackScheme` with the host "done",
// handed to the application by the link route. A browser tells nothing when
// its tab is closed, so the session ends as cancelled on `cancel` or after
// `timeLimit`.
class DesktopWebAuthSession final : public WebAuthSession {
public:
    static constexpr std::chrono::minutes timeLimit{10};
    using OpenBrowser = std::function<bool(const QUrl &)>;

    // `openBrowser` defaults to QDesktopServices::openUrl, `clock` to the
    // system's.
    DesktopWebAuthSession(QUrl startUrl, QString callbackScheme, Completion completion, OpenBrowser openBrowser = {},
                          std::shared_ptr<TRVClock> clock = {});
    ~DesktopWebAuthSession() override;

    bool start() override;
    bool offerCallback(const QUrl &url) override;
    void cancel() override;

private:
    struct State;
    QUrl m_startUrl;
    QString m_callbackScheme;
    OpenBrowser m_openBrowser;
    std::shared_ptr<TRVClock> m_clock;
    std::shared_ptr<State> m_state;
    std::stop_source m_stop;
};
