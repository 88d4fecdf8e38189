// Staging a PHP page and the project on the server, and the window's side of
// it: the verdict, the address, the badge, the refresh and the delayed re-upload.
#include "preview/php_preview.h"
#include "support/tab_records.h"
#include "preview/php_preview_staging.h"
#include "publishing_fixture.h"
#include "state/server_operations.h"
#include "state/window_sites.h"

#include <QRegularExpression>
#include <QSignalSpy>

#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Drives the staging object directly, without a window. The fake server starts with the document
// root /www and records its calls, so a test can compare both what was sent and what ended up
// stored.
class PHPStagingTest : public FakeServerTest {
protected:
    void SetUp() override {
        FakeServerTest::SetUp();
        server->addFolder("/www");
    }
    // The document path is relative to the project, and the text stands for the editor's content,
    // which may differ from the file on disk. Tests pass different texts to tell which of the two
    // was uploaded.
    TRVPHPStagingInputs inputsFor(const QString &document, const QString &text) const {
        TRVPHPStagingInputs inputs;
        inputs.projectRoot = QUrl::fromLocalFile(project);
        inputs.documentPath = document;
        inputs.editedFileText = text;
        inputs.docRoot = "/www";
        inputs.baseURL = QUrl("https://example.test/site");
        return inputs;
    }
    // Keeps the order of the calls, which matters because the edited page is expected last.
    QStringList uploads() const {
        QStringList list;
        for (const QString &call : server->calls)
            if (call.startsWith("upload ")) list << call;
        return list;
    }
    // Valid only while the staging has a folder, that is after a successful sync and before a
    // teardown; otherwise the optional is empty.
    static QString folderOf(const TRVPHPPreviewStaging &staging) { return *staging.stagingFolderPath(); }
    static bool stagingLogged(const QString &line) { return waitUntil([&] { return logLines().contains(line); }); }
};

} // namespace

// The disk and the editor hold different text for index.php, so the stored file shows which one
// was sent.
TEST_F(PHPStagingTest, theFirstSyncMakesTheFolderUploadsTheProjectThenThePageAndPublishes) {
    writeFile(project + "/index.php", "<?php echo 'disk';");
    writeFile(project + "/sub/lib.php", "<?php $x = 1;");
    TRVPHPPreviewStaging staging;
    runTask(staging.sync(inputsFor("index.php", "<?php echo 'editor';"), server));

    ASSERT_TRUE(staging.folderName());
    // After the prefix come 24 hex digits (12 + 1 + 3 + 1 + 7). The fixed 4 and the [89ab] sit
    // where a version 4 UUID without hyphens has its version and variant, so the name is the start
    // of a random UUID.
    EXPECT_TRUE(QRegularExpression("^trv-preview-[0-9a-f]{12}4[0-9a-f]{3}[89ab][0-9a-f]{7}$").match(*staging.folderName()).hasMatch())
        << staging.folderName()->toStdString();
    const QString folder = "/www/" + *staging.folderName();
    // The access file goes up before any project file, so the folder never holds pages without its
    // rules. The disk copy of index.php is not sent; the page goes last, from the editor, when the
    // files it may include are already there.
    EXPECT_EQ(server->calls, QStringList({"mkdir " + folder, "upload " + folder + "/.htaccess", "mkdir " + folder + "/sub",
                                          "upload " + folder + "/sub/lib.php", "upload " + folder + "/index.php"}));
    EXPECT_EQ(server->fileData(folder + "/.htaccess"),
              QByteArray("# Corvallo \xe2\x80\x94 temporary PHP preview staging. Safe to delete.\nOptions -Indexes\n"
                         "<IfModule mod_headers.c>\nHeader set X-Robots-Tag \"noindex, nofollow\"\n</IfModule>"));
    EXPECT_EQ(server->fileData(folder + "/index.php"), QByteArray("<?php echo 'editor';"));
    EXPECT_EQ(staging.syncCounter(), 1);
    // The query carries the counter, so every publish gives a new address even when the path stays
    // the same.
    EXPECT_EQ(staging.previewURL(), QUrl("https://example.test/site/" + *staging.folderName() + "/index.php?trvpreview=1"));
    EXPECT_EQ(staging.servingDocumentPath(), QString("index.php"));
    EXPECT_EQ(staging.statusMessage(), QString("PHP preview served from example.test"));
    EXPECT_FALSE(staging.isSyncing());
    // Folders known to exist are remembered, which is why the second sync below sends no mkdir.
    EXPECT_EQ(staging.ensuredDirs(), QSet<QString>({folder, folder + "/sub"}));
    // The edited page is recorded by a hash of its text with an "edited:" mark, while disk files
    // are recorded by size and time. The two forms can't be equal, so a page that stops being the
    // edited one counts as changed.
    EXPECT_EQ(staging.manifest().value("index.php"), "edited:" + TRVPHPPreviewStaging::fnv1aHex("<?php echo 'editor';"));
    ASSERT_TRUE(stagingLogged("PHP preview staging created at " + folder));

    // Nothing changed: nothing is sent, and the address changes only in its query.
    server->calls.clear();
    runTask(staging.sync(inputsFor("index.php", "<?php echo 'editor';"), server));
    EXPECT_TRUE(server->calls.isEmpty()) << server->calls.join(", ").toStdString();
    EXPECT_EQ(staging.previewURL()->query(), "trvpreview=2");
    EXPECT_EQ(staging.syncCounter(), 2);
}

