// The site, preview and log tools, called over 127.0.0.1 by curl: a site's
// stored preview settings, the window's real preview server fetched with curl,
// Preview in Browser and the session log.

#include "state/project_lifecycle.h"
#include "tool_call_fixture.h"
#include "support/tab_records.h"

#include "platform/json_coding.h"
#include "preview/browser.h"
#include "preview/php_preview.h"
#include "preview/preview_server.h"
#include "publishing/site_settings_store.h"
#include "support/fake_browsers.h"
#include "tree/project_trees.h"
#include "transfer/transfer_log.h"
#include "workspace/open_file.h"
#include "workspace/tabs.h"
#include "workspace/window_status.h"

#include <QDesktopServices>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

namespace {

// Takes the place of a real browser. QDesktopServices finds the slot by its name, "open", so the
// class needs Q_OBJECT and the .moc include at the end of the file.
class BrowserRecorder : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened.append(url); }
};

// Opens one linked project in a window that the server treats as its main one, so calls without a
// "key" or "window" are about this project. Each test starts with the folder listed and its home
// page opened.
class SettingsToolsTest : public ToolCallTest {
protected:
    // The URL handlers are set before the window exists, so no http or file address opened through
    // QDesktopServices during the set-up can start a program on the machine.
    void SetUp() override {
        ToolCallTest::SetUp();
        QDesktopServices::setUrlHandler("http", &browser, "open");
        QDesktopServices::setUrlHandler("file", &browser, "open");
        state = AppState::create();
        server->setMainState(state.get());
        project = makeProject("site");
        state->lifecycle().openLocalFolder(url(project));
        ASSERT_TRUE(state->activeProjectID());
        // Its home page opens once the folder is listed.
        ASSERT_TRUE(waitUntil([&] { return !state->trees().isLoadingLocalFolder(project); }));
        // Runs what was queued when the listing ended, so that no late opening of the home page
        // changes the tabs in the middle of a test.
        runPostedWork();
        // "p:" marks the key of a linked project; a saved connection has "c:". The same key is
        // used in calls and to look up the stored settings.
        siteKey = "p:" + json::uuidText(*state->activeProjectID());
    }
    // The window goes first, while the server and the handlers are still there. The handlers must
    // be unset before the fixture is destroyed, because QDesktopServices keeps a pointer to the
    // browser member.
    void TearDown() override {
        state.reset();
        QDesktopServices::unsetUrlHandler("http");
        QDesktopServices::unsetUrlHandler("file");
        ToolCallTest::TearDown();
    }

    BrowserRecorder browser;
    std::shared_ptr<AppState> state;
    QString project;
    QString siteKey;
};

// Returns only standard output, so an error from curl shows up as a body that doesn't match. curl
// gives up after 10 seconds, before the 15 seconds allowed for the process. The wait doesn't run
// this thread's event loop, so the preview server has to answer without it.
QByteArray fetch(const QString &address) {
    QProcess curl;
    curl.start("curl", {"-sS", "--max-time", "10", address});
    if (!curl.waitForFinished(15000)) return "<curl timed out>";
    return curl.readAllStandardOutput();
}

// Port 0 lets the system choose. The probe closes on return, so the caller can use the number, but
// nothing reserves it. If listening fails the result is 0.
quint16 freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

