// Replace All over real files never loses an edit or a file: open tabs change
// as one undo step, files keep their encoding, what can't be written is left
// alone with its reason, and a file changed meanwhile keeps its new bytes.
// The table runs as the current user and, under root, again as an
// unprivileged one; the replace pass is also checked against sed.

#include "search/project_search.h"
#include "state/project_lifecycle.h"

#include "state/project_search_window.h"
#include "support/tab_records.h"
#include "support/raw_files.h"
#include "workspace/open_document.h"
#include "workspace/project_fixture.h"
#include "workspace/tabs.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QProcess>
#include <QStringDecoder>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The user the table is started again as, under root.
constexpr uid_t kUnprivilegedID = 65534;

// Compared byte for byte, so the encoding, a BOM and line ends count as much as the text: the
// Latin-1 case expects the single byte E9 and its CR LF back.
struct ExpectedFile {
    QString path;       // relative to the project
    QByteArray bytes;   // on disk afterwards
};

// The helpers below are public because the table's lambdas reach them through a ReplaceSafetyTest
// reference. A test body is a member of a derived class, and C++ does not let it use protected
// members through a reference to the base.
class ReplaceSafetyTest : public ProjectTest {
protected:
    void SetUp() override {
        ProjectTest::SetUp();
        // The folder has to exist first, since canonicalPath gives an empty string for a missing
        // one. It lies beside the project folders, so a link into it leaves the project.
        outside = QDir(makeFolder("outside")).canonicalPath();
    }
    void TearDown() override {
        // The hook is static and outlives the fixture, while the one set below captures locals of
        // its test by reference. Clearing it here covers a test that an ASSERT ended early.
        TRVProjectSearch::setBeforeWriteHookForTesting({});
        // Folders closed by a case are opened again, so the test's folder can go.
        for (const QString &folder : closedFolders) ::chmod(QFile::encodeName(folder).constData(), 0755);
        ProjectTest::TearDown();
    }

public:
    // A fresh project folder with a window open on it and its search bar shown.
    void openProject(const QString &name) {
        root = QDir(makeFolder(name)).canonicalPath();
        // A new state for each project, so tabs, undo steps and the left-alone list of the case
        // before can't leak into this one. References taken from the old state must not be used
        // after this.
        state = AppState::create();
        state->lifecycle().openLocalFolder(url(root));
        search().showBar(state->searchWindow());
    }
    TRVProjectSearch &search() const { return state->projectSearch(); }
    QString at(const QString &relative) const { return root + "/" + relative; }
    // A failed ASSERT returns from this helper but not from its caller, so the caller goes on. Set
    // the mode after the file's contents are written, since a 0444 file refuses a later write by
    // an ordinary user.
    void setMode(const QString &relative, mode_t mode) {
        ASSERT_EQ(::chmod(QFile::encodeName(at(relative)).constData(), mode), 0) << relative.toStdString();
    }
    // Mode 0555 still lets files inside be listed and read, but an ordinary user can't create,
    // rename or remove an entry. A subfolder keeps its own mode and stays writable, so put all
    // contents in place before closing. The path is kept for TearDown.
    void closeFolder(const QString &relative) {
        setMode(relative, 0555);
        closedFolders.append(at(relative));
    }
    // Opens the tab and looks it up again by URL to get its document. The reference belongs to the
    // current state, so don't hold it across openProject.
    OpenDocument &openDocument(const QString &relative) {
        openTab(*state, at(relative));
        const std::optional<OpenFile> tab = state->tabs().openTab(url(at(relative)));
        EXPECT_TRUE(tab.has_value());
        return *state->tabs().document(tab->id);
    }
    // The tab of the file as it is now, with its document's text.
    TRVNewTab tab(const QString &relative) const {
        // Looked up by path on each call, so the result is the tab's present state and not a copy
        // from before the replace. Call it again after an undo to see the new text.
        for (const OpenFile &file : state->tabs().openFiles())
            if (file.source.isLocal() && standardizedPath(file.source.url()) == at(relative))
                return *tabNow(state->tabs(), file.id);
        ADD_FAILURE() << "no tab of " << relative.toStdString();
        // An empty tab lets the caller's comparisons fail normally; a function that returns a
        // value can't use ASSERT.
        return TRVNewTab();
    }