// An update for the served page compares only that page, which keeps typing cheap. The price is
// that other changes wait for a full sync, and the steps below check both halves.
TEST_F(PHPStagingTest, updatesSendOnlyThePageAndOtherPagesGetAFullSync) {
    writeFile(project + "/index.php", "a");
    writeFile(project + "/other.php", "b");
    writeFile(project + "/style.css", "c");
    TRVPHPPreviewStaging staging;
    runTask(staging.sync(inputsFor("index.php", "one"), server));
    const QString folder = folderOf(staging);

    // A file changed on disk waits for the next sync.
    writeFile(project + "/style.css", "changed on disk");
    // The fingerprint has whole seconds, so a rewrite within the same second could keep its time.
    // Moving the time forward makes it differ, in addition to the size.
    setModified(project + "/style.css", QDateTime::currentDateTimeUtc().addSecs(5));
    server->calls.clear();
    runTask(staging.update(inputsFor("index.php", "two"), server));
    EXPECT_EQ(uploads(), QStringList{"upload " + folder + "/index.php"});
    EXPECT_EQ(server->fileData(folder + "/index.php"), QByteArray("two"));
    EXPECT_EQ(staging.syncCounter(), 2);

    server->calls.clear();
    // Unchanged text is not sent again, but the run still publishes: the counter goes from 2 to 3.
    runTask(staging.update(inputsFor("index.php", "two"), server));
    EXPECT_TRUE(uploads().isEmpty());
    EXPECT_EQ(staging.previewURL()->query(), "trvpreview=3");

    // Another page than the one served: a full sync, which also takes the disk change.
    server->calls.clear();
    runTask(staging.update(inputsFor("other.php", "editor b"), server));
    // The walk's order is the file system's; the page comes last.
    const QStringList sent = uploads();
    // Three files go: style.css because it changed on disk, index.php because its entry still has
    // the "edited:" form and now has to become the disk copy, and other.php from the editor.
    ASSERT_EQ(sent.size(), 3) << sent.join(", ").toStdString();
    EXPECT_EQ(QSet<QString>(sent.begin(), sent.begin() + 2),
              QSet<QString>({"upload " + folder + "/style.css", "upload " + folder + "/index.php"}));
    EXPECT_EQ(sent.last(), "upload " + folder + "/other.php");
    EXPECT_EQ(server->fileData(folder + "/index.php"), QByteArray("a")) << "the disk copy once the page is not the edited one";
    EXPECT_EQ(staging.servingDocumentPath(), QString("other.php"));
}

// A null client records the wanted page and stops there: no folder, no address, and the earlier
// status text stays. The syncing flag must not be left on, or the window would look busy for good.
TEST_F(PHPStagingTest, withoutAClientASyncOnlyRecordsThePage) {
    TRVPHPPreviewStaging staging;
    staging.setStatusMessage(QString("before"));
    runTask(staging.sync(inputsFor("index.php", "x"), nullptr));
    EXPECT_EQ(staging.desiredDocumentPath(), QString("index.php"));
    EXPECT_FALSE(staging.folderName());
    EXPECT_FALSE(staging.previewURL());
    EXPECT_EQ(staging.statusMessage(), QString("before"));
    runTask(staging.update(inputsFor("index.php", "x"), nullptr));
    EXPECT_FALSE(staging.isSyncing());
}

