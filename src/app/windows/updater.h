#pragma once

#include "platform/update_feed.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>

class Preferences;
class TRVClock;

Q_DECLARE_LOGGING_CATEGORY(lcUpdater)

// Remembers the version of an update that was found and not yet dealt with,
// under "TRVUpdatePendingVersion".
class TRVUpdaterDelegate : public TRVUpdateFeedDelegate {
public:
    explicit TRVUpdaterDelegate(Preferences &preferences) : m_preferences(preferences) {}
    bool shouldPostponeRelaunch() override { return false; }
    void didFindValidUpdate(const TRVUpdateItem &item) override;
    void didNotFindUpdate() override;
    void userDidMakeChoice(int choice, const TRVUpdateItem &item) override;

private:
    Preferences &m_preferences;
};

// The process-wide software updater: the update feed's checker, its delegate
// and the quiet check made once launching has finished. Main thread only.
class TRVUpdater : public QObject {
    Q_OBJECT
public:
    static TRVUpdater &shared();
    // An updater of its own over the preferences (tests); the shared one uses
    // the standard preferences and the application's windows.
    explicit TRVUpdater(Preferences &preferences, QObject *parent = nullptr);
    ~TRVUpdater() override;

    // Under TRVUpdateCheckAtLaunch, TRVUpdateLaunchCheckSeconds and
    // TRVUpdatePendingVersion, starts a background check `launchDelay` from now.
    void runLaunchCheck();

    TRVUpdateFeed &controller() { return m_controller; }

    // The clock the launch check compares the last check's date with, its
    // delay, and the clock the delay is waited on.
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
    std::chrono::milliseconds launchDelay{4000};
    std::shared_ptr<TRVClock> clock;

private:
    Preferences &m_preferences;
    // The delegate outlives the checker that calls it.
    TRVUpdaterDelegate m_delegate;
    TRVUpdateFeed m_controller;
    // Ends a waiting launch check when the updater goes.
    std::stop_source m_launchWait;
};
