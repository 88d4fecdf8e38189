// On a file system with no room left nothing the user has is lost: a write
// that fails leaves the old bytes, says so in a whole sentence, and nothing is
// reported done that wasn't. Each test runs again inside a private mount
// namespace on a small tmpfs filled to the last byte (root only; skipped with
// the reason otherwise).
#include "palettes/snippet_store.h"
#include "platform/preferences.h"
#include "state/ai_file_writes.h"
#include "state/project_lifecycle.h"
#include "support/tab_records.h"
#include "publishing/server_session.h"
#include "publishing_fixture.h"
#include "search/project_search.h"
#include "state/project_search_window.h"
#include "support/private_mount.h"
#include "workspace/open_file.h"
#include "workspace/tabs.h"
#include "workspace/window_status.h"

#include <QDir>
#include <QSignalSpy>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The rerun gets the small file system's folder through this variable, and smallFolder() tells the
// inner run from the outer one by whether it is set.
constexpr const char *kSmallFolderVariable = "CORVALLO_TEST_SMALL_FS_DIR";

// A test body is entered by two processes. The outer one starts the rerun, takes over its outcome
// and leaves the body early; the inner one finds its folder in the environment and carries out the
// checks.
class FullDiskTest : public FakeServerTest {
protected:
    // The small file system's folder when the test runs there; else runs the
    // test there and gives none (the outcome is checked, or the test skipped).
    std::optional<QString> smallFolder() {
        const QString folder = qEnvironmentVariable(kSmallFolderVariable);
        if (!folder.isEmpty()) return folder;
        const PrivateMountRun run =
            rerunInPrivateMount(makeFolder("small"), smallFileSystemCommands(1024), QString::fromLatin1(kSmallFolderVariable),
                                QStringLiteral("\"$1/mnt\""), {});
        if (!run.skipped.isEmpty()) {
            // Kept for the macro to report, because a skip issued in this helper would not end the
            // test that called it.
            skipReason = run.skipped;
            return std::nullopt;
        }
        // An EXPECT and not an ASSERT, since a fatal assertion returns without a value and can't
        // be used in a function that returns one. The inner run's output goes into the failure
        // message.
        EXPECT_TRUE(run.passed()) << run.output.toStdString();
        return std::nullopt;
    }