// Goes from the defaults through refused keys, stored and refused values and the return to the
// defaults, to a window without a site. The steps build on each other, so their order matters.
TEST_F(SettingsToolsTest, siteSettingsAreReadAndStoredByKey) {
    ToolAnswer a = call("site.get");
    ASSERT_TRUE(a.ok()) << a;
    EXPECT_EQ(a.object(), QJsonObject({{"site", QJsonObject{{"key", siteKey},
                                                            {"baseURL", ""},
                                                            {"useLocalServer", true},
                                                            {"previewPort", 8080},
                                                            {"resolvedPreviewPort", 8080},
                                                            {"name", "site"},
                                                            {"location", project}}}}));
    // A key must name a linked project or a saved connection; nothing is read or stored under another.
    const QStringList unknownKeys{" c:other", "p:../../x", "p:00000000-0000-0000-0000-000000000001",
                                  "c:00000000-0000-0000-0000-000000000001", siteKey.toLower() + "x"};
    // The keys cover a leading space, a path, well-formed identifiers that name nothing, and the
    // real key with its case changed and a letter added. The address sent along is a valid one, so
    // the key alone causes the refusal, and the message repeats it unchanged.
    for (const QString &key : unknownKeys) {
        SCOPED_TRACE(key.toStdString());
        const auto refused = std::make_pair(
            QString("not_found"), QStringLiteral("There is no linked project or saved connection with key \"%1\".").arg(key));
        EXPECT_EQ(call("site.get", {{"key", key}}).failure(), refused);
        EXPECT_EQ(call("site.set", {{"key", key}, {"baseURL", "https://evil.example"}}).failure(), refused);
        // Shows that the server still answers after each refusal.
        EXPECT_TRUE(call("windows.list").ok());
    }
    EXPECT_TRUE(state->sites().sites().isEmpty());

    const QString badAddress = "Invalid address: a full http or https URL is required, such as https://www.example.com.";
    const QString badPort = "Invalid port: choose a number between 1024 and 65535.";
    // The cases run in order on one stored entry, and each row holds what must be stored after it.
    // A refused call stores nothing, not even its valid fields: "example.org" with port 9100
    // leaves port 9000. Addresses are trimmed, one of only spaces clears the stored value, and
    // "1024" as text is taken as the number.
    const struct Case {
        QJsonObject arguments;
        QString error; // empty: stored
        QString baseURL;
        bool useLocalServer;
        qint64 port;
    } cases[] = {
        {{{"baseURL", " https://example.org/docs \n"}}, "", "https://example.org/docs", true, 8080},
        {{{"previewPort", 9000}, {"useLocalServer", false}}, "", "https://example.org/docs", false, 9000},
        {{{"baseURL", "example.org"}, {"previewPort", 9100}}, badAddress, "https://example.org/docs", false, 9000},
        {{{"baseURL", "ftp://example.org"}}, badAddress, "https://example.org/docs", false, 9000},
        {{{"previewPort", 80}}, badPort, "https://example.org/docs", false, 9000},
        {{{"previewPort", 65536}}, badPort, "https://example.org/docs", false, 9000},
        {{{"previewPort", "x"}}, "\"previewPort\" must be a whole number.", "https://example.org/docs", false, 9000},
        {{{"useLocalServer", "no"}}, "\"useLocalServer\" must be true or false.", "https://example.org/docs", false, 9000},
        {{{"baseURL", "   "}}, "", "", false, 9000},
        {{{"previewPort", "1024"}, {"useLocalServer", true}}, "", "", true, 1024},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QJsonDocument(c.arguments).toJson(QJsonDocument::Compact).toStdString());
        a = call("site.set", c.arguments);
        if (c.error.isEmpty()) {
            ASSERT_TRUE(a.ok()) << a;
            EXPECT_EQ(a.object().value("site").toObject().value("name").toString(), "site");
        } else {
            EXPECT_EQ(a.failure(), std::make_pair(QString("invalid_arguments"), c.error));
        }
        // Reads the store and not the answer, after refusals too, so a partly stored change would
        // be seen.
        EXPECT_EQ(state->sites().settings(siteKey), (TRVSiteSettings{c.baseURL, c.useLocalServer, c.port}));
    }
    // Back to the defaults: the entry goes, the answer still shows them.
    a = call("site.set", {{"previewPort", 8080}});
    // The last case left an empty address, the local server on and port 1024. Only the port still
    // differed from the defaults, so setting 8080 makes the whole entry equal to them.
    EXPECT_EQ(a.object().value("site").toObject().value("previewPort").toInteger(), 8080);
    EXPECT_FALSE(state->sites().sites().contains(siteKey));

    // A stored port below the range reads as stored, and is clamped where it is used.
    state->sites().setSettings(TRVSiteSettings{QString(), true, 80}, siteKey);
    // setSettings takes port 80, which site.set refuses, so a value from elsewhere can be below
    // the range. "previewPort" reports it as it is, and "resolvedPreviewPort" raises it to 1024.
    const QJsonObject low = call("site.get").object().value("site").toObject();
    EXPECT_EQ(low.value("previewPort").toInteger(), 80);
    EXPECT_EQ(low.value("resolvedPreviewPort").toInteger(), 1024);

    state->lifecycle().detachProject();
    EXPECT_EQ(call("site.get").failure(),
              std::make_pair(QString("not_found"), QString("This window has no active site: pass \"key\".")));
    // Detaching only takes the project out of the window. It stays linked, so its key still works
    // when passed.
    EXPECT_TRUE(call("site.get", {{"key", siteKey}}).ok());
}