    // Replace All as the window's button runs it; gives the status texts it set.
    QStringList replaceAll(const QString &query, const QString &replacement) {
        search().setQuery(query);
        search().setReplacement(replacement);
        search().setIsCaseSensitive(true);
        // Gathers the distinct texts in order, because the search that may follow the replace can
        // set another status. Callers therefore look for the summary anywhere in the list, not at
        // its end.
        QStringList statuses;
        const auto connection = QObject::connect(&search(), &TRVProjectSearch::changed, [&] {
            if (statuses.isEmpty() || statuses.last() != search().status()) statuses.append(search().status());
        });
        search().replaceAll();
        // The replace goes on after the call returns, so this runs until both the replace and any
        // search are over. Checking the files sooner could read them half done.
        EXPECT_TRUE(waitUntil([&] { return !search().isReplacing() && !search().isSearching(); }));
        // The slot writes to the local list by reference, so it must be gone before this function
        // returns.
        QObject::disconnect(connection);
        return statuses;
    }

    // Empty until openProject, as is the state, so that call comes before any other helper.
    QString root;
    QString outside;
    QStringList closedFolders;
    std::shared_ptr<AppState> state;
};

// One row of the table. The left-alone list must match in full, order included, and an empty one
// means that no file may be reported. The summary must equal one whole status text, and files not
// named in the row are not compared.
struct SafetyCase {
    const char *what;
    // Writes the files and opens the tabs.
    std::function<void(ReplaceSafetyTest &)> arrange;
    QString query;
    QString replacement;
    QList<ExpectedFile> files;
    QList<TRVLeftAloneFile> leftAlone;
    QString summary;
    // Further checks after the replace.
    std::function<void(ReplaceSafetyTest &)> check;
};

// Shared by the window's table and the direct call to performReplace, which holds both to the same
// wording.
const QString kLatin1Reason = QStringLiteral("its encoding (Latin-1) can't hold the new text");

} // namespace

