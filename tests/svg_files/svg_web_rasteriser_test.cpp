// The web engine's drawing of SVG pictures: what it draws, and what a hostile
// picture can't reach or hold up.
#include "app/ai/svg_web_rasteriser.h"
#include "support/async_helpers.h"
#include "support/test_environment.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebEngineProfile>
#include <QWebEngineSettings>

#include <gtest/gtest.h>

namespace {

// An absent result becomes a null image of size 0 by 0, so a size check in a test also catches a
// rendering that gave nothing. The reader finds the format from the bytes, which lets one helper
// serve PNG, JPEG and WebP. The conversion to ARGB32 gives each of them the same unpremultiplied
// pixels with an alpha value; a JPEG reads as 255 there.
QImage rasterImage(const std::optional<QByteArray> &bytes) {
    if (!bytes) return {};
    QBuffer buffer;
    buffer.setData(*bytes);
    buffer.open(QIODevice::ReadOnly);
    return QImageReader(&buffer).read().convertToFormat(QImage::Format_ARGB32);
}

// A loopback server that counts the connections it gets and answers none.
class HitCounter : public QObject {
public:
    HitCounter() {
        // Port 0 lets the system pick a free port, so base() is only meaningful after this call.
        server.listen(QHostAddress::LocalHost, 0);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            // One signal can stand for several waiting connections, so the queue is emptied each
            // time.
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                // The probe of settle() is told apart by its local port, which the server sees as
                // the peer port; other connections count as hits.
                if (socket->peerPort() == m_probePort) m_probeSeen = true;
                else ++hits;
                socket->deleteLater();
            }
        });
    }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()); }
    // Waits until a connection of its own, made now, has come in: every
    // connection made before it has been counted by then.
    bool settle() {
        QTcpSocket probe;
        m_probeSeen = false;
        probe.connectToHost(QHostAddress::LocalHost, server.serverPort());
        // This wait runs no event loop, so the server's signal handler can't run before
        // m_probePort is set below. Were the port set later, the probe would be counted as a hit.
        if (!probe.waitForConnected(30000)) return false;
        m_probePort = probe.localPort();
        return waitUntil([&] { return m_probeSeen; }, 30000);
    }
    QTcpServer server;
    int hits = 0;

private:
    quint16 m_probePort = 0;
    bool m_probeSeen = false;
};

class SvgWebRasteriserTest : public IsolatedTest {
protected:
    std::optional<QByteArray> render(const QString &svg, int width, int height,
                                     SvgImageFormat format = SvgImageFormat::png) {
        return runTask(rasteriser.render(svg, width, height, format));
    }
    // The test framework builds a new fixture for each test, so a settle or timeout changed in one
    // test doesn't carry over to the next.
    TRVWebSvgRasteriser rasteriser;
};

// Red on the left half, nothing on the right.
const QString kHalfRed = QStringLiteral(
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 100 50\">"
    "<rect x=\"0\" y=\"0\" width=\"50\" height=\"50\" fill=\"#ff0000\"/></svg>");

} // namespace

TEST_F(SvgWebRasteriserTest, theSVGIsDrawnAtTheRequestedSize_onWhiteForJPEG_transparentOtherwise) {
    struct Case {
        SvgImageFormat format;
        bool opaqueWhite;
    };
    for (const Case &c : {Case{SvgImageFormat::png, false}, Case{SvgImageFormat::jpeg, true},
                          Case{SvgImageFormat::webp, false}}) {
        SCOPED_TRACE(int(c.format));
        const QImage image = rasterImage(render(kHalfRed, 200, 100, c.format));
        ASSERT_EQ(image.size(), QSize(200, 100));
        // The viewBox of 100 by 50 is drawn at twice its size, so red covers x from 0 to 99: x =
        // 40 lies well inside it and x = 160 well inside the empty half, both away from the
        // blurred edge.
        const QRgb red = image.pixel(40, 50);
        // Limits instead of exact values leave room for lossy compression.
        EXPECT_GT(qRed(red), 240);
        EXPECT_LT(qGreen(red), 20);
        EXPECT_EQ(qAlpha(red), 255);
        const QRgb clear = image.pixel(160, 50);
        if (c.opaqueWhite) {
            EXPECT_EQ(qAlpha(clear), 255);
            // High green and blue together rule out both a black background and red that has
            // spread over the whole picture.
            EXPECT_GT(qGreen(clear), 245);
            EXPECT_GT(qBlue(clear), 245);
        } else {
            EXPECT_EQ(qAlpha(clear), 0) << "the page paints no background";
        }
    }
}

