/*
 * Shows a document as a live web page and carries reports between that page and the rest of the
 * program. The coordinator takes each new set of inputs, hands loads to the scheduler, and gets
 * them back through callbacks that put text, an in-memory document or a PHP address into the view.
 * The injected page script answers through a web channel; its messages count only when their
 * address matches the document loaded last, and are decoded field by field before a callback sees
 * them. Coordinator and view can die separately, so both are reached through weak pointers.
 */
#include "app/preview/web_preview.h"

#include "app/palettes/inspector_bridge.h"
#include "app/preview/local_resource_scheme_handler.h"

#include <QContextMenuEvent>
#include <QFile>
#include <QJsonDocument>
#include <QJsonValue>
#include <QWebChannel>
#include <QWebEngineScriptCollection>
#include <QNativeGestureEvent>
#include <QWheelEvent>
#include <QDesktopServices>
#include <QMenu>
#include <QWebEngineDownloadRequest>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineHistory>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>

#include <qcoro/qcorosignal.h>

#include <array>
#include <chrono>
#include <cmath>

namespace {

const QString kEmptyPage = QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body></body></html>");

bool isWebAddress(const QUrl &url) {
    const QString scheme = url.scheme();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// A page made for a new window: its first link-clicked web address goes to
// the default browser; nothing is ever shown.
class ThrowAwayPage : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    // Refuses each navigation, since the page exists only to learn where a new window wanted to
    // go. Deletion is deferred because the engine is still inside this call.
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override {
        if (!m_used && isMainFrame && type == NavigationTypeLinkClicked && isWebAddress(url)) {
            m_used = true;
            QDesktopServices::openUrl(url);
        }
        deleteLater();
        return false;
    }

private:
    // Covers the time between the first request and the deferred deletion: a second click in that
    // gap opens no second browser tab.
    bool m_used = false;
};

// Carries one script answer to the coroutine waiting for it.
class ScriptAnswer : public QObject {
    Q_OBJECT
signals:
    void answered(const QVariant &value);
};

// Hands the page script's messages to the coordinator while it lives, and
// drops them after. The channel publishes it in the script's world only.
class TRVWeakMessageHandler : public QObject {
    Q_OBJECT
public:
    TRVWeakMessageHandler(WebPreview::Coordinator *target, QObject *parent) : QObject(parent), m_target(target) {}

    // Every argument arrives as sent, so nothing is converted on the way.
    Q_INVOKABLE void post(const QJsonValue &name, const QJsonValue &address, const QJsonValue &message) {
        // Values of the wrong JSON type are dropped here rather than converted, so a number sent
        // as the name does not turn into text. A null target means the coordinator has gone.
        if (!m_target || !name.isString() || !address.isString() || !message.isObject()) return;
        m_target->receiveScriptMessage(name.toString(), address.toString(), message.toObject().toVariantMap());
    }

private:
    // The channel owns this object and the page owns the channel, so it can outlive the
    // coordinator; the pointer then reads null.
    QPointer<WebPreview::Coordinator> m_target;
};

// outerHTML of the root leaves the doctype out, so it is rebuilt from its parts: a plain HTML page
// starts with "<!DOCTYPE html>" and a line break. SYSTEM is written only when there is no public
// id, since PUBLIC is followed directly by both strings. A document without a root gives "".
const QString kSerializeScript = QStringLiteral(R"((function () {
    var root = document.documentElement;
    if (!root) return "";
    var type = document.doctype, head = "";
    if (type) {
        head = "<!DOCTYPE " + type.name;
        if (type.publicId) head += " PUBLIC \"" + type.publicId + "\"";
        if (type.systemId) head += (type.publicId ? " " : " SYSTEM ") + "\"" + type.systemId + "\"";
        head += ">\n";
    }
    return head + root.outerHTML;
})())");