// The mkdir succeeds and the next step fails, so a folder exists on the server that the staging
// object never takes as its own. The error ends up in the status text and the log, not in an
// exception to the caller.
TEST_F(PHPStagingTest, aFailedAccessFileFailsTheSyncAndLeavesTheFolderToOrphanRemoval) {
    writeFile(project + "/index.php", "a");
    // Throws for the access file alone, so mkdir still works and the failure falls between making
    // the folder and filling it.
    server->before = [](const QString &verb, const QString &path) {
        if (verb == "upload" && path.endsWith("/.htaccess")) throw TransferError::protocolError(553, "Could not create file.");
    };
    TRVPHPPreviewStaging staging;
    runTask(staging.sync(inputsFor("index.php", "x"), server));
    EXPECT_FALSE(staging.folderName());
    EXPECT_FALSE(staging.previewURL());
    EXPECT_FALSE(staging.isSyncing());
    const QString expected = "PHP preview unavailable: " + TransferError::protocolError(553, "Could not create file.").userText();
    EXPECT_EQ(staging.statusMessage(), expected);
    ASSERT_TRUE(stagingLogged("✗ PHP preview staging: " + TransferError::protocolError(553, "Could not create file.").userText()));
    QString made;
    // The name is random and the staging has not kept it, so the folder has to be found by its
    // prefix.
    for (auto it = server->nodes.cbegin(); it != server->nodes.cend(); ++it)
        if (it.key().startsWith("/www/trv-preview-")) made = it.key();
    ASSERT_FALSE(made.isEmpty()) << "the folder stays";
    // A failed run must give up its hold on the folder, since orphan removal skips held ones and
    // would otherwise leave this one for the life of the process.
    EXPECT_FALSE(TRVPHPPreviewStaging::isHeldFolder(made));
    server->before = nullptr;
    runTask(TRVPHPPreviewStaging::removeOrphans("/www", server));
    EXPECT_FALSE(server->nodes.contains(made));
}

TEST_F(PHPStagingTest, ofOverlappingSyncsOnlyTheLatestPagePublishes) {
    writeFile(project + "/a.php", "a");
    writeFile(project + "/b.php", "b");
    TRVPHPPreviewStaging staging;
    runTask(staging.sync(inputsFor("a.php", "a"), server));
    // Set only after the first sync, so that one runs freely and the two below are stopped in the
    // middle of their server work.
    server->gate = std::make_shared<TestGate>();
    bool firstDone = false;
    bool secondDone = false;
    auto first = [&]() -> QCoro::Task<> {
        // The inputs are a local of the coroutine, so they live in its frame and stay valid while
        // the sync is suspended.
        const TRVPHPStagingInputs inputs = inputsFor("a.php", "a edited");
        co_await staging.sync(inputs, server);
        firstDone = true;
    };
    auto second = [&]() -> QCoro::Task<> {
        const TRVPHPStagingInputs inputs = inputsFor("b.php", "b edited");
        co_await staging.sync(inputs, server);
        secondDone = true;
    };
    // QCoro tasks start at once, so the run for a.php begins before the one for b.php and is the
    // one overtaken. The lambdas have to outlive their coroutines, because captured variables are
    // reached through the lambda object.
    [[maybe_unused]] auto t1 = first();
    [[maybe_unused]] auto t2 = second();
    ASSERT_TRUE(waitUntil([&] { return server->gate->hasWaiters(); }));
    server->gate->release();
    ASSERT_TRUE(waitUntil([&] { return firstDone && secondDone; }));
    EXPECT_EQ(staging.servingDocumentPath(), QString("b.php"));
    EXPECT_TRUE(staging.previewURL()->path().endsWith("/b.php"));
    // The first sync counted 1 and the run for b.php 2. Had the overtaken run for a.php published
    // as well, this would be 3.
    EXPECT_EQ(staging.syncCounter(), 2) << "the overtaken run did not publish";
}

// Two first syncs overlap before either has a folder, so each may make one under a random name of
// its own. Just one folder may remain, and it must be the one the staging object points to, with
// the page in it.
TEST_F(PHPStagingTest, aFolderMadeByAnOvertakenRunIsRemovedNotLeftOnTheServer) {
    writeFile(project + "/a.php", "a");
    TRVPHPPreviewStaging staging;
    server->gate = std::make_shared<TestGate>();
    int done = 0;
    auto run = [&]() -> QCoro::Task<> {
        const TRVPHPStagingInputs inputs = inputsFor("a.php", "a");
        co_await staging.sync(inputs, server);
        ++done;
    };
    [[maybe_unused]] auto t1 = run();
    [[maybe_unused]] auto t2 = run();
    ASSERT_TRUE(waitUntil([&] { return server->gate->hasWaiters(); }));
    server->gate->release();
    ASSERT_TRUE(waitUntil([&] { return done == 2; }));
    QStringList folders;
    // "/www/" is five characters, so mid(5) is the path below the document root. Without a further
    // slash it is the staging folder itself and not something inside it.
    for (auto it = server->nodes.cbegin(); it != server->nodes.cend(); ++it)
        if (it.key().startsWith("/www/trv-preview-") && !it.key().mid(5).contains('/')) folders << it.key();
    EXPECT_EQ(folders, QStringList{folderOf(staging)});
    EXPECT_TRUE(server->hasFile(folderOf(staging) + "/a.php"));
}