TEST_F(SvgWebRasteriserTest, aPictureGrabbedAsSoonAsItsPageLoadsIsThePaintedOne_neverAnEarlierBlankFrame) {
    // The engine paints after the page has loaded: with no settle time the
    // first grab comes before the paint.
    rasteriser.settle = std::chrono::milliseconds(0);
    // Each size keeps the 2:1 shape of the viewBox, so the picture fills the image without empty
    // bands. The points at one fifth and four fifths of the width then fall in the red and the
    // empty half: 12 and 48 for a width of 60.
    for (const QSize size : {QSize(200, 100), QSize(400, 200), QSize(60, 30)}) {
        SCOPED_TRACE(size.width());
        const QImage image = rasterImage(render(kHalfRed, size.width(), size.height()));
        ASSERT_EQ(image.size(), size);
        const QRgb red = image.pixel(size.width() / 5, size.height() / 2);
        EXPECT_EQ(qAlpha(red), 255) << "a frame taken before the page was painted";
        EXPECT_GT(qRed(red), 240);
        EXPECT_EQ(qAlpha(image.pixel(size.width() * 4 / 5, size.height() / 2)), 0);
    }
}

TEST_F(SvgWebRasteriserTest, aPictureThatDrawsNothingComesBackBlank_onceTheTimeIsUp) {
    rasteriser.timeout = std::chrono::milliseconds(3000);
    const QImage image =
        rasterImage(render(QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 10 10\"></svg>"), 20, 20));
    // This must hold before counting: a null image has no pixels, and the loop would find nothing
    // drawn in it either.
    ASSERT_EQ(image.size(), QSize(20, 20));
    int drawn = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) drawn += qAlpha(image.pixel(x, y)) != 0;
    EXPECT_EQ(drawn, 0);
}

TEST_F(SvgWebRasteriserTest, nothingOutsideThePageIsLoaded_network_files_orStyleSheets) {
    HitCounter counter;
    // A picture that would cover the whole image in green if it were loaded.
    const QString greenFile = QDir(root()).filePath("green.png");
    // The same file is tried twice below, by its full file address and by its bare name, which
    // would be found if the page's base address were this folder.
    QImage green(8, 8, QImage::Format_ARGB32);
    green.fill(QColor(0, 255, 0));
    ASSERT_TRUE(green.save(greenFile));
    // Each way of loading gets the counter's address: a style import, a paint reference, an image,
    // a frame and a linked style sheet. A single arg() call fills every %1.
    const QString network = QStringLiteral(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 10 10\">"
        "<style>@import url(\"%1/import.css\"); rect{fill:url(%1/paint.svg#p)}</style>"
        "<rect width=\"1\" height=\"1\"/><image href=\"%1/x.png\" width=\"10\" height=\"10\"/>"
        "<foreignObject width=\"10\" height=\"10\"><iframe src=\"%1/frame\"></iframe>"
        "<link rel=\"stylesheet\" href=\"%1/link.css\"/></foreignObject></svg>")
                                .arg(counter.base());
    EXPECT_EQ(rasterImage(render(network, 40, 40)).size(), QSize(40, 40));
    const QString files = QStringLiteral(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" viewBox=\"0 0 10 10\">"
        "<image href=\"file://%1\" width=\"10\" height=\"10\"/>"
        "<image xlink:href=\"file:///etc/hostname\" width=\"10\" height=\"10\"/>"
        "<use href=\"file:///etc/hostname#a\"/>"
        "<image href=\"green.png\" width=\"10\" height=\"10\"/></svg>")
                              .arg(greenFile);
    const QImage image = rasterImage(render(files, 40, 40));
    ASSERT_EQ(image.size(), QSize(40, 40));
    // Any late request arrives before counting.
    ASSERT_TRUE(counter.settle());
    EXPECT_EQ(counter.hits, 0);
    // Not one pixel of the file's green reached the picture.
    int greenPixels = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            // The limits accept slightly altered green but not a transparent or black pixel, whose
            // green is 0.
            if (qGreen(p) > 200 && qRed(p) < 60 && qBlue(p) < 60) ++greenPixels;
        }
    EXPECT_EQ(greenPixels, 0);
}

