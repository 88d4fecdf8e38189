// Save, upload and publish, against an in-memory server.
#include "publishing/server_session.h"
#include "publishing/server_tree.h"
#include "tree/project_trees.h"
#include "state/tree_opening.h"
#include "state/window_closing.h"
#include "support/tab_records.h"
#include "publishing/sync_badges.h"
#include "publishing_fixture.h"
#include "workspace/open_file.h"
#include "workspace/tabs.h"
#include "workspace/window_status.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Every test starts with a server that already holds /www/index.html and a window attached with
// the project folder paired to /www, so project + "/page.html" corresponds to "/www/page.html".
// Tests build tabs by hand, run one publisher or closing task to its end, then compare four
// places: the disk, the fake server, the status texts and the shared transfer registry.
class SaveTest : public FakeServerTest {
protected:
    // The base class goes first because the lines after it already use server, state and project.
    // A test that needs an unconnected window undoes the attach itself.
    void SetUp() override {
        FakeServerTest::SetUp();
        server->addFile("/www/index.html", "old");
        attach(*state, server, project, "/www");
    }
    // New records are expected at the end of the registry's list, so this is the latest transfer.
    // Call it only after something was recorded, since last() needs a non-empty list.
    const TRVTransfer &lastRecord() const { return TRVTransferRegistry::shared().transfers().last(); }
    // Counts attempts, not successes: the fake server logs a call even when it then fails, so a
    // refused upload adds one too. The space in "upload " keeps the match to that exact verb.
    int uploads() const {
        int n = 0;
        for (const QString &c : server->calls)
            if (c.startsWith("upload ")) ++n;
        return n;
    }
};

TEST_F(SaveTest, aLocalTabIsWrittenWithoutARecompute) {
    writeFile(project + "/page.html", "before");
    // The last two arguments are the tab's current text and the text it takes as saved. They
    // differ, so the tab starts out modified, while the saved text matches what is on disk.
    const TRVNewTab tab = localTab(project + "/page.html", "after", "before");
    addAndSelect(*state, tab);
    runTask(state->publisher().save());
    EXPECT_EQ(readFile(project + "/page.html"), "after");
    EXPECT_EQ(state->status().statusMessage(), QString("Saved page.html"));
    EXPECT_FALSE(tabWithID(*state, tab.id)->isModified());
    // Saving a project file must not schedule a walk of the sync badges. A server tab's save does
    // schedule one, as the upload test further down checks.
    EXPECT_FALSE(state->badges().syncRecomputeTask());
    EXPECT_FALSE(state->status().isBusy());
}

TEST_F(SaveTest, aLocalSaveKeepsTheFilesLinksAndRefusesAReadOnlyFile) {
    writeFile(project + "/page.html", "before");
    // A hard link is a second name for the same file. If a save wrote a new file and renamed it
    // over the old one, this name would keep "before"; seeing "after" here proves that the bytes
    // were written into the existing file.
    ASSERT_EQ(::link(QFile::encodeName(project + "/page.html").constData(),
                     QFile::encodeName(root() + "/page-link.html").constData()), 0);
    const TRVNewTab tab = localTab(project + "/page.html", "after", "before");
    addAndSelect(*state, tab);
    runTask(state->publisher().save());
    EXPECT_EQ(readFile(root() + "/page-link.html"), "after") << "the other link sees the saved bytes";

    writeFile(project + "/locked.html", "before");
    // Mode 0444 leaves only read permission. The save has to report this and leave both the file
    // and the tab's edits as they were.
    ASSERT_EQ(::chmod(QFile::encodeName(project + "/locked.html").constData(), 0444), 0);
    const TRVNewTab locked = localTab(project + "/locked.html", "after", "before");
    addAndSelect(*state, locked);
    runTask(state->publisher().save());
    EXPECT_EQ(readFile(project + "/locked.html"), "before");
    EXPECT_TRUE(tabWithID(*state, locked.id)->isModified());
    // Only the end of the message is compared, which leaves its beginning free to change. With
    // value_or, a missing message fails the check instead of reading an empty optional.
    EXPECT_TRUE(state->status().errorMessage().value_or("").endsWith(": locked.html is read-only."))
        << state->status().errorMessage().value_or("").toStdString();
}

TEST_F(SaveTest, aServerTabIsUploadedRecordedAndItsCopyKept) {
    TRVNewTab tab = serverTab("/www/index.html", "<h1>new</h1>", "old");
    // The mirror is the tab's copy on the local disk. One save has to bring three things into
    // step: the server's file, this copy and the tab's saved text.
    tab.mirrorURL = QUrl::fromLocalFile(root() + "/mirror/index.html");
    addAndSelect(*state, tab);
    runTask(state->publisher().save());
    EXPECT_EQ(server->fileData("/www/index.html"), "<h1>new</h1>");
    EXPECT_EQ(readFile(root() + "/mirror/index.html"), "<h1>new</h1>");
    EXPECT_EQ(state->status().statusMessage(), QString("Saved and uploaded index.html"));
    EXPECT_FALSE(tabWithID(*state, tab.id)->isModified());
    EXPECT_FALSE(state->status().errorMessage());
    const TRVTransfer &record = lastRecord();
    EXPECT_EQ(record.name, "index.html");
    EXPECT_EQ(record.path, "/www/index.html");
    EXPECT_EQ(record.direction, TRVTransfer::Direction::upload);
    EXPECT_EQ(record.status, TRVTransfer::Status::done);
    // "<h1>new</h1>" is 4 + 3 + 5 = 12 bytes.
    EXPECT_EQ(record.bytes, 12);
    // A finished upload keeps its retry callable as well, not just a failed one.
    EXPECT_TRUE(record.retry);
    EXPECT_TRUE(state->badges().syncRecomputeTask()) << "a walk follows 0.4 s later";
    // The clock notes each delay asked of it, so the wait before the walk can be checked by its
    // length without the test having to sit through it.
    EXPECT_EQ(clock->requested.back(), std::chrono::milliseconds(400));
}

