#include "app/ai/svg_web_rasteriser.h"

#include <QBuffer>
#include <QHash>
#include <QImage>
#include <QMutex>
#include <QMutexLocker>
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
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <memory>

namespace {

// How often a page that shows nothing yet is grabbed again.
constexpr std::chrono::milliseconds kRegrabInterval{20};

// The pages of the renderings under way, by address. The request checks may
// run off the main thread.
class SvgPageRegistry {
public:
    void add(const QUrl &page, QByteArray html) {
        QMutexLocker lock(&m_mutex);
        m_pages.insert(page, std::move(html));
    }
    void remove(const QUrl &page) {
        QMutexLocker lock(&m_mutex);
        m_pages.remove(page);
    }
    std::optional<QByteArray> html(const QUrl &page) const {
        QMutexLocker lock(&m_mutex);
        const auto found = m_pages.constFind(page);
        if (found == m_pages.constEnd()) return std::nullopt;
        return *found;
    }

private:
    mutable QMutex m_mutex;
    QHash<QUrl, QByteArray> m_pages;
};

// Lets a rendering's own page load as a page (not inside another one), and
// data: and about: addresses; blocks every other request.
class SvgPageOnlyInterceptor : public QWebEngineUrlRequestInterceptor {
public:
    SvgPageOnlyInterceptor(std::shared_ptr<const SvgPageRegistry> pages, QObject *parent)
        : QWebEngineUrlRequestInterceptor(parent), m_pages(std::move(pages)) {}
    void interceptRequest(QWebEngineUrlRequestInfo &info) override {
        const QUrl url = info.requestUrl();
        const QString scheme = url.scheme();
        if (scheme == QLatin1String("data") || scheme == QLatin1String("about")) return;
        const bool ownPage = scheme == QLatin1String(TRVWebSvgRasteriser::schemeName) &&
                             info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame &&
                             m_pages->html(url).has_value();
        if (!ownPage) info.block(true);
    }

private:
    std::shared_ptr<const SvgPageRegistry> m_pages;
};

// Serves the pages of the renderings under way; anything else fails.
class SvgPageSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    SvgPageSchemeHandler(std::shared_ptr<const SvgPageRegistry> pages, QObject *parent)
        : QWebEngineUrlSchemeHandler(parent), m_pages(std::move(pages)) {}
    void requestStarted(QWebEngineUrlRequestJob *job) override {
        const std::optional<QByteArray> html = m_pages->html(job->requestUrl());
        if (!html) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        auto *buffer = new QBuffer(job);
        buffer->setData(*html);
        buffer->open(QIODevice::ReadOnly);
        job->reply("text/html;charset=utf-8", buffer);
    }

private:
    std::shared_ptr<const SvgPageRegistry> m_pages;
};

// One rendering on the shared profile: its page and hidden view, and exactly
// one outcome. Deleting it deletes the view and the page and takes the page's
// address off the registry.
class SvgWebSnapshot : public QObject {
    Q_OBJECT
public:
    SvgWebSnapshot(QWebEngineProfile *profile, std::shared_ptr<SvgPageRegistry> pages, const QString &html, QSize size,
                   std::chrono::milliseconds timeout, std::chrono::milliseconds settle)
        : m_pages(std::move(pages)),
          m_page(QStringLiteral("%1://page/%2.html")
                     .arg(QLatin1String(TRVWebSvgRasteriser::schemeName),
                          QUuid::createUuid().toString(QUuid::WithoutBraces))),
          m_size(size),
          m_settle(settle) {
        m_pages->add(m_page, html.toUtf8());
        m_view = new QWebEngineView();
        m_view->setAttribute(Qt::WA_DontShowOnScreen);
        m_view->setAttribute(Qt::WA_TranslucentBackground);
        m_view->setAutoFillBackground(false);
        auto *webPage = new QWebEnginePage(profile, m_view);
        webPage->setBackgroundColor(Qt::transparent);
        m_view->setPage(webPage);
        m_view->resize(size);
        connect(webPage, &QWebEnginePage::loadFinished, this, &SvgWebSnapshot::loaded);

        m_timeout.setSingleShot(true);
        connect(&m_timeout, &QTimer::timeout, this, &SvgWebSnapshot::timedOut);
        m_settleTimer.setSingleShot(true);
        connect(&m_settleTimer, &QTimer::timeout, this, &SvgWebSnapshot::grab);

        m_view->show();
        m_timeout.start(timeout);
        webPage->load(m_page);
    }

