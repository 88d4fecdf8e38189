/*
 * Exercises a folder served by request path: decoding percent escapes, resolving a path to a file,
 * choosing a MIME type and opening the file. The stages build on each other: decoded text may hold
 * .. or a NUL, which resolve refuses, and open checks the resolved path once more because a folder
 * can change in between. The fixture builds a site folder with links that stay inside and links
 * that lead out. One test runs resolve and open together while a folder is being swapped for a
 * link.
 */
#include "preview/served_root.h"
#include "support/folder_swapper.h"
#include "support/test_environment.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace {

class ServedRootTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        // The comparisons below are by text, so links in the temporary root are resolved first;
        // otherwise canonicalPath could differ from site.
        base = QDir(root()).canonicalPath();
        site = base + "/site";
        QDir().mkpath(site + "/css");
        QDir().mkpath(base + "/shared/img");
        QDir().mkpath(base + "/site-old");
        QFile page(site + "/page2.html");
        ASSERT_TRUE(page.open(QIODevice::WriteOnly));
        QFile::link(base + "/shared/img", site + "/img");      // out of the folder
        QFile::link(site + "/page2.html", site + "/latest.html"); // stays inside
        QFile::link(base + "/site-old", site + "/old");           // a sibling sharing the name's start
    }
    QString base;
    QString site;
};

TEST_F(ServedRootTest, requestPathsResolveInsideTheFolderOrAreRefused) {
    const TRVServedRoot served(QUrl::fromLocalFile(site));
    ASSERT_EQ(served.canonicalPath, site);
    struct Row {
        QString path;
        std::optional<QString> file;
    };
    // Slashes collapse and . is dropped, but a .. segment is refused even where it would stay
    // inside, as in /a/../b.html; dots within a name are fine. Existing links are followed, so
    // /latest.html gives page2.html. /old/x leads to base/site-old/x, which begins with the text
    // of site and must still count as outside. Files need not exist: nothing here makes
    // css/site.css.
    const std::vector<Row> rows = {
        {"", site},
        {"/", site},
        {"///", site},
        {"/css/site.css", site + "/css/site.css"},
        {"//css///site.css/", site + "/css/site.css"},
        {"/./a.html", site + "/a.html"},
        {"/a..b/c.html", site + "/a..b/c.html"},
        {"/..hidden", site + "/..hidden"},
        {"/latest.html", site + "/page2.html"},
        {"/a/../b.html", std::nullopt},
        {"/a/../a/b.html", std::nullopt},
        {"/..", std::nullopt},
        {"/../etc/passwd", std::nullopt},
        {QString("a") + QChar(0) + ".html", std::nullopt},
        {"/img/x.png", std::nullopt},
        {"/img", std::nullopt},
        {"/old/x", std::nullopt},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(QString(row.path).replace(QChar(0), "\\0").toStdString());
        const auto resolved = served.resolve(row.path);
        if (row.file) {
            ASSERT_TRUE(resolved.has_value());
            EXPECT_EQ(resolved->toLocalFile(), *row.file);
        } else {
            // The message is evaluated only when the expectation fails, which is when resolved
            // holds a value to read.
            EXPECT_FALSE(resolved.has_value()) << resolved->toLocalFile().toStdString();
        }
    }
}

TEST_F(ServedRootTest, aFolderReachedThroughALinkServesItsFiles) {
    QFile::link(site, base + "/site-link");
    // Both the link and the closing slash vanish from canonicalPath and url, so later results name
    // the real folder.
    const TRVServedRoot served(QUrl::fromLocalFile(base + "/site-link/"));
    EXPECT_EQ(served.canonicalPath, site);
    EXPECT_EQ(served.url, QUrl::fromLocalFile(site));
    ASSERT_TRUE(served.resolve("/css/site.css"));
    EXPECT_EQ(served.resolve("/css/site.css")->toLocalFile(), site + "/css/site.css");
}

