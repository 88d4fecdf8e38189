/*
 * Loads real pages offscreen through a scheme handler that answers trvpreview requests from a
 * fixture folder, and checks what the page got. SetUp builds the folder, a fresh profile, its
 * handler and a page; the handler starts without a root, so a test first sets handler->root or
 * handler->document and then calls load(). load() waits for the page's own verdict on the main
 * request, and evaluate() then reads styles, text and images back from the page, which shows
 * whether the assets arrived as well. The final test uses the same page against the local HTTP
 * server instead of the scheme.
 */
#include "app/preview/local_resource_scheme_handler.h"
#include "preview/preview_server.h"
#include "support/async_helpers.h"
#include "support/page_script.h"
#include "support/test_environment.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QSemaphore>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>

#include <unistd.h>

namespace {

// Makes missing parent folders first, so callers can name nested paths in any order. A failed open
// records a fatal failure and leaves this helper, not the function that called it.
void writeFile(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// The query on the style sheet address is there so every page using this head also checks that a
// query plays no part in finding the file. No charset is declared either, which the accented text
// checks depend on.
const QByteArray kPageHead = "<!doctype html><link rel=stylesheet href=\"css/site.css?v=3\">";

// Loads an image and resolves to whether it loaded (naturalWidth > 0).
const char *kProbeScript = R"(
window.probe = (src) => new Promise((resolve) => {
    const img = new Image();
    img.onload = () => resolve(img.naturalWidth > 0);
    img.onerror = () => resolve(false);
    img.src = src;
});
)";

// A real offscreen page in its own off-the-record profile with its own handler.
class PreviewPageTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        // Resolves links in the root's own path, so the links below it are only those the tests
        // make.
        base = QDir(root()).canonicalPath();
        site = base + "/site";
        // The escapes are the UTF-8 bytes of "été"; a page decoded as Latin-1 would show two
        // characters for each é and fail the text check.
        writeFile(site + "/index.html", kPageHead + "<p id=p>\xc3\xa9t\xc3\xa9</p><script type=module src=\"js/mod.mjs\"></script>");
        writeFile(site + "/My Page.html", kPageHead + "<p id=p>mine</p>");
        // The font address is relative to the style sheet, not to the page: from css/ it climbs
        // one level and ends at fonts/probe.ttf.
        writeFile(site + "/css/site.css", "p { color: rgb(1, 2, 3); }\n"
                                          "@font-face { font-family: Probe; src: url(../fonts/probe.ttf); }");
        QDir().mkpath(site + "/fonts");
        // QFile::copy does not create folders, so fonts/ has to exist before this.
        ASSERT_TRUE(QFile::copy("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", site + "/fonts/probe.ttf"))
            << "fonts-dejavu-core is missing";
        // moduleRan is set only after the import has been fetched too, and browsers refuse a
        // module served without a JavaScript MIME type. One value therefore covers both files and
        // their types.
        writeFile(site + "/js/mod.mjs", "import { mark } from './dep.mjs'; window.moduleRan = mark;");
        writeFile(site + "/js/dep.mjs", "export const mark = 'module ran';");
        // Three pixels wide, so a test can recognise this image by a naturalWidth of 3.
        QImage image(3, 2, QImage::Format_RGB32);
        image.fill(Qt::red);
        QDir().mkpath(site + "/img");
        ASSERT_TRUE(image.save(site + "/img/dot.png"));
        // Space, #, ? and % each mean something in an address, and é is outside ASCII. The file is
        // found only when the path is decoded exactly once.
        ASSERT_TRUE(QFile::copy(site + "/img/dot.png", site + "/img/a #b?c%d \xc3\xa9.png"));
        // A readable image next to the site folder, and below a link to it from inside. Since both
        // would load if served, a failed probe means the request was refused, not that the file
        // was broken.
        ASSERT_TRUE(QFile::copy(site + "/img/dot.png", base + "/outside.png"));
        QFile::link(base + "/outside.png", site + "/img/out.png");

        profile = std::make_unique<QWebEngineProfile>();
        handler = new TRVLocalResourceSchemeHandler(profile.get());
        profile->installUrlSchemeHandler(TRVLocalResourceSchemeHandler::schemeName, handler);
        page = std::make_unique<QWebEnginePage>(profile.get());
    }
    void TearDown() override {
        page.reset(); // pages go before their profile
        profile.reset();
        IsolatedTest::TearDown();
    }

    // True only when the main page loaded; a failed load and a wait of over 30 seconds both give
    // false. The spy exists before the load starts, so its signal can't be missed.
    bool load(const QUrl &url) {
        QSignalSpy finished(page.get(), &QWebEnginePage::loadFinished);
        page->load(url);
        if (!finished.wait(30000)) return false;
        return finished.first().first().toBool();
    }

    // Runs a script and returns its value; a promise is awaited. Each call has
    // its own result slot, and late answers to an earlier call's polls land in
    // that call's own shared state, never in this one.
    QVariant evaluate(const QString &script) { return evaluateInPage(page.get(), script); }

    // The folder that holds site; a file here but not under site lies outside the served root.
    QString base;
    QString site;
    std::unique_ptr<QWebEngineProfile> profile;
    TRVLocalResourceSchemeHandler *handler = nullptr;
    std::unique_ptr<QWebEnginePage> page;
};