TEST_F(SaveTest, aSaveWithoutASessionKeepsTheTabModifiedAndRecordsNothing) {
    // Client and connection state are both cleared, so the window neither holds a session nor
    // claims to have one.
    state->session().setClient(nullptr);
    state->session().setConnectionState(ConnectionState::disconnected());
    const TRVNewTab tab = serverTab("/www/index.html", "new", "old");
    addAndSelect(*state, tab);
    // The registry is shared, so its size is taken beforehand and compared afterwards. Without a
    // session no attempt is made and not even a failed record appears, unlike an upload that the
    // server refuses.
    const qsizetype records = TRVTransferRegistry::shared().transfers().size();
    runTask(state->publisher().save());
    EXPECT_EQ(state->status().errorMessage(),
              QString("Upload failed. No active connection. Connect to a server before continuing. The file on the "
                      "server is unchanged and your changes are still in this tab."));
    EXPECT_TRUE(tabWithID(*state, tab.id)->isModified());
    EXPECT_EQ(TRVTransferRegistry::shared().transfers().size(), records);
    EXPECT_FALSE(state->status().isBusy());
}

TEST_F(SaveTest, theFailureTextSaysWhetherTheServersFileWasTouched) {
    struct Variant {
        const char *name;
        // The error carries the mark that decides the ending: plain, it means the server's file
        // was never opened; with markServerFileTouched(), the file may have been cut short.
        TransferError error;
        QString ending;
    };
    const std::vector<Variant> variants{
        {"refused before the server opened the file", TransferError::protocolError(553, "Could not create file."),
         "The file on the server is unchanged and your changes are still in this tab."},
        {"failed after the server opened the file",
         TransferError::protocolError(451, "Transfer aborted.").markServerFileTouched(),
         "The file on the server may be incomplete; your changes are still in this tab."},
    };
    for (const Variant &v : variants) {
        SCOPED_TRACE(v.name);
        // The log is shared between rounds. Emptying it makes sure that the last line checked
        // below was written by this round's save.
        TransferLog::shared().setLines({});
        // The hook runs ahead of the fake server's own work, and throwing from it makes that call
        // fail. It refers to this round's v, so each round installs its own before saving.
        server->before = [&](const QString &verb, const QString &) {
            if (verb == "upload") throw v.error;
        };
        TRVNewTab tab = serverTab("/www/index.html", "new", "old");
        tab.mirrorURL = QUrl::fromLocalFile(root() + "/mirror/index.html");
        addAndSelect(*state, tab);
        runTask(state->publisher().save());
        EXPECT_EQ(state->status().errorMessage(), "Upload failed. " + v.error.userText() + " " + v.ending);
        EXPECT_TRUE(tabWithID(*state, tab.id)->isModified());
        EXPECT_EQ(lastRecord().status, TRVTransfer::Status::failed);
        EXPECT_EQ(lastRecord().errorMessage, v.error.userText());
        // After a failed upload the log ends by naming the local copy, so the user can find the
        // text that did not reach the server.
        EXPECT_EQ(logLines().last(), "↺ Local copy kept at " + root() + "/mirror/index.html");
    }
}

TEST_F(SaveTest, textTypedDuringTheUploadKeepsTheTabModified) {
    const TRVNewTab tab = serverTab("/www/index.html", "sent", "old");
    addAndSelect(*state, tab);
    // The gate holds the upload inside the fake server, which gives the test a moment when the
    // text has been sent but the save has not finished.
    server->gate = std::make_shared<TestGate>();
    // The task is started here without being run to its end, so the test can type while it is
    // suspended. It is moved into runTask later because a QCoro task cannot be copied.
    auto saving = state->publisher().save();
    // Typing must wait until the upload is parked at the gate. Typed any earlier, the new text
    // could still have been part of what was sent.
    ASSERT_TRUE(waitUntil([&] { return server->gate->hasWaiters(); }));
    EXPECT_TRUE(state->status().isBusy());
    editTabText(state->tabs(), tab.id, "sent, then more");
    server->gate->release();
    runTask(std::move(saving));
    EXPECT_EQ(server->fileData("/www/index.html"), "sent");
    // The saved text becomes what was sent, not what the tab holds when the upload ends. Comparing
    // "sent" with "sent, then more" keeps the tab modified, so the later typing isn't mistaken for
    // saved.
    EXPECT_EQ(tabWithID(*state, tab.id)->savedText, "sent");
    EXPECT_TRUE(tabWithID(*state, tab.id)->isModified());
    EXPECT_EQ(state->status().statusMessage(), QString("Saved and uploaded index.html"));
}

TEST_F(SaveTest, aPendingPreviewEditIsSavedAndTabsThatAreNotTextAreRefused) {
    const TRVNewTab tab = serverTab("/www/index.html", "typed", "old");
    addAndSelect(*state, tab);
    // The save awaits this hook before it takes the tab's text, so "edited in the page" is
    // uploaded rather than "typed". The lambda is a coroutine whose captures live in the lambda
    // object, so it has to stay stored in previewEditFlush while it runs.
    state->previewEditFlush = [this, id = tab.id]() -> QCoro::Task<> {
        editTabText(state->tabs(), id, "edited in the page");
        co_return;
    };
    runTask(state->publisher().save());
    EXPECT_EQ(server->fileData("/www/index.html"), "edited in the page");

    TRVNewTab image = serverTab("/www/logo.png", "", "");
    // The kind decides here. An image tab gets a status message instead of being sent as text.
    image.kind = TRVFileKind::image;
    addAndSelect(*state, image);
    runTask(state->publisher().save());
    EXPECT_EQ(state->status().statusMessage(), QString("logo.png isn't a text file"));
}