TEST_F(ReplaceSafetyTest, replaceAllKeepsEveryEditAndFile_andSaysWhyAFileWasLeftAlone) {
    // Under root started again as the unprivileged user, which must be who runs it.
    if (qEnvironmentVariableIsSet("CORVALLO_REPLACE_TABLE_UID")) {
        // Without this, a failed switch of user would run the table as root, where mode bits don't
        // stop a write, and still look like an unprivileged pass.
        ASSERT_EQ(::geteuid(), uid_t(qEnvironmentVariableIntValue("CORVALLO_REPLACE_TABLE_UID")));
    }
    RecordProperty("uid", int(::geteuid()));

    const SafetyCase cases[] = {
        {"an open tab with unsaved text changes as one undo step, its file untouched",
         [](ReplaceSafetyTest &t) {
             writeFile(t.at("page.html"), "<p>x on disk</p>");
             OpenDocument &doc = t.openDocument("page.html");
             // Offset 3 is just past "<p>", so the one x there becomes "x unsaved x". The tab now
             // holds two matches and the disk one; the expected count of 2 shows that the tab's
             // text was used.
             doc.edit(3, 1, "x unsaved x", TRVSavedText::stays);
             ASSERT_EQ(t.tab("page.html").text, "<p>x unsaved x on disk</p>");
         },
         "x", "y", {{"page.html", "<p>x on disk</p>"}}, {}, "Replaced 2 matches in 1 file",
         [](ReplaceSafetyTest &t) {
             const TRVNewTab tab = t.tab("page.html");
             EXPECT_EQ(tab.text, "<p>y unsaved y on disk</p>");
             EXPECT_EQ(tab.savedText, "<p>x on disk</p>");
             EXPECT_TRUE(tab.isModified());
             OpenDocument &doc = *t.state->tabs().document(tab.id);
             // Both replacements must go back in this single undo. The second undo then takes back
             // the edit made while arranging.
             doc.undo();
             EXPECT_EQ(t.tab("page.html").text, "<p>x unsaved x on disk</p>") << "one undo gives back the unsaved text";
             doc.undo();
             EXPECT_EQ(t.tab("page.html").text, "<p>x on disk</p>") << "the edits before are still there";
         }},
        {"a 0444 file and a file in a 0555 folder are listed with their reasons, the others written",
         [](ReplaceSafetyTest &t) {
             writeFile(t.at("locked.css"), "x x");
             writeFile(t.at("ok.css"), "x x x");
             // The file itself is writable here and its folder is not, which gives a different
             // reason from the 0444 file. The inner folder keeps its mode, so b.css is written: 3
             // matches in ok.css and 1 there make the 4 in 2 files.
             writeFile(t.at("sealed/a.css"), "x");
             writeFile(t.at("sealed/inner/b.css"), "x");
             t.setMode("locked.css", 0444);
             t.closeFolder("sealed");
         },
         "x", "y",
         {{"locked.css", "x x"}, {"ok.css", "y y y"}, {"sealed/a.css", "x"}, {"sealed/inner/b.css", "y"}},
         {{"locked.css", "read-only"}, {"sealed/a.css", "permission denied"}},
         QString::fromUtf8("Replaced 4 matches in 2 files · 2 files could not be written"),
         [](ReplaceSafetyTest &t) {
             struct stat info {};
             ASSERT_EQ(::stat(QFile::encodeName(t.at("locked.css")).constData(), &info), 0);
             // The mask drops the file type bits and keeps the permissions, which must not have
             // been loosened to get the write through.
             EXPECT_EQ(info.st_mode & 07777, 0444u);
         }},
        {"a Latin-1 file stays Latin-1",
         [](ReplaceSafetyTest &t) { writeFile(t.at("latin.html"), "caf\xe9 x\r\n"); },
         "x", "y", {{"latin.html", "caf\xe9 y\r\n"}}, {}, "Replaced 1 match in 1 file", {}},
        {"a Latin-1 file that can't hold the new text is left as it was",
         [](ReplaceSafetyTest &t) {
             // E9 followed by a space is not valid UTF-8, so the file can't pass for it. The euro
             // sign has no code in Latin-1, while the UTF-8 file beside it takes it as three
             // bytes.
             writeFile(t.at("latin.html"), "caf\xe9 x");
             writeFile(t.at("utf8.html"), "x");
         },
         "x", QString::fromUtf8("€"), {{"latin.html", "caf\xe9 x"}, {"utf8.html", "\xe2\x82\xac"}},
         {{"latin.html", kLatin1Reason}},
         QString::fromUtf8("Replaced 1 match in 1 file · 1 file could not be written"), {}},
        {"a BOM stays; a link to a file or folder outside the project is never written through",
         [](ReplaceSafetyTest &t) {
             // The hex escape ends at x because x is no hex digit. A letter from a to f in its
             // place would be read as part of the escape.
             writeFile(t.at("bom.html"), "\xef\xbb\xbfx");
             // Both targets hold an x, so a write through either link would show. The links are
             // skipped without being reported: the left-alone list is empty and the summary counts
             // only the BOM file.
             writeFile(t.outside + "/target.html", "x outside");
             writeFile(t.outside + "/folder/inner.html", "x outside");
             ASSERT_EQ(::symlink(QFile::encodeName(t.outside + "/target.html").constData(),
                                 QFile::encodeName(t.at("link.html")).constData()), 0);
             ASSERT_EQ(::symlink(QFile::encodeName(t.outside + "/folder").constData(),
                                 QFile::encodeName(t.at("linked")).constData()), 0);
         },
         "x", "y", {{"bom.html", "\xef\xbb\xbfy"}}, {}, "Replaced 1 match in 1 file",
         [](ReplaceSafetyTest &t) {
             EXPECT_EQ(readFile(t.outside + "/target.html"), "x outside");
             EXPECT_EQ(readFile(t.outside + "/folder/inner.html"), "x outside");
             struct stat info {};
             // lstat looks at the link itself. A write that renamed a new file over it would leave
             // the target untouched but turn the link into a regular file.
             ASSERT_EQ(::lstat(QFile::encodeName(t.at("link.html")).constData(), &info), 0);
             EXPECT_TRUE(S_ISLNK(info.st_mode));
         }},
        {"a read-only file beside a writable one",
         [](ReplaceSafetyTest &t) {
             writeFile(t.at("css/locked.css"), "x x");
             writeFile(t.at("site.css"), "x x x");
             t.setMode("css/locked.css", 0444);
         },
         "x", "y", {{"css/locked.css", "x x"}, {"site.css", "y y y"}}, {{"css/locked.css", "read-only"}},
         QString::fromUtf8("Replaced 3 matches in 1 file · 1 file could not be written"), {}},
    };
    int n = 0;
    for (const SafetyCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own folder, so matches left by an earlier case can't enter the
        // counts.
        openProject(QStringLiteral("case-%1").arg(++n));
        c.arrange(*this);
        // An ASSERT inside arrange leaves only the lambda, so the failure has to be picked up here
        // before a replace runs on a half-made project.
        if (HasFatalFailure()) return;
        const QStringList statuses = replaceAll(c.query, c.replacement);
        EXPECT_TRUE(statuses.contains(c.summary)) << statuses.join(" | ").toStdString();
        EXPECT_EQ(search().leftAlone(), c.leftAlone);
        for (const ExpectedFile &file : c.files) EXPECT_EQ(readFile(at(file.path)), file.bytes) << file.path.toStdString();
        if (c.check) c.check(*this);
        // No temporary file of a write is left behind.
        for (const QByteArray &path : rawFilesUnder(root).keys()) EXPECT_FALSE(path.contains("/.corvallo-")) << path.constData();
    }
}

