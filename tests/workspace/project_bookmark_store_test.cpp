/*
 * Checks the list of linked project folders, and the access held to those folders, against real
 * folders under a test root. The tests change the list through a store built over the standard
 * preferences, then compare the list in memory, the bytes under the preference key and the number
 * of accesses running for a folder. Where folders are opened, an access object is built from the
 * store, so the store is declared first. A counter fed by the preferences' change signal shows how
 * often the list was saved.
 */
#include "platform/bookmark.h"
#include "platform/json_coding.h"
#include "platform/preferences.h"
#include "support/test_environment.h"
#include "workspace/project_bookmark_store.h"
#include "workspace/project_folder_access.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// Fixed identifiers make the stored bytes predictable. This one holds letters, so the exact-form
// test also shows that identifiers are written in upper case.
const QUuid kA = QUuid::fromString(QStringLiteral("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"));
const QUuid kB = QUuid::fromString(QStringLiteral("11111111-2222-4333-8444-555555555555"));

QUrl url(const QString &path) { return QUrl::fromLocalFile(path); }

} // namespace

class ProjectBookmarkStoreTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        prefs = &Preferences::standard();
        // Counts signals for the list's own key, not differences in its content: saving the same
        // bytes twice counts as two, which the removal test relies on.
        QObject::connect(prefs, &Preferences::changed, [this](const QString &key) {
            if (key == QLatin1String(ProjectBookmarkStore::preferenceKey)) ++writes;
        });
    }
    // A missing key reads as an empty byte array, which differs from a saved empty list, whose
    // bytes are "[]".
    QByteArray stored() const { return prefs->dataValue(ProjectBookmarkStore::preferenceKey).value_or(QByteArray()); }

    Preferences *prefs = nullptr;
    // Tests that measure one action set this back to 0 after their preparation, because linking
    // folders saves as well.
    int writes = 0;
};

TEST_F(ProjectBookmarkStoreTest, storedFormIsExact) {
    ProjectBookmarkStore store(*prefs);
    // Setting the list changes it in memory, and the save below is a separate step. The first
    // entry has a fractional date and bytes that are no text, the second the earliest date the
    // store uses.
    store.setProjects({
        {kA, "My Site", "/home/me/My Site", QByteArray("\x01\x02\xff", 3), json::dateFromReferenceSeconds(700000000.25)},
        {kB, "Sample", "/s", QByteArray("ab"), ProjectBookmark::distantPast()},
    });
    store.save();
    // The bytes 01 02 FF become "AQL/" in Base64, and its slash is then escaped like those in the
    // paths, giving "AQL\/". Two bytes, "ab", need one padding sign: "YWI=". The quarter second
    // survives in the date.
    EXPECT_EQ(stored(),
              QByteArray("[{\"id\":\"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D\",\"name\":\"My Site\","
                         "\"path\":\"\\/home\\/me\\/My Site\",\"data\":\"AQL\\/\",\"addedAt\":700000000.25},"
                         "{\"id\":\"11111111-2222-4333-8444-555555555555\",\"name\":\"Sample\",\"path\":\"\\/s\","
                         "\"data\":\"YWI=\",\"addedAt\":-63114076800}]"));
    EXPECT_EQ(ProjectBookmarkStore::load(*prefs), store.projects()) << "reads back what it writes";
}

struct LoadCase {
    const char *json;
    int count;
    const char *what;
};