TEST_F(ServedRootTest, theTopFolderAcceptsEveryPathWithoutDotDot) {
    // Here the root already ends in a slash; adding another before comparing would give //, which
    // no resolved path begins with.
    const TRVServedRoot served(QUrl::fromLocalFile("/"));
    EXPECT_EQ(served.canonicalPath, "/");
    EXPECT_EQ(served.resolve("/")->toLocalFile(), "/");
    EXPECT_EQ(served.resolve(site.mid(1) + "/css")->toLocalFile(), site + "/css");
    EXPECT_EQ(served.resolve(site + "/nothing/x.html")->toLocalFile(), site + "/nothing/x.html");
    EXPECT_FALSE(served.resolve(site + "/../x"));
}

TEST_F(ServedRootTest, aRootThatIsNoLocalFolderRefusesEverything) {
    // Another scheme, a URL without a scheme and an empty one: each leaves canonicalPath empty,
    // and then even / is refused.
    for (const QUrl &url : {QUrl("http://example.com/"), QUrl("relative/folder"), QUrl()}) {
        const TRVServedRoot served(url);
        EXPECT_TRUE(served.canonicalPath.isEmpty());
        EXPECT_FALSE(served.resolve("/"));
        EXPECT_FALSE(served.resolve("/etc/passwd"));
    }
}

TEST(PercentDecoding, isStrict) {
    struct Row {
        QByteArray encoded;
        std::optional<QString> decoded;
    };
    // Decoding neither normalises nor judges the path: %2E%2E and %2F become real .. and /, and
    // %00 a NUL, so resolve has to see the decoded text. Refused are incomplete or non-hex escapes
    // and bytes that are no UTF-8: C3 needs a continuation byte, and 28 is none.
    const std::vector<Row> rows = {
        {"/a%20b.html", QString("/a b.html")},
        {"/%C3%A9t%C3%A9", QString("/\u00e9t\u00e9")},
        {"/..%2Fsecret", QString("/../secret")},
        {"/a/%2E%2E/b", QString("/a/../b")},
        {"/%00.html", QString("/") + QChar(0) + ".html"},
        {"/plain", QString("/plain")},
        {"/%zz", std::nullopt},
        {"/%2", std::nullopt},
        {"/%", std::nullopt},
        {"/%C3%28", std::nullopt},
        {"/%FF", std::nullopt},
        {"/\xff", std::nullopt},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.encoded.toStdString());
        EXPECT_EQ(TRVServedRoot::percentDecoded(row.encoded), row.decoded);
    }
}

TEST(MimeTypes, everyExtensionOfTheTableAndTheFallback) {
    // The lookup is case-sensitive: PNG falls back to application/octet-stream. extensionOf lowers
    // the case, so the jpg it takes from Photo.JPG finds image/jpeg.
    const std::vector<std::pair<QString, QString>> rows = {
        {"html", "text/html; charset=utf-8"},
        {"htm", "text/html; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"},
        {"json", "application/json; charset=utf-8"},
        {"webmanifest", "application/json; charset=utf-8"},
        {"map", "application/json; charset=utf-8"},
        {"xml", "application/xml; charset=utf-8"},
        {"rss", "application/xml; charset=utf-8"},
        {"atom", "application/xml; charset=utf-8"},
        {"txt", "text/plain; charset=utf-8"},
        {"md", "text/plain; charset=utf-8"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"avif", "image/avif"},
        {"ico", "image/x-icon"},
        {"bmp", "image/bmp"},
        {"tif", "image/tiff"},
        {"tiff", "image/tiff"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"ttf", "font/ttf"},
        {"otf", "font/otf"},
        {"mp4", "video/mp4"},
        {"webm", "video/webm"},
        {"mp3", "audio/mpeg"},
        {"wav", "audio/wav"},
        {"ogg", "audio/ogg"},
        {"pdf", "application/pdf"},
        {"wasm", "application/wasm"},
        {"zip", "application/zip"},
        {"gz", "application/octet-stream"},
        {"heic", "application/octet-stream"},
        {"", "application/octet-stream"},
        {"PNG", "application/octet-stream"},
    };
    for (const auto &[extension, type] : rows) {
        SCOPED_TRACE(extension.toStdString());
        EXPECT_EQ(TRVServedRoot::mimeType(extension), type);
    }
}

