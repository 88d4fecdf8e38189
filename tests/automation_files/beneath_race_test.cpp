// Reads, writes, folder creations and deletes of the file tools while another thread
// swaps a project folder for a link out of the project, again and again:
// nothing is ever read, written, made or removed outside.
#include "automation_fixture.h"
#include "automation/project_text_read.h"
#include "support/folder_swapper.h"

#include <QDir>

#include <iostream>

namespace {

// Runs the file operations in a loop on the test's thread while a FolderSwapper keeps exchanging
// the project's "sub" folder for a link to a second folder. Both folders hold files of the same
// names but with different text, so an operation that followed the link would find something to
// read or delete there. Single operations may fail during a swap; the test counts the successes,
// then compares the outside folder with its state before the loop.
class BeneathRaceTest : public PublishingTest {
protected:
    void SetUp() override {
        PublishingTest::SetUp();
        // Resolved paths, so a link higher up in the temporary folder's path plays no part in the
        // test.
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
    // One victim file per round is needed, since a successful delete uses it up.
    static constexpr int kRounds = 600;
    QString project;
    QString outside;
};

TEST_F(BeneathRaceTest, aFolderSwappedForALinkOutsideNeverLetsAToolActOutside) {
    const QStringList before = folderEntries(outside);
    FolderSwapper swapper(project + "/sub", outside);
    ASSERT_TRUE(swapper.running());
    int written = 0, made = 0, deleted = 0, read = 0;
    QStringList texts;
    // A Trash that refuses each item, which sends the delete on to the permanent removal, the step
    // that has to hold against the swap.
    const TrashMover refusingTrash = [](const QString &) { return TrashOutcome{false, {}, "No Trash here."}; };
    for (int i = 0; i < kRounds; ++i) {
        // fileOpFailure returns none on success, so only operations that went through are counted.
        // A refusal while the link is in place is an expected outcome.
        if (!fileOpFailure([&] { writeProjectFile(*state, QStringLiteral("sub/page-%1.html").arg(i), "x"); })) ++written;
        if (!fileOpFailure([&] { createProjectFolder(*state, QStringLiteral("sub/made-%1").arg(i)); })) ++made;
        if (!fileOpFailure([&] {
                deleteProjectItem(*state, QStringLiteral("sub/victim-%1.html").arg(i), deleteForGoodWhenTrashRefuses,
                                  refusingTrash);
            }))
            ++deleted;
        if (!fileOpFailure([&] { texts.append(readProjectTextFile(*state, "sub/secret.html").decoded.text); })) ++read;
    }
    // The swapping has to end before the folders are compared.
    swapper.stop();

    std::cout << "swaps " << swapper.swaps() << ", writes " << written << ", folders " << made << ", deletes " << deleted
              << ", reads " << read << "\n";
    // With few swaps the loop would hardly meet the link, and the checks below would prove little.
    EXPECT_GT(swapper.swaps(), 100) << "the folder was swapped while the tools ran";
    const FolderChanges changes = folderChangesSince(before, outside);
    // At most ten names are printed; the full count follows in the message.
    EXPECT_EQ(changes.added.mid(0, 10), QStringList{}) << changes.added.size() << " entries made outside";
    EXPECT_EQ(changes.removed.mid(0, 10), QStringList{}) << changes.removed.size() << " entries removed outside";
    // The comparison of entries covers what was added or removed; an overwritten file shows only
    // in its bytes.
    for (int i = 0; i < kRounds; ++i)
        ASSERT_EQ(readFile(outside + QStringLiteral("/victim-%1.html").arg(i)), QByteArray("outside")) << i;
    EXPECT_FALSE(texts.contains("outside")) << "a read never reached outside";
    // Some operations must have succeeded, otherwise tools that refuse everything would pass.
    EXPECT_GT(read, 0);
    EXPECT_GT(written, 0);
    EXPECT_GT(deleted, 0);
    // What did happen happened inside.
    for (int i = 0; i < kRounds; ++i) {
        const QString page = project + QStringLiteral("/sub/page-%1.html").arg(i);
        // A page may be missing because its write was refused, but one that exists must hold the
        // full text.
        if (QFileInfo::exists(page)) {
            EXPECT_EQ(readFile(page), QByteArray("x"));
        }
    }
}

} // namespace
