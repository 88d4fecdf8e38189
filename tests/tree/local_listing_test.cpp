// Local folder listings read off the main thread: what arrives too late is
// dropped, and the newest reading of a folder wins.
#include "tree_fixture.h"

#include <QSemaphore>

#include <atomic>

namespace {

// Holds the worker's reading of one folder until the test lets it go.
class HeldReading {
public:
    explicit HeldReading(ProjectTrees &trees, QString held) : m_trees(trees), m_held(std::move(held)) {
        trees.setListingHookForTesting([this](const QString &path) {
            if (path != m_held || m_passed.exchange(true)) return;
            m_reached.release();
            m_gate.acquire();
        });
    }
    ~HeldReading() {
        release();
        // No reading may still wait when the trees go.
        m_trees.setListingHookForTesting({});
    }
    // Waits until the worker has come to the folder (the event loop runs meanwhile).
    bool reached() {
        return waitUntil([&] { return m_reached.tryAcquire(); });
    }
    void release() {
        if (!m_released.exchange(true)) m_gate.release();
    }

private:
    ProjectTrees &m_trees;
    QString m_held;
    std::atomic<bool> m_passed{false};
    std::atomic<bool> m_released{false};
    QSemaphore m_reached;
    QSemaphore m_gate;
};

TEST_F(TreeTest, aListingThatArrivesAfterItsFolderClosedIsDropped_andTheFolderIsReadAgainWhenItOpens) {
    file("a/one.html");
    openProject();
    HeldReading held(*trees, path("a"));
    trees->toggleFolderExpansion(entry("a"));
    ASSERT_TRUE(held.reached());
    EXPECT_TRUE(trees->isLoadingLocalFolder(path("a")));
    EXPECT_EQ(localRows(), QStringList{"a"}) << "open, with nothing under it yet";
    trees->toggleFolderExpansion(entry("a"));
    held.release();
    ASSERT_TRUE(waitUntil([&] { return !trees->isLoadingLocalFolder(path("a")); }));
    EXPECT_FALSE(trees->localChildren().contains(path("a"))) << "closed before it came: dropped";

    file("a/two.html");
    open("a");
    EXPECT_EQ(localRows(), (QStringList{"a", "  one.html", "  two.html"})) << "read again when it opens";
}

TEST_F(TreeTest, aListingThatArrivesAfterTheProjectClosedIsDropped) {
    file("a/one.html");
    openProject();
    HeldReading held(*trees, path("a"));
    trees->toggleFolderExpansion(entry("a"));
    ASSERT_TRUE(held.reached());
    // The project closes: no root, no listings.
    trees->setLocalRoot(std::nullopt);
    trees->setLocalChildren({});
    held.release();
    ASSERT_TRUE(waitUntil([&] { return !trees->isLoadingLocalFolder(path("a")); }));
    EXPECT_TRUE(trees->localChildren().isEmpty());
}

TEST_F(TreeTest, theNewestListingOfAFolderWins_andAnOlderOneArrivingLaterIsDropped) {
    file("a.html");
    trees->setLocalRoot(project);
    trees->setExpanded({project});
    {
        HeldReading held(*trees, project);
        QCoro::Task<> older = trees->loadLocalFolder(project);
        ASSERT_TRUE(held.reached());
        file("b.html");
        runTask(trees->loadLocalFolder(project));
        EXPECT_EQ(localRows(), (QStringList{"a.html", "b.html"}));
        ASSERT_TRUE(QFile::remove(path("a.html")));
        held.release();
        runTask(std::move(older));
    }
    EXPECT_EQ(localRows(), (QStringList{"a.html", "b.html"})) << "the older reading changed nothing";
    EXPECT_FALSE(trees->isLoadingLocalFolder(project));
}

TEST_F(TreeTest, aFolderThatCantBeReadKeepsItsListing) {
    file("a/one.html");
    openProject();
    open("a");
    ASSERT_TRUE(QDir(path("a")).removeRecursively());
    runTask(trees->loadLocalFolder(path("a")));
    EXPECT_EQ(localRows(), (QStringList{"a", "  one.html"}));
}

} // namespace
