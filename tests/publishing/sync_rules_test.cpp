// The comparison rules behind the sync badges, as tables.
#include "publishing/local_sync_walk.h"
#include "publishing/sync_rules.h"
#include "publishing_fixture.h"

namespace {

// Fixed and in UTC, so the offsets below don't depend on the time zone or the day of the run.
const QDateTime kBase = QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC);

// Without an offset the modified date stays unset, which stands for a listing that gave no date.
RemoteFile entry(const QString &path, bool isDirectory, qint64 size, std::optional<qint64> secondsAfterBase) {
    RemoteFile f;
    f.name = QFileInfo(path).fileName();
    f.path = path;
    f.isDirectory = isDirectory;
    f.size = size;
    if (secondsAfterBase) f.modified = kBase.addSecs(*secondsAfterBase);
    return f;
}

// An empty optional means that side has no entry; the test passes it to the rule as a null
// pointer.
struct FileCase {
    const char *name;
    std::optional<RemoteFile> local;
    std::optional<RemoteFile> server;
    TRVSyncState expected;
};

// GoogleTest finds this by argument lookup and prints the case name in a failure instead of raw
// bytes.
void PrintTo(const FileCase &c, std::ostream *os) { *os << c.name; }

class FileRuleTest : public ::testing::TestWithParam<FileCase> {};

TEST_P(FileRuleTest, givesTheBadge) {
    const FileCase &c = GetParam();
    EXPECT_EQ(fileSyncState(c.local ? &*c.local : nullptr, c.server ? &*c.server : nullptr), c.expected);
}

// Equal sizes settle it first, even an hour apart. Otherwise the dates must differ by more than
// 120 s: 120 either way is unknown, 121 names the newer side. A missing date is also unknown. A
// folder on one side counts as no file there.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileRuleTest,
    ::testing::Values(
        FileCase{"equal sizes an hour apart", entry("/p/a", false, 10, 3600), entry("/s/a", false, 10, 0),
                 TRVSyncState::inSync},
        FileCase{"equal sizes without dates", entry("/p/a", false, 10, {}), entry("/s/a", false, 10, {}),
                 TRVSyncState::inSync},
        FileCase{"local 120 s later", entry("/p/a", false, 11, 120), entry("/s/a", false, 10, 0), TRVSyncState::unknown},
        FileCase{"local 121 s later", entry("/p/a", false, 11, 121), entry("/s/a", false, 10, 0),
                 TRVSyncState::localNewer},
        FileCase{"local 120 s earlier", entry("/p/a", false, 11, -120), entry("/s/a", false, 10, 0),
                 TRVSyncState::unknown},
        FileCase{"local 121 s earlier", entry("/p/a", false, 11, -121), entry("/s/a", false, 10, 0),
                 TRVSyncState::remoteNewer},
        FileCase{"no local date", entry("/p/a", false, 11, {}), entry("/s/a", false, 10, 0), TRVSyncState::unknown},
        FileCase{"no server date", entry("/p/a", false, 11, 500), entry("/s/a", false, 10, {}), TRVSyncState::unknown},
        FileCase{"no server entry", entry("/p/a", false, 11, 0), std::nullopt, TRVSyncState::localOnly},
        FileCase{"a server folder of that name", entry("/p/a", false, 11, 0), entry("/s/a", true, 0, 0),
                 TRVSyncState::localOnly},
        FileCase{"no local entry", std::nullopt, entry("/s/a", false, 10, 0), TRVSyncState::remoteOnly},
        FileCase{"a local folder of that name", entry("/p/a", true, 0, 0), entry("/s/a", false, 10, 0),
                 TRVSyncState::remoteOnly}));

struct FolderCase {
    const char *name;
    QList<TRVSyncState> fileStates;
    TRVSyncState expected;
};

void PrintTo(const FolderCase &c, std::ostream *os) { *os << c.name; }

class FolderRuleTest : public ::testing::TestWithParam<FolderCase> {};