TEST_F(SaveTest, publishingSavesEveryChangedTabAndRestoresTheSelection) {
    const TRVNewTab a = serverTab("/www/a.html", "A", "");
    // The server has no /www/missing folder, so this upload fails. Folders are not made for a tab
    // opened from the server, whereas a project file's missing folders are, as a later test shows.
    const TRVNewTab b = serverTab("/www/missing/b.html", "B", "");
    const TRVNewTab c = serverTab("/www/c.html", "C", "");
    const TRVNewTab clean = serverTab("/www/clean.html", "same", "same");
    // The failing b stands before c, so c reaching the server shows that one failure doesn't end
    // the publish. The selected tab is one with nothing to save, which would reveal any switching
    // between tabs.
    setTabs(state->tabs(), {a, clean, b, c});
    state->tabs().setSelectedFileID(clean.id);
    int selectionChanges = 0;
    // With the state as context object the connection ends when the state is destroyed, so the
    // lambda can't be called after that.
    QObject::connect(&state->tabs(), &Tabs::selectedFileIDChanged, state.get(), [&] { ++selectionChanges; });
    runTask(state->publisher().publishChanges());
    EXPECT_EQ(selectionChanges, 0) << "nothing on screen switches while the tabs are saved";
    EXPECT_FALSE(tabWithID(*state, a.id)->isModified());
    EXPECT_TRUE(tabWithID(*state, b.id)->isModified()) << "the failing tab keeps its edits";
    EXPECT_FALSE(tabWithID(*state, c.id)->isModified());
    EXPECT_EQ(server->fileData("/www/a.html"), "A");
    EXPECT_EQ(server->fileData("/www/c.html"), "C");
    EXPECT_FALSE(server->hasFile("/www/missing/b.html"));
    EXPECT_TRUE(state->status().errorMessage().value_or("").startsWith("Upload failed. "));
    EXPECT_EQ(state->status().statusMessage(), QString("Published 2 files")) << "the files that reached the server";
    EXPECT_EQ(state->tabs().selectedFileID(), clean.id);
    // One attempt each for a, b and c, the failed one included. The clean tab is skipped.
    EXPECT_EQ(uploads(), 3);

    setTabs(state->tabs(), {clean});
    runTask(state->publisher().publishChanges());
    EXPECT_EQ(state->status().statusMessage(), QString("No changes to publish"));
}

TEST_F(SaveTest, uploadSavesAProjectFileAndSendsItToItsServerPath_whileSaveOnlyWritesTheDisk) {
    writeFile(project + "/page.html", "before");
    const TRVNewTab tab = localTab(project + "/page.html", "typed", "before");
    addAndSelect(*state, tab);
    runTask(state->publisher().save());
    EXPECT_EQ(readFile(project + "/page.html"), "typed");
    EXPECT_FALSE(server->hasFile("/www/page.html")) << "Save leaves the server alone";
    EXPECT_EQ(state->status().statusMessage(), QString("Saved page.html"));
    EXPECT_EQ(uploads(), 0);

    // Replaces the 5 characters of "typed" from position 0 with "uploaded". TRVSavedText::stays
    // leaves the saved text alone, so the tab counts as modified again.
    state->tabs().document(tab.id)->edit(0, 5, "uploaded", TRVSavedText::stays);
    const qsizetype records = TRVTransferRegistry::shared().transfers().size();
    runTask(state->publisher().saveAndUpload());
    EXPECT_EQ(readFile(project + "/page.html"), "uploaded");
    EXPECT_EQ(server->fileData("/www/page.html"), "uploaded");
    EXPECT_EQ(state->status().statusMessage(), QString("Saved and uploaded page.html"));
    EXPECT_FALSE(state->status().errorMessage());
    EXPECT_FALSE(tabWithID(*state, tab.id)->isModified());
    EXPECT_FALSE(state->status().isBusy());
    // Saving to disk adds no record of its own; only the upload does. The assertion stops the test
    // here if none was added, before the last record is read.
    ASSERT_EQ(TRVTransferRegistry::shared().transfers().size(), records + 1);
    const TRVTransfer &record = lastRecord();
    EXPECT_EQ(record.name, "page.html");
    EXPECT_EQ(record.path, "/www/page.html");
    EXPECT_EQ(record.direction, TRVTransfer::Direction::upload);
    EXPECT_EQ(record.status, TRVTransfer::Status::done);
    // "uploaded" is 8 bytes.
    EXPECT_EQ(record.bytes, 8);
    // The badge is already right at this point, while the walk is still only scheduled: a
    // successful upload sets it directly.
    EXPECT_EQ(state->badges().syncStates().value(project + "/page.html"), TRVSyncState::inSync);
    EXPECT_TRUE(state->badges().syncRecomputeTask()) << "a walk follows";

    // A file in a folder the server lacks: the folders are made first.
    writeFile(project + "/blog/2024/post.html", "");
    const TRVNewTab deep = localTab(project + "/blog/2024/post.html", "<p>post</p>", "");
    addAndSelect(*state, deep);
    runTask(state->publisher().saveAndUpload());
    EXPECT_EQ(server->fileData("/www/blog/2024/post.html"), "<p>post</p>");
    EXPECT_EQ(state->status().statusMessage(), QString("Saved and uploaded post.html"));

    // A file outside the project has no server path: it is only saved.
    const QString outside = makeFolder("elsewhere") + "/note.html";
    writeFile(outside, "");
    const TRVNewTab loose = localTab(outside, "note", "");
    addAndSelect(*state, loose);
    // Earlier steps have already uploaded, so only the difference from this count can show that
    // the outside file was not sent.
    const int before = uploads();
    runTask(state->publisher().saveAndUpload());
    EXPECT_EQ(readFile(outside), "note");
    EXPECT_EQ(state->status().statusMessage(), QString("Saved note.html"));
    EXPECT_EQ(uploads(), before);
}