// The reasons reach the automation answer in the same order as the paths.
TEST_F(ReplaceSafetyTest, everyWriteErrorHasItsReason_inTheSameOrder) {
    openProject("reasons");
    writeFile(at("a-locked.html"), "x");
    writeFile(at("b-latin.html"), "\xe9 x");
    // The 40 x can be split into groups in 2^39 ways and no y follows, so the nested repeats of
    // the expression below can keep a backtracking matcher busy until it gives up.
    writeFile(at("c-slow.html"), QByteArray(40, 'x') + "!");
    writeFile(at("d-ok.html"), "xy");
    setMode("a-locked.html", 0444);
    const TRVReplaceOutcome outcome =
        TRVProjectSearch::performReplace(root, {}, "(x+)+y", QString::fromUtf8("€"), true, false, true);
    // The locked and the Latin-1 file have no x followed by y, so they don't match and are not
    // listed, although neither could take the new text.
    EXPECT_EQ(outcome.writeErrors, QStringList({"c-slow.html"}));
    EXPECT_EQ(outcome.writeErrorReasons, QStringList({"the search took too long"}));
    EXPECT_EQ(readFile(at("d-ok.html")), "\xe2\x82\xac");
    const TRVReplaceOutcome second =
        TRVProjectSearch::performReplace(root, {}, "x", QString::fromUtf8("€"), false, false, true);
    // The plain x now matches the first three files, and d-ok.html holds only the euro sign. Entry
    // i of the reasons belongs to entry i of the paths.
    EXPECT_EQ(second.writeErrors, QStringList({"a-locked.html", "b-latin.html"}));
    EXPECT_EQ(second.writeErrorReasons, QStringList({"read-only", kLatin1Reason}));
    // The file that was too slow for the expression is written by the plain query: 40 euro signs
    // of three bytes each, then the untouched "!".
    EXPECT_EQ(readFile(at("c-slow.html")), QString(40, QChar(0x20AC)).toUtf8() + "!");
}

// A file rewritten between its read and its write keeps the bytes it was
// given meanwhile and is listed; the files around it are still replaced.
TEST_F(ReplaceSafetyTest, aFileChangedMeanwhileIsNeverOverwritten) {
    struct Change {
        const char *what;
        // Rewrites the file with bytes of the same size.
        std::function<void(const QString &path, const QByteArray &bytes)> change;
    };
    const Change changes[] = {
        {"written in place", [](const QString &path, const QByteArray &bytes) { writeFile(path, bytes); }},
        {"replaced by another file with the same size and times",
         [](const QString &path, const QByteArray &bytes) {
             // Size, access time and modification time will all equal those of the old file, so a
             // check of these alone would miss the swap. The file's identity, its status change
             // time and its contents still differ.
             struct stat before {};
             ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);
             const QString swapped = path + ".new";
             writeFile(swapped, bytes);
             const struct timespec times[2] = {before.st_atim, before.st_mtim};
             // Done after the write, which would set a new modification time, and before the
             // rename, which keeps it.
             ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(swapped).constData(), times, 0), 0);
             ASSERT_EQ(::rename(QFile::encodeName(swapped).constData(), QFile::encodeName(path).constData()), 0);
         }},
    };
    int n = 0;
    for (const Change &c : changes) {
        SCOPED_TRACE(c.what);
        openProject(QStringLiteral("meanwhile-%1").arg(++n));
        writeFile(at("a.html"), "x");
        writeFile(at("b.html"), "<p>x</p>");
        writeFile(at("c.html"), "x");
        // Last changed long ago, so a change now shows in its times.
        const struct timespec old[2] = {{978307200, 0}, {978307200, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(at("b.html")).constData(), old, 0), 0);
        // Eight bytes, like the original "<p>x</p>", so the size gives nothing away. It has no x,
        // so a later search finds no match in it.
        const QByteArray theirs = "<p>z</p>";
        int calls = 0;
        // Runs between the read of a file and its write, with the full path. It captures locals of
        // this loop by reference, hence the reset at the end of the round.
        TRVProjectSearch::setBeforeWriteHookForTesting([&](const QString &path) {
            ++calls;
            if (path == at("b.html")) c.change(path, theirs);
        });
        const QStringList statuses = replaceAll("x", "y");
        // One call per file, b.html included, so the change really came after the file had been
        // picked for writing.
        EXPECT_EQ(calls, 3);
        EXPECT_EQ(readFile(at("b.html")), theirs);
        EXPECT_EQ(readFile(at("a.html")), "y");
        EXPECT_EQ(readFile(at("c.html")), "y");
        EXPECT_EQ(search().leftAlone(),
                  (QList<TRVLeftAloneFile>{{"b.html", "changed on disk during Replace All"}}));
        EXPECT_TRUE(statuses.contains(QString::fromUtf8("Replaced 2 matches in 2 files · 1 file could not be written")))
            << statuses.join(" | ").toStdString();
        TRVProjectSearch::setBeforeWriteHookForTesting({});
    }
}

