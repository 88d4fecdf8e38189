/*
 * Turns a link addressed to the application into an action on its windows, updater or sign-in. The
 * link is classified first, and what follows goes through the LumoraLinkServices passed in, real
 * or replaced. Sign-in returns and plain activation finish within the call, while the account and
 * update actions bring a window forward and leave their last step to timers that poll for the
 * settings action.
 */
#include "app/windows/lumora_link_handler.h"

#include "account/lumora_link.h"
#include "account/lumora_signup.h"
#include "app/windows/app_delegate.h"
#include "app/windows/updater.h"
#include "app/welcome/welcome_window.h"
#include "app/windows/window_services.h"
#include "transfer/transfer_log.h"
#include "settings/settings_request.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

LumoraLinkServices LumoraLinkServices::standard() {
    LumoraLinkServices services;
    services.bringForward = [] {
        QWidget *window = frontmostMainWindow();
        if (window || openMainWindowHook()) showMainWindow(window);
    };
    services.markWelcomeShownAtLaunch = [] { TRVWelcomeWindow::shared().markShownAtLaunch(); };
    services.settingsReady = [] { return bool(TRVWelcomeWindow::shared().openSettings); };
    services.showAccountPane = [] {
        TRVWelcomeWindow &welcome = TRVWelcomeWindow::shared();
        welcome.dismiss();
        pendingSettingsPane() = QStringLiteral("Account");
        // Tested again because the wait gives up after 40 tries and runs this step even if the
        // settings action was never set.
        if (welcome.openSettings) welcome.openSettings();
        requestSettingsPane(QStringLiteral("Account"));
    };
    services.checkForUpdates = [] { TRVUpdater::shared().controller().checkForUpdates(); };
    services.offerSignInReturn = [](const QUrl &url) { return TRVLumoraSignup::shared().offerWebCallback(url); };
    services.schedule = [](std::chrono::milliseconds delay, std::function<void()> step) {
        // With qApp as context the step runs on its thread, and is dropped if the application
        // object goes first.
        QTimer::singleShot(delay, qApp, std::move(step));
    };
    return services;
}

void runLumoraLinkStepWhenReady(const LumoraLinkServices &services, std::function<void()> step, int attempt) {
    // Ready at attempt 0, the step runs after 300 ms; never ready, 40 waits of 250 ms pass first
    // and it still runs, after about 10.3 s. An unset settingsReady counts as not ready.
    if (attempt >= 40 || (services.settingsReady && services.settingsReady())) {
        services.schedule(std::chrono::milliseconds(300), std::move(step));
        return;
    }
    // The services are captured by copy, since the caller's may be a temporary that is gone when
    // the timer fires.
    services.schedule(std::chrono::milliseconds(250), [services, step = std::move(step), attempt]() mutable {
        runLumoraLinkStepWhenReady(services, std::move(step), attempt + 1);
    });
}

bool handleLumoraLink(const QUrl &url, const LumoraLinkServices &services) {
    const LumoraLink link = classifyLumoraLink(url);
    if (!link.handled) return false;
    const auto call = [](const std::function<void()> &f) {
        if (f) f();
    };
    switch (link.action) {
    case LumoraLinkAction::none:
        return false;
    case LumoraLinkAction::signInReturn:
        // A declined return still counts as handled, and is logged without its URL.
        if (!services.offerSignInReturn || !services.offerSignInReturn(url))
            TransferLog::log(QStringLiteral("Account: sign-in return URL received from outside the browser session — ignored"));
        return true;
    case LumoraLinkAction::bringForward:
        if (!link.loggedWord.isEmpty()) TransferLog::log(QStringLiteral("Opened from a Lumora link (%1)").arg(link.loggedWord));
        call(services.bringForward);
        return true;
    case LumoraLinkAction::account:
        TransferLog::log(QStringLiteral("Opened from a Lumora link (%1)").arg(link.loggedWord));
        call(services.markWelcomeShownAtLaunch);
        call(services.bringForward);
        runLumoraLinkStepWhenReady(services, services.showAccountPane);
        return true;
    case LumoraLinkAction::update:
        TransferLog::log(QStringLiteral("Opened from a Lumora link (%1)").arg(link.loggedWord));
        call(services.bringForward);
        call(services.markWelcomeShownAtLaunch);
        runLumoraLinkStepWhenReady(services, services.checkForUpdates);
        return true;
    }
    return false;
}

bool handleLumoraLink(const QUrl &url) { return handleLumoraLink(url, LumoraLinkServices::standard()); }