TEST_F(SaveTest, aFailedUploadAfterAGoodSaveKeepsTheFileSavedAndBadgedForUpload) {
    writeFile(project + "/page.html", "before");
    // The server's copy has the size of the new text: by size and time alone a walk would call them equal.
    server->addFile("/www/page.html", "TYPED");
    const TRVNewTab tab = localTab(project + "/page.html", "typed", "before");
    addAndSelect(*state, tab);
    const TransferError refused = TransferError::protocolError(553, "Could not create file.");
    server->before = [&](const QString &verb, const QString &) {
        if (verb == "upload") throw refused;
    };
    runTask(state->publisher().saveAndUpload());
    EXPECT_EQ(readFile(project + "/page.html"), "typed") << "the save stands";
    EXPECT_FALSE(tabWithID(*state, tab.id)->isModified());
    // The message stops after the reason. Nothing needs to be said about unsaved changes, because
    // the text is already on disk and the tab is clean.
    EXPECT_EQ(state->status().errorMessage(), "Upload failed. " + refused.userText());
    EXPECT_EQ(lastRecord().status, TRVTransfer::Status::failed);
    EXPECT_EQ(lastRecord().path, "/www/page.html");
    // The failure itself marks the file as newer than the server's copy, before any walk has
    // compared the two.
    EXPECT_EQ(state->badges().syncStates().value(project + "/page.html"), TRVSyncState::localNewer);
    EXPECT_EQ(state->badges().pendingUploadCount(), 1);
    EXPECT_FALSE(state->status().isBusy());
    // The walk meets two files of 5 bytes each, "typed" and "TYPED". Only the remembered failure
    // tells it that they differ, so it must not overwrite that with a comparison by size.
    runTask(state->badges().computeSyncStates(true));
    EXPECT_EQ(state->badges().syncStates().value(project + "/page.html"), TRVSyncState::localNewer)
        << "a walk keeps it waiting for upload";

    // A failure once the server had opened its copy says that copy may be cut short.
    const TransferError aborted = TransferError::protocolError(451, "Transfer aborted.").markServerFileTouched();
    server->before = [&](const QString &verb, const QString &) {
        if (verb == "upload") throw aborted;
    };
    // An insertion at the start that removes nothing, giving "#typed". It makes the tab modified
    // again, so there is something new to save before the second failing upload.
    state->tabs().document(tab.id)->edit(0, 0, "#", TRVSavedText::stays);
    runTask(state->publisher().saveAndUpload());
    EXPECT_EQ(readFile(project + "/page.html"), "#typed");
    EXPECT_EQ(state->status().errorMessage(),
              "Upload failed. " + aborted.userText() + " The file on the server may be incomplete.");

    // Uploaded at last: in sync, and the walks say so again.
    server->before = nullptr;
    // The tab was saved by the previous call and has no new edits, yet the file is uploaded. This
    // command sends the file whether or not the tab is modified.
    runTask(state->publisher().saveAndUpload());
    EXPECT_EQ(server->fileData("/www/page.html"), "#typed");
    // A successful upload has to clear the remembered failure as well as the badge, or this walk
    // would bring the old state back.
    runTask(state->badges().computeSyncStates(true));
    EXPECT_EQ(state->badges().syncStates().value(project + "/page.html"), TRVSyncState::inSync);

    // Not connected: the file is saved, nothing is tried.
    server->before = nullptr;
    state->session().setClient(nullptr);
    state->session().setConnectionState(ConnectionState::disconnected());
    state->tabs().document(tab.id)->edit(0, 0, "!", TRVSavedText::stays);
    const qsizetype records = TRVTransferRegistry::shared().transfers().size();
    runTask(state->publisher().saveAndUpload());
    EXPECT_EQ(readFile(project + "/page.html"), "!#typed");
    EXPECT_EQ(state->status().statusMessage(), QString("Saved page.html"));
    EXPECT_EQ(TRVTransferRegistry::shared().transfers().size(), records);
}

TEST_F(SaveTest, publishingUploadsProjectFilesAndServerTabs_andCountsWhatReachedTheServer) {
    writeFile(project + "/a.html", "");
    const QString outside = makeFolder("elsewhere") + "/b.html";
    writeFile(outside, "");
    const TRVNewTab inProject = localTab(project + "/a.html", "A", "");
    const TRVNewTab loose = localTab(outside, "B", "");
    const TRVNewTab remote = serverTab("/www/index.html", "C", "old");
    setTabs(state->tabs(), {inProject, loose, remote});
    // The tab without a server path is selected, to check that publishing neither skips it nor
    // moves the selection away from it.
    state->tabs().setSelectedFileID(loose.id);
    runTask(state->publisher().publishChanges());
    EXPECT_EQ(server->fileData("/www/a.html"), "A");
    EXPECT_EQ(server->fileData("/www/index.html"), "C");
    EXPECT_EQ(readFile(project + "/a.html"), "A");
    EXPECT_EQ(readFile(outside), "B") << "saved, with no place on the server";
    // Three tabs are saved but the count is 2, since the file outside the project is written only
    // to disk. Having no server path is not an error either.
    EXPECT_EQ(state->status().statusMessage(), QString("Published 2 files"));
    EXPECT_FALSE(state->status().errorMessage());
    for (const OpenFile &tab : state->tabs().openFiles()) EXPECT_FALSE(tab.isModified()) << tab.name.toStdString();
    EXPECT_EQ(state->tabs().selectedFileID(), loose.id);
}

// A reason as the publish summary lists it: without its final full stop.
QString listed(QString text) {
    while (text.endsWith('.')) text.chop(1);
    return text;
}

