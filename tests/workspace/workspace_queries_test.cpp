/*
 * Checks the questions AppState answers from linked projects, saved connections and open tabs:
 * which site a key names, which connections to offer, what the current site is and where a preview
 * is rooted. The fixture fills the shared project and connection stores before each test builds
 * its AppState. Tests then change the folder, project, connection or tabs one at a time and ask
 * again, so the order of the steps within a test matters. Site keys join a prefix, "p:" for a
 * project or "c:" for a connection, to the text of an id.
 */
#include "platform/json_coding.h"
#include "support/tab_records.h"
#include "platform/preferences.h"
#include "publishing/connection_store.h"
#include "publishing/server_session.h"
#include "publishing/site_ref.h"
#include "publishing/site_settings_store.h"
#include "state/app_state.h"
#include "state/window_sites.h"
#include "support/test_environment.h"
#include "transfer/connection_config.h"
#include "workspace/local_preview_context.h"
#include "workspace/open_file.h"
#include "workspace/project_bookmark_store.h"
#include "workspace/session_store.h"
#include "workspace/tabs.h"

#include <gtest/gtest.h>

namespace {

// The ids contain letters on purpose: with digits alone, the upper-case and lower-case forms of a
// key would be the same and the case check below would prove nothing.
const QUuid kProjectA = QUuid::fromString(QStringLiteral("11111111-aaaa-4aaa-8aaa-aaaaaaaaaaaa"));
const QUuid kProjectB = QUuid::fromString(QStringLiteral("22222222-bbbb-4bbb-8bbb-bbbbbbbbbbbb"));
const QUuid kGoneProject = QUuid::fromString(QStringLiteral("33333333-cccc-4ccc-8ccc-cccccccccccc"));

// Host, user and path are the same for every connection made here, so the tests can tell them
// apart only by id, name and project.
ConnectionConfig connection(const char *id, const char *name, std::optional<QUuid> project) {
    ConnectionConfig c;
    c.id = QUuid::fromString(QString::fromLatin1(id));
    c.name = QString::fromLatin1(name);
    c.host = QStringLiteral("example.com");
    c.port = 21;
    c.username = QStringLiteral("me");
    c.remotePath = QStringLiteral("/www");
    c.projectID = project;
    return c;
}

} // namespace

// Two linked projects and four saved connections: one of no project, one of
// each project and one whose project is no longer linked.
class WorkspaceQueriesTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        // The stores are shared by the process, so they are reset before being filled; leftovers
        // of another test would change the counts and positions checked below.
        resetSharedStores();
        ProjectBookmarkStore::shared().setProjects({
            {kProjectA, "Alpha", "/sites/alpha", {}, QDateTime::currentDateTimeUtc()},
            {kProjectB, "Beta", "/sites/beta", {}, QDateTime::currentDateTimeUtc()},
        });
        free = connection("aaaaaaaa-0000-4000-8000-000000000001", "", std::nullopt);
        ofA = connection("aaaaaaaa-0000-4000-8000-000000000002", "Alpha live", kProjectA);
        ofB = connection("aaaaaaaa-0000-4000-8000-000000000003", "Beta live", kProjectB);
        orphan = connection("aaaaaaaa-0000-4000-8000-000000000004", "Old", kGoneProject);
        ConnectionStore::shared().setConnections({free, ofA, ofB, orphan});
    }
    static QString key(const char *prefix, const QUuid &id) { return QString::fromLatin1(prefix) + json::uuidText(id); }

    ConnectionConfig free, ofA, ofB, orphan;
};

TEST_F(WorkspaceQueriesTest, siteForKey) {
    AppState state;
    const auto freeSite = state.windowSites().site(key("c:", free.id));
    ASSERT_TRUE(freeSite);
    EXPECT_EQ(freeSite->name, "example.com") << "an empty name shows the host";
    EXPECT_EQ(freeSite->location, "me@example.com/www");
    const auto alpha = state.windowSites().site(key("p:", kProjectA));
    ASSERT_TRUE(alpha);
    EXPECT_EQ(alpha->name, "Alpha");
    EXPECT_EQ(alpha->location, "/sites/alpha");
    // Keys are compared as exact text. This one holds the right id in lower case, while
    // json::uuidText writes the form that is recognised.
    EXPECT_FALSE(state.windowSites().site(QStringLiteral("p:") + kProjectA.toString(QUuid::WithoutBraces).toLower()))
        << "a lower-case key names no site";
    EXPECT_FALSE(state.windowSites().site(QStringLiteral("x:") + json::uuidText(kProjectA)));
}