// The folder already exists from the first sync, and the second is stopped halfway when the
// teardown comes. Once released, that run must neither bring the folder back nor publish an
// address.
TEST_F(PHPStagingTest, aTeardownDuringARunLeavesNoFolderBehindAndNothingPublished) {
    writeFile(project + "/a.php", "a");
    writeFile(project + "/b.css", "b");
    TRVPHPPreviewStaging staging;
    runTask(staging.sync(inputsFor("a.php", "a"), server));
    writeFile(project + "/b.css", "bb");
    // Makes b.css differ from its manifest entry, so the held run has a project file to send as
    // well as the page.
    setModified(project + "/b.css", QDateTime::currentDateTimeUtc().addSecs(10));
    server->gate = std::make_shared<TestGate>();
    bool done = false;
    auto run = [&]() -> QCoro::Task<> {
        const TRVPHPStagingInputs inputs = inputsFor("a.php", "a2");
        co_await staging.sync(inputs, server);
        done = true;
    };
    [[maybe_unused]] auto t = run();
    ASSERT_TRUE(waitUntil([&] { return server->gate->hasWaiters(); }));
    // The teardown uses the same server and would wait at the gate too. Taking the gate off the
    // server lets it pass, while this pointer keeps the gate alive so that the stopped run can be
    // released afterwards.
    const auto held = server->gate;
    server->gate = nullptr;
    runTask(staging.teardown(server));
    held->release();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    // Checked after the released run has ended, so anything it wrote late would show up here.
    for (auto it = server->nodes.cbegin(); it != server->nodes.cend(); ++it)
        EXPECT_FALSE(it.key().startsWith("/www/trv-preview-")) << it.key().toStdString();
    EXPECT_FALSE(staging.previewURL());
    EXPECT_TRUE(staging.manifest().isEmpty());
    EXPECT_FALSE(staging.isSyncing());
}

// The live folder's name has the same prefix as the orphan's, so it is the hold that spares it,
// not the name. The hold ends with the teardown; from then on the path counts as any other.
TEST_F(PHPStagingTest, orphanRemovalLeavesFoldersThisProcessHolds) {
    writeFile(project + "/a.php", "a");
    TRVPHPPreviewStaging live;
    runTask(live.sync(inputsFor("a.php", "a"), server));
    server->addFolder("/www/trv-preview-0a1b");
    runTask(TRVPHPPreviewStaging::removeOrphans("/www", server));
    EXPECT_TRUE(server->hasFile(folderOf(live) + "/a.php"));
    EXPECT_FALSE(server->nodes.contains("/www/trv-preview-0a1b"));
    const QString path = folderOf(live);
    runTask(live.teardown(server));
    EXPECT_FALSE(TRVPHPPreviewStaging::isHeldFolder(path));
}