TEST_F(SettingsToolsTest, thePreviewServerServesTheProject_movesPastATakenPort_andLogsOneStop) {
    // The site's port is held by another server.
    const quint16 held = freePort();
    QProcess other;
    other.start("python3", {"-m", "http.server", "--bind", "127.0.0.1", QString::number(held)});
    ASSERT_TRUE(other.waitForStarted());
    // A started process is not yet a listening one. Each try waits up to 200 ms for a connection,
    // until the port is really taken or 10 seconds have passed.
    ASSERT_TRUE(waitUntil([&] {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, held);
        return probe.waitForConnected(200);
    }, 10000));
    state->sites().setSettings(TRVSiteSettings{QString(), true, held}, siteKey);

    EXPECT_EQ(call("preview.status").object(), QJsonObject({{"running", false}}));
    ToolAnswer a = call("preview.start");
    ASSERT_TRUE(a.ok()) << a;
    const qint64 port = a.object().value("port").toInteger();
    // The server looks for a free port above the stored one when that is in use.
    EXPECT_GT(port, held);
    EXPECT_EQ(a.object(), QJsonObject({{"running", true},
                                       {"port", port},
                                       {"baseURL", QString("http://127.0.0.1:%1").arg(port)},
                                       {"root", project}}));
    EXPECT_EQ(fetch(QString("http://127.0.0.1:%1/index.html").arg(port)), readFile(project + "/index.html"));
    // Starting again while the server runs keeps it on its port and gives the same answer, so
    // callers need not ask for the status first.
    EXPECT_EQ(call("preview.start").object().value("port").toInteger(), port);
    EXPECT_EQ(call("preview.status").object(), a.object());
    other.kill();
    other.waitForFinished();

    // The log is shared by the whole process and may hold earlier lines, so only those added after
    // this point are compared.
    const qsizetype linesBefore = TransferLog::shared().lines().size();
    EXPECT_EQ(call("preview.stop").object(), QJsonObject({{"running", false}}));
    EXPECT_EQ(call("preview.stop").object(), QJsonObject({{"running", false}}));
    // Two stops give one line: stopping a server that isn't running succeeds without logging.
    EXPECT_EQ(TransferLog::shared().lines().mid(linesBefore), QStringList({"Local server stopped"}));
    EXPECT_EQ(call("preview.status").object(), QJsonObject({{"running", false}}));

    state->lifecycle().detachProject();
    EXPECT_EQ(call("preview.start").failure(),
              std::make_pair(QString("no_project"), QString("No project folder is open in this window.")));
}

