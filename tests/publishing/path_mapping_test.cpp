// Mapping between the project folder and the server folder that mirrors it.
#include "publishing/server_session.h"
#include "publishing/sync_badges.h"
#include "publishing_fixture.h"

namespace {

// One row serves both directions: `from` is a local path in the first suite and a server path in
// the second. An empty `expected` means the path must have no counterpart at all, which is
// different from mapping to an empty string.
struct MappingCase {
    const char *remoteRoot;
    const char *from;
    std::optional<QString> expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// MappingCase. A failing row then prints as, say, "/Sites/demo2 (root /www/)" instead of raw
// bytes.
void PrintTo(const MappingCase &c, std::ostream *os) { *os << c.from << " (root " << c.remoteRoot << ")"; }

class MappingTest : public PublishingTest {
protected:
    // Supplies the two halves a mapping needs, the project folder and the active connection's
    // root. It leaves the connection state alone, so a test that depends on being connected sets
    // that itself.
    void attachTo(AppState &state, const QString &remoteRoot) {
        state.setLocalFolder(QUrl::fromLocalFile("/Sites/demo"));
        state.session().setActiveConnection(connection(remoteRoot));
    }
};

class LocalToServerTest : public MappingTest, public ::testing::WithParamInterface<MappingCase> {};

TEST_P(LocalToServerTest, mapsInsideTheProjectOnly) {
    AppState state;
    attachTo(state, GetParam().remoteRoot);
    EXPECT_EQ(state.badges().remotePathForLocal(GetParam().from), GetParam().expected);
}

// The demo2 rows share the string prefix "/Sites/demo", so a plain prefix test would wrongly
// accept them; the match has to end at a path separator. A ".." is refused even when it would
// resolve inside the project, as in /Sites/demo/a/../b.html. The project folder itself maps to the
// root with its slash.
INSTANTIATE_TEST_SUITE_P(
    Cases, LocalToServerTest,
    ::testing::Values(MappingCase{"/www/", "/Sites/demo/css/site.css", QString("/www/css/site.css")},
                      MappingCase{"/www/", "/Sites/demo", QString("/www/")},
                      MappingCase{"/www/", "/Sites/demo/", QString("/www/")},
                      MappingCase{"/www/", "/Sites/demo2/a.html", std::nullopt},
                      MappingCase{"/www/", "/Sites/demo2", std::nullopt},
                      MappingCase{"/www/", "/Sites/other/a.html", std::nullopt},
                      MappingCase{"/www/", "/Sites/demo/../other/a.html", std::nullopt},
                      MappingCase{"/www/", "/Sites/demo/a/../b.html", std::nullopt},
                      MappingCase{"/", "/Sites/demo/a.html", QString("/a.html")},
                      MappingCase{"/", "/Sites/demo", QString("/")}));

class ServerToLocalTest : public MappingTest, public ::testing::WithParamInterface<MappingCase> {};

// The reverse direction, with the same fixture: img/a.png below /www/ lands at
// /Sites/demo/img/a.png.
TEST_P(ServerToLocalTest, mapsUnderTheConnectionsFolderOnly) {
    AppState state;
    attachTo(state, GetParam().remoteRoot);
    EXPECT_EQ(state.badges().localPathForRemote(GetParam().from), GetParam().expected);
}

// The roots come with and without a closing slash, and "/www" still counts as the root "/www/".
// Names that merely begin alike, such as /wwwroot, map to nothing, and neither do paths with "."
// or ".." parts. Unlike the other direction, the root maps to a folder path without a closing
// slash.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServerToLocalTest,
    ::testing::Values(MappingCase{"/www/", "/www/img/a.png", QString("/Sites/demo/img/a.png")},
                      MappingCase{"/www/", "/www", QString("/Sites/demo")},
                      MappingCase{"/www/", "/wwwroot/a.png", std::nullopt},
                      MappingCase{"/www", "/www2/a.png", std::nullopt},
                      MappingCase{"/www", "/www/../etc/passwd", std::nullopt},
                      MappingCase{"/www", "/www/a/./b", std::nullopt},
                      MappingCase{"/", "/", QString("/Sites/demo")},
                      MappingCase{"/", "/a.html", QString("/Sites/demo/a.html")}));

// Each state lacks one half: the first has a connection but no project folder, the second a folder
// but no connection. Both directions must answer with nothing rather than build a path from the
// half they have.
TEST_F(MappingTest, nothingMapsWithoutAProjectOrAConnection) {
    AppState state;
    state.session().setActiveConnection(connection("/www"));
    EXPECT_EQ(state.badges().remotePathForLocal("/Sites/demo/a"), std::nullopt);
    EXPECT_EQ(state.badges().localPathForRemote("/www/a"), std::nullopt);
    AppState other;
    other.setLocalFolder(QUrl::fromLocalFile("/Sites/demo"));
    EXPECT_EQ(other.badges().remotePathForLocal("/Sites/demo/a"), std::nullopt);
    EXPECT_EQ(other.badges().localPathForRemote("/www/a"), std::nullopt);
}

TEST_F(MappingTest, folderBadgesAndCountsFollowTheRowRules) {
    AppState state;
    attachTo(state, "/www");
    state.session().setConnectionState(ConnectionState::connected());
    // These rows are keyed by server path, while the two maps set next are keyed by local path.
    // Folders img and css have no row of their own here, so their badges have to be worked out
    // from the rows below them.
    state.badges().setRemoteSyncStates({{"/www/img/a.png", TRVSyncState::inSync},
                               {"/www/img/b.png", TRVSyncState::remoteNewer},
                               {"/www/css/x.css", TRVSyncState::unknown},
                               {"/www/new", TRVSyncState::remoteOnly}});
    state.badges().setFolderSyncStates({{"/Sites/demo/css", TRVSyncState::localNewer}});
    state.badges().setSyncStates({{"/Sites/demo/a", TRVSyncState::localOnly},
                         {"/Sites/demo/b", TRVSyncState::localNewer},
                         {"/Sites/demo/c", TRVSyncState::remoteNewer}});

    // One child in sync and one newer on the server disagree, so the folder shows as mixed. The
    // local img folder has no row either and takes the same answer through the path mapping.
    EXPECT_EQ(state.badges().remoteFolderSyncState("/www/img"), TRVSyncState::mixed) << "in sync and to download below";
    EXPECT_EQ(state.badges().remoteFolderSyncState("/www/css"), TRVSyncState::localNewer) << "only unknown below: the local badge";
    EXPECT_EQ(state.badges().remoteFolderSyncState("/www/new"), TRVSyncState::remoteOnly);
    EXPECT_EQ(state.badges().localFolderSyncState("/Sites/demo/img"), TRVSyncState::mixed) << "from the server folder";
    EXPECT_EQ(state.badges().localFolderSyncState("/Sites/demo/css"), TRVSyncState::localNewer);
    // Three local-side rows point to an upload, counting the css folder's badge, yet the count is
    // 2. Likewise b.png, new and c all point to a download and the count is 2, so neither number
    // is a plain sum over the maps.
    EXPECT_EQ(state.badges().pendingUploadCount(), 2);
    EXPECT_EQ(state.badges().pendingDownloadCount(), 2);

    // The maps are not emptied here; the change of state alone must bring the counts to 0 and the
    // css badge from localNewer to unknown.
    state.session().setConnectionState(ConnectionState::disconnected());
    EXPECT_EQ(state.badges().pendingUploadCount(), 0);
    EXPECT_EQ(state.badges().pendingDownloadCount(), 0);
    EXPECT_EQ(state.badges().localFolderSyncState("/Sites/demo/css"), TRVSyncState::unknown);
}

} // namespace