// Under root, the data-safety table again as an unprivileged user, from a copy
// of this program in a folder that user can reach.
TEST(ReplaceSafetyUnprivilegedTest, theTableHoldsForAnUnprivilegedUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "Not root: the table above already ran unprivileged.";
    // QTemporaryDir makes a folder that its owner alone can enter, so it is opened to 0755 for the
    // other user to reach the program. That user still can't write in it and gets a folder of its
    // own below.
    QTemporaryDir reachable(QStringLiteral("/tmp/corvallo-unprivileged-XXXXXX"));
    ASSERT_TRUE(reachable.isValid());
    ::chmod(QFile::encodeName(reachable.path()).constData(), 0755);
    const QString copy = reachable.path() + "/test_search";
    ASSERT_TRUE(QFile::copy(QCoreApplication::applicationFilePath(), copy));
    ::chmod(QFile::encodeName(copy).constData(), 0755);
    const QString temporary = reachable.path() + "/tmp";
    ASSERT_TRUE(QDir().mkpath(temporary));
    ASSERT_EQ(::chown(QFile::encodeName(temporary).constData(), kUnprivilegedID, kUnprivilegedID), 0);

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Sends the child's temporary files to the folder it owns.
    environment.insert("TMPDIR", temporary);
    environment.insert("HOME", temporary);
    // Makes the table check that it runs as this user.
    environment.insert("CORVALLO_REPLACE_TABLE_UID", QString::number(kUnprivilegedID));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.setWorkingDirectory(temporary);
    // Root's supplementary groups are dropped too, as they could still grant access. The filter
    // leaves out the comparison with sed and does not match this test's own suite name, so the
    // child doesn't start another child.
    child.start("setpriv", {"--reuid=" + QString::number(kUnprivilegedID), "--regid=" + QString::number(kUnprivilegedID),
                            "--clear-groups", copy, "--gtest_filter=ReplaceSafetyTest.*:-ReplaceSafetyTest.replacingGivesTheSameTreeAsSed", "--gtest_brief=0"});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QString output = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // The count guards against a filter that matches too little, since a run of no tests also
    // exits with 0. It must change when a test is added to the fixture.
    EXPECT_TRUE(output.contains("[  PASSED  ] 3 tests.")) << output.toStdString();
    EXPECT_FALSE(output.contains("SKIPPED")) << output.toStdString();
}