    // Takes every byte the file system has left.
    static void fill(const QString &folder) {
        const int fd = ::open(QFile::encodeName(folder + "/filler").constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        const QByteArray chunk(64 * 1024, 'f');
        // Each size is written until it fails, then a smaller one takes what is left. With 70000
        // bytes free, one full 64 KiB write leaves 4464, which a partial write or the smaller
        // sizes use up. The last pass, one byte at a time, leaves no gap for a small file to slip
        // into.
        for (qsizetype size : {qsizetype(64 * 1024), qsizetype(4096), qsizetype(1)})
            while (::write(fd, chunk.constData(), size_t(size)) > 0) {
            }
        // Checked before close(), which could overwrite errno. It also shows that the loops
        // stopped for lack of room and not for another error.
        EXPECT_EQ(errno, ENOSPC);
        ::close(fd);
    }

    // The folder's entries, hidden ones too: no temporary is left behind.
    static QStringList entries(const QString &folder) {
        // Sorted by name, so that lists can be compared directly.
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    // Empty unless the rerun could not be started here.
    QString skipReason;
};

// A macro because both the skip and the plain return must leave the test body itself.
// ON_A_FULL_DISK(small) declares smallFound and then small. Code after it runs in the inner
// process alone. The disk isn't full yet: tests set up their files first and then call fill().
#define ON_A_FULL_DISK(folder)                                                                           \
    const std::optional<QString> folder##Found = smallFolder();                                          \
    if (!skipReason.isEmpty()) GTEST_SKIP() << "No small file system for this test: " << skipReason.toStdString(); \
    if (!folder##Found) return;                                                                          \
    const QString folder = *folder##Found

TEST_F(FullDiskTest, preferencesThatCantBeSavedKeepTheFileAndSaySo) {
    ON_A_FULL_DISK(small);
    const QString path = small + "/config/preferences.json";
    {
        // The block ends this object before the file is read back, so the comparison copy is taken
        // from a finished save.
        Preferences before(path);
        before.setString("theme", "dark");
        before.setBool("trv.mcpServerEnabled", true);
    }
    const QByteArray saved = readFile(path);
    fill(small);

    Preferences prefs(path);
    QSignalSpy failures(&prefs, &Preferences::saveFailed);
    // Both values are far bigger than what is stored so far, so neither can fit once the filler
    // has taken the room.
    prefs.setString("snippets", QString(20000, QLatin1Char('s')));
    prefs.setString("snippets", QString(30000, QLatin1Char('t')));
    EXPECT_FALSE(prefs.lastSaveSucceeded());
    ASSERT_EQ(failures.size(), 1) << "one failure in a row is told once";
    const QString message = failures.first().first().toString();
    EXPECT_EQ(message, "Your settings couldn't be saved to " + path +
                           ": No space left on device. The file keeps the settings saved before.");
    EXPECT_EQ(prefs.lastSaveError(), message);
    EXPECT_EQ(readFile(path), saved) << "the old file is whole";
    EXPECT_EQ(entries(small + "/config"), QStringList{"preferences.json"});
    // Read by a fresh object, which shows that the file still parses and not just that its bytes
    // match.
    EXPECT_EQ(Preferences(path).stringValue("theme"), QStringLiteral("dark"));

    ::unlink(QFile::encodeName(small + "/filler").constData());
    // An unrelated change, yet the snippets arrive as well: the values that failed to save stay in
    // memory and go out with the next save.
    prefs.setBool("later", true);
    EXPECT_TRUE(prefs.lastSaveSucceeded());
    EXPECT_EQ(prefs.lastSaveError(), std::nullopt);
    EXPECT_EQ(Preferences(path).stringValue("snippets"), QString(30000, QLatin1Char('t')));
}

TEST_F(FullDiskTest, aSaveThatCantBeWrittenKeepsTheFileAndTheTab) {
    ON_A_FULL_DISK(small);
    struct Case {
        const char *what;
        bool linked;
        QByteArray grown; // bigger than the room left
    };
    // Both cases must end alike although the write differs: a file with a second link is written
    // in place so that both names keep sharing it.
    const Case cases[] = {{"a plain file", false, QByteArray(20000, 'n')},
                          {"a file with a second hard link", true, QByteArray(20000, 'n')}};
    project = small + "/site";
    QDir().mkpath(project);
    attach(*state, server, project, "/www");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = project + (c.linked ? "/linked.html" : "/page.html");
        // About 3000 bytes, against 20000 in the edit. It goes to disk before the fill, since
        // afterwards there would be no room for it.
        const QByteArray old = "<h1>the user's page</h1>\n" + QByteArray(3000, 'o');
        writeFile(path, old);
        if (c.linked) {
            // The second name lies outside the project folder, so it doesn't show up in the
            // listings compared below.
            ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(small + "/other-name.html").constData()), 0);
        }
        // The filler sits one level up, so a difference from this list can only come from the
        // save.
        const QStringList before = entries(project);
        fill(small);

        const TRVNewTab tab = localTab(path, QString::fromLatin1(c.grown), QString::fromLatin1(old));
        addAndSelect(*state, tab);
        // Cleared so that a "Saved" message, were one set, could not be confused with an older
        // status.
        state->status().setStatusMessage(std::nullopt);
        runTask(state->publisher().save());
        EXPECT_EQ(readFile(path), old) << "the old bytes are whole";
        if (c.linked) {
            EXPECT_EQ(readFile(small + "/other-name.html"), old) << "under both names";
        }
        EXPECT_TRUE(tabWithID(*state, tab.id)->isModified()) << "the tab still holds the edit";
        EXPECT_EQ(tabWithID(*state, tab.id)->text, QString::fromLatin1(c.grown));
        const QString name = QFileInfo(path).fileName();
        EXPECT_EQ(state->status().errorMessage(),
                  QStringLiteral("Couldn't save %1. %2 can't be written: No space left on device.").arg(name, path));
        EXPECT_EQ(TransferLog::shared().lines().filter("Upload failed").size(), 0) << "nothing was uploaded";
        EXPECT_EQ(state->status().statusMessage(), std::nullopt) << "no \"Saved\"";
        EXPECT_EQ(entries(project), before) << "no temporary is left";

        ::unlink(QFile::encodeName(small + "/filler").constData());
        // Both cases share one file system and one window, so the extra link and the open tab are
        // removed before the next round.
        if (c.linked) ::unlink(QFile::encodeName(small + "/other-name.html").constData());
        closeAllTabs(state->tabs());
    }
}