TEST_F(ProjectBookmarkStoreTest, loadsLeniently_butAnyBadElementEmptiesTheList) {
    // The third case pairs a good element with one whose id can't be read and expects 0, not 1: a
    // list is taken whole or not at all.
    const std::vector<LoadCase> cases = {
        {R"([{"addedAt":1,"data":"","path":"/a/b","name":"b","id":"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d","x":true}])", 1,
         "any key order, lower-case id, plain slashes, extra keys"},
        {R"([{"id":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","name":"b","path":"\/a","data":""}])", 0, "no addedAt"},
        {R"([{"id":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","name":"b","path":"\/a","data":"","addedAt":1},
            {"id":"nope","name":"b","path":"\/a","data":"","addedAt":1}])", 0, "one bad id"},
        {R"([{"id":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D","name":1,"path":"\/a","data":"","addedAt":1}])", 0,
         "a name that is no text"},
        {R"({"id":"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"})", 0, "not an array"},
        {"[", 0, "not JSON"},
    };
    for (const LoadCase &c : cases) {
        // Puts the bytes under the key directly, since a store's own save could not produce these
        // malformed lists.
        prefs->setData(ProjectBookmarkStore::preferenceKey, QByteArray(c.json));
        EXPECT_EQ(ProjectBookmarkStore::load(*prefs).size(), c.count) << c.what;
    }
    prefs->setString(ProjectBookmarkStore::preferenceKey, QStringLiteral("[]"));
    EXPECT_TRUE(ProjectBookmarkStore::load(*prefs).isEmpty()) << "text is not data";
}

struct EquivalentPath {
    // Appended to the test root to form the path to link. Its second character also selects the
    // expected name further down.
    const char *suffix;
    const char *what;
};

TEST_F(ProjectBookmarkStoreTest, linkingAnEquivalentPathKeepsOneBookmark) {
    const QString site = makeFolder("sites/site");
    ASSERT_TRUE(QFile::link(site, root() + "/link"));
    const std::vector<EquivalentPath> cases = {
        {"/sites/site/", "a trailing slash"},
        {"/sites/other/../site", "a .. component"},
        {"/link", "a symbolic link"},
    };
    for (const EquivalentPath &c : cases) {
        ProjectBookmarkStore store(*prefs);
        // Each round starts from an empty list, so that bookmarks saved by the round before don't
        // enter the count of two.
        store.setProjects({});
        // Linked first so that the folder under test sits at index 1. Had linking it again removed
        // and appended or prepended it among others, the order check would have something to show.
        const ProjectBookmark other = store.add(url(makeFolder("sites/first")));
        const ProjectBookmark first = store.add(url(site));
        // Equality of folders is decided by where the path leads, while the path and name stored
        // are those of the text given here.
        const ProjectBookmark again = store.add(url(root() + c.suffix));
        ASSERT_EQ(store.projects().size(), 2) << c.what;
        EXPECT_EQ(again.id, first.id) << c.what;
        EXPECT_EQ(store.projects()[0].id, other.id) << c.what << ": keeps its place";
        EXPECT_EQ(store.projects()[1], again) << c.what;
        EXPECT_EQ(again.path, root() + c.suffix) << c.what << ": the path as given";
        // "/link" has 'l' at index 1 and is named after the link itself, not its target. The other
        // two suffixes begin with "/s" and end up at "site".
        EXPECT_EQ(again.name, c.suffix[1] == 'l' ? QString("link") : QString("site")) << c.what;
        // Equal dates are allowed, because both calls can fall within the same clock reading.
        EXPECT_GE(again.addedAt, first.addedAt) << c.what;
    }
    EXPECT_EQ(Bookmark::accessCount(url(site)), 0) << "add keeps no access";
    EXPECT_EQ(Bookmark::accessCount(url(root() + "/link")), 0);
}

TEST_F(ProjectBookmarkStoreTest, linkingAFolderMovedSinceFindsItThroughItsData) {
    ProjectBookmarkStore store(*prefs);
    const ProjectBookmark linked = store.add(url(makeFolder("parent/old")));
    ASSERT_TRUE(QDir().rename(root() + "/parent/old", root() + "/parent/new"));
    // The stored text still says parent/old, so comparing paths finds no match. The same id can
    // come back only by resolving the stored data, which leads to the renamed folder.
    const ProjectBookmark again = store.add(url(root() + "/parent/new"));
    EXPECT_EQ(again.id, linked.id);
    EXPECT_EQ(store.projects().size(), 1);
    EXPECT_EQ(again.name, "new");
}