TEST_F(SvgWebRasteriserTest, hostileSourcesGiveNothingOrAnInertPicture_neverHang) {
    EXPECT_EQ(render(" \n\t\r\n ", 10, 10), std::nullopt);
    EXPECT_EQ(render(QStringLiteral("<svg>") + QString(9 * 1024 * 1024, QLatin1Char(' ')) + "x</svg>", 10, 10),
              std::nullopt);
    // Sizes are checked too: a width of zero and a height of 5000 both give no result, though the
    // picture itself is good.
    EXPECT_EQ(render(kHalfRed, 0, 10), std::nullopt);
    EXPECT_EQ(render(kHalfRed, 10, 5000), std::nullopt);

    // Each entity holds ten of the one before, so lol9 stands for 10^9 copies of "lol", three
    // billion characters from a source under a kilobyte. The test passes only if the rendering
    // ends without writing them all out.
    QString laughs = QStringLiteral("<?xml version=\"1.0\"?><!DOCTYPE svg [<!ENTITY lol \"lol\">");
    laughs += QStringLiteral("<!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">");
    for (int i = 2; i <= 9; ++i)
        laughs += QStringLiteral("<!ENTITY lol%1 \"%2\">").arg(i).arg(QStringLiteral("&lol%1;").arg(i - 1).repeated(10));
    laughs += QStringLiteral("]><svg xmlns=\"http://www.w3.org/2000/svg\" width=\"20\" height=\"20\">"
                             "<text y=\"10\">&lol9;</text></svg>");
    const QImage inert = rasterImage(render(laughs, 20, 20));
    EXPECT_EQ(inert.size(), QSize(20, 20));
}

TEST_F(SvgWebRasteriserTest, aPageThatDoesNotLoadInTimeGivesNothing_exactlyOnce) {
    rasteriser.timeout = std::chrono::milliseconds(1);
    EXPECT_EQ(render(kHalfRed, 50, 50), std::nullopt);
    // A late load or grab after the time-out changes nothing and crashes
    // nothing: whatever comes late arrives while the next one renders.
    ASSERT_TRUE(runPostedWork());
    rasteriser.timeout = std::chrono::milliseconds(12000);
    EXPECT_EQ(rasterImage(render(kHalfRed, 50, 50)).size(), QSize(50, 50));
}

TEST_F(SvgWebRasteriserTest, renderingsRunSideBySide_eachWithItsOwnOutcome) {
    // The rasteriser is called directly because the fixture's render() waits for its result. These
    // tasks start when they are called, so both are under way before the first is awaited, and the
    // different sizes show which result belongs to which call.
    auto first = rasteriser.render(kHalfRed, 30, 30, SvgImageFormat::png);
    auto second = rasteriser.render(kHalfRed, 60, 20, SvgImageFormat::png);
    EXPECT_EQ(rasterImage(runTask(std::move(first))).size(), QSize(30, 30));
    EXPECT_EQ(rasterImage(runTask(std::move(second))).size(), QSize(60, 20));
}


TEST_F(SvgWebRasteriserTest, renderingsShareOneLockedDownOffTheRecordProfile) {
    EXPECT_EQ(rasteriser.profile(), nullptr) << "made at the first rendering";
    ASSERT_EQ(rasterImage(render(kHalfRed, 20, 20)).size(), QSize(20, 20));
    QWebEngineProfile *profile = rasteriser.profile();
    ASSERT_NE(profile, nullptr);
    EXPECT_TRUE(profile->isOffTheRecord());
    EXPECT_EQ(profile->httpCacheType(), QWebEngineProfile::NoCache);
    EXPECT_EQ(profile->persistentCookiesPolicy(), QWebEngineProfile::NoPersistentCookies);
    const QWebEngineSettings *settings = profile->settings();
    EXPECT_FALSE(settings->testAttribute(QWebEngineSettings::JavascriptEnabled));
    EXPECT_FALSE(settings->testAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls));
    EXPECT_FALSE(settings->testAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls));

    ASSERT_EQ(rasterImage(render(kHalfRed, 30, 10, SvgImageFormat::webp)).size(), QSize(30, 10));
    EXPECT_EQ(rasteriser.profile(), profile) << "one profile for every rendering";
}

TEST_F(SvgWebRasteriserTest, aRasteriserEndedDuringARenderingEndsItWithNothing) {
    // A separate object on the heap can be destroyed in the middle of a rendering while the
    // fixture's own rasteriser lives on.
    auto ending = std::make_unique<TRVWebSvgRasteriser>();
    auto task = ending->render(kHalfRed, 40, 40, SvgImageFormat::png);
    // The profile exists already, which shows that the rendering had begun before the rasteriser
    // goes.
    ASSERT_NE(ending->profile(), nullptr);
    ending.reset(); // the page, then the profile
    // The task outlives its rasteriser and must still finish, with an empty result, or whoever
    // awaits it would wait forever.
    EXPECT_EQ(runTask(std::move(task)), std::nullopt);
    // The application's own rasteriser still draws.
    EXPECT_EQ(rasterImage(render(kHalfRed, 40, 40)).size(), QSize(40, 40));
}