// The session drops at the second of five project files: the summary names
// the one sent, the one that failed and the three not tried; all five are
// saved and the four not sent stay pending until the next publish sends them.
TEST_F(SaveTest, aPublishWhoseSessionDropsNamesEveryFile_andTheNextPublishSendsTheRest) {
    const QStringList names = {"a.html", "b.html", "c.html", "d.html", "e.html"};
    QList<TRVNewTab> tabs;
    for (const QString &name : names) {
        writeFile(project + "/" + name, "old " + name.toUtf8());
        tabs << localTab(project + "/" + name, "new " + name, "old " + name);
    }
    setTabs(state->tabs(), tabs);
    const TransferError lost = TransferError::connectionLost("reset by peer");
    server->before = [&](const QString &verb, const QString &path) {
        // Only b.html is made to fail. Uploads of c, d and e would get through the hook, so their
        // absence from the server shows that the publish stopped by itself once the session was
        // gone.
        if (verb != "upload" || path != "/www/b.html") return;
        // The retries could not bring the session back.
        state->session().handleSessionLost();
        throw lost;
    };
    runTask(state->publisher().publishChanges());
    EXPECT_EQ(state->status().statusMessage(), QString("Published 1 files"));
    const QString summary = "Published 1 files (a.html) \u00b7 4 files could not be sent: the publish stopped at b.html (" +
                            listed(lost.userText()) + ") and did not try c.html, d.html, e.html";
    // The message is built from the first failure, a line break, the summary and a hint about the
    // next publish. The log line below carries the same summary without the hint.
    EXPECT_EQ(state->status().errorMessage(), "Upload failed. " + lost.userText() + "\n" + summary +
                                                  ". The next Publish sends the 4 files not sent.");
    EXPECT_EQ(logLines().last(), "\u2717 " + summary);
    EXPECT_EQ(server->fileData("/www/a.html"), "new a.html");
    // Losing the session stops the uploads but not the saves: files that were never tried are on
    // disk too. The next publish relies on this, because it sends them from there.
    for (const QString &name : names) {
        EXPECT_EQ(readFile(project + "/" + name), "new " + name.toUtf8()) << "saved on disk";
        if (name != "a.html") {
            EXPECT_FALSE(server->hasFile("/www/" + name)) << name.toStdString();
        }
    }
    // The pending list is in the order of the tabs and holds paths on the local disk, not on the
    // server.
    const QStringList rest = {project + "/b.html", project + "/c.html", project + "/d.html", project + "/e.html"};
    EXPECT_EQ(state->publisher().pendingUploads(), rest);
    EXPECT_EQ(state->publisher().pendingPublishCount(), 4);
    EXPECT_FALSE(state->status().isBusy());

    // Connected again: the four are sent from disk, and nothing is left.
    server->before = nullptr;
    attach(*state, server, project, "/www");
    // The old error is cleared so that the check below can only see one raised by this publish.
    state->status().setErrorMessage(std::nullopt);
    runTask(state->publisher().publishChanges());
    // Four and not five: a.html was already sent and is not sent again. The others come from the
    // pending list, since their tabs were saved by the first publish.
    EXPECT_EQ(state->status().statusMessage(), QString("Published 4 files"));
    // The message after << is built only when the check fails, which is exactly when the optional
    // holds a value, so reading it there is fine.
    EXPECT_FALSE(state->status().errorMessage()) << state->status().errorMessage()->toStdString();
    for (const QString &name : names) EXPECT_EQ(server->fileData("/www/" + name), "new " + name.toUtf8());
    EXPECT_TRUE(state->publisher().pendingUploads().isEmpty());
    EXPECT_EQ(state->badges().syncStates().value(project + "/e.html"), TRVSyncState::inSync);
    runTask(state->publisher().publishChanges());
    EXPECT_EQ(state->status().statusMessage(), QString("No changes to publish"));
}

// A file the server refuses stays pending and is named; the next publish
// tries it again from disk. With nothing to publish, the files marked to
// upload are counted and Put is named as what sends them.
TEST_F(SaveTest, aRefusedFileStaysPendingAndIsNamed_andNothingToPublishCountsTheFilesToUpload) {
    writeFile(project + "/a.html", "");
    writeFile(project + "/b.html", "");
    setTabs(state->tabs(), {localTab(project + "/a.html", "A", ""), localTab(project + "/b.html", "B", "")});
    const TransferError refused = TransferError::protocolError(553, "Could not create file.");
    server->before = [&](const QString &verb, const QString &path) {
        if (verb == "upload" && path == "/www/b.html") throw refused;
    };
    // %1 is the number sent and %2 the list of names. arg(1) with " (a.html)" gives "Published 1
    // files (a.html)", while arg(0) with an empty text gives "Published 0 files" and no
    // parentheses.
    const QString expected = "Upload failed. " + refused.userText() + "\nPublished %1 files%2 \u00b7 1 file could not be sent: b.html (" +
                             listed(refused.userText()) + "). The next Publish sends the 1 file not sent.";
    runTask(state->publisher().publishChanges());
    EXPECT_EQ(state->status().statusMessage(), QString("Published 1 files"));
    EXPECT_EQ(state->status().errorMessage(), expected.arg(1).arg(" (a.html)"));
    EXPECT_EQ(state->publisher().pendingPublishCount(), 1);
    // The tab of b.html is clean although its upload was refused. The edits are on disk, so what
    // still has to be sent is remembered apart from the tab's modified state.
    EXPECT_FALSE(tabWithID(*state, state->tabs().openFiles().at(1).id)->isModified());

    // Still refused: tried again from disk, still pending.
    const int before = uploads();
    runTask(state->publisher().publishChanges());
    // Exactly one more attempt: b.html is tried again and a.html is left alone.
    EXPECT_EQ(uploads(), before + 1);
    EXPECT_EQ(state->status().statusMessage(), QString("Published 0 files"));
    EXPECT_EQ(state->status().errorMessage(), expected.arg(0).arg(""));
    EXPECT_EQ(state->publisher().pendingUploads(), QStringList({project + "/b.html"}));

    server->before = nullptr;
    runTask(state->publisher().publishChanges());
    EXPECT_EQ(state->status().statusMessage(), QString("Published 1 files"));
    EXPECT_EQ(server->fileData("/www/b.html"), "B");
    EXPECT_EQ(state->publisher().pendingPublishCount(), 0);

    // The marks pile up from case to case. The third case marks c.html a second time along with
    // d.html and still expects 2 files, so marking a file twice counts it once.
    const struct {
        QStringList marked;
        QString status;
    } cases[] = {
        {{}, "No changes to publish"},
        {{"c.html"}, "No changes to publish \u00b7 1 file to upload: Put Project on Server sends it"},
        {{"c.html", "d.html"}, "No changes to publish \u00b7 2 files to upload: Put Project on Server sends them"},
    };
    for (const auto &c : cases) {
        for (const QString &name : c.marked) state->badges().markLocalNewer(project + "/" + name, "/www/" + name);
        // Files that are only marked as newer are mentioned but not sent. Publish deals with
        // changed tabs and with files left over from an earlier publish.
        runTask(state->publisher().publishChanges());
        EXPECT_EQ(state->status().statusMessage(), c.status);
    }
}