TEST_P(FolderRuleTest, givesTheBadge) {
    const FolderCase &c = GetParam();
    RemoteFileList entries;
    SyncStateMap files;
    for (qsizetype i = 0; i < c.fileStates.size(); ++i) {
        entries << entry(QStringLiteral("/p/f%1").arg(i), false, 1, 0);
        files.insert(entries.last().path, c.fileStates[i]);
    }
    // Has no state in the map, so it must not sway the result in any case.
    entries << entry("/p/no-state", false, 1, 0); // skipped by the rule
    // The case without entries needs a truly empty list, so the file without a state goes too.
    if (c.fileStates.isEmpty()) entries.clear();
    EXPECT_EQ(folderSyncState(entries, files, {}), c.expected);
}

using S = TRVSyncState;
// Local only counts as an upload and remote only as a download. One direction alone gives that
// side's newer badge; both directions, or one beside an in-sync file, give mixed. Unknown entries
// are ignored unless there is nothing else.
INSTANTIATE_TEST_SUITE_P(
    Cases, FolderRuleTest,
    ::testing::Values(FolderCase{"no entries", {}, S::unknown},
                      FolderCase{"in sync and local only", {S::inSync, S::localOnly}, S::mixed},
                      FolderCase{"local newer and local only", {S::localNewer, S::localOnly}, S::localNewer},
                      FolderCase{"local only alone", {S::localOnly}, S::localNewer},
                      FolderCase{"remote newer and remote only", {S::remoteNewer, S::remoteOnly}, S::remoteNewer},
                      FolderCase{"upload and download", {S::localNewer, S::remoteNewer}, S::mixed},
                      FolderCase{"a mixed entry alone", {S::mixed}, S::mixed},
                      FolderCase{"in sync and unknown", {S::inSync, S::unknown}, S::inSync},
                      FolderCase{"only unknown", {S::unknown, S::unknown}, S::unknown}));

// Parents are listed before their subfolders, yet need their results. b takes remoteNewer from z;
// a joins that with y in sync and becomes mixed; /p then sees x in sync, a mixed and the empty
// folder local only, and is mixed too.
TEST(FolderAggregation, subfoldersAreDecidedFirstAndOverridesWin) {
    const QStringList directories{"/p", "/p/a", "/p/a/b", "/p/empty"};
    QHash<QString, RemoteFileList> entries;
    entries["/p"] = {entry("/p/a", true, 0, 0), entry("/p/empty", true, 0, 0), entry("/p/x", false, 1, 0)};
    entries["/p/a"] = {entry("/p/a/b", true, 0, 0), entry("/p/a/y", false, 1, 0)};
    entries["/p/a/b"] = {entry("/p/a/b/z", false, 1, 0)};
    entries["/p/empty"] = {};
    const SyncStateMap files{{"/p/x", S::inSync}, {"/p/a/y", S::inSync}, {"/p/a/b/z", S::remoteNewer}};
    // An empty folder would come out unknown by the rule; the override replaces that.
    const SyncStateMap overrides{{"/p/empty", S::localOnly}};

    const SyncStateMap folders = aggregateFolderSyncStates(directories, entries, files, overrides);
    EXPECT_EQ(folders.value("/p/a/b"), S::remoteNewer);
    EXPECT_EQ(folders.value("/p/a"), S::mixed);
    EXPECT_EQ(folders.value("/p/empty"), S::localOnly);
    EXPECT_EQ(folders.value("/p"), S::mixed);
}

// No value means the path lies outside the root, while an empty string means it is the root
// itself.
struct RelativeCase {
    const char *path;
    const char *root;
    std::optional<QString> expected;
};

void PrintTo(const RelativeCase &c, std::ostream *os) { *os << c.path << " under " << c.root; }

class RemoteRelativePathTest : public ::testing::TestWithParam<RelativeCase> {};

TEST_P(RemoteRelativePathTest, givesThePartBelowTheRoot) {
    EXPECT_EQ(remoteRelativePath(GetParam().path, GetParam().root), GetParam().expected);
}

