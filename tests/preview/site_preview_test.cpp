/*
 * Drives the site preview through a whole AppState: checking whether a public address answers,
 * opening the selected page in a browser, and opening a whole site in a browser or window. The
 * fixture points the http, https and file handlers at a catcher and sets up a recording browser,
 * so tests can read back the address, the bytes and the status or error message. A project with
 * local serving on is reached on the local host at a port from freeLocalPort, while an unsaved
 * page outside a project is opened as a private copy.
 */
#include "platform/json_coding.h"
#include "state/project_lifecycle.h"
#include "support/tab_records.h"
#include "preview/browser.h"
#include "preview/preview_server.h"
#include "preview/site_preview.h"
#include "publishing/connection_store.h"
#include "publishing/site_settings_store.h"
#include "state/app_state.h"
#include "support/async_helpers.h"
#include "support/fake_browsers.h"
#include "support/status_server.h"
#include "support/test_environment.h"
#include "transfer/connection_config.h"
#include "workspace/open_file.h"
#include "workspace/project_bookmark_store.h"
#include "workspace/tabs.h"
#include "workspace/window_status.h"
#include "workspace/work_folders.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <sys/stat.h>

namespace {

// Receives what is handed to the default handler.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // QDesktopServices finds this by the name given in SetUp, so it has to stay a slot taking one
    // QUrl. Q_OBJECT in a .cpp file is also why the .moc file is included at the end.
    void open(const QUrl &url) { opened.append(url); }
};

// Returns the body whatever the HTTP status; curl's own errors go to standard error, which is not
// read. curl gives up after 10 seconds, before the 15 second wait ends. The wait doesn't run this
// thread's event loop, so a server that needs that loop could not answer.
QByteArray curlFetch(const QUrl &url) {
    QProcess curl;
    curl.start("curl", {"-sS", "--max-time", "10", url.toString(QUrl::FullyEncoded)});
    if (!curl.waitForFinished(15000)) return "<curl timed out>";
    return curl.readAllStandardOutput();
}

// lstat looks at the entry itself, so a link put in place of a copy would show its own mode. -1
// means the entry can't be examined, and it matches no expected mode.
int modeOfPath(const QString &path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    return int(st.st_mode & 0777);
}

// Port 0 lets the system pick. The probe stops listening on return, so the port is free for a
// preview server, or stays closed for the test that wants a refused connection.
quint16 freeLocalPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

class SitePreviewTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        resetSharedStores();
        resetWorkFoldersForTesting();
        xdg = std::make_unique<XdgFixture>(root());
        xdg->writeBrowsers(xdg->recorder("browser") + " %u");
        // With these handlers openUrl calls the catcher, and no real browser starts on the machine
        // running the tests.
        QDesktopServices::setUrlHandler("http", &catcher, "open");
        QDesktopServices::setUrlHandler("https", &catcher, "open");
        QDesktopServices::setUrlHandler("file", &catcher, "open");
        state = AppState::create();
        // This is the 0.4 seconds named in the report on a silent server; a change here has to be
        // made there too.
        state->sitePreview().setCheckTimeout(std::chrono::milliseconds(400));
    }
    void TearDown() override {
        state.reset();
        QDesktopServices::unsetUrlHandler("http");
        QDesktopServices::unsetUrlHandler("https");
        QDesktopServices::unsetUrlHandler("file");
        xdg.reset();
        resetSharedStores();
        IsolatedTest::TearDown();
    }
    // Links and opens a project folder; its site key.
    QString openProject(const QString &folder, const TRVSiteSettings &settings) {
        QDir().mkpath(folder);
        state->lifecycle().openLocalFolder(QUrl::fromLocalFile(folder));
        // Project keys are p: and the id; the last test builds connection keys with c:. Without an
        // active project the key would be made from the null id.
        const QString key = "p:" + json::uuidText(state->activeProjectID().value_or(QUuid()));
        state->sites().setSettings(settings, key);
        return key;
    }
    // Makes a tab of a file and selects it.
    void selectTab(const QString &path, const QString &text, const QString &savedText,
                   TRVFileKind kind = TRVFileKind::text, bool remote = false) {
        TRVNewTab tab;
        tab.id = QUuid::createUuid();
        tab.name = QFileInfo(path).fileName();
        tab.source = remote ? FileSource::remote(path) : FileSource::local(QUrl::fromLocalFile(path));
        // Tests pass equal texts for a clean tab and different ones for a modified tab. Neither is
        // written to disk here, so the file's own bytes have to come from writeFile.
        tab.text = text;
        tab.savedText = savedText;
        tab.kind = kind;
        setTabs(state->tabs(), {tab});
        state->tabs().setSelectedFileID(tab.id);
    }
    static void writeFile(const QString &path, const QByteArray &bytes) {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        // A failure here ends only this helper; the calling test runs on with the failure
        // recorded.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    QUrl gammaURL() const { return QUrl::fromLocalFile(xdg->systemApps() + "/gamma.desktop"); }
    std::optional<QString> checkResult(const QString &key, const QString &baseURL) {
        state->sites().setSettings(TRVSiteSettings{baseURL, true, 8080}, key);
        // Cleared first, so that an answer left from an earlier call can't pass for the new one.
        state->status().setCheckOnlineResult(std::nullopt);
        runTask(state->sitePreview().checkOnline());
        EXPECT_FALSE(state->status().isCheckingOnline());
        return state->status().checkOnlineResult();
    }

    std::unique_ptr<XdgFixture> xdg;
    UrlCatcher catcher;
    std::shared_ptr<AppState> state;
};

TEST_F(SitePreviewTest, CheckOnlineReportsWhatTheServerAnswered) {
    StatusServer server;
    ASSERT_TRUE(server.isListening());
    const QString key = openProject(root() + "/site", {});
    // /moved expects 200: the redirect is followed and the final status counts, though the message
    // names the address asked for. 399 is still online and 404 is not.
    const struct {
        QString path;
        const char *verdict; // "online" or "not published"
        int status;
    } cases[] = {
        {"/s200", "online", 200}, {"/s204", "online", 204}, {"/moved", "online", 200},
        {"/s399", "online", 399}, {"/s404", "not published", 404}, {"/s500", "not published", 500},
    };
    for (const auto &c : cases) {
        const QString url = server.base() + c.path;
        const QString expected = QString::fromLatin1(c.verdict) == "online"
                                     ? QString("Site is online. %1 replied with HTTP %2.").arg(url).arg(c.status)
                                     : QString("Site is not published yet. %1 replied with HTTP %2.").arg(url).arg(c.status);
        EXPECT_EQ(checkResult(key, url), expected) << c.path.toStdString();
        EXPECT_FALSE(state->status().checkOnlineMissingBaseURLSite());
    }
}

TEST_F(SitePreviewTest, CheckOnlineReportsUnreachableSites) {
    const QString key = openProject(root() + "/site", {});
    // Here the time limit set in SetUp runs out, and the report states it in seconds.
    StatusServer silent(true);
    const QString stalled = silent.base() + "/";
    EXPECT_EQ(checkResult(key, stalled),
              QString("Site is not reachable at %1: the server sent nothing for 0.4 seconds.").arg(stalled));

    // Nothing listens on this port any more, so the connection fails at once. The reason after the
    // colon is left open below, but there has to be one.
    const quint16 closed = freeLocalPort();
    const QString refused = QString("http://127.0.0.1:%1/").arg(closed);
    const auto result = checkResult(key, refused);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->startsWith("Site is not reachable at " + refused + ": ")) << result->toStdString();
    EXPECT_GT(result->size(), QString("Site is not reachable at " + refused + ": ").size());
}