// A file that can't be opened reads as empty text, the same as an empty file; the caller gets no
// error.
QString readText(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

constexpr double kIntegerBound = 2147483648.0; // 2^31

// A finite number within ±2^31, truncated; none for anything else.
std::optional<qint64> boundedInteger(const QVariant &value) {
    // Only real numeric types pass. QVariant would also turn the string "5" or a boolean into a
    // number, and those must count as malformed.
    switch (value.metaType().id()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        break;
    default:
        return std::nullopt;
    }
    const double number = value.toDouble();
    // NaN and the infinities are refused before the cast, whose result would be undefined for
    // them. The bound itself is allowed: 2147483648 passes, 2147483649 does not.
    if (!std::isfinite(number) || std::fabs(number) > kIntegerBound) return std::nullopt;
    // Truncation goes towards zero: 3.9 gives 3 and -3.9 gives -3.
    return static_cast<qint64>(std::trunc(number));
}

// The limit counts UTF-16 units, not bytes. Text over the limit is refused whole rather than cut,
// and an empty string is accepted.
std::optional<QString> boundedString(const QVariant &value, qsizetype limit) {
    if (value.metaType().id() != QMetaType::QString) return std::nullopt;
    QString text = value.toString();
    if (text.size() > limit) return std::nullopt;
    return text;
}

// The tag and path every report carries; none when either is malformed.
bool decodeElement(const QVariantMap &message, QString &tag, QList<qint64> &path) {
    // Checks the tag first, then the path, and writes the tag only once both are good. The path
    // may be left half filled on failure, so callers must discard their result when this returns
    // false. An empty path is accepted, an empty tag is not.
    const std::optional<QString> name = boundedString(message.value(QStringLiteral("tag")), WebPreview::Coordinator::maxTagLength);
    if (!name || name->isEmpty()) return false;
    const QVariant list = message.value(QStringLiteral("path"));
    if (list.metaType().id() != QMetaType::QVariantList) return false;
    const QVariantList entries = list.toList();
    if (entries.size() > WebPreview::Coordinator::maxPathLength) return false;
    path.clear();
    path.reserve(entries.size());
    for (const QVariant &entry : entries) {
        const std::optional<qint64> index = boundedInteger(entry);
        // One bad entry spoils the whole path: leaving it out would shift the later indices and
        // point at another element.
        if (!index) return false;
        path.append(*index);
    }
    tag = *name;
    return true;
}

} // namespace

PreviewWebPage::PreviewWebPage(QWebEngineProfile *profile, QObject *parent) : QWebEnginePage(profile, parent) {
    setBackgroundColor(Qt::white);
    // Each permission a page asks for, such as camera or location, is answered with a refusal at
    // once, so no request stays open waiting for the user.
    connect(this, &QWebEnginePage::featurePermissionRequested, this, [this](const QUrl &origin, Feature feature) {
        setFeaturePermission(origin, feature, PermissionDeniedByUser);
    });
    connect(this, &QWebEnginePage::fullScreenRequested, this,
            [](QWebEngineFullScreenRequest request) { request.reject(); });
}

// Only a clicked http or https link in the main frame leaves for the browser. Loads the
// coordinator starts, clicks inside frames and addresses with other schemes go on in the view.
bool PreviewWebPage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) {
    if (isMainFrame && type == NavigationTypeLinkClicked && isWebAddress(url)) {
        QDesktopServices::openUrl(url);
        return false;
    }
    return true;
}

// The engine tells this method the kind of window but not its address, so it needs a page to
// navigate. The throw-away page learns the address from that first request.
QWebEnginePage *PreviewWebPage::createWindow(WebWindowType) { return new ThrowAwayPage(profile(), this); }

PreviewWebView::PreviewWebView(QWidget *parent) : QWebEngineView(parent) {
    m_profile = new QWebEngineProfile(this); // no storage name: off the record
    m_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    // The profile owns the handler, so the two go together. It is installed before the page
    // exists, so the first load can already use the preview scheme.
    m_handler = new TRVLocalResourceSchemeHandler(m_profile);
    m_profile->installUrlSchemeHandler(TRVLocalResourceSchemeHandler::schemeName, m_handler);
    connect(m_profile, &QWebEngineProfile::downloadRequested, this,
            [](QWebEngineDownloadRequest *download) { download->cancel(); });
    // Set on the profile, so the preview page and the inspector's page both start from these
    // values.
    QWebEngineSettings *settings = m_profile->settings();
    settings->setAttribute(QWebEngineSettings::JavascriptEnabled, true);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    m_page = new PreviewWebPage(m_profile, this);
    setPage(m_page);
    // The engine's inspector, in a window of its own, made on first use.
    connect(m_page->action(QWebEnginePage::InspectElement), &QAction::triggered, this, [this] { showInspector(); });
}