TEST_F(ProjectBookmarkStoreTest, aFolderThatCannotBeBookmarkedFailsUnlessAReachableLinkCanBeRefreshed) {
    ProjectBookmarkStore store(*prefs);
    // A failed link must leave no trace: neither an entry in memory nor a write to the
    // preferences.
    EXPECT_THROW(store.add(url(root() + "/missing")), BookmarkError);
    EXPECT_TRUE(store.projects().isEmpty());
    EXPECT_EQ(writes, 0);

    // The stored path names no folder any more, but the data still finds it:
    // linking the old path refreshes the old bookmark.
    const ProjectBookmark linked = store.add(url(makeFolder("parent/old")));
    ASSERT_TRUE(QDir().rename(root() + "/parent/old", root() + "/parent/new"));
    const ProjectBookmark refreshed = store.add(url(root() + "/parent/old"));
    EXPECT_EQ(refreshed.id, linked.id);
    // Nothing exists at parent/old from which new data could be made, so replacing the data here
    // would lose the one thing that still leads to the folder.
    EXPECT_EQ(refreshed.data, linked.data) << "keeps its data";
    EXPECT_EQ(refreshed.path, root() + "/parent/old");
    EXPECT_EQ(store.projects(), QList<ProjectBookmark>{refreshed});
}

TEST_F(ProjectBookmarkStoreTest, openingTwiceStartsAccessOnceAndOneCloseStopsIt) {
    ProjectBookmarkStore store(*prefs);
    ProjectFolderAccess access(store);
    const QString folder = makeFolder("site");
    const ProjectBookmark b = store.add(url(folder));
    // Attached after linking, so it records just what opening does. The second open hands back the
    // same URL without a signal or another access.
    QSignalSpy opened(&access, &ProjectFolderAccess::openFoldersChanged);

    EXPECT_EQ(access.open(b), url(folder));
    EXPECT_EQ(access.open(b), url(folder));
    EXPECT_EQ(Bookmark::accessCount(url(folder)), 1);
    EXPECT_EQ(opened.count(), 1);
    EXPECT_EQ(access.openFolders().value(b.id), url(folder));

    access.close(b.id);
    // Closing a project that is no longer open must not stop an access a second time.
    access.close(b.id);
    EXPECT_EQ(Bookmark::accessCount(url(folder)), 0);
    EXPECT_TRUE(access.openFolders().isEmpty());
}

TEST_F(ProjectBookmarkStoreTest, openingARenamedFolderUpdatesTheBookmarkOnce) {
    ProjectBookmarkStore store(*prefs);
    ProjectFolderAccess access(store);
    const ProjectBookmark b = store.add(url(makeFolder("parent/site")));
    ASSERT_TRUE(QDir().rename(root() + "/parent/site", root() + "/parent/Renamed Site"));
    writes = 0;

    // The caller passes its old copy. Its data leads to the new location, and the store's entry
    // with the same id then gets the new name, path and data in a single save.
    EXPECT_EQ(access.open(b), url(root() + "/parent/Renamed Site"));
    ASSERT_EQ(store.projects().size(), 1);
    const ProjectBookmark updated = store.projects()[0];
    EXPECT_EQ(updated.name, "Renamed Site");
    EXPECT_EQ(updated.path, root() + "/parent/Renamed Site");
    EXPECT_NE(updated.data, b.data) << "stale data is made again";
    EXPECT_EQ(writes, 1) << "saved once";
    EXPECT_EQ(ProjectBookmarkStore::load(*prefs), store.projects());

    // Without this close the next open would just return the folder already held, and would not
    // show that the new data resolves without another save.
    access.close(b.id);
    EXPECT_EQ(access.open(updated), url(root() + "/parent/Renamed Site"));
    EXPECT_EQ(writes, 1) << "opening again stores nothing";
}