TEST_F(SitePreviewTest, CheckOnlineNeverAcceptsAnUntrustedCertificate) {
    const QString key = openProject(root() + "/site", {});
    // A self-signed certificate for 127.0.0.1, made by openssl for this test.
    QProcess openssl;
    openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1",
                              "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", root() + "/key.pem", "-out",
                              root() + "/cert.pem"});
    ASSERT_TRUE(openssl.waitForFinished(30000));
    ASSERT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();
    QFile certFile(root() + "/cert.pem");
    QFile keyFile(root() + "/key.pem");
    ASSERT_TRUE(certFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(QSslCertificate(certFile.readAll()));
    tls.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Rsa));
    QSslServer server;
    server.setSslConfiguration(tls);
    // A closed port would give the same opening words, so this flag shows that the check did reach
    // the TLS server.
    bool handshakeStarted = false;
    QObject::connect(&server, &QSslServer::startedEncryptionHandshake, &server, [&] { handshakeStarted = true; });
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));

    const QString url = QString("https://127.0.0.1:%1/").arg(server.serverPort());
    const auto result = checkResult(key, url);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->startsWith("Site is not reachable at " + url + ": ")) << result->toStdString();
    EXPECT_TRUE(handshakeStarted);
}

TEST_F(SitePreviewTest, CheckOnlineWithoutABaseURLOffersTheConfiguration) {
    const QString missing = "This project has no public URL (Base URL) yet. Set it in Project Configuration to check "
                            "whether the site is online.";
    // No site at all: nothing to configure.
    runTask(state->sitePreview().checkOnline());
    EXPECT_EQ(state->status().checkOnlineResult(), missing);
    EXPECT_FALSE(state->status().checkOnlineMissingBaseURLSite());

    const QString key = openProject(root() + "/site", {});
    // Empty, without a scheme, with a scheme other than http or https, and without a host: each
    // counts as no public URL, and the project's key is kept so that its configuration can be
    // offered.
    for (const QString &base : {QString(), QString("example.com"), QString("ftp://example.com/"), QString("http://")}) {
        EXPECT_EQ(checkResult(key, base), missing) << base.toStdString();
        EXPECT_EQ(state->status().checkOnlineMissingBaseURLSite(), key) << base.toStdString();
    }

    // Blanks around a bare host and port: the report names the normalised address.
    StatusServer server;
    const QString bare = server.base();
    // The blanks and the tab go, and a closing slash is added as the root path.
    EXPECT_EQ(checkResult(key, "  " + bare + " \t"), QString("Site is online. %1/ replied with HTTP 200.").arg(bare));
}

TEST_F(SitePreviewTest, PreviewInBrowserServesTheProjectPage) {
    const QString site = QDir(root()).canonicalPath() + "/site";
    const QByteArray saved = "<!doctype html><p>saved $(x) page</p>\n";
    // The name holds spaces and shell syntax: the browser must get one argument, with spaces as
    // %20 and $(x) neither expanded nor split.
    writeFile(site + "/sub/my page $(x).html", saved);
    const quint16 port = freeLocalPort();
    openProject(site, TRVSiteSettings{QString(), true, port});
    // Both rounds expect the saved bytes, since the page is served from disk; unsaved changes only
    // add the note to the message.
    const struct {
        bool modified;
        const char *suffix;
    } cases[] = {{false, ""}, {true, " — saved version; you have changes that aren't written yet"}};
    for (const auto &c : cases) {
        // The recordings of the previous round would otherwise answer for this one.
        QFile::remove(xdg->argsFile("browser"));
        QFile::remove(xdg->bodyFile("browser"));
        const QString text = QString::fromUtf8(saved) + (c.modified ? "unsaved" : "");
        selectTab(site + "/sub/my page $(x).html", text, QString::fromUtf8(saved));
        state->sitePreview().openInBrowser(gammaURL());
        const auto args = XdgFixture::recordedArguments(xdg->argsFile("browser"));
        ASSERT_TRUE(args);
        ASSERT_EQ(args->size(), 1) << args->join(" | ").toStdString();
        EXPECT_EQ(args->first(), QString("http://127.0.0.1:%1/sub/my%20page%20$(x).html").arg(port));
        QFile body(xdg->bodyFile("browser"));
        ASSERT_TRUE(body.open(QIODevice::ReadOnly));
        EXPECT_EQ(body.readAll(), saved);
        // The message may come after the browser has fetched the page, so it is waited for.
        ASSERT_TRUE(waitUntil([&] { return state->status().statusMessage().has_value(); }));
        EXPECT_EQ(state->status().statusMessage(),
                  QString("my page $(x).html served at 127.0.0.1:%1").arg(port) + QString::fromUtf8(c.suffix));
        // Left in place, it would end the next round's wait at once.
        state->status().setStatusMessage(std::nullopt);
    }
    EXPECT_FALSE(state->status().errorMessage());
}

