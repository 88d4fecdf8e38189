// The file commands: the question, then the operation on its answer.
#include "app/tree/file_commands.h"
#include "app/dialogs/file_dialogs.h"
#include "file_ops_fixture.h"
#include "publishing/publishing_fixture.h"
#include "tree/project_trees.h"
#include "workspace/window_status.h"

namespace {

// Runs the rename, new-folder, new-file and delete commands on a real temporary project, with the
// user's replies scripted beforehand. SetUp makes the folder, points the app state at it and loads
// its tree, so a command finds its target ready. A test queues replies in `dialogs`, runs commands
// through `runTask`, then compares the recorded questions, the disk and the status message.
// Replies are used up in order, so a queue has to follow the sequence of questions.
class FileCommandsTest : public PublishingTest {
protected:
    void SetUp() override {
        PublishingTest::SetUp();
        project = QDir(makeFolder("project")).canonicalPath();
        writeFile(project + "/index.html", "home");
        // Occupies the default folder name, so the proposal has to move on to "untitled folder 2".
        QDir().mkpath(project + "/untitled folder");
        state->setLocalFolder(QUrl::fromLocalFile(project));
        runTask(state->trees().loadLocalFolder(project));
    }
    QString project;
};

TEST_F(FileCommandsTest, renameAsksThenRenamesWhatWasTyped) {
    const RemoteFile item = remoteItem("index.html", project + "/index.html", false);
    // `nullopt` is a cancelled prompt: the first run must leave index.html alone, the second
    // renames it.
    dialogs->textAnswers = {std::nullopt, QString("home.html")};
    runTask(renameWithPrompt(*state, item, true));
    EXPECT_TRUE(QFileInfo::exists(project + "/index.html")) << "cancelled";
    runTask(renameWithPrompt(*state, item, true));
    EXPECT_EQ(readFile(project + "/home.html"), QByteArray("home"));
    ASSERT_EQ(dialogs->textPrompts.size(), 2);
    EXPECT_EQ(dialogs->textPrompts[1], renamePrompt(item));
    EXPECT_EQ(state->status().statusMessage(), std::optional<QString>("Renamed index.html to home.html"));
}

TEST_F(FileCommandsTest, newItemsProposeAFreeNameInTheTargetFolder) {
    dialogs->textAnswers = {QString("untitled folder 2"), std::nullopt, QString("page.html")};
    runTask(newFolderCommand(*state));
    runTask(newFileCommand(*state));
    runTask(newFileCommand(*state));
    ASSERT_EQ(dialogs->textPrompts.size(), 3);
    EXPECT_EQ(dialogs->textPrompts[0], newFolderPrompt(project, "untitled folder 2"));
    // No untitled.html exists, so this proposal carries no number; cancelling it creates nothing.
    EXPECT_EQ(dialogs->textPrompts[1], newFilePrompt(project, "untitled.html"));
    EXPECT_TRUE(QFileInfo(project + "/untitled folder 2").isDir());
    EXPECT_FALSE(QFileInfo::exists(project + "/untitled.html")) << "cancelled";
    EXPECT_TRUE(QFileInfo(project + "/page.html").isFile());
    EXPECT_EQ(state->status().statusMessage(), std::optional<QString>("Created file page.html in " + project));
}

TEST_F(FileCommandsTest, withNoTargetNothingIsAsked) {
    state->setLocalFolder(std::nullopt);
    runTask(newFolderCommand(*state));
    runTask(newFileCommand(*state));
    EXPECT_TRUE(dialogs->textPrompts.isEmpty());
}

TEST_F(FileCommandsTest, deleteSaysWhyItCantOrAsksThenMovesToTheTrash) {
    const RemoteFileList serverFiles = {remoteItem("a.html", "/www/a.html", false)};
    const RemoteFileList local = {remoteItem("index.html", project + "/index.html", false)};
    // The last argument says whether the items are local. With no connection the refusal must come
    // before any question, so no alert is recorded.
    runTask(deleteItemsCommand(*state, serverFiles, false));
    EXPECT_EQ(state->status().statusMessage(), std::optional<QString>("Connect to the server to delete files on it."));
    EXPECT_TRUE(dialogs->alerts.isEmpty()) << "nothing is asked";

    // Button 1 cancels and button 0 confirms, so the file survives the first run only.
    dialogs->alertAnswers = {1, 0};
    runTask(deleteItemsCommand(*state, local, true));
    EXPECT_TRUE(QFileInfo::exists(project + "/index.html")) << "cancelled";
    runTask(deleteItemsCommand(*state, local, true));
    ASSERT_EQ(dialogs->alerts.size(), 2);
    EXPECT_EQ(dialogs->alerts[1], deleteItemsAlert(local, true));
    EXPECT_FALSE(QFileInfo::exists(project + "/index.html"));
    // Finding the same bytes in the Trash shows that the file was moved and not just removed.
    EXPECT_EQ(readFile(qEnvironmentVariable("XDG_DATA_HOME") + "/Trash/files/index.html"), QByteArray("home"));
    EXPECT_EQ(state->status().statusMessage(), std::optional<QString>("Moved index.html to the Trash"));
}

} // namespace
