// The site window: one per site key, its toolbar model and its failure line.
#include "app/windows/site_window.h"
#include "app/windows/window_services.h"
#include "platform/json_coding.h"
#include "preview/preview_server.h"
#include "preview/site_preview.h"
#include "publishing/site_settings_store.h"
#include "state/app_state.h"
#include "state/project_lifecycle.h"
#include "support/async_helpers.h"
#include "support/test_environment.h"
#include "workspace/project_bookmark_store.h"
#include "workspace/window_status.h"
#include "workspace/work_folders.h"

#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QWebEngineView>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Creates missing parent folders and replaces an existing file. The bytes are flushed when QFile
// closes at the end of the scope. A failed ASSERT leaves only this helper, not the calling test.
void writeSiteFile(const QString &path, const QByteArray &bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Binding to port 0 makes the system choose a port, and the probe gives it up on return. The
// caller can then start a server there or use it as an address where nothing answers.
quint16 unusedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

class SiteWindowTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        resetSharedStores();
        resetWorkFoldersForTesting();
    }
    void TearDown() override {
        // Covers a test that stopped early at a failed assertion. Each test must add its key to
        // keys for this to work, and a window already closed is no longer found and is skipped.
        for (const QString &key : keys)
            if (QWidget *window = TRVSiteWindowController::shared().window(key)) delete window;
        resetSharedStores();
        IsolatedTest::TearDown();
    }
    // Waits until the key's page has loaded (or failed).
    static bool settled(const QString &key) {
        return waitUntil([&] {
            // Looked up on every poll, so a browser that does not exist yet counts as not settled
            // and is never dereferenced.
            TRVSiteBrowser *browser = TRVSiteWindowController::shared().browser(key);
            return browser && !browser->isLoading();
        }, 20000);
    }
    QStringList keys;
};

// A port is shown whenever the URL states it, even 80 for http, and is left out otherwise. A file
// URL has no host, so the whole URL is shown.
TEST(SiteWindowAddress, DisplayAddressIsTheHostAndAnyPort) {
    const struct {
        const char *url;
        const char *shown;
    } cases[] = {{"https://example.org/a/b", "example.org"},
                 {"http://127.0.0.1:8080/", "127.0.0.1:8080"},
                 {"http://example.org:80/", "example.org:80"},
                 {"file:///tmp/x.html", "file:///tmp/x.html"}};
    for (const auto &c : cases) EXPECT_EQ(displayAddress(QUrl(c.url)), QString(c.shown)) << c.url;
}

TEST_F(SiteWindowTest, OneWindowPerSiteThatLoadsEachAddressItIsGiven) {
    const QString site = QDir(root()).canonicalPath() + "/site";
    writeSiteFile(site + "/index.html", "<title>Home</title><p>home</p>");
    writeSiteFile(site + "/next.html", "<title>Next</title><p>next</p>");
    TRVPreviewServer server;
    const quint16 port = runTask(server.start(QUrl::fromLocalFile(site), 0));
    const QString key = "p:" + json::uuidText(QUuid::createUuid());
    keys << key;
    TRVSiteWindowController &controller = TRVSiteWindowController::shared();

    const QUrl home(QString("http://127.0.0.1:%1/").arg(port));
    controller.open(home, "Site", key);
    QWidget *window = controller.window(key);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowTitle(), QString("Site — 127.0.0.1:%1").arg(port));
    ASSERT_TRUE(settled(key));
    TRVSiteBrowser *browser = controller.browser(key);
    EXPECT_EQ(browser->address(), home.toString());
    EXPECT_FALSE(browser->failure());
    EXPECT_FALSE(browser->canGoBack());
    // The title reaches the view separately from the end of loading, so it gets its own wait.
    ASSERT_TRUE(waitUntil([&] { return browser->webView()->title() == "Home"; }, 10000));

    // The same key loads the new address in the same window, which can then go back.
    const QUrl next(QString("http://127.0.0.1:%1/next.html").arg(port));
    controller.open(next, "Site again", key);
    EXPECT_EQ(controller.window(key), window);
    EXPECT_EQ(window->windowTitle(), QString("Site again — 127.0.0.1:%1").arg(port));
    // isLoading alone could still be false from the first page, before the new load begins.
    // Requiring the new title as well rules that out.
    ASSERT_TRUE(waitUntil([&] { return browser->webView()->title() == "Next" && !browser->isLoading(); }, 20000));
    EXPECT_EQ(browser->address(), next.toString());
    EXPECT_TRUE(browser->canGoBack());

    // A page that can't be reached fills the failure line; the next load clears it.
    const QUrl closed(QString("http://127.0.0.1:%1/").arg(unusedPort()));
    browser->load(closed);
    ASSERT_TRUE(waitUntil([&] { return browser->failure().has_value(); }, 20000));
    EXPECT_FALSE(browser->failure()->isEmpty());
    browser->load(home);
    // Checked without waiting, so load itself has to clear the failure and not the page's arrival.
    EXPECT_FALSE(browser->failure());

    // Closing removes the window's session; the key then gets a new window.
    window->close();
    ASSERT_TRUE(waitUntil([&] { return !controller.window(key); }));
    EXPECT_FALSE(controller.browser(key));
}

TEST_F(SiteWindowTest, OpenSiteInWindowFromAWindowModel) {
    const QString site = QDir(root()).canonicalPath() + "/linked";
    writeSiteFile(site + "/index.html", "<title>Linked</title>");
    std::shared_ptr<AppState> state = AppState::create();
    QWidget host;
    WindowHost services(*state, &host);
    state->lifecycle().openLocalFolder(QUrl::fromLocalFile(site));
    // The settings and the window are both found by this key, so it must name the project that
    // openLocalFolder has just made active.
    const QString key = "p:" + json::uuidText(*state->activeProjectID());
    keys << key;
    const quint16 port = unusedPort();
    // A fixed port lets the window title be predicted. It has to be stored before the site is
    // opened, since that is when the preview server starts.
    state->sites().setSettings(TRVSiteSettings{QString(), true, port}, key);

    runTask(state->sitePreview().openSiteInWindow(key));
    EXPECT_EQ(state->status().statusMessage(), QString("Opened linked at 127.0.0.1"));
    QWidget *window = TRVSiteWindowController::shared().window(key);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowTitle(), QString("linked — 127.0.0.1:%1").arg(port));
    ASSERT_TRUE(settled(key));
    TRVSiteBrowser *browser = TRVSiteWindowController::shared().browser(key);
    ASSERT_TRUE(waitUntil([&] { return browser->webView()->title() == "Linked"; }, 10000));
    // The window goes first, while the state that opened it still exists.
    delete window;
    state.reset();
}

} // namespace