TEST_F(SettingsToolsTest, previewInBrowserOpensTheServedPage_orSaysWhyNot) {
    // The set-up has opened the home page, so the tabs are closed and the selection cleared to
    // reach the state without a tab.
    closeAllTabs(state->tabs());
    state->tabs().setSelectedFileID(std::nullopt);
    EXPECT_EQ(call("preview.openInBrowser").failure(),
              std::make_pair(QString("not_found"), QString("No tab is open in this window.")));

    const quint16 port = freePort();
    state->sites().setSettings(TRVSiteSettings{QString(), true, port}, siteKey);
    openTab(*state, project + "/index.html");
    // Nothing called preview.start before, so the tool itself brings the server up on the site's
    // stored port. The recorded address has to be the served http one, not the file's own.
    ToolAnswer a = call("preview.openInBrowser");
    EXPECT_EQ(a.object(), QJsonObject({{"opened", "index.html"}})) << a;
    ASSERT_TRUE(waitUntil([&] { return !browser.opened.isEmpty(); }));
    EXPECT_EQ(browser.opened.first(), QUrl(QString("http://127.0.0.1:%1/index.html").arg(port)));

    // Exists only as a record in memory, with a remote source and no local file that a server
    // could deliver.
    TRVNewTab remote;
    remote.id = QUuid::createUuid();
    remote.name = "page.html";
    remote.source = FileSource::remote("/www/page.html");
    state->tabs().appendAndSelectTab(remote);
    a = call("preview.openInBrowser");
    // The answer names the tab here as well; the reason why it can't be previewed goes to the
    // window's status message.
    EXPECT_EQ(a.object(), QJsonObject({{"opened", "page.html"}})) << a;
    EXPECT_EQ(state->status().statusMessage(),
              "page.html is a remote file — open it with Edit; it can't be previewed in the browser");
}