TEST(PHPStagingValues, theWalkTakesRegularFilesOnlyAndNeverALink) {
    QTemporaryDir dir;
    const QString root = dir.path() + "/p";
    const QString outside = dir.path() + "/outside";
    // resize gives the file its length without writing content, which is enough because the walk
    // looks at names, types, sizes and times.
    const auto write = [](const QString &path, qint64 size) {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(size));
    };
    write(root + "/index.php", 3);
    write(root + "/sub/deep/lib.php", 5);
    // Names that start with a dot are skipped, files and folders alike, and so is node_modules at
    // any depth. The comparison is case-sensitive, so Node_Modules/kept.js stays in the result.
    write(root + "/.env", 1);
    write(root + "/.git/config", 1);
    write(root + "/node_modules/x/y.js", 1);
    write(root + "/sub/node_modules/z.js", 1);
    write(root + "/Node_Modules/kept.js", 1);
    // The size limit is inclusive: a file of exactly the maximum is taken, one byte more is left
    // out.
    write(root + "/edge.bin", TRVPHPPreviewStaging::maxStagedFileSize);
    write(root + "/big.bin", TRVPHPPreviewStaging::maxStagedFileSize + 1);
    write(outside + "/secret.txt", 1);
    // Links to a folder and to a file are both skipped. Following them would upload content from
    // outside the project to a public server.
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(root + "/linked").constData()), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(outside + "/secret.txt").constData(), QFile::encodeName(root + "/secret.txt").constData()), 0);
    // Opening a pipe for reading would block until something writes to it, so the walk must pass
    // over it by type.
    ASSERT_EQ(::mkfifo(QFile::encodeName(root + "/pipe").constData(), 0600), 0);
    // The single byte 0xe9 is a letter in Latin-1 but not valid UTF-8. The name goes to fopen as
    // raw bytes, and the count of five below includes this file.
    const QByteArray latin1Name = QFile::encodeName(root) + "/caf\xe9.txt";
    if (FILE *f = ::fopen(latin1Name.constData(), "wb")) ::fclose(f);
    // The extra 900 ms show that the time is cut to whole seconds and not rounded: the fingerprint
    // ends in 1700000000, not 1700000001.
    const QDateTime when = QDateTime::fromSecsSinceEpoch(1700000000).addMSecs(900);
    {
        QFile f(root + "/index.php");
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(when, QFileDevice::FileModificationTime));
    }

    // The walk has no fixed order, so the results are sorted by relative path before they are
    // compared.
    QMap<QString, TRVPHPPreviewStaging::ProjectFile> found;
    for (const auto &file : TRVPHPPreviewStaging::collectProjectFiles(QUrl::fromLocalFile(root))) found.insert(file.rel, file);
    ASSERT_EQ(found.size(), 5);
    // Capitals sort before small letters, so Node_Modules/kept.js is at 0 and the "caf" name at 1,
    // ahead of edge.bin.
    const QString latin1Rel = found.keys().at(1);
    EXPECT_TRUE(latin1Rel.startsWith("caf")) << latin1Rel.toStdString();
    EXPECT_TRUE(found.value(latin1Rel).url.isEmpty()) << "a name that isn't UTF-8 has no URL";
    found.remove(latin1Rel);
    EXPECT_EQ(found.keys(), QStringList({"Node_Modules/kept.js", "edge.bin", "index.php", "sub/deep/lib.php"}));
    EXPECT_EQ(found.value("index.php").fingerprint, "3:1700000000");
    EXPECT_EQ(found.value("index.php").url, QUrl::fromLocalFile(root + "/index.php"));
    // A missing folder gives an empty list and no error.
    EXPECT_TRUE(TRVPHPPreviewStaging::collectProjectFiles(QUrl::fromLocalFile(dir.path() + "/missing")).isEmpty());
}

TEST(PHPStagingValues, previewAddressesRelativePathsAndHashes) {
    struct URLCase {
        const char *base;
        const char *document;
        const char *expected;
    };
    const QString f = "trv-preview-0123456789abcdef01234567";
    // F stands for the folder name, put in before the comparison. The base's own query is dropped
    // but its fragment, user and port are kept. The document path is taken as plain text, so a
    // file really named "b%20.php" becomes "b%2520.php", and extra slashes collapse.
    for (const URLCase &c : {URLCase{"https://example.test", "index.php", "https://example.test/F/index.php?trvpreview=3"},
                             URLCase{"https://example.test/site", "sub/a b.php", "https://example.test/site/F/sub/a%20b.php?trvpreview=3"},
                             URLCase{"https://example.test/site/?q=1#top", "a.php", "https://example.test/site/F/a.php?trvpreview=3#top"},
                             URLCase{"http://u@example.test:8080/my%20site/", "é/x;y@z.php",
                                     "http://u@example.test:8080/my%20site/F/%C3%A9/x;y@z.php?trvpreview=3"},
                             URLCase{"https://example.test/", "//a//b%20.php", "https://example.test/F/a/b%2520.php?trvpreview=3"}}) {
        const auto url = TRVPHPPreviewStaging::makePreviewURL(QUrl(c.base), f, c.document, 3);
        ASSERT_TRUE(url) << c.base;
        // The fully encoded form is compared, because the default form would decode some of the
        // escapes these rows are about.
        EXPECT_EQ(url->toString(QUrl::FullyEncoded), QString(c.expected).replace("/F/", "/" + f + "/")) << c.base << " " << c.document;
    }
    EXPECT_FALSE(TRVPHPPreviewStaging::makePreviewURL(QUrl(), f, "a.php", 1));

    struct RelCase {
        const char *file;
        const char *folder;
        std::optional<QString> expected;
    };
    // The answer exists only for something strictly below the folder: the folder itself gives
    // nothing, and so does site2, which merely starts alike. A ".." is resolved first, so
    // /p/site/../site/x.php gives x.php.
    for (const RelCase &c : {RelCase{"/p/site/a/b.php", "/p/site", QString("a/b.php")}, RelCase{"/p/site/a/b.php", "/p/site/", QString("a/b.php")},
                             RelCase{"/p/site", "/p/site", std::nullopt}, RelCase{"/p/site2/x.php", "/p/site", std::nullopt},
                             RelCase{"/p/site/../site/x.php", "/p/site", QString("x.php")}})
        EXPECT_EQ(TRVPHPPreviewStaging::relativePath(QUrl::fromLocalFile(c.file), QUrl::fromLocalFile(c.folder)), c.expected) << c.file;

    // Fixed results hold the hash to 64 bits written as sixteen lower-case hex digits without a
    // prefix.
    EXPECT_EQ(TRVPHPPreviewStaging::fnv1aHex(""), "cbf29ce484222325");
    EXPECT_EQ(TRVPHPPreviewStaging::fnv1aHex("a"), "af63dc4c8601ec8c");
    EXPECT_EQ(TRVPHPPreviewStaging::fnv1aHex("foobar"), "85944171f73967e8");
    EXPECT_EQ(TRVPHPPreviewStaging::diskFingerprint(5120, 42), "5120:42");
    // Two calls in a row differ, so two staging objects don't end up in one folder.
    EXPECT_NE(TRVPHPPreviewStaging::makeFolderName(), TRVPHPPreviewStaging::makeFolderName());
}