TEST_F(SitePreviewTest, PreviewInBrowserOfAnUnsavedPageOutsideAProjectOpensAPrivateCopy) {
    const QString page = root() + "/loose/page.html";
    writeFile(page, "<p>on disk</p>");
    // Handing over the file itself would show the text on disk, so the tab's text has to go into a
    // copy.
    selectTab(page, "<p>unsaved text</p>", "<p>on disk</p>");
    state->sitePreview().openInBrowser(gammaURL());
    const auto args = XdgFixture::recordedArguments(xdg->argsFile("browser"));
    ASSERT_TRUE(args);
    ASSERT_EQ(args->size(), 1);
    const QString copy = QUrl(args->first()).toLocalFile();
    EXPECT_EQ(copy, SitePreview::previewCopiesFolder() + "/page.html");
    QFile file(copy);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "<p>unsaved text</p>");
    // 0600 on the copy and 0700 on its folder keep the unsaved text from other ordinary accounts.
    EXPECT_EQ(modeOfPath(copy), 0600);
    EXPECT_EQ(modeOfPath(QFileInfo(copy).path()), 0700);
    // No wait here: the message is set by the time openInBrowser returns.
    EXPECT_EQ(state->status().statusMessage(), QString("Opened page.html in the browser"));

    // A clean tab opens the file itself with the default handler.
    selectTab(page, "<p>on disk</p>", "<p>on disk</p>");
    state->sitePreview().openInBrowser();
    ASSERT_EQ(catcher.opened.size(), 1);
    EXPECT_EQ(catcher.opened.first(), QUrl::fromLocalFile(page));
}

TEST_F(SitePreviewTest, PreviewCopiesKeepEveryUnsavedTextWhateverTheName) {
    // Hostile names and texts, fixed seed: each copy lands inside the private
    // folder under its sanitised name and holds exactly the tab's text.
    std::mt19937 random(20261216);
    // Separators and .. try to leave the folder, quotes, ; and $(x) to reach a shell, and %20 to
    // be decoded on the way through a URL; the rest brings blanks and characters outside ASCII.
    const QStringList pieces{"page", " ", "..", "/", "$(x)", ";", "'", "\"", "\\", "é", "😀", "\t", "%20", "index.html", "~"};
    const QString folder = SitePreview::previewCopiesFolder();
    ASSERT_FALSE(folder.isEmpty());
    const QString page = root() + "/loose/page.html";
    writeFile(page, "saved");
    // The C++ standard fixes the mt19937 sequence, and it is used with % instead of a
    // distribution, so a failing round comes back in each run.
    for (int round = 0; round < 60; ++round) {
        QString name;
        const int parts = 1 + int(random() % 5);
        for (int i = 0; i < parts; ++i) name += pieces.at(int(random() % pieces.size()));
        QString text;
        const int length = int(random() % 200);
        for (int i = 0; i < length; ++i) {
            char16_t c = char16_t(random() % 0xD000); // below the surrogates: always a whole character
            text += QChar(c == 0 ? u'x' : c);
        }
        TRVNewTab tab;
        tab.id = QUuid::createUuid();
        tab.name = name;
        tab.source = FileSource::local(QUrl::fromLocalFile(page));
        tab.text = text + "!"; // always differs from the saved text
        tab.savedText = "saved";
        setTabs(state->tabs(), {tab});
        state->tabs().setSelectedFileID(tab.id);
        state->status().setErrorMessage(std::nullopt);
        state->sitePreview().openInBrowser();
        ASSERT_FALSE(state->status().errorMessage()) << name.toStdString();
        ASSERT_FALSE(catcher.opened.isEmpty());
        // takeLast empties the list again, so the check above catches a round in which nothing was
        // opened.
        const QString copy = catcher.opened.takeLast().toLocalFile();
        EXPECT_EQ(QFileInfo(copy).path(), folder) << name.toStdString();
        // The expected name comes from sanitizedFileName too, so this pins its use and not its
        // rules.
        EXPECT_EQ(QFileInfo(copy).fileName(), sanitizedFileName(name)) << name.toStdString();
        QFile file(copy);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << copy.toStdString();
        // An exact comparison works because the text has no lone surrogates, which UTF-8 can't
        // carry.
        EXPECT_EQ(QString::fromUtf8(file.readAll()), tab.text) << name.toStdString();
        EXPECT_EQ(modeOfPath(copy), 0600);
    }
}

