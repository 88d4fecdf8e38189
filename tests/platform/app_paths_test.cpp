/*
 * Checks where the app's folders land: config, data and temp under the fixture's root, or temp
 * under the system temp path with the user's ID in its name once XDG_RUNTIME_DIR is unset. A
 * symlink already sitting at that fallback name must yield no folder.
 */
#include "platform/app_paths.h"
#include "support/test_environment.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using AppPathsTest = IsolatedTest;

TEST_F(AppPathsTest, foldersLiveUnderTheUsersLocations) {
    EXPECT_EQ(appConfigFolder(), root() + "/config/Ferrowick");
    EXPECT_EQ(appDataFolder(), root() + "/data/Ferrowick");
    const QString temp = appTempFolder();
    EXPECT_EQ(temp, root() + "/runtime/Ferrowick");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(temp).constData(), &st), 0);
    // The mask drops the file type bits, so this demands owner-only access exactly.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(AppPathsTest, withoutARuntimeFolderTheTempPathIsUsed) {
    qunsetenv("XDG_RUNTIME_DIR");
    const QString expected = QDir::tempPath() + "/Ferrowick-" + QString::number(::geteuid());
    EXPECT_EQ(appTempFolder(), expected);
    EXPECT_TRUE(QFileInfo(expected).isDir());
}

TEST_F(AppPathsTest, aPlantedSymlinkIsNotUsed) {
    qunsetenv("XDG_RUNTIME_DIR");
    const QString target = makeFolder("elsewhere");
    const QString planted = QDir::tempPath() + "/Ferrowick-" + QString::number(::geteuid());
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(planted).constData()), 0);
    // Qt compares null and empty strings as equal, so either passes.
    EXPECT_EQ(appTempFolder(), QString());
}