// ---- The window's side ----

namespace {

// Works through a whole AppState, so the prerequisites, the selected tab, the session and the fake
// clock take part. The delayed re-upload sleeps on that clock and moves on only when a test
// advances it.
class PHPPreviewTest : public FakeServerTest {
protected:
    void SetUp() override {
        FakeServerTest::SetUp();
        server->addFolder("/www");
        arrangeWindow();
    }
    // The window: connected, with a project, its public address and the switch on.
    void arrangeWindow() {
        state->phpPreview().setPhpServerPreviewEnabled(true);
        state->setActiveProjectID(QUuid::createUuid());
        attach(*state, server, project, "/www");
        // Has to come last: the settings are stored under the current site's key, which depends on
        // the project and the connection set above.
        setBaseURL("https://example.test/site/");
    }
    // Gives a test a window without tabs or staging from earlier cases. The new state needs the
    // fake clock again before anything is scheduled; the fake server and what it stores are kept.
    void freshWindow() {
        state = std::make_unique<AppState>();
        state->session().setClock(clock);
        arrangeWindow();
    }
    // Replaces the site's whole settings with defaults plus this address. A current site is
    // required, since its key is used without a check; an empty text means no public address.
    void setBaseURL(const QString &text) {
        TRVSiteSettings settings;
        settings.baseURL = text;
        state->sites().setSettings(settings, *state->windowSites().currentSiteKey());
    }
    // Disk, saved and editor text all start equal, so the page opens unedited. The returned copy
    // lets a test select the tab again by its id.
    TRVNewTab selectPage(const QString &rel, const QString &text) {
        writeFile(project + "/" + rel, text.toUtf8());
        TRVNewTab tab = localTab(project + "/" + rel, text, text);
        addAndSelect(*state, tab);
        return tab;
    }
    // Needs a selected tab. It changes the text only; the caller asks for the re-upload
    // separately.
    void editSelected(const QString &text) {
        editTabText(state->tabs(), *state->tabs().selectedFileID(), text);
    }
    PHPPreview &php() const { return state->phpPreview(); }
    // a.php served, then edited: the re-upload that schedules (none when the
    // page was never served or nothing was scheduled).
    TaskHandlePtr scheduleReupload() {
        selectPage("a.php", "<?php echo 0;");
        php().refreshPHPPreview();
        if (!waitUntil([&] { return php().phpPreviewURL().has_value(); })) {
            // ASSERT macros return nothing and can't be used in a function with a result, so the
            // failure is recorded and null returned; callers assert on the handle.
            ADD_FAILURE() << "a.php was never served";
            return nullptr;
        }
        editSelected("<?php echo 1;");
        php().restagePHPPreview();
        return php().phpDebounceTask();
    }
    // The slash before the name keeps a page such as "ba.php" from counting as "a.php", and
    // uploads of the access file are left out too.
    QStringList documentUploads(const QString &name) const {
        QStringList list;
        for (const QString &call : server->calls)
            if (call.startsWith("upload ") && call.endsWith("/" + name)) list << call;
        return list;
    }
};

} // namespace