bool PreviewWebView::event(QEvent *event) {
    // The engine's input widget comes and goes with the renderer: watch each one.
    if (event->type() == QEvent::ChildPolished) {
        // The weak pointer empties when an old input widget is destroyed, so its replacement
        // differs from it even when created at the same memory address.
        if (QWidget *proxy = focusProxy(); proxy && proxy != m_watchedProxy) {
            m_watchedProxy = proxy;
            proxy->installEventFilter(this);
        }
    }
    return QWebEngineView::event(event);
}

bool PreviewWebView::eventFilter(QObject *watched, QEvent *event) {
    // No magnification: Ctrl+wheel and pinch stay with the page as scrolling or nothing.
    if (watched == m_watchedProxy) {
        // Returning true swallows the event before the engine's widget sees it. Wheel events
        // without Ctrl pass through and scroll as usual.
        if (event->type() == QEvent::Wheel && (static_cast<QWheelEvent *>(event)->modifiers() & Qt::ControlModifier))
            return true;
        if (event->type() == QEvent::NativeGesture &&
            static_cast<QNativeGestureEvent *>(event)->gestureType() == Qt::ZoomNativeGesture)
            return true;
    }
    return QWebEngineView::eventFilter(watched, event);
}

void PreviewWebView::showInspector() {
    // Closing the window only hides it, so later calls show the same view again. It has no parent
    // widget, which makes it a top-level window and leaves its deletion to the destructor.
    if (!m_inspector) {
        m_inspector = new QWebEngineView(m_profile, nullptr);
        m_inspector->setAttribute(Qt::WA_DeleteOnClose, false);
        m_inspector->setWindowTitle(QStringLiteral("Web Inspector"));
        m_inspector->resize(900, 600);
        m_page->setDevToolsPage(m_inspector->page());
    }
    m_inspector->show();
    m_inspector->raise();
}

void PreviewWebView::undo() { m_page->triggerAction(QWebEnginePage::Undo); }

void PreviewWebView::redo() { m_page->triggerAction(QWebEnginePage::Redo); }

// Left to Qt, children are deleted in the order they were made, which would take the profile
// before the page using it. So the page is unhooked from the inspector, the inspector is deleted,
// and the page is detached from the view and deleted, all before the base class destroys the
// remaining children.
PreviewWebView::~PreviewWebView() {
    // The pages go before their profile.
    if (m_inspector) m_page->setDevToolsPage(nullptr);
    delete m_inspector;
    setPage(nullptr);
    delete m_page;
    m_page = nullptr;
}

void PreviewWebView::trimContextMenu(QMenu *menu, QWebEnginePage *page) {
    const std::array hidden{QWebEnginePage::Back,
                            QWebEnginePage::Forward,
                            QWebEnginePage::Reload,
                            QWebEnginePage::DownloadImageToDisk,
                            QWebEnginePage::DownloadLinkToDisk,
                            QWebEnginePage::DownloadMediaToDisk,
                            QWebEnginePage::OpenLinkInThisWindow,
                            QWebEnginePage::OpenLinkInNewWindow,
                            QWebEnginePage::OpenLinkInNewTab,
                            QWebEnginePage::OpenLinkInNewBackgroundTab,
                            QWebEnginePage::SavePage,
                            QWebEnginePage::ViewSource};
    // Removing an action the menu doesn't hold does nothing, so the list can name items that
    // appear only over links, images or media.
    for (const QWebEnginePage::WebAction action : hidden) menu->removeAction(page->action(action));
    // Removing items can leave separators stranded at the ends: separator, Copy, separator becomes
    // just Copy. The copied list is shortened in step with the menu. Separators between remaining
    // items stay.
    QList<QAction *> actions = menu->actions();
    while (!actions.isEmpty() && actions.first()->isSeparator()) menu->removeAction(actions.takeFirst());
    while (!actions.isEmpty() && actions.last()->isSeparator()) menu->removeAction(actions.takeLast());
}

void PreviewWebView::contextMenuEvent(QContextMenuEvent *event) {
    QMenu *menu = createStandardContextMenu();
    trimContextMenu(menu, m_page);
    // popup returns while the menu is still open, so the menu can't be deleted here; it deletes
    // itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose, true);
    menu->popup(event->globalPos());
}

