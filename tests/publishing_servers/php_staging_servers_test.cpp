// PHP preview staging against vsftpd and sshd, with the staged pages run by
// PHP's own web server over the test user's home and fetched with curl.
#include "server_harness.h"
#include "support/tab_records.h"

#include "preview/php_preview.h"
#include "preview/php_preview_staging.h"
#include "state/server_operations.h"
#include "state/window_sites.h"

#include <QDirIterator>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Everything below a folder, links not followed: relative path → bytes (a
// link as "-> target", a folder as "/").
QMap<QString, QByteArray> snapshotOf(const QString &root) {
    QMap<QString, QByteArray> entries;
    // QDir::System is needed for links whose target is missing; without it they would be left out
    // of the snapshot.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Cuts off the root and the slash after it, so root must not end in a slash: below /a/b
        // the file /a/b/c/d.txt becomes c/d.txt.
        const QString rel = path.mid(root.size() + 1);
        const QFileInfo info(path);
        // Has to be asked before isDir(), which looks through a link and would report a linked
        // folder as a plain one.
        if (info.isSymLink())
            entries.insert(rel, "-> " + QFile::encodeName(info.symLinkTarget()));
        else if (info.isDir())
            entries.insert(rel, "/");
        else {
            // A file that cannot be opened gets a text of its own, so it does not pass for an
            // empty one in a comparison.
            QFile f(path);
            entries.insert(rel, f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>"));
        }
    }
    return entries;
}

// The work folder is reached in two ways: by FTP or SFTP for staging, and over HTTP because it
// lies below the home folder that the web server serves. A staged page can thus be fetched and
// compared with what PHP prints.
class PHPStagingServerTest : public ServerHarness {
protected:
    // PHP serves files from the harness's folders, so it is ended before the harness is. The
    // process is not running when a test did not call startPHP() or when Apache was used.
    void TearDown() override {
        if (m_php.state() != QProcess::NotRunning) {
            m_php.kill();
            m_php.waitForFinished(5000);
        }
        ServerHarness::TearDown();
    }

    // The web server over the test user's home: the session's Apache, else
    // PHP's own server on a free port; false when neither runs.
    bool startPHP() {
        // With Apache the process in m_php is not started at all. A value that is no number
        // becomes port 0 and counts as a failure.
        if (const QString apache = qEnvironmentVariable("CORVALLO_TEST_WEB_PORT"); !apache.isEmpty()) {
            m_phpPort = quint16(apache.toUInt());
            return m_phpPort != 0;
        }
        // Listening without a port number makes the system choose a free one. The probe is closed
        // again because PHP has to bind the same port.
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost)) return false;
        m_phpPort = probe.serverPort();
        probe.close();
        m_php.setProgram(QStringLiteral("php"));
        // With the opcode cache off, PHP compiles a file anew for each request, so a page uploaded
        // again shows its new text at once.
        m_php.setArguments({"-d", "opcache.enable=0", "-S", QStringLiteral("127.0.0.1:%1").arg(m_phpPort), "-t", home});
        // Puts PHP's error output into the text that readAll() gives, which the first test prints
        // when the server did not start.
        m_php.setProcessChannelMode(QProcess::MergedChannels);
        m_php.start();
        if (!m_php.waitForStarted(5000)) return false;
        // A started process does not listen yet, so the port is tried until it takes a connection.
        return waitUntil([&] {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, m_phpPort);
            return socket.waitForConnected(100);
        }, 10000);
    }
    // The site's public address: the work folder as the web server serves it.
    QUrl siteURL() const {
        // The closing slash matters: without it, resolving "plain/" against this address would
        // replace the work folder instead of going below it. With home at /home/u, a work folder
        // /home/u/w is served as /w/.
        return QUrl(QStringLiteral("http://127.0.0.1:%1/%2/").arg(m_phpPort).arg(work.mid(home.size() + 1)));
    }
    // The status code and the headers of a request, as curl prints them.
    static QString fetchHeaders(const QUrl &url) {
        QProcess curl;
        // -I asks for the headers alone. curl gives up after 10 seconds, before the wait of 15
        // ends, so its own error message is returned and shows up in the failed comparison.
        curl.start(QStringLiteral("curl"), {"-s", "-S", "-I", "--max-time", "10", url.toString(QUrl::FullyEncoded)});
        if (!curl.waitForFinished(15000)) return QStringLiteral("<curl timed out>");
        return QString::fromUtf8(curl.readAllStandardOutput() + curl.readAllStandardError());
    }
    static QString fetch(const QUrl &url) {
        QProcess curl;
        curl.start(QStringLiteral("curl"), {"-s", "-S", "--max-time", "10", url.toString(QUrl::FullyEncoded)});
        if (!curl.waitForFinished(15000)) return QStringLiteral("<curl timed out>");
        return QString::fromUtf8(curl.readAllStandardOutput() + curl.readAllStandardError());
    }
    // docRoot and baseURL must name the same folder, once as a path on the server and once as an
    // address. Otherwise the page would be staged in one place and looked for in another. The
    // given text goes to the server in place of the document's text on disk.
    TRVPHPStagingInputs inputsFor(const QString &document, const QString &text) const {
        TRVPHPStagingInputs inputs;
        inputs.projectRoot = QUrl::fromLocalFile(project);
        inputs.documentPath = document;
        inputs.editedFileText = text;
        inputs.docRoot = work;
        inputs.baseURL = siteURL();
        return inputs;
    }
    // Looks at the disk itself and not at what the staging object reports, so folders that it has
    // lost track of are found too.
    QStringList stagingFoldersOnDisk() const {
        return QDir(work).entryList({"trv-preview-*"}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    // Sets the length without writing any content, which is enough for a limit that goes by size.
    static void resize(const QString &path, qint64 size) {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(size));
    }
    static void link(const QString &target, const QString &at) {
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()), 0) << at.toStdString();
    }

    QProcess m_php;
    // Stays 0 in the tests that do not start a web server. Those look at the staged files and
    // fetch no page, so the port in siteURL() does not matter to them.
    quint16 m_phpPort = 0;
};