// Three outcomes are told apart: no verdict at all for a page that isn't PHP, a verdict naming
// what is missing, and a ready one with inputs. Each case starts from a complete window and takes
// away one thing, so the sentence shown can have one cause.
TEST_F(PHPPreviewTest, theVerdictAndTheBadgeSayWhatIsMissing) {
    const QString connect = "Connect to a server to run this PHP file.";
    const QString address = "Set the project's public address in Configure Project to preview PHP.";
    const QString local = "Open the PHP file from its local project folder to preview it.";
    struct Case {
        const char *name;
        std::function<void()> arrange;
        std::optional<QString> missing; // none: ready
        bool verdict = true;
    };
    const std::vector<Case> cases = {
        {"upper-case extension", [this] { selectPage("Index.PHP", "<?php"); }, std::nullopt},
        {"php5 is no PHP page", [this] { selectPage("page.php5", "<?php"); }, std::nullopt, false},
        {"connecting", [this] {
             selectPage("a.php", "<?php");
             state->session().setConnectionState(ConnectionState::connecting());
         }, connect},
        {"no active connection", [this] {
             selectPage("a.php", "<?php");
             state->session().setActiveConnection(std::nullopt);
         }, connect},
        {"no base URL", [this] {
             selectPage("a.php", "<?php");
             setBaseURL("");
         }, address},
        {"a server tab", [this] {
             addAndSelect(*state, serverTab("/www/a.php", "<?php", "<?php"));
             setBaseURL("https://example.test/site/"); // the connection's own site
         }, local},
        {"a file outside the project", [this] {
             const QString path = makeFolder("elsewhere") + "/a.php";
             addAndSelect(*state, localTab(path, "<?php", "<?php"));
         }, local},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        freshWindow();
        c.arrange();
        const auto verdict = php().phpPreviewPrerequisites();
        ASSERT_EQ(verdict.has_value(), c.verdict);
        const TRVPHPPreviewBadge badge = php().phpPreviewBadge();
        EXPECT_TRUE(badge.enabled);
        if (!c.verdict) {
            // A page that isn't PHP gets no badge and no hint, even though the switch is on.
            EXPECT_EQ(badge, (TRVPHPPreviewBadge{TRVPHPPreviewBadge::Mode::none, true, std::nullopt}));
            continue;
        }
        EXPECT_EQ(badge.mode, TRVPHPPreviewBadge::Mode::source);
        if (c.missing) {
            ASSERT_TRUE(verdict->missing());
            EXPECT_EQ(verdict->missing()->sentence, *c.missing);
            EXPECT_EQ(badge.hint, *c.missing);
        } else {
            ASSERT_TRUE(verdict->isReady());
            EXPECT_EQ(verdict->inputs()->documentPath, "Index.PHP");
            EXPECT_EQ(verdict->inputs()->docRoot, "/www");
            EXPECT_EQ(verdict->inputs()->baseURL, QUrl("https://example.test/site/"));
            // Ready is not yet serving: nothing was refreshed, so the badge still shows the source
            // and says that the preview is being prepared.
            EXPECT_EQ(badge.hint, QString("Preparing PHP preview…"));
        }
    }
}

TEST_F(PHPPreviewTest, servingAddressAndBadgeFollowTheSelectedPageAndTheSwitch) {
    const TRVNewTab a = selectPage("a.php", "<?php echo 1;");
    php().refreshPHPPreview();
    ASSERT_TRUE(waitUntil([&] { return php().phpPreviewURL().has_value(); }));
    EXPECT_EQ(php().phpPreviewURL(), state->phpStaging().previewURL());
    EXPECT_EQ(php().phpPreviewBadge(), (TRVPHPPreviewBadge{TRVPHPPreviewBadge::Mode::serving, true,
                                                           QString("Running on example.test from a temporary staging folder.")}));

    // Another page of the project: preparing until it is served.
    selectPage("b.php", "<?php echo 2;");
    // The staging still serves a.php, but its address must not appear under b.php. The address is
    // offered only while the selected page is the served one, so going back to a.php brings it
    // back without another sync.
    EXPECT_FALSE(php().phpPreviewURL());
    EXPECT_EQ(php().phpPreviewBadge().hint, QString("Preparing PHP preview…"));
    state->tabs().setSelectedFileID(a.id);
    EXPECT_TRUE(php().phpPreviewURL());

    // Serving, but the site has lost its address: the host is "your server".
    setBaseURL("");
    EXPECT_EQ(php().phpPreviewBadge().hint, QString("Running on your server from a temporary staging folder."));
    setBaseURL("https://example.test/site/");

    // Off: the source at once, and the folder goes.
    const QString folder = *state->phpStaging().stagingFolderPath();
    state->phpPreview().setPhpServerPreviewEnabled(false);
    // The page stops being served before the call returns, while removing the folder takes server
    // calls and is waited for below.
    EXPECT_FALSE(state->phpStaging().servingDocumentPath());
    EXPECT_FALSE(php().phpPreviewURL());
    EXPECT_EQ(php().phpPreviewBadge(), (TRVPHPPreviewBadge{TRVPHPPreviewBadge::Mode::source, false,
                                                           QString("PHP server preview is off — showing source. Click to run it on your server.")}));
    ASSERT_TRUE(waitUntil([&] { return !server->nodes.contains(folder); }));
    EXPECT_FALSE(state->phpStaging().folderName());
}