// A local context wins over baseURL. A documentPath of "site/index.html" gives the path
// "/site/index.html" on host "local"; the host and leading slash make it an absolute address, so
// relative links resolve beside the document. baseURL is used only without a context or when the
// built address is invalid.
std::optional<QUrl> WebPreview::effectiveBaseURL() const {
    if (localContext) {
        QUrl url;
        url.setScheme(QString::fromLatin1(TRVLocalResourceSchemeHandler::schemeName));
        url.setHost(QStringLiteral("local"));
        url.setPath(QLatin1Char('/') + localContext->documentPath);
        if (url.isValid()) return url;
    }
    return baseURL;
}

// Order matters: the scheduler's callbacks, the PHP timer, the page script and the page's signals
// must all be in place before the load near the end, which may reach any of them.
WebPreview::Coordinator::Coordinator(const WebPreview &initial, QWidget *parent, std::unique_ptr<PreviewLoadTimer> timer)
    : QObject(parent), m_scheduler(std::move(timer)) {
    // The parent widget owns the view, not the coordinator, so m_view can become null while this
    // object lives and is checked before later use.
    m_view = new PreviewWebView(parent);
    m_onNavStateChange = initial.onNavStateChange;
    m_scheduler.performLoad = [this](const QString &html, const std::optional<QUrl> &baseURL) { performLoad(html, baseURL); };
    m_scheduler.performPHPLoad = [this](const QUrl &url) {
        // The address is known here, so a flag left by an earlier setHtml must not let the next
        // address change overwrite it.
        m_takeNextAddress = false;
        m_loadedAddress = url.adjusted(QUrl::RemoveFragment);
        if (!m_view) return;
        m_view->load(url);
        m_phpTimeout->start(phpLoadTimeoutMs);
    };
    // The engine has no request time-out: a PHP page that doesn't answer is stopped.
    m_phpTimeout = new QTimer(this);
    m_phpTimeout->setSingleShot(true);
    connect(m_phpTimeout, &QTimer::timeout, this, [this] {
        // Does nothing when no load is running, as after a load that failed before the time ran
        // out.
        if (m_view && m_loading) m_view->stop();
    });
    m_scheduler.setServedRoot = [this](const std::optional<TRVServedRoot> &root) {
        if (m_view) m_view->schemeHandler()->root = root;
    };
    m_onInspectSelect = initial.onInspectSelect;
    m_onEditCommit = initial.onEditCommit;
    installPageScript();
    PreviewWebPage *page = m_view->previewPage();
    connect(page, &QWebEnginePage::loadStarted, this, [this] { m_loading = true; });
    connect(page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        m_loading = false;
        // A failed load may be the one the PHP load replaced; only a success ends the wait.
        if (ok) m_phpTimeout->stop();
        m_takeNextAddress = false; // what navigates next is the page's own doing
        // A fresh page starts with both modes off.
        if (m_inspecting) runMode("__trvInspect", true);
        // Turned on again after each load because the modes live in the page's script objects,
        // which go with the old document.
        if (m_editing) runMode("__trvEdit", true);
        if (m_shouldRestoreScroll) {
            // Cleared before use, so a later load the page starts itself, such as a followed link,
            // does not jump to the old offset.
            m_shouldRestoreScroll = false;
            restoreScroll();
        }
        reportNavigationState();
    });
    connect(page, &QWebEnginePage::urlChanged, this, [this](const QUrl &url) {
        // Only a document the coordinator loaded itself may report.
        if (m_takeNextAddress) {
            m_takeNextAddress = false;
            m_loadedAddress = url.adjusted(QUrl::RemoveFragment);
        }
        reportNavigationState();
    });
    // The starting tokens are only recorded. Compared with zero instead, a pane created with a
    // backToken of 4 would step back at once.
    m_lastBackToken = initial.backToken;
    m_lastForwardToken = initial.forwardToken;
    reportNavigationState();
    if (initial.phpURL) {
        m_scheduler.loadPHP(*initial.phpURL);
    } else {
        const auto root = initial.localContext ? std::optional(TRVServedRoot(initial.localContext->root)) : std::nullopt;
        m_scheduler.scheduleLoad(initial.html, initial.effectiveBaseURL(), root, initial.reloadToken, true);
    }
    applyModes(initial);
    // The two operations handed out below may be kept longer than this object, so they hold it
    // weakly.
    QPointer<Coordinator> self(this);
    if (initial.registerEditFlush) {
        initial.registerEditFlush([self]() -> QCoro::Task<> {
            if (self) co_await self->flushPendingEdit();
        });
    }
    if (initial.registerLiveDOM) {
        initial.registerLiveDOM([self]() -> QCoro::Task<std::optional<QString>> {
            if (!self) co_return std::nullopt;
            co_return co_await self->serializedDOM();
        });
    }
}