// Trailing slashes on the root are ignored, and a match must end at a slash: /www2/a shares the
// letters of /www but isn't below it. The root "/" takes in every absolute path here.
INSTANTIATE_TEST_SUITE_P(Cases, RemoteRelativePathTest,
                         ::testing::Values(RelativeCase{"/www", "/www///", QString()},
                                           RelativeCase{"/www/a/b.html", "/www/", QString("a/b.html")},
                                           RelativeCase{"/www2/a", "/www", std::nullopt},
                                           RelativeCase{"/wwwroot/a.png", "/www", std::nullopt},
                                           RelativeCase{"/a.html", "/", QString("a.html")},
                                           RelativeCase{"/", "/", QString()},
                                           RelativeCase{"/other", "/www", std::nullopt}));

// A name must be a single path component, so empty names, separators, NUL and exactly "." or ".."
// are refused. Leading dots alone are fine, as in "..hidden". A relative path is refused if one of
// its parts is "." or "..", wherever it stands.
TEST(EntryNames, onlyPlainNamesAreSafe) {
    for (const QString &bad : {QString(), QString("."), QString(".."), QString("../x"), QString("a/b"),
                               QString("a") + QChar(0) + "b"})
        EXPECT_FALSE(isSafeEntryName(bad)) << bad.toStdString();
    for (const QString &good : {QString("index.html"), QString(".htaccess"), QString("..hidden"), QString("a b")})
        EXPECT_TRUE(isSafeEntryName(good)) << good.toStdString();
    EXPECT_FALSE(isSafeRelativePath("a/../b"));
    EXPECT_FALSE(isSafeRelativePath("./a"));
    EXPECT_TRUE(isSafeRelativePath("a/b/c.html"));
}

class LocalWalkTest : public IsolatedTest {};

TEST_F(LocalWalkTest, listsFiveLevelsSkipsHiddenEntriesAndAddsTheTreesFolders) {
    const QString root = makeFolder("site");
    QString deep = root;
    for (int level = 1; level <= 6; ++level) {
        deep += QStringLiteral("/d%1").arg(level);
        PublishingTest::writeFile(deep + "/f.txt", "x");
    }
    PublishingTest::writeFile(root + "/.git/config", "x");
    PublishingTest::writeFile(root + "/.hidden", "x");

    TRVLocalSyncWalk walk = walkLocalFolderForSync(root, {});
    // Six nested folders exist, but the walk ends at d4, so d5 and d6 are left out. The comparison
    // also fixes the order, parent first.
    QStringList expected{root};
    QString level = root;
    for (int i = 1; i <= 4; ++i) expected << (level += QStringLiteral("/d%1").arg(i));
    EXPECT_EQ(walk.directories, expected) << "the root and four levels below it";
    for (const RemoteFile &e : walk.entries.value(root)) EXPECT_FALSE(e.name.startsWith('.'));

    // A folder the tree has loaded is walked too, with four levels below it.
    const QString loaded = root + "/d1/d2/d3/d4/d5";
    // Five levels down, so the walk from the root doesn't reach it. It gets in only as a loaded
    // folder, and d6 through it.
    walk = walkLocalFolderForSync(root, {loaded});
    EXPECT_TRUE(walk.directories.contains(loaded));
    EXPECT_TRUE(walk.directories.contains(loaded + "/d6"));
}

TEST_F(LocalWalkTest, stopsAtSixtyFourFoldersBreadthFirstBeforeTheTreesFolders) {
    const QString root = makeFolder("big");
    // Zero-padded to f000 through f099, so that sorting by name matches the numbers.
    for (int i = 0; i < 100; ++i) QDir().mkpath(root + QStringLiteral("/f%1/sub").arg(i, 3, 10, QChar('0')));
    const QString loaded = root + "/f099/sub";
    const TRVLocalSyncWalk walk = walkLocalFolderForSync(root, {loaded});
    EXPECT_EQ(walk.directories.size(), kSyncWalkFolderCap);
    EXPECT_TRUE(walk.directories.contains(root));
    // The root and 63 of its 100 direct subfolders fill the cap of 64, so no sub folder gets a
    // turn. The loaded folder is queued after the walk from the root and is dropped as well.
    for (const QString &d : walk.directories) EXPECT_FALSE(d.endsWith("/sub")) << "breadth first: " << d.toStdString();
    EXPECT_FALSE(walk.directories.contains(loaded));
    EXPECT_TRUE(std::is_sorted(walk.directories.begin(), walk.directories.end()));
}

} // namespace