TEST_F(PHPPreviewTest, typingUploadsOnceASecondAfterTheLastKeystroke) {
    selectPage("a.php", "<?php echo 0;");
    php().refreshPHPPreview();
    ASSERT_TRUE(waitUntil([&] { return php().phpPreviewURL().has_value(); }));
    server->calls.clear();
    for (int i = 1; i <= 10; ++i) {
        editSelected(QString("<?php echo %1;").arg(i));
        php().restagePHPPreview();
        // A single sleeper after each keystroke means the earlier wait was cancelled and not left
        // to run alongside the new one.
        ASSERT_TRUE(waitUntil([&] { return clock->sleeping() == 1; }));
        clock->advance(std::chrono::milliseconds(100));
        runPostedWork();
    }
    EXPECT_TRUE(documentUploads("a.php").isEmpty());
    // The last keystroke was already followed by 100 ms, so this makes 999 ms and nothing may go
    // out. The next millisecond completes the second.
    clock->advance(std::chrono::milliseconds(899));
    runPostedWork();
    EXPECT_TRUE(documentUploads("a.php").isEmpty());
    clock->advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(waitUntil([&] { return documentUploads("a.php").size() == 1; }));
    // The refresh counted 1 and the ten edits together add just 1. The stored text is the tenth,
    // so the upload uses the text at the time it runs.
    ASSERT_TRUE(waitUntil([&] { return state->phpStaging().syncCounter() == 2; }));
    EXPECT_EQ(server->fileData(*state->phpStaging().stagingFolderPath() + "/a.php"), QByteArray("<?php echo 10;"));
    EXPECT_EQ(documentUploads("a.php").size(), 1);
}

TEST_F(PHPPreviewTest, anEndingSessionCancelsThePendingReupload) {
    // A handle of its own, so the task can still be asked whether it was cancelled after the
    // preview has let go of it.
    const TaskHandlePtr pending = scheduleReupload();
    ASSERT_TRUE(pending);
    // Starts listening after the scheduling, so the one signal counted is the task being cleared.
    QSignalSpy announced(&php(), &PHPPreview::phpDebounceTaskChanged);
    runTask(state->serverOperations().disconnectServer(false));
    EXPECT_TRUE(pending->isCancelled());
    EXPECT_FALSE(php().phpDebounceTask());
    EXPECT_EQ(announced.count(), 1);
    server->calls.clear();
    // Twice the delay, so a wait that had survived the disconnect would have fired by now.
    clock->advance(std::chrono::milliseconds(2000));
    runPostedWork();
    EXPECT_TRUE(documentUploads("a.php").isEmpty()) << server->calls.join(", ").toStdString();
}

// A refresh syncs at once with the current text, which makes the waiting re-upload pointless. The
// counter reaches 2 through the refresh and must stay there after the delay has passed.
TEST_F(PHPPreviewTest, aRefreshCancelsThePendingReupload) {
    const TaskHandlePtr pending = scheduleReupload();
    ASSERT_TRUE(pending);
    php().refreshPHPPreview();
    EXPECT_TRUE(pending->isCancelled());
    EXPECT_FALSE(state->phpPreview().phpDebounceTask());
    ASSERT_TRUE(waitUntil([&] { return state->phpStaging().syncCounter() == 2; }));
    server->calls.clear();
    clock->advance(std::chrono::milliseconds(2000));
    runPostedWork();
    EXPECT_TRUE(server->calls.isEmpty()) << server->calls.join(", ").toStdString();
    EXPECT_EQ(state->phpStaging().syncCounter(), 2);

    // A page that can't be staged leaves a pending re-upload alone.
    editSelected("<?php echo 2;");
    php().restagePHPPreview();
    const TaskHandlePtr second = state->phpPreview().phpDebounceTask();
    // Connecting is not connected, so the page now lacks a prerequisite. The restage has to notice
    // that before it touches the waiting task; the same handle, not cancelled, shows that it did.
    state->session().setConnectionState(ConnectionState::connecting());
    php().restagePHPPreview();
    EXPECT_EQ(state->phpPreview().phpDebounceTask(), second);
    EXPECT_FALSE(second->isCancelled());
}