// An assistant's reply that runs out of room names every file it didn't
// write, not only the first, and leaves nothing half written.
TEST_F(FullDiskTest, aReplyThatRunsOutOfRoomNamesEveryFileNotWritten) {
    ON_A_FULL_DISK(small);
    project = small + "/site";
    // The subfolder exists beforehand, so the reply fails on writing its files and not on creating
    // a folder.
    QDir().mkpath(project + "/sub");
    state->setLocalFolder(QUrl::fromLocalFile(project));
    fill(small);
    const QString text(20000, QLatin1Char('x'));
    const QList<AIFileWrite> edits{AIFileWrite{"a.html", text, {}, {}, {}}, AIFileWrite{"sub/b.css", text, {}, {}, {}},
                                   AIFileWrite{"c.js", text, {}, {}, {}}};
    // All three edits are attempted as one reply, and the outcome is a single message: the cause
    // first, then the unwritten files by their paths within the project, joined as "a, b and c".
    const AIFileWriteOutcome outcome = runTask(applyAIFileWrites(*state, edits));
    ASSERT_EQ(outcome.kind, AIFileWriteOutcome::Kind::failed);
    EXPECT_TRUE(outcome.message.startsWith("Couldn't write ")) << outcome.message.toStdString();
    EXPECT_TRUE(outcome.message.endsWith("\n\nNot written: a.html, sub/b.css and c.js.")) << outcome.message.toStdString();
    // Only the folder made above remains.
    EXPECT_EQ(entries(project), QStringList{"sub"}) << "no file or temporary is left";
    EXPECT_EQ(entries(project + "/sub"), QStringList{});
    ::unlink(QFile::encodeName(small + "/filler").constData());
}

// A hard-linked file is written in place, after its old bytes are kept in a
// backup beside it: with no room for the backup, even a save that would
// shrink the file is refused, and the old bytes stay under both names.
TEST_F(FullDiskTest, aSaveOfAHardLinkedFileWithNoRoomForItsBackupIsRefused) {
    ON_A_FULL_DISK(small);
    project = small + "/site";
    QDir().mkpath(project);
    attach(*state, server, project, "/www");
    const QString path = project + "/linked.html";
    // 8000 bytes would shrink to the five of "short". The new text needs no extra room, so the
    // refusal must come from the backup.
    const QByteArray old(8000, 'o');
    writeFile(path, old);
    ASSERT_EQ(::link(QFile::encodeName(path).constData(), QFile::encodeName(small + "/other-name.html").constData()), 0);
    fill(small);
    const TRVNewTab tab = localTab(path, "short", QString::fromLatin1(old));
    addAndSelect(*state, tab);
    runTask(state->publisher().save());
    EXPECT_EQ(state->status().errorMessage(),
              QStringLiteral("Couldn't save linked.html. %1 can't be written: No space left on device.").arg(path));
    EXPECT_EQ(readFile(path), old);
    EXPECT_EQ(readFile(small + "/other-name.html"), old);
    EXPECT_TRUE(tabWithID(*state, tab.id)->isModified());
    EXPECT_EQ(entries(project), QStringList{"linked.html"}) << "no backup or temporary is left";

    ::unlink(QFile::encodeName(small + "/filler").constData());
    // Cleared so that the check after the second save speaks for that save alone.
    state->status().setErrorMessage(std::nullopt);
    // The tab is still selected and modified, so the same edit is saved again without being typed
    // anew.
    runTask(state->publisher().save());
    EXPECT_EQ(state->status().errorMessage(), std::nullopt);
    // Read through the other name: the new text shows there only if the shared file was written in
    // place. A replacement by rename would have left the old bytes here.
    EXPECT_EQ(readFile(small + "/other-name.html"), "short");
    EXPECT_FALSE(tabWithID(*state, tab.id)->isModified());
    // The backup is gone again after a successful save too.
    EXPECT_EQ(entries(project), QStringList{"linked.html"});
}

// A snippet added while the settings disk is full is not reported saved: the
// save's failure is the answer, and the file keeps the snippets it held.
TEST_F(FullDiskTest, aSnippetThatCantBeSavedIsNotReportedSaved) {
    ON_A_FULL_DISK(small);
    const QString path = small + "/config/preferences.json";
    TRVSnippet kept{QUuid::createUuid(), "Card", "card", "<div class=\"card\"></div>"};
    {
        Preferences before(path);
        TRVSnippetStore store(before);
        // No folders and one snippet at the root. Setting the library is followed by an explicit
        // save(), whereas addSnippet() below starts its own.
        store.setLibrary({{}, {kept}});
        store.save();
        // saved() gives the outcome of the save: no value means success, a text is the failure to
        // show.
        EXPECT_EQ(runTask(store.saved()), std::nullopt);
    }
    const QByteArray saved = readFile(path);
    fill(small);

    Preferences prefs(path);
    TRVSnippetStore store(prefs);
    // Confirms that the store was loaded from the file; otherwise a save could look harmless while
    // it dropped the kept snippet.
    ASSERT_EQ(store.library().rootSnippets.size(), 1);
    store.addSnippet("Footer", "foot", QString(20000, QLatin1Char('f')));
    const std::optional<QString> failure = runTask(store.saved());
    EXPECT_EQ(failure, "Your settings couldn't be saved to " + path +
                           ": No space left on device. The file keeps the settings saved before.");
    EXPECT_EQ(readFile(path), saved) << "the snippets saved before are whole";
    EXPECT_EQ(entries(small + "/config"), QStringList{"preferences.json"});

    ::unlink(QFile::encodeName(small + "/filler").constData());
    // Small, but its save writes the whole library, so Footer, still held in memory after the
    // failure, reaches the disk together with it.
    store.addSnippet("Header", "head", "<header></header>");
    EXPECT_EQ(runTask(store.saved()), std::nullopt);
    Preferences again(path);
    TRVSnippetStore reread(again);
    QStringList names;
    // Added snippets go into the store's own folder, so the names are gathered there, while the
    // root list is compared separately.
    for (const TRVSnippetFolder &folder : reread.library().folders)
        if (folder.name == TRVSnippetStore::myFolderName)
            for (const TRVSnippet &snippet : folder.snippets) names.append(snippet.name);
    EXPECT_EQ(names, QStringList({"Footer", "Header"}));
    EXPECT_EQ(reread.library().rootSnippets, QList<TRVSnippet>{kept});
}

