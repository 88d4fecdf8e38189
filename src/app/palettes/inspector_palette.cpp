/*
 * Hosts the Inspector's HTML page in a web view with an in-memory profile and links it to the
 * bridge in both directions. A finished load goes through the Coordinator to the bridge, which
 * then replays its last payload into the page. Messages from the page travel over the web channel
 * to the weak handler, from there to the Coordinator, and on to the bridge if their name matches.
 * The channel, the injected script and the load connection must all be in place before the HTML is
 * set, because the page accepts a single load.
 */
#include "app/palettes/inspector_palette.h"

#include "app/palettes/inspector_bridge.h"

#include <QFile>
#include <QVBoxLayout>
#include <QWebChannel>
#include <QWebEngineDownloadRequest>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineView>

namespace {

const QColor inspectorBackground(0x1E, 0x1E, 0x1E);

QString readInspectorResource(const QString &path) {
    // A resource that can't be opened reads as an empty string, with no error reported.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

// ---- Page ----

TRVInspectorPanelPage::TRVInspectorPanelPage(QWebEngineProfile *profile, QObject *parent)
    : QWebEnginePage(profile, parent) {
    setBackgroundColor(inspectorBackground);
    // Each request is answered with a denial at once, so no prompt is left pending.
    connect(this, &QWebEnginePage::featurePermissionRequested, this, [this](const QUrl &origin, Feature feature) {
        setFeaturePermission(origin, feature, PermissionDeniedByUser);
    });
    connect(this, &QWebEnginePage::fullScreenRequested, this,
            [](QWebEngineFullScreenRequest request) { request.reject(); });
}

bool TRVInspectorPanelPage::acceptNavigationRequest(const QUrl &url, NavigationType, bool isMainFrame) {
    // Only the page's own document, once; no frames.
    if (!isMainFrame || m_loadedOnce) {
        emit navigationRefused(url);
        return false;
    }
    // Set only when a main-frame request is accepted; a refused subframe doesn't use up the one
    // load.
    m_loadedOnce = true;
    return true;
}

// Returning null makes the engine drop the request for a new window.
QWebEnginePage *TRVInspectorPanelPage::createWindow(WebWindowType) { return nullptr; }

// ---- Web view ----

QString TRVInspectorPanelWebView::pageSource() { return readInspectorResource(QStringLiteral(":/palettes/inspector_panel.html")); }

QString TRVInspectorPanelWebView::channelScript() {
    // The newline keeps the last line of the first script from running into the first line of the
    // second.
    return readInspectorResource(QStringLiteral(":/qtwebchannel/qwebchannel.js")) + QLatin1Char('\n') +
           readInspectorResource(QStringLiteral(":/palettes/message_shim.js"));
}

TRVInspectorPanelWebView::TRVInspectorPanelWebView(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("inspectorPanelWebView"));
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, inspectorBackground);
    setPalette(colours);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    m_coordinator = new Coordinator(this);
    // Off the record, no local files, no windows, no downloads.
    auto *profile = new QWebEngineProfile(this);
    profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    connect(profile, &QWebEngineProfile::downloadRequested, this,
            [](QWebEngineDownloadRequest *download) { download->cancel(); });
    QWebEngineSettings *settings = profile->settings();
    settings->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::LocalStorageEnabled, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);

    m_view = new QWebEngineView(this);
    m_view->setObjectName(QStringLiteral("inspectorWebView"));
    m_view->setContextMenuPolicy(Qt::NoContextMenu);
    m_view->setPalette(colours);
    auto *page = new TRVInspectorPanelPage(profile, m_view);
    auto *channel = new QWebChannel(page);
    // The channel owns the handler, and the handler refers to the coordinator only weakly.
    channel->registerObject(QStringLiteral("trvPalette"), new TRVInspectorWeakHandler(m_coordinator, channel));
    page->setWebChannel(channel, QWebEngineScript::MainWorld);
    QWebEngineScript script;
    script.setName(QStringLiteral("corvallo-palette-channel"));
    script.setSourceCode(channelScript());
    script.setInjectionPoint(QWebEngineScript::DocumentReady);
    // Must be the same world as the channel's: the transport object that the channel library needs
    // exists only there.
    script.setWorldId(QWebEngineScript::MainWorld);
    script.setRunsOnSubFrames(false);
    page->scripts().insert(script);
    m_view->setPage(page);
    layout->addWidget(m_view);

    m_coordinator->web_view = m_view;
    connect(page, &QWebEnginePage::loadFinished, m_coordinator, &Coordinator::loadFinished);
    // Comes last, since a second load to make up for a late script or connection would be refused.
    m_view->setHtml(pageSource(), QUrl());
}

TRVInspectorPanelWebView::~TRVInspectorPanelWebView() {
    // The bridge lets go of the view while the pointer is still valid. The view is then deleted by
    // hand because the profile was created first, and a parent deletes its children in order of
    // creation, which would take the profile away from under the page.
    TRVInspectorBridge::shared().viewGoing(m_view);
    // The page goes before its profile.
    delete m_view;
}

void TRVInspectorPanelWebView::Coordinator::loadFinished(bool ok) {
    // A failed load is not reported, so the bridge keeps whichever view it had.
    if (ok && web_view) TRVInspectorBridge::shared().pageLoaded(web_view);
}

void TRVInspectorPanelWebView::Coordinator::receive(const QJsonValue &name, const QJsonValue &body) {
    // A name that isn't a string converts to an empty one and is dropped like other unknown names.
    if (name.toString() != QLatin1String("trvInspectorSelect")) return;
    TRVInspectorBridge::shared().receiveSelect(body);
}

// ---- Message handler ----

TRVInspectorWeakHandler::TRVInspectorWeakHandler(TRVInspectorPanelWebView::Coordinator *target, QObject *parent)
    : QObject(parent), target(target) {}

void TRVInspectorWeakHandler::post(const QJsonValue &name, const QJsonValue &body) {
    // A message that arrives after the coordinator is gone is dropped.
    if (target) target->receive(name, body);
}

// ---- Root ----

TRVInspectorPaletteRoot::TRVInspectorPaletteRoot(QWidget *parent)
    : QWidget(parent), m_panel(new TRVInspectorPanelWebView(this)) {
    setObjectName(QStringLiteral("inspectorPaletteRoot"));
    // The width is fixed at the same 320 that sizeHint gives, so only the height can change.
    setFixedWidth(320);
    setMinimumHeight(240);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_panel);
}