TEST_F(ProjectBookmarkStoreTest, reachabilityAndOneOffResolution) {
    ProjectBookmarkStore store(*prefs);
    ProjectFolderAccess access(store);
    const QString folder = makeFolder("site");
    const ProjectBookmark b = store.add(url(folder));
    // Shares its id with the intact bookmark and differs in its data alone. Open folders are
    // looked up by id, so this one counts as reachable as soon as the other is open.
    ProjectBookmark broken = b;
    broken.data = "garbage";
    EXPECT_TRUE(access.isReachable(b));
    EXPECT_FALSE(access.isReachable(broken));

    const auto once = access.resolveURL(b);
    EXPECT_EQ(once, url(folder));
    EXPECT_EQ(Bookmark::accessCount(url(folder)), 1) << "the caller owns this access";
    // The access object doesn't track an access given out by resolving, so the caller has to stop
    // it. Left running, it would raise the count checked below to 2.
    Bookmark::stopAccessing(url(folder));

    access.open(b);
    EXPECT_TRUE(access.isReachable(broken)) << "open here: the data is not even looked at";
    // An empty result here does not mean failure: it tells the caller that the window already
    // holds the folder and that there is nothing to stop.
    EXPECT_EQ(access.resolveURL(b), std::nullopt) << "open here: no second access";
    EXPECT_EQ(Bookmark::accessCount(url(folder)), 1);
    access.close(b.id);
}

TEST_F(ProjectBookmarkStoreTest, mostRecentAndMarkOldest) {
    ProjectBookmarkStore store(*prefs);
    EXPECT_EQ(store.mostRecent(), std::nullopt);
    const QDateTime t = json::dateFromReferenceSeconds(1000);
    // Both entries carry the same date, so the position in the list decides.
    store.setProjects({{kA, "a", "/a", {}, t}, {kB, "b", "/b", {}, t}});
    EXPECT_EQ(store.mostRecent()->id, kA) << "a tie goes to the earlier one";

    store.markOldest(kA);
    EXPECT_EQ(store.mostRecent()->id, kB);
    EXPECT_EQ(store.projects()[0].addedAt, ProjectBookmark::distantPast());
    EXPECT_EQ(store.projects()[0].name, "a") << "keeps its other fields and place";
    EXPECT_EQ(writes, 1);

    store.markOldest(QUuid::createUuid());
    EXPECT_EQ(writes, 1) << "an unknown identifier saves nothing";

    // The earliest date is an ordinary value, not a sign for "no date": a list with just such an
    // entry still has a most recent one.
    store.setProjects({{kA, "a", "/a", {}, ProjectBookmark::distantPast()}});
    EXPECT_EQ(store.mostRecent()->id, kA);
    EXPECT_EQ(store.bookmarkForPath("/a")->id, kA);
    // This lookup is stricter than linking, which treats a path with a trailing slash as the same
    // folder.
    EXPECT_EQ(store.bookmarkForPath("/a/"), std::nullopt) << "exact text only";
}

TEST_F(ProjectBookmarkStoreTest, removingAnOpenProjectStopsItsAccessAndSaves) {
    ProjectBookmarkStore store(*prefs);
    ProjectFolderAccess access(store);
    const QString folder = makeFolder("site");
    const ProjectBookmark b = store.add(url(folder));
    access.open(b);
    writes = 0;
    // Handing over the access object lets the removal close the folder there too. Without it, as
    // in the later call, just the list is affected.
    store.remove(b.id, &access);
    EXPECT_TRUE(store.projects().isEmpty());
    EXPECT_EQ(Bookmark::accessCount(url(folder)), 0);
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(stored(), QByteArray("[]"));
    store.remove(b.id);
    EXPECT_EQ(writes, 2) << "saves even when nothing was removed";
}

TEST_F(ProjectBookmarkStoreTest, twoWindowsShareTheListButNotTheirAccess) {
    ProjectBookmarkStore store(*prefs);
    ProjectFolderAccess first(store), second(store);
    const ProjectBookmark x = store.add(url(makeFolder("x")), &first);
    const ProjectBookmark y = store.add(url(makeFolder("y")), &second);
    first.open(x);
    second.open(x);
    // The count covers the whole process, so one access from each of the two objects adds up to 2.
    EXPECT_EQ(Bookmark::accessCount(url(root() + "/x")), 2);
    // Just the object passed in gives up its access. The other one still holds the folder, which
    // is why the test has to close it at the end.
    store.remove(x.id, &second);
    EXPECT_EQ(Bookmark::accessCount(url(root() + "/x")), 1) << "the first window keeps its own access";
    EXPECT_EQ(ProjectBookmarkStore::load(*prefs), QList<ProjectBookmark>{y}) << "the second window's link survives";
    first.close(x.id);
}