// The order counts: the fuzz tests at the end take the first row by its index and are meant for
// vsftpd.
const TestServer kPHPStagingServers[] = {
    {"vsftpd", "CORVALLO_TEST_VSFTPD_PORT", TransferProtocol::ftp},
    {"sshd", "CORVALLO_TEST_SSHD_PORT", TransferProtocol::sftp},
};

std::string phpStagingServerName(const ::testing::TestParamInfo<TestServer> &info) { return info.param.name; }

// Shows two things at once. "42" appears only if PHP has run the page, as the plain text holds
// 6*7, and lib() exists only if sub/lib.php was staged next to it, since the path starts from the
// page's own folder.
const char *const kEditedPage = "<?php include __DIR__ . '/sub/lib.php'; echo 6*7, ' ', lib();";

} // namespace

TEST_P(PHPStagingServerTest, theFirstSyncStagesExactlyTheProjectAndThePageRunsFromTheEditorText) {
    REQUIRE_TEST_SERVER();
    ASSERT_TRUE(startPHP()) << "php -S did not start: " << m_php.readAll().toStdString();
    // Differs from the editor's text on purpose: were this copy staged, the fetched page would say
    // so.
    writeFile(project + "/index.php", "<?php echo 'the disk copy';");
    writeFile(project + "/sub/lib.php", "<?php function lib() { return 'from lib'; }");
    writeFile(project + "/style.css", "body { color: red }");
    // The staging folder needs an access file of its own under this name, so the project's must
    // not be copied over it; the bytes are compared below.
    writeFile(project + "/.htaccess", "Deny from all\n");
    writeFile(project + "/.env", "SECRET=1\n");
    writeFile(project + "/node_modules/x/y.js", "module");
    // The limit is inclusive: a file of exactly this size is staged, one with a single byte more
    // is left out.
    resize(project + "/edge.bin", TRVPHPPreviewStaging::maxStagedFileSize);
    resize(project + "/big.bin", TRVPHPPreviewStaging::maxStagedFileSize + 1);
    const QString outside = makeFolder("outside");
    writeFile(outside + "/secret.txt", "secret");
    // Both links lead out of the project. Following them would put the secret on the server, so
    // neither name may appear among the staged files.
    link(outside, project + "/linked-folder");
    link(outside + "/secret.txt", project + "/linked-file.txt");
    connectToWork();

    TRVPHPPreviewStaging &staging = state->phpStaging();
    // Passes requests on to the real client and notes the paths uploaded, so the later syncs can
    // be checked for what they sent.
    auto counting = std::make_shared<RecordingClient>(state->session().client());
    runTask(staging.sync(inputsFor("index.php", kEditedPage), counting));
    ASSERT_TRUE(staging.previewURL()) << staging.statusMessage().value_or("no status").toStdString();
    const QString folder = *staging.stagingFolderPath();
    EXPECT_EQ(stagingFoldersOnDisk(), QStringList{*staging.folderName()});

    QMap<QString, QByteArray> staged = snapshotOf(folder);
    // Missing from the list are .env, node_modules, the file over the limit and the two links. The
    // order is that of the sorted map.
    EXPECT_EQ(staged.keys(), QStringList({".htaccess", "edge.bin", "index.php", "style.css", "sub", "sub/lib.php"}));
    EXPECT_EQ(staged.value(".htaccess"), TRVPHPPreviewStaging::accessFileBytes());
    EXPECT_EQ(staged.value("index.php"), QByteArray(kEditedPage));
    EXPECT_EQ(staged.value("edge.bin").size(), TRVPHPPreviewStaging::maxStagedFileSize);
    EXPECT_EQ(staged.value("sub/lib.php"), readFile(project + "/sub/lib.php"));
    // The number counts the syncs. It goes up even when nothing was sent, as the 2 further down
    // shows, so every sync yields a new address.
    EXPECT_EQ(staging.previewURL()->query(), "trvpreview=1");
    EXPECT_EQ(staging.statusMessage(), QString("PHP preview served from 127.0.0.1"));
    ASSERT_TRUE(waitUntil([&] { return logLines().contains("PHP preview staging created at " + folder); }));
    // Files left out by rule, such as big.bin, are not reported: a "·" line stands for a file that
    // should have been staged and was skipped.
    EXPECT_TRUE(logLinesStartingWith("·").isEmpty()) << logLinesStartingWith("·").join("\n").toStdString();
    EXPECT_TRUE(logLinesStartingWith("✗").isEmpty()) << logLinesStartingWith("✗").join("\n").toStdString();

    // The page as PHP runs it, from the editor's text.
    EXPECT_EQ(fetch(*staging.previewURL()), "42 from lib");

    // Nothing changed: nothing is sent again.
    counting->uploaded.clear();
    runTask(staging.sync(inputsFor("index.php", kEditedPage), counting));
    EXPECT_TRUE(counting->uploaded.isEmpty()) << counting->uploaded.join(", ").toStdString();
    EXPECT_EQ(staging.previewURL()->query(), "trvpreview=2");

    // A changed file and a new text: only those two.
    writeFile(project + "/sub/lib.php", "<?php function lib() { return 'lib v2'; }");
    // Moves the file's time three seconds on, so it differs from the first write even where times
    // are kept in whole seconds.
    setModified(project + "/sub/lib.php", QDateTime::currentDateTimeUtc().addSecs(3));
    runTask(staging.sync(inputsFor("index.php", QString(kEditedPage) + " echo '!';"), counting));
    EXPECT_EQ(QSet<QString>(counting->uploaded.begin(), counting->uploaded.end()),
              QSet<QString>({folder + "/sub/lib.php", folder + "/index.php"}));
    EXPECT_EQ(fetch(*staging.previewURL()), "42 lib v2!") << readFile(folder + "/sub/lib.php").toStdString();

    // Disconnecting removes the folder; a link planted in it goes, its target stays.
    const QString sentinelFolder = makeFolder("sentinel");
    writeFile(sentinelFolder + "/sentinel.txt", "keep me");
    // Put into the folder behind the staging object's back. The removal must delete the link
    // itself and not descend through it, or sentinel.txt would be lost.
    link(sentinelFolder, folder + "/planted");
    runTask(state->serverOperations().disconnectServer(false));
    EXPECT_TRUE(stagingFoldersOnDisk().isEmpty()) << stagingFoldersOnDisk().join(", ").toStdString();
    EXPECT_EQ(readFile(sentinelFolder + "/sentinel.txt"), QByteArray("keep me"));
    EXPECT_EQ(readFile(outside + "/secret.txt"), QByteArray("secret"));
    ASSERT_TRUE(waitUntil([&] { return logLines().contains("PHP preview staging removed: " + folder); }));
}