// A pending file that has become a link to a file outside the project is
// not sent: the outside file's bytes never reach the server.
TEST_F(SaveTest, aPendingFileReplacedByALinkOutOfTheProjectIsNotSent) {
    writeFile(project + "/b.html", "");
    setTabs(state->tabs(), {localTab(project + "/b.html", "B", "")});
    server->before = [&](const QString &verb, const QString &) {
        if (verb == "upload") throw TransferError::protocolError(553, "Could not create file.");
    };
    runTask(state->publisher().publishChanges());
    // The rest of the test means something only if b.html really is pending, so it stops here
    // otherwise.
    ASSERT_EQ(state->publisher().pendingUploads(), QStringList({project + "/b.html"}));
    server->before = nullptr;

    const QString secret = makeFolder("outside") + "/secret.html";
    writeFile(secret, "secret");
    // The name has to be free before the link can be made, because creating a link does not
    // replace an existing file.
    ASSERT_TRUE(QFile::remove(project + "/b.html"));
    ASSERT_TRUE(QFile::link(secret, project + "/b.html"));
    // The count drops as soon as the file has become a link, before any publish runs. Where the
    // path leads is therefore judged when the count is asked for, not just when the file was first
    // noted.
    EXPECT_EQ(state->publisher().pendingPublishCount(), 0);
    const int before = uploads();
    runTask(state->publisher().publishChanges());
    EXPECT_EQ(uploads(), before);
    EXPECT_FALSE(server->hasFile("/www/b.html"));
    EXPECT_EQ(state->status().statusMessage(),
              QString("No changes to publish \u00b7 1 file to upload: Put Project on Server sends it"))
        << "its badge still says it differs from the server";
    EXPECT_TRUE(state->publisher().pendingUploads().isEmpty());
}

// A file published into a folder the server lacks: the folder is made and
// shows in the server tree at once.
TEST_F(SaveTest, aFolderMadeByAPublishShowsInTheServerTree) {
    // The folder's listing is loaded before the publish, because the point is that a listing
    // already in the tree gains the new folder.
    runTask(state->serverTree().loadRemoteFolder("/www"));
    ASSERT_TRUE(state->trees().children().contains("/www"));
    writeFile(project + "/blog/2024/post.html", "");
    setTabs(state->tabs(), {localTab(project + "/blog/2024/post.html", "<p>post</p>", "")});
    runTask(state->publisher().publishChanges());
    EXPECT_EQ(state->status().statusMessage(), QString("Published 1 files"));
    EXPECT_EQ(server->fileData("/www/blog/2024/post.html"), "<p>post</p>");
    QStringList shown;
    // Only the direct entries of /www are gathered, so the topmost new folder, /www/blog, is the
    // one to look for rather than 2024 inside it.
    for (const RemoteFile &entry : state->trees().children().value("/www")) shown << entry.path;
    EXPECT_TRUE(shown.contains("/www/blog")) << shown.join(", ").toStdString();
}

TEST_F(SaveTest, theRetryOfAFailedUploadAddsARecordOnlyWhileTheWindowIsOpen) {
    // A second window, held by pointer so the test can close it midway. The fixture's own state
    // stays alive throughout.
    auto window = std::make_unique<AppState>();
    window->session().setClock(clock);
    attach(*window, server, project, "/www");
    server->before = [](const QString &verb, const QString &) {
        if (verb == "upload") throw TransferError::protocolError(553, "Could not create file.");
    };
    addAndSelect(*window, serverTab("/www/index.html", "new", "old"));
    runTask(window->publisher().save());
    // The id is copied because the list is about to grow and lastRecord() will then mean another
    // record. The failed record itself stays and can be retried again.
    const QUuid failed = lastRecord().id;
    const qsizetype count = TRVTransferRegistry::shared().transfers().size();

    server->before = nullptr;
    TRVTransferRegistry::shared().retry(failed);
    // The retry runs in the background and hands back no task to wait for, so the registry is
    // polled. The size is checked first; until it has grown, the last record is still the failed
    // one.
    ASSERT_TRUE(waitUntil([&] { return TRVTransferRegistry::shared().transfers().size() == count + 1 &&
                                       lastRecord().status == TRVTransfer::Status::done; }));
    EXPECT_EQ(server->fileData("/www/index.html"), "new");

    // The failed record outlives the window and still holds its retry callable. Running that now
    // must neither touch the destroyed window nor add a record.
    window.reset();
    // A marker retried after it runs only once the closed window's retry has run.
    bool markerRan = false;
    TRVTransfer marker = TRVTransfer::started("marker", "/marker", TRVTransfer::Direction::upload);
    // The marker's retry does nothing but set the flag. The flag is captured by reference, which
    // works because the test waits for it before leaving the scope.
    marker.retry = [&markerRan]() -> QCoro::Task<> {
        markerRan = true;
        co_return;
    };
    TRVTransferRegistry::shared().begin(marker);
    // The order matters: the closed window's retry is asked for first, so once the marker has run,
    // the earlier one has had its turn and any record it might add would be there.
    TRVTransferRegistry::shared().retry(failed);
    TRVTransferRegistry::shared().retry(marker.id);
    ASSERT_TRUE(waitUntil([&] { return markerRan; }));
    // One of the two is from the retry that succeeded while the window was open, the other is the
    // marker.
    EXPECT_EQ(TRVTransferRegistry::shared().transfers().size(), count + 2) << "only the marker was added";
    EXPECT_EQ(lastRecord().id, marker.id);
}

TEST_F(SaveTest, downloadingAServerTabAgainReadsLatin1WhenItIsNotUTF8) {
    // The byte E9 is é in Latin-1. In UTF-8 it would open a sequence of three bytes, and here the
    // text ends after it, so reading it as UTF-8 fails and Latin-1 is used.
    server->addFile("/www/legacy.html", QByteArray("caf\xe9"));
    const TRVNewTab tab = serverTab("/www/legacy.html", "changed", "old");
    addAndSelect(*state, tab);
    runTask(state->publisher().downloadSelectedFileAgain());
    // A copy of the tab, taken after the download replaced both its text and its saved text. That
    // is why the earlier "changed" is gone and the tab is not modified.
    const TRVNewTab after = *tabWithID(*state, tab.id);
    EXPECT_EQ(after.text, QString::fromLatin1("caf\xe9"));
    EXPECT_FALSE(after.isModified());
    EXPECT_EQ(state->status().statusMessage(), QString("Downloaded legacy.html"));
    EXPECT_EQ(lastRecord().direction, TRVTransfer::Direction::download);
    EXPECT_EQ(lastRecord().status, TRVTransfer::Status::done);
    EXPECT_FALSE(lastRecord().bytes);

    // With the file gone from the server, the same command has to fail and leave a failed record,
    // not just a message.
    server->nodes.remove("/www/legacy.html");
    runTask(state->publisher().downloadSelectedFileAgain());
    EXPECT_TRUE(state->status().errorMessage().value_or("").startsWith("Download failed. "));
    EXPECT_EQ(lastRecord().status, TRVTransfer::Status::failed);
}