// The bytes of a file opened through the served root, or none.
std::optional<QByteArray> readThrough(const TRVServedRoot &served, const QString &path) {
    const int fd = served.open(path, O_RDONLY | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    QFile file;
    // After a successful open the QFile closes the descriptor; after a failed one it is closed by
    // hand.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
    return file.readAll();
}

TEST_F(ServedRootTest, opensOnlyResolvedPathsInsideTheFolderAndNeverThroughAFinalLink) {
    const TRVServedRoot served(QUrl::fromLocalFile(site));
    // The file must exist, so that the error expected below comes from its place and not from its
    // absence. The temporary QFile closes it at once.
    QFile(base + "/shared/img/logo.png").open(QIODevice::WriteOnly);
    // SetUp leaves page2.html empty, so success is an empty array, which differs from none.
    EXPECT_EQ(readThrough(served, site + "/page2.html"), QByteArray());
    struct Row {
        QString path;
        int error;
    };
    const std::vector<Row> rows = {
        {base + "/shared/img/logo.png", EXDEV}, // outside
        {site + "/latest.html", ELOOP},          // a final link, even one that stays inside
        {site + "/missing.html", ENOENT},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.path.toStdString());
        // Cleared so that an older value can't match. The flags passed next hold no O_NOFOLLOW, so
        // the refusal of a final link comes from open itself.
        errno = 0;
        EXPECT_EQ(served.open(row.path, O_RDONLY), -1);
        EXPECT_EQ(errno, row.error);
    }
}

TEST_F(ServedRootTest, aFolderSwappedForALinkOutsideNeverLetsAFileOutsideBeOpened) {
    QDir().mkpath(site + "/sub");
    QDir().mkpath(base + "/outside");
    for (const QString &folder : {site + "/sub", base + "/outside"}) {
        QFile page(folder + "/page.html");
        ASSERT_TRUE(page.open(QIODevice::WriteOnly));
        page.write(folder.endsWith("outside") ? "outside" : "inside");
    }
    const TRVServedRoot served(QUrl::fromLocalFile(site));
    int opened = 0;
    QList<QByteArray> seen;
    const SwapRace race = raceWithSwappedFolder(site + "/sub", base + "/outside", 1'000'000, [&](int) {
        // The check, then the open, as a server does them.
        const auto resolved = served.resolve("/sub/page.html");
        const auto bytes = resolved ? readThrough(served, resolved->toLocalFile()) : std::nullopt;
        // Failing to resolve or open is a fair outcome during a swap; only bytes other than those
        // of the inside page count against it.
        if (!bytes) return;
        if (*bytes != "inside") seen.append(*bytes);
        ++opened;
    });
    // Without enough swaps and at least one successful open, the empty list below would prove
    // nothing.
    EXPECT_GE(race.swaps, 200);
    EXPECT_GT(opened, 0);
    EXPECT_EQ(seen.mid(0, 3), QList<QByteArray>{}) << seen.size() << " opens reached outside";
}

TEST(MimeTypes, theExtensionIsWhatFollowsTheLastDotInLowerCase) {
    // A dot in a folder name does not count, and a closing dot gives an empty extension, which
    // mimeType answers with its fallback.
    EXPECT_EQ(TRVServedRoot::extensionOf("/a/archive.tar.gz"), "gz");
    EXPECT_EQ(TRVServedRoot::extensionOf("/a/Photo.JPG"), "jpg");
    EXPECT_EQ(TRVServedRoot::extensionOf("/a.d/README"), "");
    EXPECT_EQ(TRVServedRoot::extensionOf("/a/name."), "");
}

} // namespace