TEST_F(SitePreviewTest, PreviewCopiesAreNeverWrittenThroughALink) {
    const QString folder = SitePreview::previewCopiesFolder();
    ASSERT_FALSE(folder.isEmpty());
    // The name must be free, as QFile::link doesn't replace an existing entry.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    const QString elsewhere = makeFolder("elsewhere");
    ASSERT_TRUE(QFile::link(elsewhere, folder));
    const QString page = root() + "/loose/page.html";
    writeFile(page, "saved");
    selectTab(page, "unsaved", "saved");
    state->sitePreview().openInBrowser();
    EXPECT_EQ(state->status().errorMessage(),
              QString("Couldn't open the preview: the private folder for preview copies can't be created."));
    // The error message alone would not show that nothing was left behind the link.
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
    EXPECT_TRUE(catcher.opened.isEmpty());
}

TEST_F(SitePreviewTest, PreviewInBrowserFailuresAreReported) {
    const QString page = root() + "/loose/page.html";
    writeFile(page, "x");
    const struct {
        const char *what;
        // Runs inside the loop, after the messages are cleared, so each case starts from its own
        // tab.
        std::function<void()> arrange;
        // A null status or error means that this message must stay unset, so each case pins which
        // of the two reports it.
        const char *status;
        const char *error;
    } cases[] = {
        {"remote tab", [&] { selectTab("/www/page.html", "x", "x", TRVFileKind::text, true); },
         "page.html is a remote file — open it with Edit; it can't be previewed in the browser", nullptr},
        {"modified image", [&] { selectTab(root() + "/loose/pic.png", "a", "b", TRVFileKind::image); }, nullptr,
         "pic.png can't be opened in the browser."},
        {"missing program",
         [&] {
             // This replaces the gamma entry for the rest of the test, so the case stands last.
             XdgFixture::write(xdg->systemApps(), "gamma.desktop",
                               XdgFixture::browserEntry("gamma", "/nonexistent/gamma-browser %u"));
             selectTab(page, "x", "x");
         },
         nullptr, "Couldn't open the preview in gamma: The program /nonexistent/gamma-browser was not found."},
    };
    for (const auto &c : cases) {
        state->status().setStatusMessage(std::nullopt);
        state->status().setErrorMessage(std::nullopt);
        c.arrange();
        state->sitePreview().openInBrowser(gammaURL());
        EXPECT_EQ(state->status().statusMessage(), c.status ? std::optional(QString::fromUtf8(c.status)) : std::nullopt)
            << c.what;
        EXPECT_EQ(state->status().errorMessage(), c.error ? std::optional(QString::fromUtf8(c.error)) : std::nullopt)
            << c.what;
    }
    // None of these failures falls back to the default handler.
    EXPECT_TRUE(catcher.opened.isEmpty());
}