TEST_F(SaveTest, savingBeforeCloseUploadsServerTabsAndReportsFailures) {
    writeFile(project + "/local.html", "");
    const TRVNewTab local = localTab(project + "/local.html", "L", "");
    const TRVNewTab remote = serverTab("/www/index.html", "R", "old");
    setTabs(state->tabs(), {local, remote});
    state->tabs().setSelectedFileID(local.id);
    // The result is true when the tabs were all saved, whether to disk or by upload. The selection
    // must be the same afterwards, as with publishing.
    EXPECT_TRUE(runTask(state->closing().saveAllBeforeClose()));
    EXPECT_EQ(readFile(project + "/local.html"), "L");
    EXPECT_EQ(server->fileData("/www/index.html"), "R");
    EXPECT_EQ(state->tabs().selectedFileID(), local.id);

    // Index 1 is the server tab, following the order given to setTabs. The local tab is still
    // clean from the first round, so only this one needs saving.
    editTabText(state->tabs(), state->tabs().openFiles()[1].id, "R2");
    // This hook throws for every verb, not just uploads. A single tab that can't be saved is
    // enough to turn the result to false.
    server->before = [](const QString &, const QString &) { throw TransferError::protocolError(550, "Denied"); };
    EXPECT_FALSE(runTask(state->closing().saveAllBeforeClose()));
    EXPECT_TRUE(state->status().errorMessage().value_or("").startsWith("Upload failed. "));
}

} // namespace

// Files that are not UTF-8 come back byte for byte: each is read as UTF-8 or,
// failing that, as Latin-1, and written back the same way.
struct EncodedFile {
    const char *name;
    QByteArray bytes;
    TRVTextEncoding encoding;
    QByteArray editedBytes; // after typing "!" at the end
};

// Four rows are not valid UTF-8: E9 followed by a space, a lone FF, surrogates written as ED A0 BD
// and ED B8 80, and a start of FF FE. Latin-1 gives each byte its own character, so even misread
// text returns the same bytes. The last row is valid UTF-8, and its three-byte mark at the start
// must survive as well.
std::vector<EncodedFile> encodedFiles() {
    // A hex escape in C++ takes in every hex digit that follows it, so a letter from a to f
    // straight after one would change the byte. None of these strings has one there; keep to that
    // when adding rows.
    return {
        {"Latin-1", QByteArray("caf\xe9 cr\xe8me"), TRVTextEncoding::latin1, QByteArray("caf\xe9 cr\xe8me!")},
        {"UTF-8 with a stray byte", QByteArray("caf\xc3\xa9 \xff na\xc3\xafve"), TRVTextEncoding::latin1,
         QByteArray("caf\xc3\xa9 \xff na\xc3\xafve!")},
        {"CESU-8", QByteArray("a\xed\xa0\xbd\xed\xb8\x80z"), TRVTextEncoding::latin1,
         QByteArray("a\xed\xa0\xbd\xed\xb8\x80z!")},
        {"UTF-16 with a BOM", QByteArray("\xff\xfe\x2d\x4e\x87\x65"), TRVTextEncoding::latin1,
         QByteArray("\xff\xfe\x2d\x4e\x87\x65!")},
        {"UTF-8 with a BOM", QByteArray("\xef\xbb\xbf\xc3\xa9t\xc3\xa9"), TRVTextEncoding::utf8,
         QByteArray("\xef\xbb\xbf\xc3\xa9t\xc3\xa9!")},
    };
}

TEST_F(SaveTest, aLocalFileIsSavedBackInTheEncodingItWasReadWith) {
    for (const EncodedFile &c : encodedFiles()) {
        SCOPED_TRACE(c.name);
        const QString path = project + "/file.txt";
        writeFile(path, c.bytes);
        RemoteFile entry = localItem(path, false);
        // The first flag is true for a file on the local disk; the server test below passes false.
        runTask(state->treeOpening().openFile(entry, true, true));
        ASSERT_TRUE(state->tabs().selectedFile());
        const OpenFile opened = *state->tabs().selectedFile();
        EXPECT_EQ(opened.encoding, c.encoding);
        EXPECT_EQ(state->status().statusMessage(),
                  c.encoding == TRVTextEncoding::latin1 ? QString("file.txt isn't valid UTF-8; it was opened as Latin-1.")
                                                        : QString("Opened file.txt"));
        // Saved once before any typing, so the reading and the writing alone are tested: bytes
        // lost in either would show here.
        runTask(state->publisher().save());
        EXPECT_EQ(readFile(path), c.bytes) << "an unchanged save keeps every byte";

        editTabText(state->tabs(), opened.id, tabWithID(*state, opened.id)->text + "!");
        runTask(state->publisher().save());
        EXPECT_EQ(readFile(path), c.editedBytes);
        EXPECT_FALSE(tabWithID(*state, opened.id)->isModified());
        // "!" exists in Latin-1, so no question about converting the file to UTF-8 may appear.
        EXPECT_TRUE(dialogs->alerts.isEmpty());
        // Each round uses the same path, so the tab is closed to make the next round open the file
        // afresh and detect its encoding again.
        state->tabs().closeFile(opened.id);
    }
}

