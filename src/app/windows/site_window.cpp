/*
 * Shows web pages in small browser windows, one for each key. The controller looks the key up in
 * m_sessions: a live window is retitled and sent to the new address, otherwise a browser object
 * and its window are built and recorded until the window is destroyed. The browser object turns
 * the page's load and URL signals into its own state, and the window redraws toolbar, spinner and
 * failure line from that state on each changed signal. Once built, the window owns both the view
 * and the browser object.
 */
#include "app/windows/site_window.h"

#include "app/windows/project_window_controller.h"
#include "app/common/window_fit.h"
#include "app/common/icons.h"

#include <QApplication>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

namespace {

const QColor kSiteSymbolTint(0x98, 0x93, 0x8C);

QToolButton *siteToolButton(const QString &symbol, const QString &help, QWidget *parent) {
    auto *button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setFixedSize(16, 16);
    button->setIconSize(QSize(11, 11));
    button->setIcon(TRVIcons::icon(symbol, kSiteSymbolTint, 11));
    button->setToolTip(help);
    button->setAccessibleName(help);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    return button;
}

// Installing a graphics effect deletes the one set before, so calling this on every update doesn't
// pile effects up.
void showSiteButtonEnabled(QToolButton *button, bool enabled) {
    button->setEnabled(enabled);
    auto *effect = new QGraphicsOpacityEffect(button);
    effect->setOpacity(enabled ? 1.0 : 0.35);
    button->setGraphicsEffect(effect);
}

QFrame *siteDivider(QWidget *parent) {
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    return line;
}

// The window's content: toolbar, failure line and page.
QWidget *makeSiteWindow(TRVSiteBrowser *browser) {
    auto *window = new QWidget(nullptr, Qt::Window);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->resize(1040, 740);
    TRVWindowFit::keep(window, QSize(420, 320));
    auto *column = new QVBoxLayout(window);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *bar = new QWidget(window);
    bar->setFixedHeight(34);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(10);
    QToolButton *back = siteToolButton(QStringLiteral("chevron.left"), QStringLiteral("Back"), bar);
    QToolButton *forward = siteToolButton(QStringLiteral("chevron.right"), QStringLiteral("Forward"), bar);
    QToolButton *reload = siteToolButton(QStringLiteral("arrow.clockwise"), QStringLiteral("Reload"), bar);
    auto *address = new QLabel(bar);
    address->setTextFormat(Qt::PlainText);
    address->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // With the Ignored policy the width of the text doesn't count, so a long address can't force
    // the window wider.
    address->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QFont small = address->font();
    // 11 * 0.75 gives 8.25 points, which is 11 pixels at 96 dpi.
    small.setPointSizeF(11 * 0.75);
    address->setFont(small);
    QPalette secondary = address->palette();
    secondary.setColor(QPalette::WindowText, address->palette().color(QPalette::PlaceholderText));
    address->setPalette(secondary);
    auto *spinner = new QProgressBar(bar);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(16, 16);
    for (QWidget *item : std::initializer_list<QWidget *>{back, forward, reload}) row->addWidget(item);
    row->addWidget(address, 1);
    row->addWidget(spinner);
    column->addWidget(bar);
    column->addWidget(siteDivider(window));

    auto *failure = new QLabel(window);
    failure->setTextFormat(Qt::PlainText);
    failure->setWordWrap(true);
    failure->setContentsMargins(12, 6, 12, 6);
    failure->setFont(small);
    failure->setStyleSheet(QStringLiteral("color: #E07800;"));
    QFrame *failureDivider = siteDivider(window);
    column->addWidget(failure);
    column->addWidget(failureDivider);
    // The view and the browser object become children of the window, so closing it destroys both.
    // The view is attached first and so deleted first, ahead of the profile its page uses, which
    // belongs to the browser object.
    browser->webView()->setParent(window);
    column->addWidget(browser->webView(), 1);
    browser->setParent(window);

    QWebEngineView *view = browser->webView();
    QObject::connect(back, &QToolButton::clicked, view, &QWebEngineView::back);
    QObject::connect(forward, &QToolButton::clicked, view, &QWebEngineView::forward);
    // Reload goes through the browser object, which clears the old failure and bypasses the cache;
    // Back and Forward act on the view directly.
    QObject::connect(reload, &QToolButton::clicked, browser, &TRVSiteBrowser::reload);
    const auto update = [=] {
        showSiteButtonEnabled(back, browser->canGoBack());
        showSiteButtonEnabled(forward, browser->canGoForward());
        address->setText(address->fontMetrics().elidedText(browser->address(), Qt::ElideMiddle, address->width()));
        address->setToolTip(browser->address());
        spinner->setVisible(browser->isLoading());
        failure->setText(browser->failure().value_or(QString()));
        failure->setVisible(browser->failure().has_value());
        failureDivider->setVisible(browser->failure().has_value());
    };
    QObject::connect(browser, &TRVSiteBrowser::changed, window, update);
    // The browser object started loading in its constructor, before this connection existed, so
    // the first state has to be drawn by hand.
    update();
    return window;
}

} // namespace

