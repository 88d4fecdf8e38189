/*
 * Opens paths relative to a folder's descriptor in two ways, openBeneath and the component walk
 * openBeneathWalking, and checks that neither leaves the folder. The fixture builds a project with
 * links that stay inside and links that lead out, and holds a descriptor of its root. One test
 * runs a table of paths through both openers and compares errno. The other races the walk against
 * a thread that swaps a folder with a link out.
 */
#include "platform/open_beneath.h"
#include "platform/safe_files.h"
#include "platform/unique_fd.h"
#include "support/test_environment.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class OpenBeneathTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        project = QDir(makeFolder("project")).canonicalPath();
        outside = QDir(makeFolder("outside")).canonicalPath();
        QDir().mkpath(project + "/css/img");
        QFile file(project + "/index.html");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        // Three links to tell apart: "styles" stays inside, "away" leaves by an absolute target
        // and "up" leaves by a relative one.
        ASSERT_EQ(::symlink("css", QFile::encodeName(project + "/styles").constData()), 0);
        ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(project + "/away").constData()), 0);
        ASSERT_EQ(::symlink("../outside", QFile::encodeName(project + "/up").constData()), 0);
        root = UniqueFd(::open(QFile::encodeName(project).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(root);
    }
    QString project;
    QString outside;
    UniqueFd root;
};

TEST_F(OpenBeneathTest, theWayNeverLeadsOutOfTheFolder) {
    using Opener = std::function<int(int, const QByteArray &, int, mode_t)>;
    struct Row {
        const char *what;
        QByteArray path;
        // The two columns differ because the walk refuses links and ".." outright, while
        // openBeneath refuses only a way that really leaves the folder.
        int beneath;  // 0: opens; else the errno
        int walking;
    };
    // "styles/img" shows the difference: openBeneath follows the link to css/img, the walk stops
    // at the link with ELOOP. The walk takes "/proc/self/root" as names below the project, where
    // there is no "proc", hence ENOENT.
    const Row rows[] = {
        {"the folder itself", "", 0, 0},
        {"a folder inside", "css/img", 0, 0},
        {"a link that stays inside", "styles/img", 0, ELOOP},
        {"an absolute link out", "away", EXDEV, ELOOP},
        {"a relative link out", "up", EXDEV, ELOOP},
        {"through a link out", "away/x", EXDEV, ELOOP},
        {"a climb out", "../outside", EXDEV, EXDEV},
        {"a climb that comes back", "css/../css", 0, EXDEV},
        {"a magic link", "/proc/self/root", EXDEV, ENOENT},
        {"a file as a folder", "index.html/x", ENOTDIR, ENOTDIR},
        {"nothing there", "missing/x", ENOENT, ENOENT},
    };
    const std::pair<const char *, Opener> openers[] = {{"openat2", openBeneath}, {"walking", openBeneathWalking}};
    for (const auto &[name, open] : openers) {
        for (const Row &row : rows) {
            SCOPED_TRACE(std::string(name) + ": " + row.what);
            // Cleared first, so that a value left by the row before can't pass for this one's.
            errno = 0;
            const UniqueFd fd(open(root.get(), row.path, O_RDONLY | O_DIRECTORY, 0));
            const int expected = name == std::string("openat2") ? row.beneath : row.walking;
            EXPECT_EQ(fd ? 0 : errno, expected) << std::strerror(errno);
            if (!fd && (expected == EXDEV || expected == ELOOP)) {
                EXPECT_TRUE(leadsOutOfFolder(errno));
            }
        }
    }
}

// The fallback walk under a folder that trades places with a link out of the
// project again and again: every write lands inside.
TEST_F(OpenBeneathTest, theWalkingFallbackKeepsWritesInsideWhileAFolderIsSwapped) {
    const QByteArray sub = QFile::encodeName(project + "/css");
    const QByteArray link = QFile::encodeName(project + "/away");
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        while (!stop) {
            // RENAME_EXCHANGE trades the two names in one step, so neither is ever missing. When
            // this first swap fails the second is skipped, since it would leave the names the
            // wrong way round.
            if (::renameat2(AT_FDCWD, sub.constData(), AT_FDCWD, link.constData(), RENAME_EXCHANGE) != 0) continue;
            std::this_thread::sleep_for(std::chrono::microseconds(20));
            ::renameat2(AT_FDCWD, sub.constData(), AT_FDCWD, link.constData(), RENAME_EXCHANGE);
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    });
    int written = 0;
    for (int i = 0; i < 1500; ++i) {
        // The write goes through the open descriptor, so a swap after this line can't redirect it.
        // An open that meets the link fails and the round writes nothing.
        const UniqueFd folder(openBeneathWalking(root.get(), "css/img", O_RDONLY | O_DIRECTORY));
        if (folder && writeFileAtomicallyAt(folder.get(), QByteArray("page-") + QByteArray::number(i), "x", 0644)) ++written;
    }
    stop = true;
    // The checks below look css up by name, so the swapping has to be over first.
    swapper.join();
    // Without one successful write the two checks below would prove nothing.
    EXPECT_GT(written, 0);
    EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{});
    // Each round has its own file name, so the count must match exactly; a temporary left behind
    // would make it too high.
    EXPECT_EQ(QDir(project + "/css/img").entryList(QDir::Files | QDir::Hidden).size(), written);
}

} // namespace