TEST_F(SaveTest, aServerFileAndItsCopyAreSavedBackInTheEncodingTheyWereReadWith) {
    for (const EncodedFile &c : encodedFiles()) {
        SCOPED_TRACE(c.name);
        server->addFile("/www/file.txt", c.bytes);
        RemoteFile entry;
        entry.name = "file.txt";
        entry.path = "/www/file.txt";
        runTask(state->treeOpening().openFile(entry, false, true));
        ASSERT_TRUE(state->tabs().selectedFile());
        const OpenFile opened = *state->tabs().selectedFile();
        EXPECT_EQ(opened.encoding, c.encoding);
        ASSERT_TRUE(opened.mirrorURL);
        // Opening a server file already writes its local copy, and it holds the bytes as received,
        // not the text encoded again.
        EXPECT_EQ(readFile(opened.mirrorURL->toLocalFile()), c.bytes);

        editTabText(state->tabs(), opened.id, tabWithID(*state, opened.id)->text + "!");
        runTask(state->publisher().save());
        EXPECT_EQ(server->fileData("/www/file.txt"), c.editedBytes);
        EXPECT_EQ(readFile(opened.mirrorURL->toLocalFile()), c.editedBytes);

        // Puts the unedited bytes back on the server, so the download has to replace the edited
        // text and work out the encoding a second time.
        server->addFile("/www/file.txt", c.bytes);
        runTask(state->publisher().downloadSelectedFileAgain());
        EXPECT_EQ(tabWithID(*state, opened.id)->encoding, c.encoding);
        runTask(state->publisher().save());
        EXPECT_EQ(server->fileData("/www/file.txt"), c.bytes) << "an unchanged save keeps every byte";
        state->tabs().closeFile(opened.id);
    }
}

TEST_F(SaveTest, aCharacterLatin1CantHoldAsksBeforeTheFileBecomesUTF8) {
    const QString path = project + "/legacy.html";
    const QByteArray original("caf\xe9");
    writeFile(path, original);
    RemoteFile entry = localItem(path, false);
    runTask(state->treeOpening().openFile(entry, true, true));
    const QUuid id = state->tabs().selectedFile()->id;
    // The euro sign is U+20AC, while Latin-1 ends at U+00FF, so this text can't be written in the
    // encoding the file was read with.
    editTabText(state->tabs(), id, state->tabs().documents()[0]->text() + QString::fromUtf8(" \xe2\x82\xac")); // €

    // Answers are button numbers counted from 0. Button 0 is Cancel, after which the file, the
    // edits and the tab's encoding must be as before and the window no longer busy.
    dialogs->alertAnswers = {0};
    runTask(state->publisher().save());
    ASSERT_EQ(dialogs->alerts.size(), 1);
    EXPECT_EQ(dialogs->alerts[0].message, QString("Convert \"legacy.html\" to UTF-8?"));
    EXPECT_EQ(dialogs->alerts[0].buttons[0].title, QString("Cancel"));
    EXPECT_EQ(readFile(path), original);
    EXPECT_TRUE(tabWithID(*state, id)->isModified());
    EXPECT_EQ(tabWithID(*state, id)->encoding, TRVTextEncoding::latin1);
    EXPECT_FALSE(state->status().isBusy());

    // -1 stands for an alert closed without choosing a button.
    dialogs->alertAnswers = {-1};
    runTask(state->publisher().save());
    EXPECT_EQ(readFile(path), original) << "an alert closed otherwise cancels";

    dialogs->alertAnswers = {1};
    runTask(state->publisher().save());
    // The whole file is converted, not just the new character: the é that was the single byte E9
    // becomes C3 A9, followed by a space and the three bytes of the euro sign.
    EXPECT_EQ(readFile(path), QByteArray("caf\xc3\xa9 \xe2\x82\xac"));
    EXPECT_FALSE(tabWithID(*state, id)->isModified());
    EXPECT_EQ(tabWithID(*state, id)->encoding, TRVTextEncoding::utf8);
    // One question for each of the three saves. A cancelled one is not remembered as an answer, so
    // the next save asks again.
    EXPECT_EQ(dialogs->alerts.size(), 3);
}

TEST_F(SaveTest, aFileChangedOutsideIsNotOverwrittenWithoutTheOutsideChangeQuestion) {
    struct Case {
        const char *what;
        QByteArray outside; // the file's new bytes; empty: only its time changes
        int answer;         // 0 keeps the editor's changes, 1 reloads
        QByteArray expected;
        // Whether the save has to ask. It is false only for the row where the bytes on disk are
        // still the ones the tab read.
        bool asked;
    };
    const std::vector<Case> cases{
        {"another size, keep mine", "theirs, longer", 0, "mine", true},
        {"another size, reload", "theirs, longer", 1, "theirs, longer", true},
        {"same size, another time, keep mine", "them", 0, "mine", true},
        {"only touched: the text is what the tab read", "", 0, "mine", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The list of alerts grows over the whole test, so it is emptied for the counts below to
        // apply to this round.
        dialogs->alerts.clear();
        const QString path = project + "/page.html";
        writeFile(path, "base");
        runTask(state->treeOpening().openFile(localItem(path, false), true, true));
        const QUuid id = state->tabs().selectedFile()->id;
        // "base", "mine" and "them" all have 4 bytes, so in the third case the size gives nothing
        // away and only the file's time can prompt a closer look.
        editTabText(state->tabs(), id, "mine");

        if (!c.outside.isEmpty()) writeFile(path, c.outside);
        QFile file(path);
        // The file has to be open for its time to be set, and ReadWrite opens it without emptying
        // it.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // An hour back is a difference that no coarse file clock can hide. It also makes the file
        // look older, so the save has to notice any other time, not just a newer one.
        ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
        file.close();

        dialogs->alertAnswers = {c.answer};
        runTask(state->publisher().save());
        // A changed time alone is not enough to ask. In the last case the bytes are still "base",
        // as the tab read them, so "mine" is written without a question.
        ASSERT_EQ(dialogs->alerts.size(), c.asked ? 1 : 0);
        if (c.asked) {
            EXPECT_EQ(dialogs->alerts[0].message, QString("\"page.html\" was modified by another app"));
        }
        EXPECT_EQ(readFile(path), c.expected);
        // With answer 1 the tab takes the outside text and "mine" is dropped; with answer 0 the
        // disk takes "mine". Either way tab and disk agree and the tab is clean.
        EXPECT_EQ(tabWithID(*state, id)->text, QString::fromUtf8(c.expected));
        EXPECT_FALSE(tabWithID(*state, id)->isModified());

        // What the save wrote is what the tab knows: the next save asks nothing.
        editTabText(state->tabs(), id, "again");
        runTask(state->publisher().save());
        EXPECT_EQ(readFile(path), "again");
        // The count has not moved since the first save. Had the tab kept the file's earlier size
        // and time, this second save would have taken its own previous write for an outside
        // change.
        EXPECT_EQ(dialogs->alerts.size(), c.asked ? 1 : 0);
        state->tabs().closeFile(id);
    }
}
