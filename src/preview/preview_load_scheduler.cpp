/*
 * Turns repeated load requests into at most one waiting load. scheduleLoad records the request at
 * once and restarts the single timer, so a newer page replaces the pending one. loadPHP cancels
 * that timer and loads directly; the same address loads again only after resetLoadState.
 */
#include "preview/preview_load_scheduler.h"

#include <QTimer>

namespace {

class QtPreviewLoadTimer : public PreviewLoadTimer {
public:
    QtPreviewLoadTimer() {
        m_timer.setSingleShot(true);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            // Emptied before the call, so a callback that starts the timer again keeps its new
            // callback.
            auto fire = std::move(m_fire);
            m_fire = nullptr;
            if (fire) fire();
        });
    }
    void start(int delayMs, std::function<void()> fire) override {
        m_fire = std::move(fire);
        m_timer.start(delayMs);
    }
    void cancel() override {
        m_timer.stop();
        m_fire = nullptr;
    }

private:
    QTimer m_timer;
    std::function<void()> m_fire;
};

} // namespace

std::unique_ptr<PreviewLoadTimer> makePreviewLoadTimer() { return std::make_unique<QtPreviewLoadTimer>(); }

PreviewLoadScheduler::PreviewLoadScheduler(std::unique_ptr<PreviewLoadTimer> timer) : m_timer(std::move(timer)) {}

void PreviewLoadScheduler::scheduleLoad(const TRVPreviewPage &page, const std::optional<QUrl> &baseURL,
                                        const std::optional<TRVServedRoot> &root, int reloadToken, bool force) {
    const std::optional<QString> rootPath = root ? std::optional(root->canonicalPath) : std::nullopt;
    int delay = 0;
    // Token 3 followed by 4 skips this block: delay 0, even for equal text.
    if (!m_loadedToken || (reloadToken == *m_loadedToken && baseURL == m_loadedBaseURL && rootPath == m_loadedRootPath)) {
        if (m_loadedToken && !force) {
            if (m_loadedPage && page == *m_loadedPage) return;
            delay = typingDelayMs;
        }
    }
    // Recorded before the load runs, so repeating a waiting page doesn't restart its 300 ms.
    m_loadedPage = page;
    m_loadedToken = reloadToken;
    m_loadedBaseURL = baseURL;
    m_loadedRootPath = rootPath;
    if (setServedRoot) setServedRoot(root);
    m_timer->start(delay, [this, page, baseURL] {
        if (performLoad) performLoad(page.text(), baseURL);
    });
}

void PreviewLoadScheduler::loadPHP(const QUrl &url) {
    if (m_loadedURL == url) return;
    m_loadedURL = url;
    m_timer->cancel();
    if (setServedRoot) setServedRoot(std::nullopt);
    if (performPHPLoad) performPHPLoad(url);
}

void PreviewLoadScheduler::resetLoadState() {
    // With no PHP address loaded, the HTML record stays and unchanged pages are still skipped.
    if (!m_loadedURL) return;
    m_loadedURL.reset();
    m_loadedPage.reset();
    m_loadedToken.reset();
    m_loadedBaseURL.reset();
    m_loadedRootPath.reset();
}