TEST_P(PHPStagingServerTest, theWebServerListsNoStagingFolderAndIsAskedNotToIndexIt) {
    REQUIRE_TEST_SERVER();
    // PHP's own server does not read .htaccess files, so a refused listing and the extra header
    // can be seen only with Apache behind this port.
    CORVALLO_REQUIRE_SERVICE(webPort, "CORVALLO_TEST_WEB_PORT");
    ASSERT_TRUE(startPHP());
    writeFile(project + "/index.php", "<?php echo 6*7;");
    makeServerFolder(work + "/plain");
    writeServerFile(work + "/plain/a.txt", "a");
    connectToWork();
    TRVPHPPreviewStaging &staging = state->phpStaging();
    runTask(staging.sync(inputsFor("index.php", "<?php echo 6*7;"), state->session().client()));
    ASSERT_TRUE(staging.previewURL());
    const QUrl page = *staging.previewURL();
    EXPECT_EQ(fetch(page), "42");
    const QString pageHeaders = fetchHeaders(page);
    EXPECT_TRUE(pageHeaders.startsWith("HTTP/1.1 200")) << pageHeaders.toStdString();
    // The line end is part of the comparison, so the header must hold exactly this value and
    // nothing after it.
    EXPECT_TRUE(pageHeaders.contains("X-Robots-Tag: noindex, nofollow\r\n")) << pageHeaders.toStdString();
    // The staging folder itself lists nothing; a plain folder of the site does (the control).
    const QString folderHeaders = fetchHeaders(siteURL().resolved(QUrl(*staging.folderName() + "/")));
    EXPECT_TRUE(folderHeaders.startsWith("HTTP/1.1 403")) << folderHeaders.toStdString();
    EXPECT_TRUE(fetchHeaders(siteURL().resolved(QUrl("plain/"))).startsWith("HTTP/1.1 200"));
    EXPECT_TRUE(fetch(siteURL().resolved(QUrl("plain/"))).contains("a.txt"));
    std::printf("curl -I of the staging folder:\n%s\ncurl of the page: %s\n", qPrintable(folderHeaders), qPrintable(fetch(page)));
}