// Sets up both ends of the bridge in the application world, where the page's own scripts can't see
// trvBridge. The page owns the channel and the channel owns the handler, so nothing here needs
// deleting by hand.
void WebPreview::Coordinator::installPageScript() {
    PreviewWebPage *page = m_view->previewPage();
    auto *channel = new QWebChannel(page);
    channel->registerObject(QStringLiteral("trvBridge"), new TRVWeakMessageHandler(this, channel));
    page->setWebChannel(channel, QWebEngineScript::ApplicationWorld);
    QWebEngineScript script;
    script.setName(QStringLiteral("corvallo-page-script"));
    // The three parts form one script, so their order is fixed: the channel's client code and the
    // panel flag are there before the page script runs.
    script.setSourceCode(readText(QStringLiteral(":/qtwebchannel/qwebchannel.js")) +
                         QStringLiteral("\nwindow.__trvInPagePanel = false;\n") +
                         readText(QStringLiteral(":/preview/page_script.js")));
    // At this point the document tree has been built, though images and other resources may still
    // be loading.
    script.setInjectionPoint(QWebEngineScript::DocumentReady);
    script.setWorldId(QWebEngineScript::ApplicationWorld);
    script.setRunsOnSubFrames(false);
    page->scripts().insert(script);
}

// A bad tag, a bad path or a panelJSON that isn't a string rejects the whole report. A panel that
// is too large or not a JSON object only leaves the panel out, and the selection bounds are simply
// absent when malformed.
std::optional<TRVInspectHit> WebPreview::Coordinator::decodeInspectHit(const QVariantMap &message) {
    TRVInspectHit hit;
    if (!decodeElement(message, hit.tag, hit.path)) return std::nullopt;
    const QVariant panel = message.value(QStringLiteral("panelJSON"));
    if (panel.metaType().id() != QMetaType::QString) return std::nullopt;
    // The palette gets data only, and only a JSON object of bounded size.
    if (const QString text = panel.toString(); text.size() <= maxPanelBytes) {
        const QByteArray bytes = text.toUtf8();
        if (bytes.size() <= maxPanelBytes) {
            const QJsonDocument document = QJsonDocument::fromJson(bytes);
            if (document.isObject()) hit.panel = document.object();
        }
    }
    hit.selStart = boundedInteger(message.value(QStringLiteral("selStart")));
    hit.selEnd = boundedInteger(message.value(QStringLiteral("selEnd")));
    return hit;
}

// The text is required even for a refused edit. A "before" that is present but malformed rejects
// the report, refused or not; one that is missing is accepted only with a refusal.
std::optional<TRVEditCommit> WebPreview::Coordinator::decodeEditCommit(const QVariantMap &message) {
    TRVEditCommit commit;
    if (!decodeElement(message, commit.tag, commit.path)) return std::nullopt;
    const std::optional<QString> text = boundedString(message.value(QStringLiteral("text")), maxTextLength);
    if (!text) return std::nullopt;
    commit.text = *text;
    const QVariant refused = message.value(QStringLiteral("refused"));
    // Anything but a real boolean true counts as not refused, and such a report then needs
    // "before".
    commit.refused = refused.metaType().id() == QMetaType::Bool && refused.toBool();
    if (message.contains(QStringLiteral("before"))) {
        commit.before = boundedString(message.value(QStringLiteral("before")), maxTextLength);
        if (!commit.before) return std::nullopt;
    }
    // A text edit must say what the element read before it.
    if (!commit.refused && !commit.before) return std::nullopt;
    return commit;
}

