#pragma once

#include "preview/preview_page.h"
#include "preview/served_root.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

// A single-shot timer the scheduler runs its delayed load on; tests give a fake.
class PreviewLoadTimer {
public:
    virtual ~PreviewLoadTimer() = default;
    // Replaces anything pending: `fire` runs once after `delayMs`.
    virtual void start(int delayMs, std::function<void()> fire) = 0;
    virtual void cancel() = 0;
};

// The QTimer-backed timer of the application.
std::unique_ptr<PreviewLoadTimer> makePreviewLoadTimer();

// Decides when the preview loads what: an HTML page at once when its token,
// base address or served folder changed (or on the first load), 0.3 s after
// the last change of its text otherwise, never for the same page again; a PHP
// address only when it differs from the one loaded. The page's text is made
// only when its load runs.
class PreviewLoadScheduler {
public:
    static constexpr int typingDelayMs = 300;

    explicit PreviewLoadScheduler(std::unique_ptr<PreviewLoadTimer> timer = makePreviewLoadTimer());

    // Runs a decided HTML load.
    std::function<void(const QString &html, const std::optional<QUrl> &baseURL)> performLoad;
    // Runs a decided PHP load.
    std::function<void(const QUrl &url)> performPHPLoad;
    // Hands the served folder to the scheme handler (none for a PHP page).
    std::function<void(const std::optional<TRVServedRoot> &root)> setServedRoot;

    void scheduleLoad(const TRVPreviewPage &page, const std::optional<QUrl> &baseURL, const std::optional<TRVServedRoot> &root,
                      int reloadToken, bool force);
    void loadPHP(const QUrl &url);
    // Leaving a PHP page: the next HTML load is not skipped as unchanged.
    void resetLoadState();
    void cancel() { m_timer->cancel(); }


private:
    std::unique_ptr<PreviewLoadTimer> m_timer;
    std::optional<TRVPreviewPage> m_loadedPage;
    std::optional<int> m_loadedToken;
    std::optional<QUrl> m_loadedBaseURL;
    std::optional<QString> m_loadedRootPath;
    std::optional<QUrl> m_loadedURL;
};