TEST_P(PHPStagingServerTest, typingReuploadsThePageOnceAndTheServerRunsTheNewText) {
    REQUIRE_TEST_SERVER();
    ASSERT_TRUE(startPHP());
    writeFile(project + "/sub/lib.php", "<?php function lib() { return 'from lib'; }");
    writeFile(project + "/index.php", kEditedPage);
    // Set before anything is staged, so the delay before a new upload passes only when the test
    // moves the clock.
    auto clock = std::make_shared<ManualClock>();
    state->session().setClock(clock);
    state->phpPreview().setPhpServerPreviewEnabled(true);
    state->setActiveProjectID(QUuid::createUuid());
    connectToWork();
    TRVSiteSettings settings;
    settings.baseURL = siteURL().toString();
    const TRVNewTab tab = localTab(project + "/index.php", kEditedPage, kEditedPage);
    addAndSelect(*state, tab);
    // The base URL has to be stored for the current site before the refresh, as the preview's
    // address is made from it.
    state->sites().setSettings(settings, *state->windowSites().currentSiteKey());
    PHPPreview &php = state->phpPreview();
    php.refreshPHPPreview();
    ASSERT_TRUE(waitUntil([&] { return php.phpPreviewURL().has_value(); }, 20000)) << state->phpStaging().statusMessage().value_or("").toStdString();
    EXPECT_EQ(fetch(*php.phpPreviewURL()), "42 from lib");
    EXPECT_EQ(php.phpPreviewBadge().mode, TRVPHPPreviewBadge::Mode::serving);

    // Ten edits follow each other, 100 ms apart. Each one starts the delay afresh, so a whole
    // second goes by without an upload.
    for (int i = 1; i <= 10; ++i) {
        editTabText(state->tabs(), state->tabs().openFiles().first().id,
                    QStringLiteral("<?php echo 'keystroke %1';").arg(i));
        // Other work may sleep on the same clock, so only waits of exactly this length are
        // counted. The clock is moved once the new wait has been registered; before that, the step
        // would not count towards it.
        const auto delays = [&] { return std::count(clock->requested.begin(), clock->requested.end(), PHPPreview::restageDelay); };
        const auto before = delays();
        php.restagePHPPreview();
        ASSERT_TRUE(waitUntil([&] { return delays() == before + 1; }));
        // Posted work runs before and after each step of the clock, so an upload that starts too
        // early would show in the sync counter.
        runPostedWork();
        clock->advance(std::chrono::milliseconds(100));
        runPostedWork();
    }
    EXPECT_EQ(state->phpStaging().syncCounter(), 1);
    // 100 ms have passed since the last edit, and 900 more make a full second. A single sync
    // follows for all ten edits, with the text of the last one.
    clock->advance(std::chrono::milliseconds(900));
    ASSERT_TRUE(waitUntil([&] { return state->phpStaging().syncCounter() == 2; }, 20000));
    EXPECT_EQ(fetch(*php.phpPreviewURL()), "keystroke 10");
}