TEST_F(WorkspaceQueriesTest, projectForSiteKey) {
    AppState state;
    EXPECT_EQ(state.windowSites().projectID(key("c:", ofA.id)), kProjectA);
    // The connection itself is found and does carry a project id, but the id is given back only if
    // that project is still linked.
    EXPECT_EQ(state.windowSites().projectID(key("c:", orphan.id)), std::nullopt) << "its project is no longer linked";
    EXPECT_EQ(state.windowSites().projectID(key("c:", free.id)), std::nullopt);
    EXPECT_EQ(state.windowSites().projectID(key("p:", kProjectB)), kProjectB);
    EXPECT_EQ(state.windowSites().projectID(key("p:", kGoneProject)), std::nullopt);
}

TEST_F(WorkspaceQueriesTest, connectionsForActiveProject) {
    AppState state;
    // Despite its name this collects connection names, in the order they are offered; the
    // connection without a name shows up as an empty string.
    auto ids = [&] {
        QStringList names;
        for (const auto &c : state.windowSites().connectionsForActiveProject()) names << c.name;
        return names;
    };
    EXPECT_TRUE(ids().isEmpty()) << "no folder, no connection";
    state.session().setActiveConnection(ofB);
    EXPECT_EQ(ids(), QStringList{"Beta live"});

    state.setLocalFolder(QUrl::fromLocalFile("/sites/alpha"));
    EXPECT_EQ(ids().size(), 4) << "a folder without a project offers every connection";

    state.setActiveProjectID(kProjectA);
    // With project A active the list holds connections without a project, A's own and those whose
    // project is gone. B's is left out unless it is the active connection, as the next step shows.
    EXPECT_EQ(ids(), (QStringList{"", "Alpha live", "Beta live", "Old"})) << "B's connection is the active one";
    state.session().setActiveConnection(std::nullopt);
    EXPECT_EQ(ids(), (QStringList{"", "Alpha live", "Old"}));

    EXPECT_EQ(state.session().preferredConnection(kProjectA)->id, ofA.id);
    // The preferred connection is found by the project id it carries, so this works even for an id
    // that is no longer linked.
    EXPECT_EQ(state.session().preferredConnection(kGoneProject)->id, orphan.id);
}

TEST_F(WorkspaceQueriesTest, currentSiteKeyAndIdle) {
    AppState state;
    EXPECT_EQ(state.windowSites().currentSiteKey(), std::nullopt);
    EXPECT_TRUE(state.isIdle());

    OpenFile remote;
    remote.id = QUuid::createUuid();
    remote.name = "index.html";
    remote.source = FileSource::remote("/www/index.html");
    setTabs(state.tabs(), {remote});
    state.tabs().setSelectedFileID(remote.id);
    EXPECT_EQ(state.windowSites().currentSiteKey(), std::nullopt);
    state.setActiveProjectID(kProjectA);
    EXPECT_EQ(state.windowSites().currentSiteKey(), key("p:", kProjectA)) << "a remote tab without a connection falls back";
    state.session().setActiveConnection(ofA);
    // A project and a connection are both active now, and for a remote tab the connection wins.
    EXPECT_EQ(state.windowSites().currentSiteKey(), key("c:", ofA.id));

    OpenFile local = remote;
    // The copied record needs an id of its own, since tabs are selected by id.
    local.id = QUuid::createUuid();
    local.source = FileSource::local(QUrl::fromLocalFile("/sites/alpha/index.html"));
    setTabs(state.tabs(), {remote, local});
    state.tabs().setSelectedFileID(local.id);
    state.setActiveProjectID(std::nullopt);
    EXPECT_EQ(state.windowSites().currentSiteKey(), key("c:", ofA.id)) << "a local tab with no project but a connection";

    // The project was already cleared above, so with the tabs and the connection gone too, only
    // the connection state is left to keep the window from being idle. A failed connection counts
    // as not idle as well.
    closeAllTabs(state.tabs());
    state.session().setActiveConnection(std::nullopt);
    state.session().setConnectionState(ConnectionState::connecting());
    EXPECT_FALSE(state.isIdle());
    state.session().setConnectionState(ConnectionState::failed("no"));
    EXPECT_FALSE(state.isIdle());
}

