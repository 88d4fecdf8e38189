/*
 * Decides whether a quiet update check runs after launch and remembers a found version between
 * runs. The delegate stores or removes the pending version as the feed reports results and
 * choices, and runLaunchCheck() reads it back to decide whether the interval applies. The check
 * itself waits in a detached coroutine that a stop token can end.
 */
#include "app/windows/updater.h"

#include "app/windows/update_windows.h"
#include "platform/clock.h"
#include "platform/detached_task.h"
#include "platform/preferences.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>

Q_LOGGING_CATEGORY(lcUpdater, "ferrowick.updater", QtInfoMsg)

namespace {

const QString checkAtLaunchKey = QStringLiteral("TRVUpdateCheckAtLaunch");
const QString launchSecondsKey = QStringLiteral("TRVUpdateLaunchCheckSeconds");
const QString pendingKey = QStringLiteral("TRVUpdatePendingVersion");

} // namespace

void TRVUpdaterDelegate::didFindValidUpdate(const TRVUpdateItem &item) {
    m_preferences.setString(pendingKey, item.version);
}

void TRVUpdaterDelegate::didNotFindUpdate() { m_preferences.remove(pendingKey); }

void TRVUpdaterDelegate::userDidMakeChoice(int choice, const TRVUpdateItem &) {
    // Choice 0 is the alert's skip button. The other choices keep the version pending, so the next
    // launch checks again whatever the interval.
    if (choice == 0) m_preferences.remove(pendingKey);
}

TRVUpdater &TRVUpdater::shared() {
    static TRVUpdater *instance = [] {
        auto *updater = new TRVUpdater(Preferences::standard());
        if (QCoreApplication *app = QCoreApplication::instance()) updater->setParent(app);
        // Only the shared updater gets windows here; one built directly over other preferences has
        // no user driver until it is given one.
        updater->controller().setUserDriver(std::make_shared<TRVUpdateWindows>());
        return updater;
    }();
    return *instance;
}

TRVUpdater::TRVUpdater(Preferences &preferences, QObject *parent)
    : QObject(parent), clock(TRVClock::system()), m_preferences(preferences), m_delegate(preferences),
      m_controller(preferences, this) {
    m_controller.setDelegate(&m_delegate);
    connect(&m_controller, &TRVUpdateFeed::checkFinished, this, [](bool background, const QString &failure) {
        // Failures of a check that was not in the background are not logged here.
        if (background && !failure.isEmpty()) qCInfo(lcUpdater).noquote() << "background check failed:" << failure;
    });
}

TRVUpdater::~TRVUpdater() { m_launchWait.request_stop(); }

void TRVUpdater::runLaunchCheck() {
    if (!m_preferences.boolValue(checkAtLaunchKey).value_or(true)) {
        qCInfo(lcUpdater).noquote() << "launch check disabled by" << checkAtLaunchKey;
        return;
    }
    if (!m_controller.automaticallyChecksForUpdates() || !m_controller.canCheckForUpdates()) return;
    // A missing setting means 3600 seconds. Negative values become 0, and 0 turns the interval
    // rule off.
    const double interval = std::max(0.0, m_preferences.doubleValue(launchSecondsKey).value_or(3600.0));
    const bool pending = m_preferences.stringValue(pendingKey).has_value();
    if (!pending && interval > 0) {
        if (const std::optional<QDateTime> last = m_controller.lastUpdateCheckDate()) {
            const double elapsed = static_cast<double>(last->msecsTo(now())) / 1000.0;
            // With 3600 seconds set, a check made 600 seconds ago ends the method here, and one
            // made 5400 seconds ago lets it go on. So does having no recorded date.
            if (elapsed < interval) return;
        }
    }
    // A second call replaces a check that is still waiting instead of adding another. A stopped
    // source cannot be used again, so a fresh one follows.
    m_launchWait.request_stop();
    m_launchWait = std::stop_source();
    startDetached([updater = QPointer(this), wait = clock, delay = launchDelay,
                   stop = m_launchWait.get_token()]() -> QCoro::Task<> {
        // The updater is tested after the wait because it can be destroyed meanwhile. The
        // coroutine holds its own share of the clock and a copy of the delay.
        if (!co_await wait->sleep(delay, stop) || !updater) co_return;
        qCInfo(lcUpdater) << "launch check (background)";
        updater->m_controller.checkForUpdatesInBackground();
    });
}