TEST_P(PHPStagingServerTest, orphanRemovalTakesOnlyLeftOverStagingFoldersNotALiveOne) {
    REQUIRE_TEST_SERVER();
    writeFile(project + "/index.php", "<?php echo 1;");
    // A second window of this process stages into the same folder of the server.
    connectToWork();
    TRVPHPPreviewStaging &live = state->phpStaging();
    runTask(live.sync(inputsFor("index.php", "<?php echo 1;"), state->session().client()));
    ASSERT_TRUE(live.folderName());
    // Looks like a folder left behind by an earlier run: the name fits and no window uses it. It
    // has content in a subfolder, so it must be removed with everything below it.
    makeServerFolder(work + "/trv-preview-0a1b/sub");
    writeServerFile(work + "/trv-preview-0a1b/sub/old.php", "old");
    // These three must survive: a file whose name merely starts like a staging folder's, a folder
    // with a longer word in its place, and an ordinary one.
    writeServerFile(work + "/trv-preview-notes.txt", "notes");
    makeServerFolder(work + "/trv-previewer");
    makeServerFolder(work + "/site");
    TransferLog::shared().setLines({});

    // A state of its own in the same process. Connecting it sets off the removal, which must spare
    // the folder that the first window still uses.
    AppState third;
    third.setLocalFolder(QUrl::fromLocalFile(project));
    runTask(third.serverOperations().connectServer(savedConnection(work)));
    ASSERT_TRUE(waitUntil([&] { return logLines().contains("Removed orphan PHP preview staging: " + work + "/trv-preview-0a1b"); }));
    const QStringList left = QDir(work).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    EXPECT_EQ(QSet<QString>(left.begin(), left.end()),
              QSet<QString>({"site", *live.folderName(), "trv-preview-notes.txt", "trv-previewer"}));
    QStringList removals;
    for (const QString &line : logLines())
        if (line.startsWith("Removed orphan")) removals << line;
    // One line for one orphan: the folder in use was not reported as removed either.
    EXPECT_EQ(removals.size(), 1) << removals.join("\n").toStdString();
    runTask(third.serverOperations().disconnectServer(false));
}

// FTP sends its commands as lines, so a line feed would cut the name in two. The file must then be
// skipped whole, where SFTP can store it as it is.
TEST_P(PHPStagingServerTest, aNameWithALineFeedIsStagedExactlyOrSkippedAndNothingStrayIsMade) {
    REQUIRE_TEST_SERVER();
    writeFile(project + "/index.php", "<?php echo 1;");
    writeFile(project + "/bad\nname.php", "x");
    writeFile(project + "/fine.css", "y");
    connectToWork();
    TRVPHPPreviewStaging &staging = state->phpStaging();
    runTask(staging.sync(inputsFor("index.php", "<?php echo 2;"), state->session().client()));
    ASSERT_TRUE(staging.previewURL());
    // Looks at the whole work folder, because a name cut at the line feed might have left a file
    // outside the staging folder.
    EXPECT_EQ(QDir(work).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{*staging.folderName()});
    if (GetParam().proto == TransferProtocol::sftp) {
        // SFTP carries the name exactly: the file is staged under it.
        EXPECT_EQ(snapshotOf(*staging.stagingFolderPath()).keys(), QStringList({".htaccess", "bad\nname.php", "fine.css", "index.php"}));
        EXPECT_EQ(readFile(*staging.stagingFolderPath() + "/bad\nname.php"), QByteArray("x"));
        return;
    }
    ASSERT_TRUE(waitUntil([&] { return !logLinesStartingWith("· PHP preview skipped bad\nname.php: ").isEmpty(); }))
        << logLines().join("\n").toStdString();
    EXPECT_EQ(snapshotOf(*staging.stagingFolderPath()).keys(), QStringList({".htaccess", "fine.css", "index.php"}));
    // A skipped file must not be listed as staged, for the manifest stands for what is on the
    // server.
    EXPECT_FALSE(staging.manifest().contains("bad\nname.php"));
}