// The replace pass against sed on a copy of HTML that Debian installs with its
// documentation: every file comes out byte for byte the same.
TEST_F(ReplaceSafetyTest, replacingGivesTheSameTreeAsSed) {
    // Text files the replace pass reads: UTF-8, no NUL in front, outside
    // hidden and skipped folders.
    QList<QString> sources;
    QDirIterator it("/usr/share/doc", {"*.html"}, QDir::Files | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = path.mid(QStringLiteral("/usr/share/doc/").size());
        bool skipped = false;
        for (const QString &part : relative.split('/'))
            skipped = skipped || part.startsWith('.') || TRVProjectSearch::skippedDirectoryNames().contains(part);
        const QByteArray bytes = readFile(path);
        // Files the replace pass would skip have to stay out, because sed is handed the names
        // directly and would change them. Empty files have nothing to compare.
        if (skipped || bytes.isEmpty() || bytes.left(1000).contains('\0')) continue;
        // The decoded text is dropped; the decoder remembers whether it met invalid bytes.
        QStringDecoder utf8(QStringDecoder::Utf8);
        (void)utf8.decode(bytes);
        if (!utf8.hasError()) sources.append(relative);
    }
    ASSERT_GE(sources.size(), 100) << "the documentation's HTML (libjs-jquery-ui-docs) is not installed";
    // An even spread of about 50 of them (each write is synced to the disk).
    std::sort(sources.begin(), sources.end());
    // Rounded down, so the number varies: 100 files give step 2 and 50 chosen, 149 also give step
    // 2 but 75 chosen. The lower bound of 1 keeps the loop moving if there are fewer than 50.
    const qsizetype step = std::max<qsizetype>(1, sources.size() / 50);
    QList<QString> chosen;
    for (qsizetype i = 0; i < sources.size(); i += step) chosen.append(sources[i]);
    sources = chosen;

    // Two trees with the same bytes, one for the replace pass and one for sed. They are not reset
    // between the cases, so each case works on the output of the one before and a difference would
    // carry on into later cases.
    const QString ours = QDir(makeFolder("ours")).canonicalPath();
    const QString theirs = QDir(makeFolder("theirs")).canonicalPath();
    for (const QString &relative : sources) {
        const QByteArray bytes = readFile("/usr/share/doc/" + relative);
        writeFile(ours + "/" + relative, bytes);
        writeFile(theirs + "/" + relative, bytes);
    }

    struct SedCase {
        const char *what;
        QString query;
        QString replacement;
        bool isRegex;
        // In a sed replacement $ is an ordinary character, groups are written \1 and a backslash
        // is doubled. So "$2.$1" here is \2.\1 there, and both turn 1.12.4 into 12.1.4.
        QString sedScript; // sed -E
    };
    const SedCase cases[] = {
        {"a literal", "jQuery", "jQuery UI", false, "s/jQuery/jQuery UI/g"},
        {"a literal $1 is two characters", "function", "$1", false, "s/function/$1/g"},
        {"a literal dollar amount", "the", "US$5", false, "s/the/US$5/g"},
        {"a literal backslash and dollar", "and", "\\$1", false, "s/and/\\\\$1/g"},
        {"groups of an expression", "([0-9]+)\\.([0-9]+)", "$2.$1", true, "s/([0-9]+)\\.([0-9]+)/\\2.\\1/g"},
        {"an escaped dollar in a template", "<(/?)p>", "<$1div data-price=\"US\\$5\">", true,
         "s/<(\\/?)p>/<\\1div data-price=\"US$5\">/g"},
    };
    for (const SedCase &c : cases) {
        SCOPED_TRACE(c.what);
        const TRVReplaceOutcome outcome =
            TRVProjectSearch::performReplace(ours, {}, c.query, c.replacement, c.isRegex, false, true);
        // Without a match, both trees would stay equal and the case would prove nothing.
        EXPECT_GT(outcome.replacedMatches, 0);
        EXPECT_TRUE(outcome.writeErrors.isEmpty()) << outcome.writeErrors.join(", ").toStdString();
        QProcess sed;
        sed.setWorkingDirectory(theirs);
        sed.setProcessChannelMode(QProcess::MergedChannels);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("LC_ALL", "C.UTF-8");
        sed.setProcessEnvironment(environment);
        // The names are relative to the working directory set above. No shell is involved, so the
        // $ in a script reaches sed unchanged.
        sed.start("sed", QStringList{"-E", "-i", c.sedScript} + sources);
        ASSERT_TRUE(sed.waitForFinished(60000));
        ASSERT_EQ(sed.exitCode(), 0) << sed.readAll().toStdString();
        const QMap<QByteArray, QByteArray> a = rawFilesUnder(ours);
        const QMap<QByteArray, QByteArray> b = rawFilesUnder(theirs);
        // The loop below moves both iterators and tests only the first for its end, so equal sizes
        // are needed for the second to stay in range. The maps are sorted by key, which pairs up
        // the files of the two trees.
        ASSERT_EQ(a.size(), b.size());
        int differing = 0;
        for (auto i = a.constBegin(), j = b.constBegin(); i != a.constEnd(); ++i, ++j) {
            if (i.value() == j.value()) continue;
            // Names the first three files and just counts the rest, to keep the output short when
            // a whole case goes wrong.
            if (++differing <= 3) ADD_FAILURE() << "differs from sed: " << i.key().constData();
        }
        EXPECT_EQ(differing, 0);
    }
}
