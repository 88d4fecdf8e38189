#include "app/ai/svg_web_rasteriser.h"

#include <QBuffer>
#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QUuid>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

namespace {

// Lets the page itself through and blocks every other request.
class SvgPageOnlyInterceptor : public QWebEngineUrlRequestInterceptor {
public:
    SvgPageOnlyInterceptor(QUrl page, QObject *parent) : QWebEngineUrlRequestInterceptor(parent), m_page(std::move(page)) {}
    void interceptRequest(QWebEngineUrlRequestInfo &info) override {
        const QUrl url = info.requestUrl();
        const QString scheme = url.scheme();
        const bool allowed = url == m_page || scheme == QLatin1String("data") || scheme == QLatin1String("about");
        if (!allowed) info.block(true);
    }

private:
    QUrl m_page;
};

// Serves the one page of a rendering; anything else fails.
class SvgPageSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    SvgPageSchemeHandler(QUrl page, QByteArray html, QObject *parent)
        : QWebEngineUrlSchemeHandler(parent), m_page(std::move(page)), m_html(std::move(html)) {}
    void requestStarted(QWebEngineUrlRequestJob *job) override {
        if (job->requestUrl() != m_page) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        auto *buffer = new QBuffer(job);
        buffer->setData(m_html);
        buffer->open(QIODevice::ReadOnly);
        job->reply("text/html;charset=utf-8", buffer);
    }

private:
    QUrl m_page;
    QByteArray m_html;
};

// One rendering: its profile, page and hidden view, and exactly one outcome.
// Deleting it deletes the view and page before the profile.
class SvgWebSnapshot : public QObject {
    Q_OBJECT
public:
    SvgWebSnapshot(const QString &html, QSize size, std::chrono::milliseconds timeout, std::chrono::milliseconds settle)
        : m_size(size), m_settle(settle) {
        const QUrl page(QStringLiteral("%1://page/%2.html")
                            .arg(QLatin1String(TRVWebSvgRasteriser::schemeName),
                                 QUuid::createUuid().toString(QUuid::WithoutBraces)));
        m_profile = new QWebEngineProfile(this); // no storage name: off the record
        m_profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
        m_profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
        m_profile->setUrlRequestInterceptor(new SvgPageOnlyInterceptor(page, m_profile));
        m_profile->installUrlSchemeHandler(TRVWebSvgRasteriser::schemeName,
                                           new SvgPageSchemeHandler(page, html.toUtf8(), m_profile));
        QWebEngineSettings *settings = m_profile->settings();
        settings->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
        settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
        settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
        settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
        settings->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
        settings->setAttribute(QWebEngineSettings::ShowScrollBars, false);

        m_view = new QWebEngineView();
        m_view->setAttribute(Qt::WA_DontShowOnScreen);
        m_view->setAttribute(Qt::WA_TranslucentBackground);
        m_view->setAutoFillBackground(false);
        auto *webPage = new QWebEnginePage(m_profile, m_view);
        webPage->setBackgroundColor(Qt::transparent);
        m_view->setPage(webPage);
        m_view->resize(size);
        connect(webPage, &QWebEnginePage::loadFinished, this, &SvgWebSnapshot::loaded);

        m_timeout.setSingleShot(true);
        connect(&m_timeout, &QTimer::timeout, this, [this] { end(QImage()); });
        m_settleTimer.setSingleShot(true);
        connect(&m_settleTimer, &QTimer::timeout, this, &SvgWebSnapshot::grab);

        m_view->show();
        m_timeout.start(timeout);
        webPage->load(page);
    }

    ~SvgWebSnapshot() override {
        delete m_view; // and its page, before the profile (a child of this)
    }

signals:
    void ended(QImage image);

private:
    void loaded(bool ok) {
        if (m_finished) return;
        if (!ok) return end(QImage());
        m_settleTimer.start(m_settle);
    }

    void grab() {
        if (m_finished || !m_view) return;
        QImage image(m_size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        m_view->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        end(image);
    }

    void end(const QImage &image) {
        if (m_finished) return;
        m_finished = true;
        m_timeout.stop();
        m_settleTimer.stop();
        if (m_view) {
            disconnect(m_view->page(), nullptr, this, nullptr);
            m_view->hide();
        }
        emit ended(image);
    }

    QSize m_size;
    std::chrono::milliseconds m_settle;
    QWebEngineProfile *m_profile = nullptr;
    QPointer<QWebEngineView> m_view;
    QTimer m_timeout;
    QTimer m_settleTimer;
    bool m_finished = false;
};

} // namespace

void TRVWebSvgRasteriser::registerScheme() {
    QWebEngineUrlScheme scheme(schemeName);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setDefaultPort(QWebEngineUrlScheme::PortUnspecified);
    QWebEngineUrlScheme::registerScheme(scheme);
}

QCoro::Task<std::optional<QByteArray>> TRVWebSvgRasteriser::render(QString svg, int width, int height,
                                                                    SvgImageFormat format) {
    const QString trimmed = svg.trimmed();
    if (trimmed.isEmpty() || trimmed.toUtf8().size() > SVGSnapshotter::maximumSourceBytes || width < 1 || height < 1 ||
        width > SVGSnapshotter::maximumSide || height > SVGSnapshotter::maximumSide)
        co_return std::nullopt;
    auto *snapshot = new SvgWebSnapshot(SVGSnapshotter::pageHTML(trimmed), QSize(width, height), timeout, settle);
    const QImage image = co_await qCoro(snapshot, &SvgWebSnapshot::ended);
    // Off the signal that resumed this before the page and its profile go.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    delete snapshot;
    if (image.isNull()) co_return std::nullopt;
    co_return SVGSnapshotter::encode(image, width, height, format);
}

#include "svg_web_rasteriser.moc"