std::optional<TRVEditCommit> WebPreview::Coordinator::decodeFlushResult(const QString &json) {
    // The limit is 3 × 8388608 = 25165824 units. Text and "before", each at its own limit, take
    // two thirds of it, which leaves the rest for field names, path and escapes.
    if (json.isEmpty() || json.size() > 3 * maxTextLength) return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8());
    if (!document.isObject()) return std::nullopt;
    std::optional<TRVEditCommit> commit = decodeEditCommit(document.object().toVariantMap());
    // A refusal is dropped here, while one arriving as a message is passed on to the edit
    // callback.
    if (!commit || commit->refused) return std::nullopt;
    return commit;
}

void WebPreview::Coordinator::receiveScriptMessage(const QString &name, const QString &address, const QVariantMap &message) {
    // Sent ahead of the checks, so listeners also hear of messages that are then dropped.
    emit scriptMessageArrived(name);
    // Fragments are ignored on both sides, so a jump to "#top" within the document doesn't cut off
    // its reports. Before the first load has an address, nothing is accepted.
    if (!m_view || m_loadedAddress.isEmpty() || QUrl(address).adjusted(QUrl::RemoveFragment) != m_loadedAddress) return;
    if (name == QLatin1String("trvInspect")) {
        const std::optional<TRVInspectHit> hit = decodeInspectHit(message);
        if (!hit) return;
        QPointer<Coordinator> self(this);
        if (m_onInspectSelect) m_onInspectSelect(*hit);
        // The selection callback may have destroyed this coordinator, so self is tested before
        // going on. Without a panel there is nothing to show in the palette.
        if (!self || !hit->panel) return;
        // The palette shows the details and selects through this preview.
        TRVInspectorBridge &bridge = TRVInspectorBridge::shared();
        // The bridge is shared, so the preview that reported last receives the palette's
        // selections. This is set before the push so that the palette's answer finds the right
        // preview.
        bridge.forward_select_by_path = [self](const QList<qint64> &path) {
            if (self) self->selectInPage(path);
        };
        bridge.push(QString::fromUtf8(QJsonDocument(*hit->panel).toJson(QJsonDocument::Compact)));
    } else if (name == QLatin1String("trvEditCommit")) {
        if (const auto commit = decodeEditCommit(message); commit && m_onEditCommit) m_onEditCommit(*commit);
    }
}

// The path holds integers only, so it can go into the script without quoting: {1, 0, 3} becomes
// selectByPath([1,0,3]).
void WebPreview::Coordinator::selectInPage(const QList<qint64> &path) {
    if (!m_view) return;
    QStringList indices;
    for (const qint64 index : path) indices << QString::number(index);
    m_view->page()->runJavaScript(QStringLiteral("if (window.__trvInspect && window.__trvInspect.selectByPath) "
                                                 "window.__trvInspect.selectByPath([%1]);")
                                      .arg(indices.join(QLatin1Char(','))),
                                  QWebEngineScript::ApplicationWorld);
}

// Turns the engine's callback into a signal that a coroutine can await with a time limit. When
// time runs out the answer object is destroyed with the coroutine, so a late callback finds a null
// target and does nothing. No member is touched after the wait.
QCoro::Task<std::optional<QVariant>> WebPreview::Coordinator::evaluate(QString script) {
    if (!m_view) co_return std::nullopt;
    auto answer = std::make_unique<ScriptAnswer>();
    QPointer<ScriptAnswer> target(answer.get());
    m_view->page()->runJavaScript(script, QWebEngineScript::ApplicationWorld, [target](const QVariant &value) {
        if (target) emit target->answered(value);
    });
    co_return co_await qCoro(answer.get(), &ScriptAnswer::answered, std::chrono::milliseconds(pageAnswerTimeoutMs));
}

QCoro::Task<> WebPreview::Coordinator::flushPendingEdit() {
    if (!m_view || !m_editing) co_return;
    QPointer<Coordinator> self(this);
    const std::optional<QVariant> answer =
        co_await evaluate(QStringLiteral("window.__trvEdit && window.__trvEdit.flush ? window.__trvEdit.flush() : ''"));
    // The coordinator may have been destroyed during the wait, so self is tested before any member
    // is used. The '' returned when the page has no flush passes here and is turned away by
    // decodeFlushResult.
    if (!self || !answer || answer->metaType().id() != QMetaType::QString) co_return;
    if (const auto commit = decodeFlushResult(answer->toString()); commit && self->m_onEditCommit) self->m_onEditCommit(*commit);
}