TEST_F(PreviewPageTest, aPageAndItsAssetsComeFromTheFolder) {
    handler->root = TRVServedRoot(QUrl::fromLocalFile(site));
    ASSERT_TRUE(load(QUrl("trvpreview://local/index.html")));
    EXPECT_EQ(evaluate("return getComputedStyle(document.getElementById('p')).color;").toString(), "rgb(1, 2, 3)")
        << "the style sheet applies, its query ignored";
    EXPECT_EQ(evaluate("return document.getElementById('p').textContent;").toString(), "\u00e9t\u00e9")
        << "UTF-8 without a charset in the page";
    EXPECT_EQ(evaluate("return window.moduleRan;").toString(), "module ran");
    // No element uses the Probe family, so the font is requested only by this call. The promise
    // gives the matching faces, and an unknown family would give 0.
    EXPECT_EQ(evaluate("return document.fonts.load('16px Probe').then((faces) => faces.length);").toInt(), 1)
        << "the web font loads";

    // The function lives in the page's window and is lost at the next navigation, so it is defined
    // after the load.
    page->runJavaScript(kProbeScript);
    struct Row {
        QString source;
        bool loads;
    };
    // Each source is pasted between single quotes. The third row closes the quote, calls
    // encodeURIComponent in the page and opens the quote again. The climbing rows write the slash
    // as %2F because the engine would fold a plain "../" away itself before sending the request.
    const std::vector<Row> rows = {
        {"img/dot.png", true},
        {"/img/dot.png?v=3#x", true},
        {"img/' + encodeURIComponent('a #b?c%d \u00e9.png') + '", true},
        {"trvpreview://elsewhere/img/dot.png", true},
        {"img/missing.png", false},
        {"img/", false},
        {"img", false},
        {"..%2Foutside.png", false},
        {"img/..%2F..%2Foutside.png", false},
        {"img/out.png", false},
        {"%zz.png", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.source.toStdString());
        EXPECT_EQ(evaluate("return probe('" + row.source + "');").toBool(), row.loads);
    }

    ASSERT_TRUE(load(QUrl("trvpreview://local/My%20Page.html")));
    EXPECT_EQ(evaluate("return document.getElementById('p').textContent;").toString(), "mine");
}

TEST_F(PreviewPageTest, aHiddenNameIsNotServedAskedForByNameOrThroughALink) {
    // Hidden files of types a page shows, so a wrong answer would be read.
    writeFile(site + "/.secrets.txt", "DB_PASSWORD=hunter2");
    writeFile(site + "/.git/notes.html", "<p>secret notes</p>");
    writeFile(site + "/page.txt", "visible");
    struct Link {
        const char *name;
        const char *target;
    };
    // The targets are relative and stay inside the site, so a check that a file lies under the
    // root would let them pass; the name the link ends at has to count. chain.txt gets there in
    // two hops, while pagelink.txt shows that a link to a visible file still works.
    for (const Link link : {Link{"envlink.txt", ".secrets.txt"}, Link{"linkcfg.html", ".git/notes.html"},
                            Link{"gitlink", ".git"}, Link{"chain.txt", "envlink.txt"}, Link{"pagelink.txt", "page.txt"}})
        ASSERT_EQ(::symlink(link.target, QFile::encodeName(site + "/" + link.name).constData()), 0);
    handler->root = TRVServedRoot(QUrl::fromLocalFile(site));
    struct Row {
        QString path;
        QString text; // empty: the request fails
    };
    const std::vector<Row> rows = {
        {".secrets.txt", ""}, {"%2Esecrets.txt", ""},     {".git/notes.html", ""}, {"envlink.txt", ""},
        {"linkcfg.html", ""}, {"gitlink/notes.html", ""}, {"chain.txt", ""},       {"page.txt", "visible"},
        {"pagelink.txt", "visible"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.path.toStdString());
        const bool loaded = load(QUrl("trvpreview://local/" + row.path));
        EXPECT_EQ(loaded, !row.text.isEmpty());
        const QString shown = evaluate("return document.body ? document.body.innerText : '';").toString();
        // A failed load may leave some other text on show, so only a loaded page is compared with
        // the row. The check after it reads the text in both cases.
        EXPECT_EQ(loaded ? shown : QString(), row.text);
        EXPECT_FALSE(shown.contains("hunter2") || shown.contains("secret"));
    }
}

