/*
 * Tests reading a per-port token from files, and the order of the folders searched for them. The
 * table builds a real folder and file with given permissions, or symbolic links in their place,
 * and expects either the token or nothing. The remaining tests check the folder list against the
 * environment and the user id, and that the search goes on past folders without a token. Real
 * permission bits and links are used, so the tests need a POSIX file system.
 */
#include "run_token.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The mode is set after writing and closing, so it does not depend on the umask and 0400 does not
// get in the way of the write. A failed assertion here returns from this helper only, not from the
// calling test.
void writeFile(const QString &path, const QByteArray &bytes, mode_t mode) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// The expected token is empty when the reader must refuse. With fileIsLink set, fileMode is not
// used, because the link's target gets 0600.
struct TokenCase {
    const char *name;
    mode_t folderMode;
    mode_t fileMode;
    QByteArray contents; // empty: no file
    bool fileIsLink;
    bool folderIsLink;
    std::optional<QByteArray> token;
};

class RunToken : public ::testing::TestWithParam<TokenCase> {};

// Taken only from a folder and a file that are ours alone.
TEST_P(RunToken, IsTakenOnlyFromAPrivateFileInAPrivateFolder) {
    const TokenCase &c = GetParam();
    QTemporaryDir dir;
    const QString real = dir.filePath("real");
    ASSERT_TRUE(QDir().mkpath(real));
    // mkpath leaves the mode to the umask, so the exact one is set here.
    ASSERT_EQ(::chmod(QFile::encodeName(real).constData(), c.folderMode), 0);
    // The real folder behind the link is still 0700 in the table's row, which leaves the link as
    // the only reason to refuse.
    const QString folder = c.folderIsLink ? dir.filePath("link") : real;
    if (c.folderIsLink) {
        ASSERT_TRUE(QFile::link(real, folder));
    }
    const QString file = real + "/automation-51703.token";
    if (c.fileIsLink) {
        // The target is as private as an accepted file, so a reader that followed the link would
        // find a usable token and fail the test.
        writeFile(dir.filePath("elsewhere"), c.contents, 0600);
        ASSERT_TRUE(QFile::link(dir.filePath("elsewhere"), file));
    } else if (!c.contents.isEmpty()) {
        writeFile(file, c.contents, c.fileMode);
    }
    EXPECT_EQ(readRunToken(51703, {folder}), c.token);
    // The port is part of the file name, so the file for 51703 must not answer for 51704.
    EXPECT_EQ(readRunToken(51704, {folder}), std::nullopt) << "another port's token";
}

// Surrounding blanks are no part of the token: "abc123\n" gives "abc123", and " \n" leaves nothing
// and is refused. Read access for the group alone is already too much.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunToken,
    ::testing::Values(TokenCase{"Private", 0700, 0600, "abc123\n", false, false, QByteArray("abc123")},
                      TokenCase{"ReadOnlyForUs", 0700, 0400, "abc123", false, false, QByteArray("abc123")},
                      TokenCase{"FileReadableByOthers", 0700, 0644, "abc123", false, false, std::nullopt},
                      TokenCase{"FileReadableByTheGroup", 0700, 0640, "abc123", false, false, std::nullopt},
                      TokenCase{"FolderOpenToOthers", 0755, 0600, "abc123", false, false, std::nullopt},
                      TokenCase{"FileIsALink", 0700, 0600, "abc123", true, false, std::nullopt},
                      TokenCase{"FolderIsALink", 0700, 0600, "abc123", false, true, std::nullopt},
                      TokenCase{"OnlyBlanks", 0700, 0600, " \n", false, false, std::nullopt},
                      TokenCase{"TooLarge", 0700, 0600, QByteArray(300, 'a'), false, false, std::nullopt},
                      TokenCase{"NoFile", 0700, 0600, QByteArray(), false, false, std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(RunTokenFolders, TheRuntimeFolderFirst_thenTheUsualOne_thenTheTemporaryOne) {
    // The variable belongs to the whole process, so its value is kept before the test overwrites
    // it.
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", "/somewhere/runtime");
    const QString uid = QString::number(::geteuid());
    EXPECT_EQ(runTokenFolders(), QStringList({"/somewhere/runtime/Ferrowick", "/run/user/" + uid + "/Ferrowick",
                                              QDir::tempPath() + "/Ferrowick-" + uid}));
    // A relative path is not a valid runtime folder and must be skipped, which moves the /run/user
    // folder to the front.
    qputenv("XDG_RUNTIME_DIR", "relative/runtime");
    EXPECT_EQ(runTokenFolders().first(), "/run/user/" + uid + "/Ferrowick");
    qputenv("XDG_RUNTIME_DIR", saved);
}

// The first folder that holds a token for the port gives it.
TEST(RunTokenFolders, TheFirstFolderWithATokenGivesIt) {
    QTemporaryDir dir;
    for (const char *name : {"a", "b"}) {
        ASSERT_TRUE(QDir().mkpath(dir.filePath(name)));
        ASSERT_EQ(::chmod(QFile::encodeName(dir.filePath(name)).constData(), 0700), 0);
    }
    writeFile(dir.filePath("b/automation-51703.token"), "from-b", 0600);
    // A folder that does not exist and one without a token are both passed over instead of ending
    // the search.
    EXPECT_EQ(readRunToken(51703, {dir.filePath("missing"), dir.filePath("a"), dir.filePath("b")}), QByteArray("from-b"));
    // Written only now, since the check above needs "a" to be empty. With both tokens present the
    // order of the list decides.
    writeFile(dir.filePath("a/automation-51703.token"), "from-a", 0600);
    EXPECT_EQ(readRunToken(51703, {dir.filePath("a"), dir.filePath("b")}), QByteArray("from-a"));
}

} // namespace