TEST_F(WorkspaceQueriesTest, previewContext) {
    AppState state;
    OpenFile tab;
    tab.id = QUuid::createUuid();
    tab.name = "page.html";
    tab.source = FileSource::local(QUrl::fromLocalFile("/sites/alpha/pages/page.html"));
    setTabs(state.tabs(), {tab});
    state.tabs().setSelectedFileID(tab.id);

    state.setLocalFolder(QUrl::fromLocalFile("/sites/alpha/"));
    auto ctx = state.tabs().previewContext();
    ASSERT_TRUE(ctx);
    // The root comes back without the trailing slash of the local folder, and the document path is
    // relative to it.
    EXPECT_EQ(ctx->root, QUrl::fromLocalFile("/sites/alpha"));
    EXPECT_EQ(ctx->documentPath, "pages/page.html");

    // The file lies outside this folder, so the preview is rooted at the file's own folder and the
    // document path shrinks to its name.
    state.setLocalFolder(QUrl::fromLocalFile("/elsewhere"));
    ctx = state.tabs().previewContext();
    ASSERT_TRUE(ctx);
    EXPECT_EQ(ctx->root, QUrl::fromLocalFile("/sites/alpha/pages"));
    EXPECT_EQ(ctx->documentPath, "page.html");

    // The root folder already ends in the separator. Cutting one character more, as for other
    // folders, would turn "sites/alpha" into "ites/alpha".
    state.setLocalFolder(QUrl::fromLocalFile("/"));
    ctx = state.tabs().previewContext();
    ASSERT_TRUE(ctx);
    EXPECT_EQ(ctx->documentPath, "sites/alpha/pages/page.html");

    tab.kind = TRVFileKind::image;
    // The record is handed over again after each change to the local variable. Its id stays the
    // same, so the earlier selection still names it.
    setTabs(state.tabs(), {tab});
    EXPECT_FALSE(state.tabs().previewContext());
    tab.kind = TRVFileKind::text;
    tab.source = FileSource::remote("/www/page.html");
    setTabs(state.tabs(), {tab});
    EXPECT_FALSE(state.tabs().previewContext());
}

TEST_F(WorkspaceQueriesTest, assigningAConnectionToAProject) {
    AppState state;
    state.session().setActiveConnection(free);
    int saves = 0;
    // Each write of the saved connections is counted by its preference key, which shows whether an
    // assignment really stored anything.
    QObject::connect(&Preferences::standard(), &Preferences::changed, [&](const QString &k) {
        if (k == "savedConnections") ++saves;
    });
    state.session().assignConnection(ofA, kProjectA);
    EXPECT_EQ(saves, 0) << "the same project saves nothing";

    state.windowSites().assignConnection(key("c:", free.id), kProjectB);
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(state.session().activeConnection()->projectID, kProjectB) << "the active connection follows";
    // The changed connection keeps its position in the list. The next line reads the preferences
    // afresh, so memory and stored data are both shown to agree.
    EXPECT_EQ(ConnectionStore::shared().connections().at(0).projectID, kProjectB);
    EXPECT_EQ(ConnectionStore::load(Preferences::standard()).at(0).projectID, kProjectB);

    state.windowSites().assignConnection(key("p:", kProjectA), kProjectB);
    EXPECT_EQ(saves, 1) << "a project key names no connection";
}

TEST(WindowTitle, namesTheProject) {
    EXPECT_EQ(windowTitle(std::nullopt), "Corvallo Pro");
    // A name that is present but empty is treated like a missing one, so the title never starts
    // with a bare dash.
    EXPECT_EQ(windowTitle(QString()), "Corvallo Pro");
    EXPECT_EQ(windowTitle(QStringLiteral("Divov Ovevo")), "Divov Ovevo — Corvallo Pro");
}