TEST_F(FullDiskTest, aDownloadThatCantBeWrittenBlamesTheLocalFileAndKeepsTheOldOne) {
    ON_A_FULL_DISK(small);
    project = small + "/site";
    writeFile(project + "/big.bin", "the old file");
    // 200000 bytes can't fit once the disk is full, while the server side has nothing wrong with
    // it. The failure is purely local.
    server->addFile("/www/big.bin", QByteArray(200000, 'b'));
    attach(*state, server, project, "/www");
    fill(small);

    runTask(state->publisher().get(localItem(project + "/big.bin", false)));
    const QString error = state->status().errorMessage().value_or(QString());
    EXPECT_TRUE(error.startsWith("Get failed. The local file " + project + "/big.bin could not be written (No space left on device)"))
        << error.toStdString();
    // A failed local write surfaces in the middle of a transfer, where it could be taken for a
    // network fault. The message must not send the user looking at the connection.
    EXPECT_FALSE(error.contains("Connection")) << error.toStdString();
    EXPECT_NE(state->status().statusMessage(), std::optional<QString>("Got big.bin from the server"));
    EXPECT_EQ(readFile(project + "/big.bin"), "the old file");
    EXPECT_EQ(entries(project), QStringList{"big.bin"}) << "no part of the download is left";
    // The registry is shared by the process; the download just run is its latest entry.
    EXPECT_EQ(TRVTransferRegistry::shared().transfers().last().status, TRVTransfer::Status::failed);
    EXPECT_EQ(TransferLog::shared().lines().filter("✗ Get failed: The local file").size(), 1)
        << TransferLog::shared().lines().join('\n').toStdString();
    // A local failure must not be handled as a lost session, which would disconnect the window.
    EXPECT_TRUE(state->session().isConnected()) << "the connection was fine";
}

TEST_F(FullDiskTest, replaceAllLeavesWhatItCantWriteAndSaysWhy) {
    ON_A_FULL_DISK(small);
    project = small + "/site";
    writeFile(project + "/a.html", "<p>word</p>\n");
    writeFile(project + "/b.html", "<p>word word</p>\n");
    state->lifecycle().openLocalFolder(QUrl::fromLocalFile(project));
    TRVProjectSearch &search = state->projectSearch();
    search.showBar(state->searchWindow());
    fill(small);

    search.setQuery("word");
    // The replacement makes both files outgrow the room left: a.html goes from 12 bytes to 6008,
    // and b.html, with two matches, from 17 to 12009.
    search.setReplacement(QString(6000, QLatin1Char('W')));
    search.setIsCaseSensitive(true);
    search.replaceAll();
    // Both flags must clear, as the results are read once the replacing and any search that goes
    // with it are over.
    ASSERT_TRUE(waitUntil([&] { return !search.isReplacing() && !search.isSearching(); }, 20000));
    EXPECT_EQ(readFile(project + "/a.html"), "<p>word</p>\n");
    EXPECT_EQ(readFile(project + "/b.html"), "<p>word word</p>\n");
    EXPECT_EQ(entries(project), QStringList({"a.html", "b.html"}));
    // Fatal if wrong, since the loop below would pass without checking anything on an empty list.
    ASSERT_EQ(search.leftAlone().size(), 2);
    for (const TRVLeftAloneFile &file : search.leftAlone())
        EXPECT_TRUE(file.reason.contains("no space left", Qt::CaseInsensitive)) << file.reason.toStdString();
    // The report counts what was written, not what was found: three matches in two files give zero
    // and zero, and the two files are named as failures.
    EXPECT_EQ(search.replaceReport(), "Replaced 0 matches in 0 files \u00b7 2 files could not be written");
}

} // namespace