QCoro::Task<std::optional<QString>> WebPreview::Coordinator::serializedDOM() {
    QPointer<Coordinator> self(this);
    const std::optional<QVariant> answer = co_await evaluate(kSerializeScript);
    // Only a string counts as an answer. A document without a root gives an empty string, which
    // differs from the "none" of a timeout or a missing view.
    if (!self || !answer || answer->metaType() != QMetaType::fromType<QString>()) co_return std::nullopt;
    co_return answer->toString();
}

// The scheduler's callbacks hold a plain pointer to this object, so a waiting load must not fire
// during destruction.
WebPreview::Coordinator::~Coordinator() { m_scheduler.cancel(); }

// New callbacks go in first, so whatever the later steps trigger reports to the current receivers.
// The register functions aren't called again, since the operations given out at construction still
// reach this object.
void WebPreview::Coordinator::update(const WebPreview &value) {
    m_onNavStateChange = value.onNavStateChange;
    m_onInspectSelect = value.onInspectSelect;
    m_onEditCommit = value.onEditCommit;
    applyNavigationTokens(value.backToken, value.forwardToken);
    if (value.phpURL) {
        m_scheduler.loadPHP(*value.phpURL);
    } else {
        m_scheduler.resetLoadState();
        const auto root = value.localContext ? std::optional(TRVServedRoot(value.localContext->root)) : std::nullopt;
        m_scheduler.scheduleLoad(value.html, value.effectiveBaseURL(), root, value.reloadToken, false);
    }
    applyModes(value);
}

void WebPreview::Coordinator::performLoad(const QString &html, const std::optional<QUrl> &baseURL) {
    if (!m_view) return;
    // Blank or whitespace-only text is replaced, so the view still gets a complete document.
    const QString text = html.trimmed().isEmpty() ? kEmptyPage : html;
    // The first text load has no earlier text whose scroll position matters, so it goes ahead
    // without asking the page.
    if (!m_hasLoaded) {
        m_hasLoaded = true;
        loadText(text, baseURL);
        return;
    }
    QPointer<Coordinator> self(this);
    // The old page must be asked before it is replaced, and it answers later, so the load itself
    // waits in the callback. An offset of 640 is restored once the new page has loaded; 0 or a
    // value that isn't a number needs no restoring.
    m_view->page()->runJavaScript(QStringLiteral("window.scrollY"), QWebEngineScript::ApplicationWorld,
                                  [self, text, baseURL](const QVariant &answer) {
                                      if (!self || !self->m_view) return;
                                      bool isNumber = false;
                                      const double offset = answer.toDouble(&isNumber);
                                      self->m_scrollToRestore = isNumber ? offset : 0;
                                      self->m_shouldRestoreScroll = self->m_scrollToRestore > 0;
                                      self->loadText(text, baseURL);
                                  });
}

void WebPreview::Coordinator::loadText(const QString &html, const std::optional<QUrl> &baseURL) {
    // Text replaces whatever PHP page was on its way, so its time limit must not stop this load.
    m_phpTimeout->stop();
    TRVLocalResourceSchemeHandler *handler = m_view->schemeHandler();
    const QString scheme = QString::fromLatin1(TRVLocalResourceSchemeHandler::schemeName);
    // The handler needs the document in place before the address is requested. Its path drops the
    // leading slash added by effectiveBaseURL: "/site/index.html" becomes "site/index.html".
    if (baseURL && baseURL->scheme() == scheme) {
        // The page is served from memory at its own place in the project.
        handler->document = TRVLocalResourceSchemeHandler::Document{baseURL->path().mid(1), html.toUtf8()};
        loadAddress(*baseURL);
        return;
    }
    const QByteArray bytes = html.toUtf8();
    // A data: address grows by a third in Base64; the engine refuses those over 2 MB.
    if ((bytes.size() + 2) / 3 * 4 + 64 < dataURLLimit) {
        m_takeNextAddress = true; // the engine names the document
        m_view->setHtml(html, baseURL.value_or(QUrl()));
        return;
    }
    // Clears a root left from earlier, so this page isn't paired with another document's files.
    handler->root.reset();
    handler->document = TRVLocalResourceSchemeHandler::Document{QString::fromLatin1(memoryDocumentPath), bytes};
    QUrl url;
    url.setScheme(scheme);
    url.setHost(QStringLiteral("local"));
    url.setPath(QLatin1Char('/') + QString::fromLatin1(memoryDocumentPath));
    loadAddress(url);
}