TRVSiteBrowser::TRVSiteBrowser(const QUrl &address, QObject *parent) : QObject(parent) {
    // Its own off-the-record profile: nothing a site stores outlives the window.
    auto *profile = new QWebEngineProfile(this);
    profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    // It has no parent yet; makeSiteWindow gives it to the window. The page made next is a child
    // of the view and dies with it.
    m_view = new QWebEngineView();
    auto *page = new QWebEnginePage(profile, m_view);
    page->settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
    m_view->setPage(page);
    connect(page, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo &info) {
        syncState(info.status() == QWebEngineLoadingInfo::LoadStartedStatus, failureMessage(info));
    });
    // A new address doesn't tell whether loading has ended, so the current flag is kept and no
    // failure is passed.
    connect(page, &QWebEnginePage::urlChanged, this, [this] { syncState(m_isLoading, std::nullopt); });
    // Comes last, so that the signals of the first load find their handlers connected.
    load(address);
}

TRVSiteBrowser::~TRVSiteBrowser() {
    // The view and its page go before their profile.
    delete m_view.data();
}

// Records the requested address at once; syncState replaces it when the view reports its own, for
// example after a redirect.
void TRVSiteBrowser::load(const QUrl &address) {
    assign(m_failure, std::optional<QString>());
    assign(m_address, address.toString());
    assign(m_isLoading, true);
    m_view->load(address);
}

void TRVSiteBrowser::reload() {
    assign(m_failure, std::optional<QString>());
    assign(m_isLoading, true);
    m_view->page()->triggerAction(QWebEnginePage::ReloadAndBypassCache);
}

void TRVSiteBrowser::syncState(bool loading, const std::optional<QString> &failure) {
    assign(m_isLoading, loading);
    // None means no new failure, so an earlier message stays; load and reload are what clear it.
    if (failure) assign(m_failure, failure);
    assign(m_canGoBack, m_view->history()->canGoBack());
    assign(m_canGoForward, m_view->history()->canGoForward());
    // While the view has no URL yet, the requested address is kept.
    if (!m_view->url().isEmpty()) assign(m_address, m_view->url().toString());
}

std::optional<QString> TRVSiteBrowser::failureMessage(const QWebEngineLoadingInfo &info) {
    if (info.status() != QWebEngineLoadingInfo::LoadFailedStatus) return std::nullopt;
    return info.errorString().isEmpty() ? QStringLiteral("The page couldn't be loaded.") : info.errorString();
}

// Shortens an address for the window title: host localhost with port 8080 gives "localhost:8080",
// and a URL without an explicit port gives just the host, since QUrl::port() is then -1. An
// address with no host, such as a file URL, is given whole.
QString displayAddress(const QUrl &address) {
    if (address.host().isEmpty()) return address.toString();
    if (address.port() >= 0) return address.host() + QLatin1Char(':') + QString::number(address.port());
    return address.host();
}

// The controller is a child of qApp, so the application object must exist before the first call,
// and deletes the controller when it goes.
TRVSiteWindowController &TRVSiteWindowController::shared() {
    static auto *controller = new TRVSiteWindowController(qApp);
    return *controller;
}

void TRVSiteWindowController::open(const QUrl &address, const QString &title, const QString &key) {
    const auto found = m_sessions.find(key);
    // Reuse needs both objects alive. If either guarded pointer is null, a new pair is built and
    // replaces the entry.
    if (found != m_sessions.end() && found->second.window && found->second.browser) {
        QWidget *window = found->second.window;
        window->setWindowTitle(title + QStringLiteral(" — ") + displayAddress(address));
        found->second.browser->load(address);
        window->show();
        window->raise();
        window->activateWindow();
        return;
    }
    auto *browser = new TRVSiteBrowser(address);
    QWidget *window = makeSiteWindow(browser);
    window->setObjectName(key);
    window->setWindowTitle(title + QStringLiteral(" — ") + displayAddress(address));
    restoreFrame(window, key);
    // The entry goes when the window is destroyed, and the next open with the same key then builds
    // a new window.
    connect(window, &QObject::destroyed, this, [this, key] { m_sessions.erase(key); });
    m_sessions[key] = Session{window, browser};
    window->show();
    window->raise();
    window->activateWindow();
}

QWidget *TRVSiteWindowController::window(const QString &key) const {
    const auto found = m_sessions.find(key);
    return found == m_sessions.end() ? nullptr : found->second.window.data();
}

TRVSiteBrowser *TRVSiteWindowController::browser(const QString &key) const {
    const auto found = m_sessions.find(key);
    return found == m_sessions.end() ? nullptr : found->second.browser.data();
}