    ~SvgWebSnapshot() override {
        delete m_view; // and its page
        m_pages->remove(m_page);
    }

    // Ends the rendering with nothing, unless it has ended, and deletes its
    // view and page now; the rendering deletes the rest when it resumes.
    void abandon() {
        end(QImage());
        delete m_view;
    }

signals:
    void ended(QImage image);

private:
    void loaded(bool ok) {
        if (m_finished) return;
        if (!ok) return end(QImage());
        m_loaded = true;
        m_settleTimer.start(m_settle);
    }

    // The engine paints the page some time after it has loaded, later on a
    // busy machine: a grab that shows nothing yet is made again, until the
    // page shows something or the time is up. A picture that draws nothing
    // at all comes back blank then.
    void grab() {
        if (m_finished || !m_view) return;
        QImage image(m_size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        m_view->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        if (!isBlank(image)) return end(image);
        m_blank = image;
        m_settleTimer.start(std::max(m_settle, kRegrabInterval));
    }

    static bool isBlank(const QImage &image) {
        for (int y = 0; y < image.height(); ++y) {
            const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(line[x]) != 0) return false;
        }
        return true;
    }

    void timedOut() {
        // Loaded and grabbed, but blank all along: that is what it draws.
        end(m_loaded ? m_blank : QImage());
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

    std::shared_ptr<SvgPageRegistry> m_pages;
    QUrl m_page;
    QSize m_size;
    std::chrono::milliseconds m_settle;
    QPointer<QWebEngineView> m_view;
    QTimer m_timeout;
    QTimer m_settleTimer;
    QImage m_blank;
    bool m_loaded = false;
    bool m_finished = false;
};

} // namespace

// The shared profile with its request checks, and the renderings under way.
struct TRVWebSvgRasteriser::Engine {
    Engine() : pages(std::make_shared<SvgPageRegistry>()), profile(new QWebEngineProfile()) {
        // No storage name: off the record, nothing written to disk.
        profile->setHttpCacheType(QWebEngineProfile::NoCache);
        profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
        profile->setSpellCheckEnabled(false);
        profile->setUrlRequestInterceptor(new SvgPageOnlyInterceptor(pages, profile));
        profile->installUrlSchemeHandler(TRVWebSvgRasteriser::schemeName, new SvgPageSchemeHandler(pages, profile));
        QWebEngineSettings *settings = profile->settings();
        settings->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
        settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
        settings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
        settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
        settings->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
        settings->setAttribute(QWebEngineSettings::ShowScrollBars, false);
    }

    ~Engine() {
        // The pages go before their profile.
        for (const QPointer<SvgWebSnapshot> &snapshot : std::as_const(snapshots))
            if (snapshot) snapshot->abandon();
        delete profile;
    }

    std::shared_ptr<SvgPageRegistry> pages;
    QWebEngineProfile *profile;
    QList<QPointer<SvgWebSnapshot>> snapshots;
};

TRVWebSvgRasteriser::TRVWebSvgRasteriser() = default;

TRVWebSvgRasteriser::~TRVWebSvgRasteriser() = default;

QWebEngineProfile *TRVWebSvgRasteriser::profile() const { return m_engine ? m_engine->profile : nullptr; }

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
    if (!m_engine) m_engine = std::make_unique<Engine>();
    m_engine->snapshots.removeAll(QPointer<SvgWebSnapshot>());
    auto *snapshot = new SvgWebSnapshot(m_engine->profile, m_engine->pages, SVGSnapshotter::pageHTML(trimmed),
                                        QSize(width, height), timeout, settle);
    QPointer<SvgWebSnapshot> guard(snapshot);
    m_engine->snapshots.append(guard);
    const QImage image = co_await qCoro(snapshot, &SvgWebSnapshot::ended);
    // Off the signal that resumed this before the page goes.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    delete guard.data();
    if (image.isNull()) co_return std::nullopt;
    // Encoding a large picture (lossless WebP above all) takes longer than a
    // frame: off the main thread.
    QFuture<std::optional<QByteArray>> encoding =
        QtConcurrent::run([image, width, height, format] { return SVGSnapshotter::encode(image, width, height, format); });
    std::optional<QByteArray> bytes = co_await encoding;
    co_return bytes;
}

#include "svg_web_rasteriser.moc"