TEST_F(PreviewPageTest, withoutARootEveryRequestFails) {
    // index.html is on disk already, so this fails for want of a root. The same address loads at
    // the end with the same handler and page, which shows the root can be set later.
    EXPECT_FALSE(load(QUrl("trvpreview://local/index.html")));
    handler->root = TRVServedRoot(QUrl::fromLocalFile(site));
    EXPECT_FALSE(load(QUrl("trvpreview://local/missing.html")));
    // A folder address is not answered with the index.html inside it.
    EXPECT_FALSE(load(QUrl("trvpreview://local/")));
    EXPECT_TRUE(load(QUrl("trvpreview://local/index.html")));
}

TEST_F(PreviewPageTest, aDocumentInMemoryIsServedWhileItsAssetsComeFromDisk) {
    handler->root = TRVServedRoot(QUrl::fromLocalFile(site));
    // The copy on disk says "été", so "unsaved é" can come only from memory. The comment of 3 MB
    // at the end makes the answer large without changing what the page shows.
    QByteArray text = kPageHead + "<p id=p>unsaved \xc3\xa9</p><img id=img src=\"img/dot.png\"><!--";
    text += QByteArray(3 * 1024 * 1024, 'x') + "-->";
    handler->document = TRVLocalResourceSchemeHandler::Document{"index.html", text};
    ASSERT_TRUE(load(QUrl("trvpreview://local/index.html")));
    EXPECT_EQ(evaluate("return document.getElementById('p').textContent;").toString(), "unsaved \u00e9");
    EXPECT_EQ(evaluate("return getComputedStyle(document.getElementById('p')).color;").toString(), "rgb(1, 2, 3)");
    EXPECT_EQ(evaluate("return document.getElementById('img').naturalWidth;").toInt(), 3);

    handler->root.reset();
    ASSERT_TRUE(load(QUrl("trvpreview://local/index.html"))) << "the document needs no root";
    EXPECT_EQ(evaluate("return document.getElementById('p').textContent;").toString(), "unsaved \u00e9");
    page->runJavaScript(kProbeScript);
    // The image was loaded by the page before, so a new query on each run keeps a cached copy from
    // answering.
    EXPECT_FALSE(evaluate("return probe('img/dot.png?uncached=' + Date.now() + Math.random());").toBool())
        << "assets need the root";
}

TEST_F(PreviewPageTest, aRequestDroppedWhileItsFileIsOpenedGetsNothing) {
    handler->root = TRVServedRoot(QUrl::fromLocalFile(site));
    // The file is opened only once the page has gone.
    std::atomic<bool> reached = false;
    std::atomic<int> opened = 0;
    QSemaphore pageGone;
    handler->beforeOpen = [&] {
        reached = true;
        // Holds the request here until the page is gone. The limit lets the hook return even when
        // the test stops early and never releases the semaphore.
        pageGone.tryAcquire(1, 30000);
        ++opened;
    };
    page->load(QUrl("trvpreview://local/index.html"));
    ASSERT_TRUE(waitUntil([&] { return reached.load(); }, 30000)) << "the request reaches the handler";
    page.reset(); // the engine destroys the job meanwhile
    pageGone.release();
    // opened is raised after the wait, so 1 means the hook went on after the page was destroyed.
    ASSERT_TRUE(waitUntil([&] { return opened >= 1; }, 30000));
    // The answer to the dropped request is on its way; the next request's answer comes after it.
    page = std::make_unique<QWebEnginePage>(profile.get());
    // The hook uses this test's locals by reference, and the single permit is spent: another
    // request going through it would wait the full 30 seconds.
    handler->beforeOpen = nullptr;
    EXPECT_TRUE(load(QUrl("trvpreview://local/index.html"))) << "the handler still answers";
}

TEST_F(PreviewPageTest, theServerServesRootRelativeAddresses) {
    // From docs/, a leading slash must lead to css/site.css at the top of the site and not to
    // docs/css/site.css.
    writeFile(site + "/docs/page.html", "<!doctype html><link rel=stylesheet href=\"/css/site.css\"><p id=p>x</p>");
    TRVPreviewServer server;
    // Port 0 lets the system pick a free port, so the address has to be built from the one
    // returned.
    const quint16 port = runTask(server.start(QUrl::fromLocalFile(site), 0));
    ASSERT_TRUE(load(QUrl(QStringLiteral("http://127.0.0.1:%1/docs/page.html").arg(port))));
    EXPECT_EQ(evaluate("return getComputedStyle(document.getElementById('p')).color;").toString(), "rgb(1, 2, 3)");
}

} // namespace