// A served project without an index page would answer its root with 404: it
// opens on the page selected in the window when that is one of its pages,
// else on its first page.
TEST_F(SitePreviewTest, ASiteWithoutAnIndexPageOpensTheSelectedOrItsFirstPage) {
    const QString site = QDir(root()).canonicalPath() + "/sample";
    writeFile(site + "/teas.html", "<p>teas</p>");
    writeFile(site + "/Home.dc.html", "<p>home</p>");
    writeFile(site + "/visit.php", "<?php echo 1;");
    writeFile(site + "/css/site.css", "p {}");
    // First only when case is ignored: compared by code, H (0x48) would put Home.dc.html before a
    // (0x61).
    writeFile(site + "/a page.html", "<p>spaced</p>");
    const quint16 port = freeLocalPort();
    const QString key = openProject(site, TRVSiteSettings{QString(), true, port});
    const QString served = QString("http://127.0.0.1:%1/").arg(port);
    const struct {
        const char *what;
        const char *selected; // none: no tab
        const char *opened;
        const char *body;
    } cases[] = {
        {"no tab: the first page", nullptr, "a%20page.html", "<p>spaced</p>"},
        {"a selected page", "teas.html", "teas.html", "<p>teas</p>"},
        {"a selected style sheet: the first page", "css/site.css", "a%20page.html", "<p>spaced</p>"},
        {"a selected PHP page: the first page", "visit.php", "a%20page.html", "<p>spaced</p>"},
        {"a page of another folder: the first page", "../elsewhere.html", "a%20page.html", "<p>spaced</p>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        closeAllTabs(state->tabs());
        // cleanPath turns ../elsewhere.html into a path beside the site folder. The test makes no
        // such file, as only the tab's path matters here.
        if (c.selected) selectTab(QDir::cleanPath(site + "/" + c.selected), "x", "x");
        catcher.opened.clear();
        runTask(state->sitePreview().openSiteInBrowser(key));
        ASSERT_EQ(catcher.opened.size(), 1);
        EXPECT_EQ(catcher.opened.first(), QUrl(served + c.opened));
        // Fetching shows that the address is really served and not only well formed.
        EXPECT_EQ(curlFetch(catcher.opened.first()), c.body);
    }

    // The first page is the folder's own, else the first of its subfolders', breadth first;
    // hidden folders are passed by.
    const QString deep = QDir(root()).canonicalPath() + "/deep";
    // c/page.htm lies one level down and b/z/a.html two, so breadth first picks c although b sorts
    // before it. .cache/a.html is also one level down and shows that hidden folders are skipped.
    writeFile(deep + "/.cache/a.html", "<p>hidden</p>");
    writeFile(deep + "/b/z/a.html", "<p>deeper</p>");
    writeFile(deep + "/c/page.htm", "<p>page</p>");
    writeFile(deep + "/notes.txt", "notes");
    // This project takes the same port as the first one, which is therefore opened again further
    // down before its pages are asked for.
    const QString deepKey = openProject(deep, TRVSiteSettings{QString(), true, port});
    closeAllTabs(state->tabs());
    catcher.opened.clear();
    runTask(state->sitePreview().openSiteInBrowser(deepKey));
    ASSERT_EQ(catcher.opened.size(), 1);
    EXPECT_EQ(catcher.opened.first(), QUrl(served + "c/page.htm"));

    // With an index page the root answers, whatever is selected.
    writeFile(site + "/index.html", "<p>index</p>");
    // The key from the first opening is used below, so opening a folder again must lead to the
    // same project.
    openProject(site, TRVSiteSettings{QString(), true, port});
    selectTab(site + "/teas.html", "x", "x");
    catcher.opened.clear();
    runTask(state->sitePreview().openSiteInBrowser(key));
    ASSERT_EQ(catcher.opened.size(), 1);
    EXPECT_EQ(catcher.opened.first(), QUrl(served));
    EXPECT_EQ(curlFetch(catcher.opened.first()), "<p>index</p>");
}

TEST_F(SitePreviewTest, SiteOperationsOpenTheRightAddress) {
    const QString site = QDir(root()).canonicalPath() + "/linked";
    writeFile(site + "/index.html", "<p>linked home</p>");
    const quint16 port = freeLocalPort();
    const QString linked = openProject(site, TRVSiteSettings{QString(), true, port});
    const QString name = QFileInfo(site).fileName();

    // A linked project with the local server: its root page, served.
    runTask(state->sitePreview().openSiteInBrowser(linked));
    ASSERT_EQ(catcher.opened.size(), 1);
    EXPECT_EQ(catcher.opened.first(), QUrl(QString("http://127.0.0.1:%1/").arg(port)));
    EXPECT_EQ(curlFetch(catcher.opened.first()), "<p>linked home</p>");
    EXPECT_EQ(state->status().statusMessage(), QString("Opened %1 in the browser").arg(name));

    // Without site windows the window operation opens the browser.
    catcher.opened.clear();
    // The same words are expected again, so the old message has to go first.
    state->status().setStatusMessage(std::nullopt);
    runTask(state->sitePreview().openSiteInWindow(linked));
    EXPECT_EQ(catcher.opened, QList<QUrl>{QUrl(QString("http://127.0.0.1:%1/").arg(port))});
    EXPECT_EQ(state->status().statusMessage(), QString("Opened %1 in the browser").arg(name));

    // In a window, through the application's opener.
    QList<std::tuple<QUrl, QString, QString>> windows;
    // windows is held by reference, so the opener must not be called once this test has ended.
    state->sitePreview().siteWindowOpener = [&](const QUrl &url, const QString &title, const QString &key) {
        windows.append({url, title, key});
    };
    runTask(state->sitePreview().openSiteInWindow(linked));
    ASSERT_EQ(windows.size(), 1);
    EXPECT_EQ(windows.first(), std::make_tuple(QUrl(QString("http://127.0.0.1:%1/").arg(port)), name, linked));
    EXPECT_EQ(state->status().statusMessage(), QString("Opened %1 at 127.0.0.1").arg(name));

    // A connection's site opens its public address and starts no server.
    state->previewServer().stop();
    ConnectionConfig connection;
    connection.id = QUuid::createUuid();
    connection.name = "Live";
    connection.host = "example.test";
    state->connections().add(connection);
    const QString remote = "c:" + json::uuidText(connection.id);
    // Local serving is on and a port is set, but a connection's site still goes to its public URL,
    // with the blanks around it taken off.
    state->sites().setSettings(TRVSiteSettings{" https://example.test/blog ", true, port}, remote);
    catcher.opened.clear();
    runTask(state->sitePreview().openSiteInBrowser(remote));
    ASSERT_EQ(catcher.opened.size(), 1);
    EXPECT_EQ(catcher.opened.first(), QUrl("https://example.test/blog"));
    // stop() above ended the project's server, so a missing port here shows that opening the
    // connection's site started none.
    EXPECT_FALSE(state->previewServer().activePort());

    // No address at all; an unknown key does nothing.
    state->sites().setSettings(TRVSiteSettings{QString(), false, port}, linked);
    catcher.opened.clear();
    runTask(state->sitePreview().openSiteInBrowser(linked));
    EXPECT_EQ(state->status().errorMessage(),
              QString("%1 has no address to open: set one in “Configure Project…”.").arg(name));
    state->status().setErrorMessage(std::nullopt);
    runTask(state->sitePreview().openSiteInBrowser("p:" + json::uuidText(QUuid::createUuid())));
    // Covers both calls since the last clear: neither the site without an address nor the unknown
    // key opened anything.
    EXPECT_TRUE(catcher.opened.isEmpty());
    EXPECT_FALSE(state->status().errorMessage());
}

} // namespace

#include "site_preview_test.moc"
