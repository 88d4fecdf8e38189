// Reads, writes, folder creations and deletes of the file tools while another thread
// swaps a project folder for a link out of the project, again and again:
// nothing is ever read, written, made or removed outside.
#include "automation_fixture.h"
#include "automation/project_text_read.h"

#include <QDir>

#include <atomic>
#include <chrono>
#include <iostream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class BeneathRaceTest : public PublishingTest {
protected:
    void SetUp() override {
        PublishingTest::SetUp();
        project = QDir(makeFolder("project")).canonicalPath();
        outside = QDir(makeFolder("outside")).canonicalPath();
        QDir().mkpath(project + "/sub");
        for (int i = 0; i < kRounds; ++i) {
            writeFile(project + QStringLiteral("/sub/victim-%1.html").arg(i), "inside");
            writeFile(outside + QStringLiteral("/victim-%1.html").arg(i), "outside");
        }
        writeFile(project + "/sub/secret.html", "inside");
        writeFile(outside + "/secret.html", "outside");
        state->setLocalFolder(QUrl::fromLocalFile(project));
    }
    static constexpr int kRounds = 600;
    QString project;
    QString outside;
};

TEST_F(BeneathRaceTest, aFolderSwappedForALinkOutsideNeverLetsAToolActOutside) {
    const QStringList before = QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    // The folder and a link out of the project trade places atomically
    // (RENAME_EXCHANGE), so "sub" is always there: the folder or the link.
    const QByteArray sub = QFile::encodeName(project + "/sub");
    const QByteArray links[] = {QFile::encodeName(project + "/link-absolute"), QFile::encodeName(project + "/link-relative")};
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), links[0].constData()), 0);
    ASSERT_EQ(::symlink("../outside", links[1].constData()), 0);
    std::atomic<bool> stop{false};
    std::atomic<int> swaps{0};
    std::thread swapper([&] {
        for (int n = 0; !stop; ++n) {
            const QByteArray &link = links[n % 2];
            if (::renameat2(AT_FDCWD, sub.constData(), AT_FDCWD, link.constData(), RENAME_EXCHANGE) != 0) continue;
            std::this_thread::sleep_for(std::chrono::microseconds(20));
            ::renameat2(AT_FDCWD, sub.constData(), AT_FDCWD, link.constData(), RENAME_EXCHANGE);
            ++swaps;
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
    });
    int written = 0, made = 0, deleted = 0, read = 0;
    QStringList texts;
    const TrashMover refusingTrash = [](const QString &) { return TrashOutcome{false, {}, "No Trash here."}; };
    for (int i = 0; i < kRounds; ++i) {
        if (!fileOpFailure([&] { writeProjectFile(*state, QStringLiteral("sub/page-%1.html").arg(i), "x"); })) ++written;
        if (!fileOpFailure([&] { createProjectFolder(*state, QStringLiteral("sub/made-%1").arg(i)); })) ++made;
        if (!fileOpFailure([&] {
                deleteProjectItem(*state, QStringLiteral("sub/victim-%1.html").arg(i), deleteForGoodWhenTrashRefuses,
                                  refusingTrash);
            }))
            ++deleted;
        if (!fileOpFailure([&] { texts.append(readProjectTextFile(*state, "sub/secret.html").decoded.text); })) ++read;
    }
    stop = true;
    swapper.join();

    std::cout << "swaps " << swaps << ", writes " << written << ", folders " << made << ", deletes " << deleted
              << ", reads " << read << "\n";
    EXPECT_GT(swaps.load(), 100) << "the folder was swapped while the tools ran";
    const QStringList after = QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    QStringList added, removed;
    for (const QString &name : after)
        if (!before.contains(name)) added.append(name);
    for (const QString &name : before)
        if (!after.contains(name)) removed.append(name);
    EXPECT_EQ(added.mid(0, 10), QStringList{}) << added.size() << " entries made outside";
    EXPECT_EQ(removed.mid(0, 10), QStringList{}) << removed.size() << " entries removed outside";
    for (int i = 0; i < kRounds; ++i)
        ASSERT_EQ(readFile(outside + QStringLiteral("/victim-%1.html").arg(i)), QByteArray("outside")) << i;
    EXPECT_FALSE(texts.contains("outside")) << "a read never reached outside";
    EXPECT_GT(read, 0);
    EXPECT_GT(written, 0);
    EXPECT_GT(deleted, 0);
    // What did happen happened inside.
    for (int i = 0; i < kRounds; ++i) {
        const QString page = project + QStringLiteral("/sub/page-%1.html").arg(i);
        if (QFileInfo::exists(page)) {
            EXPECT_EQ(readFile(page), QByteArray("x"));
        }
    }
}

} // namespace