TEST_F(SettingsToolsTest, logReadKeepsTheLastLines_andRefusesALimitThatIsNoWholeNumber) {
    TransferLog::shared().setLines({"one", "two", "three"});
    // A limit above the number of lines, zero or a negative one gives the whole log, and decimal
    // text is taken as a number. With 2 the first line falls away, since the newest are kept.
    const struct Case {
        QJsonValue limit;
        QStringList lines;
    } cases[] = {
        {QJsonValue(), {"one", "two", "three"}},  {5, {"one", "two", "three"}},     {2, {"two", "three"}},
        {"1", {"three"}},                         {0, {"one", "two", "three"}},     {-4, {"one", "two", "three"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QJsonDocument(QJsonArray{c.limit}).toJson(QJsonDocument::Compact).toStdString());
        // No open window has this key, and the call succeeds all the same: the log belongs to the
        // process, not to a window.
        QJsonObject arguments{{"window", "p:none"}};
        // The case with a null value stands for a call without "limit", so the argument is left
        // out instead of being sent as null.
        if (!c.limit.isUndefined() && !c.limit.isNull()) arguments.insert("limit", c.limit);
        const ToolAnswer a = call("log.read", arguments);
        ASSERT_TRUE(a.ok()) << a;
        EXPECT_EQ(a.object(), QJsonObject({{"lines", QJsonArray::fromStringList(c.lines)}, {"text", c.lines.join('\n')}}));
    }
    // A fraction is refused rather than rounded, and true isn't taken for 1.
    for (const QJsonValue &limit : {QJsonValue("abc"), QJsonValue(1.5), QJsonValue(true)}) {
        const ToolAnswer a = call("log.read", {{"limit", limit}});
        EXPECT_EQ(a.failure(), std::make_pair(QString("invalid_arguments"), QString("\"limit\" must be a whole number."))) << a;
    }
    // Covers the empty log, whose text is an empty string, and leaves no lines behind in the
    // shared log.
    TransferLog::shared().setLines({});
    EXPECT_EQ(call("log.read").object(), QJsonObject({{"lines", QJsonArray()}, {"text", ""}}));
}

TEST_F(SettingsToolsTest, preferencesAreReadAndChangedInOrder_andTheChosenBrowserOpensThePreview) {
    XdgFixture xdg(root());
    // In a desktop entry "%u" is the place where the launcher puts the address, so the recorder
    // should get exactly one argument.
    xdg.writeBrowsers(xdg.recorder("browser") + " %u");
    ToolAnswer a = call("prefs.get");
    ASSERT_TRUE(a.ok()) << a;
    const QJsonObject before = a.object();
    EXPECT_EQ(before.value("previewBrowser").toString(), "");
    EXPECT_EQ(before.value("snippetTriggerPrefix").toString(), "//");
    EXPECT_TRUE(before.value("reopenLastProject").toBool());
    EXPECT_TRUE(before.value("showWelcomeAtLaunch").toBool());
    // Kept in the order of the answer, because the error message further down lists the browsers
    // in that same order.
    QStringList ids;
    for (const QJsonValue &id : before.value("previewBrowsersAvailable").toArray()) ids.append(id.toString());
    ASSERT_TRUE(ids.contains("gamma.desktop")) << ids.join(", ").toStdString();

    a = call("prefs.set", {{"reopenLastProject", false},
                           {"phpServerPreview", false},
                           {"previewBrowser", "gamma.desktop"},
                           {"snippetTriggerPrefix", "  ;; \n"},
                           {"showWelcomeAtLaunch", false}});
    ASSERT_TRUE(a.ok()) << a;
    EXPECT_FALSE(a.object().value("reopenLastProject").toBool());
    EXPECT_FALSE(a.object().value("phpServerPreview").toBool());
    // The running window follows the change too, not just the stored preference.
    EXPECT_FALSE(state->phpPreview().phpServerPreviewEnabled());
    EXPECT_EQ(a.object().value("previewBrowser").toString(), "gamma.desktop");
    EXPECT_EQ(a.object().value("snippetTriggerPrefix").toString(), ";;");
    EXPECT_FALSE(a.object().value("showWelcomeAtLaunch").toBool());
    EXPECT_EQ(call("prefs.get").object(), a.object());

    // A failing field keeps the earlier ones and stops before the later ones.
    a = call("prefs.set", {{"reopenLastProject", true}, {"previewBrowser", "nothing.desktop"}, {"showWelcomeAtLaunch", true}});
    EXPECT_EQ(a.failure(), std::make_pair(QString("invalid_arguments"),
                                          QStringLiteral("\"nothing.desktop\" isn't an installed browser: use one of %1, "
                                                         "or an empty string for the system default.")
                                              .arg(ids.join(", "))));
    const QJsonObject now = call("prefs.get").object();
    // The order is the tool's own: QJsonObject sorts its keys, which would put "previewBrowser"
    // before "reopenLastProject". The latter has changed, so it was applied before the failure.
    // Unlike site.set, this tool keeps what it stored before the bad field.
    EXPECT_TRUE(now.value("reopenLastProject").toBool());
    EXPECT_FALSE(now.value("showWelcomeAtLaunch").toBool());
    EXPECT_EQ(now.value("previewBrowser").toString(), "gamma.desktop");
    EXPECT_EQ(call("prefs.set", {{"phpServerPreview", "on"}}).failure(),
              std::make_pair(QString("invalid_arguments"), QString("\"phpServerPreview\" must be true or false.")));
    EXPECT_EQ(call("prefs.set", {{"snippetTriggerPrefix", "   "}}).object().value("snippetTriggerPrefix").toString(), "");

    // Preview in Browser opens the served page in the chosen browser.
    const quint16 port = freePort();
    state->sites().setSettings(TRVSiteSettings{QString(), true, port}, siteKey);
    openTab(*state, project + "/index.html");
    a = call("preview.openInBrowser");
    EXPECT_EQ(a.object(), QJsonObject({{"opened", "index.html"}})) << a;
    // The result is optional, so it is checked before being read; it has no value if the browser's
    // arguments were not recorded.
    const auto args = XdgFixture::recordedArguments(xdg.argsFile("browser"));
    ASSERT_TRUE(args);
    EXPECT_EQ(*args, QStringList({QString("http://127.0.0.1:%1/index.html").arg(port)}));
    EXPECT_EQ(readFile(xdg.bodyFile("browser")), readFile(project + "/index.html"));

    // The system default is kept as a missing preference, not as a stored empty string.
    EXPECT_EQ(call("prefs.set", {{"previewBrowser", ""}}).object().value("previewBrowser").toString(), "");
    EXPECT_FALSE(Preferences::standard().contains(TRVBrowser::preferenceKey));
}

#include "tool_handlers_settings_test.moc"