// Random projects with hostile names and links, staged, edited, staged again
// and torn down: nothing outside the staging folder changes, every project
// file stays as it was, and the staged copies are exact.
// The walk is the same over both protocols: it runs against vsftpd only.
class PHPStagingFuzzTest : public PHPStagingServerTest {};

TEST_P(PHPStagingFuzzTest, stagingAndTeardownNeverTouchAnythingElseNorLoseAProjectFile) {
    REQUIRE_TEST_SERVER();
    const QString outside = makeFolder("fuzz-outside");
    writeFile(outside + "/keep.txt", "outside");
    writeServerFile(work + "/site/index.html", "the user's live site");
    connectToWork();
    // The parts include spaces at either end, a leading dash, characters with a meaning in
    // addresses, a hidden name and two bytes that are not valid UTF-8.
    const QList<QByteArray> nameParts = {"a", "b c", "trailing ", " lead", "-dash", "ü", "\xff\xfe", "x.php", "node_modules", "end ",
                                         ".hidden", "%20", "semi;colon", "q?", "#hash"};
    // Fixed seeds make a failing run repeatable, and the trace names the one that failed.
    for (const quint32 seed : {11u, 29u, 4242u}) {
        SCOPED_TRACE(seed);
        QRandomGenerator random(seed);
        const QString root = makeFolder(QStringLiteral("fuzz-%1").arg(seed));
        // Paths are put together as bytes from here on, since a QString cannot carry the invalid
        // UTF-8 name through unchanged.
        const QByteArray rootBytes = QFile::encodeName(root);
        QList<QByteArray> files;
        for (int i = 0; i < 24; ++i) {
            QByteArray rel;
            // Gives one to three parts, such as "a/b c/x.php7" for file 7.
            const int depth = random.bounded(3);
            for (int d = 0; d <= depth; ++d) {
                if (d) rel += '/';
                rel += nameParts.at(random.bounded(nameParts.size()));
            }
            // The number keeps the paths apart: no two files share one, and no file gets the name
            // of a folder, as folder names are bare parts.
            rel += QByteArray::number(i);
            const QByteArray full = rootBytes + '/' + rel;
            // The folders on the way, by their bytes.
            for (qsizetype slash = full.indexOf('/', rootBytes.size() + 1); slash > 0; slash = full.indexOf('/', slash + 1))
                ::mkdir(full.left(slash).constData(), 0755);
            // Between 0 and 1999 bytes of any value, so empty files and zero bytes occur too.
            QByteArray content(random.bounded(2000), '\0');
            for (char &c : content) c = char(random.bounded(256));
            FILE *f = ::fopen(full.constData(), "wb");
            ASSERT_TRUE(f) << full.toStdString();
            ::fwrite(content.constData(), 1, size_t(content.size()), f);
            ::fclose(f);
            files << rel;
        }
        // A linked folder and a linked file, both leading outside. Neither may be staged, and what
        // they point to must stay unchanged.
        ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), (rootBytes + "/to-outside").constData()), 0);
        ASSERT_EQ(::symlink((QFile::encodeName(outside) + "/keep.txt").constData(), (rootBytes + "/keep-link.txt").constData()), 0);
        writeFile(root + "/page.php", "<?php echo 'page';");

        const QMap<QString, QByteArray> projectBefore = snapshotOf(root);
        const QMap<QString, QByteArray> outsideBefore = snapshotOf(outside);
        // Reads the disk anew at each call and drops the staging folders with all they contain, so
        // that what remains can be compared before, during and after staging.
        const auto workBefore = [&] {
            QMap<QString, QByteArray> all = snapshotOf(work);
            for (auto it = all.begin(); it != all.end();)
                it = it.key().startsWith("trv-preview-") ? all.erase(it) : std::next(it);
            return all;
        };
        const QMap<QString, QByteArray> serverBefore = workBefore();

        // Each seed gets its own staging object, so nothing remembered from the last project plays
        // a part.
        TRVPHPPreviewStaging staging;
        TRVPHPStagingInputs inputs = inputsFor("page.php", "<?php echo 'edited';");
        inputs.projectRoot = QUrl::fromLocalFile(root);
        TransferLog::shared().setLines({});
        // The first round stages the whole project, the second one meets the edits made after the
        // first. Both must leave exact copies.
        for (int round = 0; round < 2; ++round) {
            runTask(staging.sync(inputs, state->session().client()));
            ASSERT_TRUE(staging.stagingFolderPath()) << staging.statusMessage().value_or("").toStdString();
            runPostedWork();
            const QMap<QString, QByteArray> staged = snapshotOf(*staging.stagingFolderPath());
            const QMap<QString, QByteArray> projectNow = snapshotOf(root);
            for (auto it = staged.cbegin(); it != staged.cend(); ++it) {
                // Folders have no bytes to compare, and the access file is written by the staging,
                // not copied from the project.
                if (it.value() == "/" || it.key() == ".htaccess") continue;
                if (it.key() == "page.php") {
                    EXPECT_EQ(it.value(), inputs.editedFileText.toUtf8());
                    continue;
                }
                ASSERT_TRUE(projectNow.contains(it.key())) << "a stray file on the server: " << it.key().toStdString();
                EXPECT_EQ(it.value(), projectNow.value(it.key())) << it.key().toStdString();
            }
            // Every stageable project file is on the server, or its skip was logged.
            for (const TRVPHPPreviewStaging::ProjectFile &file : TRVPHPPreviewStaging::collectProjectFiles(inputs.projectRoot)) {
                if (file.rel == "page.php") continue;
                const QString skipLine = "· PHP preview skipped " + file.rel + ": ";
                const QStringList lines = logLines();
                const bool skipped = std::any_of(lines.cbegin(), lines.cend(),
                                                 [&](const QString &line) { return line.startsWith(skipLine); });
                EXPECT_TRUE(staged.contains(file.rel) || skipped)
                    << file.rel.toStdString() << "\nstaged: " << QStringList(staged.keys()).join(" | ").toStdString()
                    << "\nskipped: " << logLinesStartingWith("·").join(" | ").toStdString();
            }
            EXPECT_EQ(snapshotOf(outside), outsideBefore);
            EXPECT_EQ(workBefore(), serverBefore);
            // An edit on disk and in the editor before the next round.
            const QByteArray edited = rootBytes + '/' + files.at(random.bounded(files.size()));
            // Appends to a random file and sets its time to now, so both size and date tell the
            // next round that it has changed.
            if (FILE *f = ::fopen(edited.constData(), "ab")) {
                ::fputs("more", f);
                ::fclose(f);
            }
            ::utimes(edited.constData(), nullptr);
            // The editor's text grows as well, by " // 0" after the first round, so page.php
            // differs from its staged copy in the second.
            inputs.editedFileText += QStringLiteral(" // %1").arg(round);
        }
        // Taken after the last edit, because the teardown is to be judged by what it finds.
        // Against the state before the rounds only the names can be compared, as the edits above
        // changed some content.
        const QMap<QString, QByteArray> projectAfterEdits = snapshotOf(root);
        runTask(staging.teardown(state->session().client()));
        EXPECT_TRUE(stagingFoldersOnDisk().isEmpty()) << QStringList(snapshotOf(work).keys()).join(" | ").toStdString();
        EXPECT_EQ(snapshotOf(root), projectAfterEdits);
        EXPECT_EQ(snapshotOf(root).keys(), projectBefore.keys());
        EXPECT_EQ(snapshotOf(outside), outsideBefore);
        EXPECT_EQ(workBefore(), serverBefore);
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, PHPStagingServerTest, ::testing::ValuesIn(kPHPStagingServers), phpStagingServerName);
INSTANTIATE_TEST_SUITE_P(Servers, PHPStagingFuzzTest, ::testing::Values(kPHPStagingServers[0]), phpStagingServerName);