void WebPreview::Coordinator::loadAddress(const QUrl &url) {
    // The address is recorded before loading starts, so messages from the new page match as soon
    // as its script runs. The flag is cleared because no address has to be learned from the
    // engine.
    m_takeNextAddress = false;
    m_loadedAddress = url.adjusted(QUrl::RemoveFragment);
    // The page shown again: reloaded past the caches, so files changed on
    // disk apply, and in place of its history entry.
    if (m_view->url() == url) {
        m_view->triggerPageAction(QWebEnginePage::ReloadAndBypassCache);
        return;
    }
    m_view->load(url);
}

void WebPreview::Coordinator::restoreScroll() {
    if (!m_view) return;
    // Fixed notation without decimals keeps every digit: 1234567 stays "1234567", while the
    // default format would give "1.23457e+06".
    const QString offset = QString::number(m_scrollToRestore, 'f', 0);
    // The browser can't scroll past the current height, and the page may still be growing. So the
    // jump is made at once, again at the next frame and once more after 80 ms.
    const QString script = QStringLiteral("(function () { var go = function () { window.scrollTo(0, %1); }; go(); "
                                          "requestAnimationFrame(go); setTimeout(go, 80); })();")
                               .arg(offset);
    m_view->page()->runJavaScript(script, QWebEngineScript::ApplicationWorld);
}

// A token means "changed", not "how many": going from 3 to 5 steps back once. It is recorded even
// when there is no history, so a step that wasn't possible isn't made up later.
void WebPreview::Coordinator::applyNavigationTokens(int backToken, int forwardToken) {
    if (backToken != m_lastBackToken) {
        m_lastBackToken = backToken;
        if (m_view && m_view->history()->canGoBack()) m_view->back();
    }
    if (forwardToken != m_lastForwardToken) {
        m_lastForwardToken = forwardToken;
        if (m_view && m_view->history()->canGoForward()) m_view->forward();
    }
}

void WebPreview::Coordinator::reportNavigationState() {
    if (!m_view) return;
    const bool back = m_view->history()->canGoBack();
    const bool forward = m_view->history()->canGoForward();
    QPointer<Coordinator> self(this);
    // The values are read now but delivered from the event loop, so the receiver isn't called in
    // the middle of a constructor, an update or a page signal. The callback is looked up at
    // delivery, so one replaced meanwhile by update gets the report.
    QMetaObject::invokeMethod(
        this,
        [self, back, forward] {
            if (self && self->m_onNavStateChange) self->m_onNavStateChange(back, forward);
        },
        Qt::QueuedConnection);
}

// Runs a script only when a mode changes. If the page isn't ready yet the call has no effect, and
// the finished load turns the mode on from the values stored here.
void WebPreview::Coordinator::applyModes(const WebPreview &value) {
    if (value.isInspecting != m_inspecting) {
        m_inspecting = value.isInspecting;
        runMode("__trvInspect", m_inspecting);
    }
    if (value.isEditingText != m_editing) {
        m_editing = value.isEditingText;
        runMode("__trvEdit", m_editing);
    }
}

// runMode("__trvEdit", true) runs window.__trvEdit.setEnabled(true), if that object exists. The
// name goes into the script unquoted, so it must be a plain identifier, as the callers' fixed
// names are.
void WebPreview::Coordinator::runMode(const char *object, bool on) {
    if (!m_view) return;
    m_view->page()->runJavaScript(QStringLiteral("if (window.%1 && window.%1.setEnabled) window.%1.setEnabled(%2);")
                                      .arg(QLatin1String(object), on ? QStringLiteral("true") : QStringLiteral("false")),
                                  QWebEngineScript::ApplicationWorld);
}

#include "web_preview.moc"
