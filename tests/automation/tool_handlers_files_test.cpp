// The local file tools, called over 127.0.0.1 by curl, on a real project
// folder: what they change on disk, in the tabs and in the tree, and what
// they refuse.

#include "state/project_lifecycle.h"
#include "tool_call_fixture.h"
#include "support/tab_records.h"

#include "tree/project_trees.h"
#include "workspace/open_file.h"
#include "workspace/tabs.h"
#include "workspace/window_status.h"

#include <QFile>
#include <QRegularExpression>

#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using FileToolsTest = ProjectWindowToolTest;

// Keeps the order of the listing, so callers can check the sorting too. An item without a name
// gives an empty string.
QStringList names(const QJsonArray &items) {
    QStringList list;
    for (const QJsonValue &item : items) list.append(item.toObject().value("name").toString());
    return list;
}

} // namespace

// A walk through the tools in one project that starts with index.html and the css folder. Each
// step works on what the earlier ones left on disk.
TEST_F(FileToolsTest, writeReadListRenameDuplicateAndDeleteWorkOnTheDisk) {
    const QString text = QString::fromUtf8("<p>héllo</p>\n");
    // Neither "a" nor "a/b" exists yet: the write makes the missing folders itself.
    ToolAnswer a = call("files.write", {{"path", "a/b/c.html"}, {"text", text}});
    ASSERT_TRUE(a.ok()) << a;
    // The answer gives the absolute path, and "bytes" counts UTF-8: the text has 13 characters but
    // 14 bytes, because "é" takes two.
    EXPECT_EQ(a.object(), QJsonObject({{"path", at("a/b/c.html")}, {"bytes", qint64(text.toUtf8().size())}}));
    EXPECT_EQ(readFile(at("a/b/c.html")), text.toUtf8());
    a = call("files.read", {{"path", "a/b/c.html"}});
    EXPECT_EQ(a.object(), QJsonObject({{"path", at("a/b/c.html")}, {"text", text}, {"bytes", qint64(text.toUtf8().size())}}));
    // The tree shows the folders down to the file.
    EXPECT_TRUE(state->trees().expanded().contains(at("a/b")));

    // The names are picked for the sorting check: a number of two digits, a hidden file and a
    // capital letter.
    for (const char *name : {"file10.html", "file2.html", ".hidden", "Zeta.html"}) writeFile(at(name), "x");
    a = call("files.createFolder", {{"path", "assets/img"}});
    EXPECT_EQ(a.object(), QJsonObject({{"path", at("assets/img")}}));
    EXPECT_TRUE(QFileInfo(at("assets/img")).isDir());
    a = call("files.createFile", {{"path", "assets/note.txt"}});
    EXPECT_EQ(a.object(), QJsonObject({{"path", at("assets/note.txt")}}));
    // Without a "text" argument the new file is empty.
    EXPECT_EQ(readFile(at("assets/note.txt")), QByteArray());

    a = call("files.listLocal");
    ASSERT_TRUE(a.ok()) << a;
    EXPECT_EQ(a.object().value("path").toString(), project);
    const QJsonArray items = a.object().value("items").toArray();
    // Folders come first, then files. Numbers in names compare by value (file2 before file10),
    // case doesn't count (Zeta comes after index) and the hidden file is left out.
    EXPECT_EQ(names(items), QStringList({"a", "assets", "css", "file2.html", "file10.html", "index.html", "Zeta.html"}));
    // Times are UTC with whole seconds and a final "Z".
    const QRegularExpression utc(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"));
    for (const QJsonValue &value : items) {
        const QJsonObject item = value.toObject();
        SCOPED_TRACE(item.value("name").toString().toStdString());
        const QFileInfo info(item.value("path").toString());
        EXPECT_EQ(item.value("isDirectory").toBool(), info.isDir());
        // A folder is reported with size 0, whatever the file system says about it.
        EXPECT_EQ(item.value("size").toInteger(), info.isDir() ? 0 : info.size());
        EXPECT_TRUE(utc.match(item.value("modified").toString()).hasMatch()) << item.value("modified").toString().toStdString();
        // Compared in whole seconds, because the answer drops the fraction that the disk may keep.
        EXPECT_EQ(QDateTime::fromString(item.value("modified").toString(), Qt::ISODate).toSecsSinceEpoch(),
                  info.lastModified().toSecsSinceEpoch());
    }
    // The same listing is in the window's tree.
    EXPECT_EQ(state->trees().localChildren().value(project).size(), items.size());

    // Blanks and line breaks around a new name are trimmed, so the file becomes "home.html". Paths
    // are treated otherwise: their spaces are part of the name.
    a = call("files.rename", {{"path", "index.html"}, {"newName", " home.html \n"}});
    EXPECT_EQ(a.object(), QJsonObject({{"path", at("home.html")}}));
    EXPECT_FALSE(QFileInfo::exists(at("index.html")));
    EXPECT_EQ(readFile(at("home.html")), "<h1>site</h1>");

    // The second round meets the copy made by the first and has to number its own: "file2
    // copy.html", then "file2 copy 2.html". Both answers name the source, not the copy.
    for (int round = 0; round < 2; ++round) {
        a = call("files.duplicate", {{"path", "file2.html"}});
        EXPECT_EQ(a.object(), QJsonObject({{"duplicated", at("file2.html")}}));
    }
    EXPECT_TRUE(QFileInfo::exists(at("file2 copy.html")));
    EXPECT_TRUE(QFileInfo::exists(at("file2 copy 2.html")));

    a = call("files.delete", {{"path", "file10.html"}});
    // The answer repeats the path as the caller wrote it, not the absolute one.
    EXPECT_EQ(a.object(), QJsonObject({{"deleted", "file10.html"}}));
    EXPECT_FALSE(QFileInfo::exists(at("file10.html")));
    // A deleted file is moved to the trash under XDG_DATA_HOME, so it can still be brought back.
    EXPECT_TRUE(QFileInfo::exists(qEnvironmentVariable("XDG_DATA_HOME") + "/Trash/files/file10.html"));
    EXPECT_EQ(state->status().statusMessage(), "Deleted file10.html");
}

// The refused calls share one project, so a call that did change something could also upset the
// rows after it.
TEST_F(FileToolsTest, refusalsAnswerTheirCodeAndMessage_andChangeNothing) {
    writeFile(at("taken.html"), "t");
    // The move and copy of css into css/sub need this folder to exist. Without it they could be
    // refused for a missing destination instead.
    ASSERT_TRUE(QDir().mkpath(at("css/sub")));
    // Reading a pipe would wait for a writer.
    ASSERT_EQ(::mkfifo(QFile::encodeName(at("pipe")).constData(), 0600), 0);
    // A null argument counts as missing. A folder or a pipe given to files.read answers like a
    // missing file. The project folder itself, written ".", can't be renamed, deleted or moved and
    // answers "outside_project". Most messages repeat the path as written, but move and copy give
    // the absolute path of a missing source.
    const FailureCase cases[] = {
        {"files.read", {}, "invalid_arguments", "\"path\" is required and must be a string."},
        {"files.read", {{"path", 4}}, "invalid_arguments", "\"path\" is required and must be a string."},
        {"files.write", {{"path", "x.html"}}, "invalid_arguments", "\"text\" is required and must be a string."},
        {"files.write", {{"path", " "}, {"text", ""}}, "invalid_arguments", "\"path\" can't be empty."},
        {"files.createFile", {{"path", QJsonValue()}}, "invalid_arguments", "\"path\" is required and must be a string."},
        {"files.createFolder", {}, "invalid_arguments", "\"path\" is required and must be a string."},
        {"files.rename", {{"path", "taken.html"}, {"newName", " \n"}}, "invalid_arguments", "\"newName\" can't be empty."},
        {"files.duplicate", {}, "invalid_arguments", "\"path\" is required and must be a string."},
        {"files.delete", {}, "invalid_arguments", "\"path\" is required and must be a string."},
        {"files.read", {{"path", "index.html"}, {"window", "p:gone"}}, "not_found",
         "There is no open window with key \"p:gone\"."},
        {"files.listLocal", {{"path", "nowhere"}}, "not_found", "nowhere doesn't exist."},
        {"files.listLocal", {{"path", "index.html"}}, "invalid_arguments", "index.html is a file, not a folder."},
        {"files.read", {{"path", "missing.html"}}, "not_found", "missing.html doesn't exist."},
        {"files.read", {{"path", "css"}}, "not_found", "css doesn't exist."},
        {"files.read", {{"path", "pipe"}}, "not_found", "pipe doesn't exist."},
        {"files.createFile", {{"path", "taken.html"}}, "already_exists", "taken.html already exists."},
        {"files.createFolder", {{"path", "css"}}, "already_exists", "css already exists."},
        {"files.rename", {{"path", "missing.html"}, {"newName", "b.html"}}, "not_found", "missing.html doesn't exist."},
        {"files.rename", {{"path", "taken.html"}, {"newName", "a/b"}}, "failed",
         "\"a/b\" isn't a valid name: it can't contain \"/\" or line breaks."},
        {"files.rename", {{"path", "taken.html"}, {"newName", ".."}}, "failed",
         "\"..\" isn't a valid name: it can't contain \"/\" or line breaks."},
        {"files.rename", {{"path", "taken.html"}, {"newName", "index.html"}}, "failed",
         "index.html already exists in " + project + "."},
        {"files.rename", {{"path", "."}, {"newName", "other"}}, "outside_project", ". is outside the project folder."},
        {"files.duplicate", {{"path", "/"}}, "outside_project", "/ is outside the project folder."},
        {"files.duplicate", {{"path", "missing.html"}}, "not_found", "missing.html doesn't exist."},
        {"files.delete", {{"path", "."}}, "outside_project", ". is outside the project folder."},
        {"files.delete", {{"path", "missing.html"}}, "not_found", "missing.html doesn't exist."},
        {"files.move", {{"into", "css"}}, "invalid_arguments", "\"path\" is required and must be a string."},
        {"files.copy", {{"path", "taken.html"}}, "invalid_arguments", "\"into\" is required and must be a string."},
        {"files.copy", {{"path", "taken.html"}, {"into", " "}}, "invalid_arguments", "\"into\" can't be empty."},
        {"files.move", {{"path", "taken.html"}, {"into", "nowhere"}}, "not_found", "The destination folder doesn't exist."},
        {"files.copy", {{"path", "taken.html"}, {"into", "index.html"}}, "not_found",
         "The destination folder doesn't exist."},
        {"files.move", {{"path", "missing.html"}, {"into", "css"}}, "not_found", at("missing.html") + " doesn't exist."},
        {"files.copy", {{"path", "missing.html"}, {"into", "."}}, "not_found", at("missing.html") + " doesn't exist."},
        {"files.move", {{"path", "taken.html"}, {"into", ".."}}, "outside_project", ".. is outside the project folder."},
        {"files.move", {{"path", "."}, {"into", "css"}}, "outside_project", ". is outside the project folder."},
        {"files.copy", {{"path", "/"}, {"into", "."}}, "outside_project", "/ is outside the project folder."},
        {"files.move", {{"path", "css"}, {"into", "css/sub"}}, "failed", "Can't move css into itself."},
        {"files.copy", {{"path", "css"}, {"into", "css/sub"}}, "failed", "Can't copy css into itself."},
    };
    // Hidden entries are included, so a temporary file left behind in the project folder by a
    // refused call would show up.
    const QStringList before = QDir(project).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    expectFailures(cases);
    EXPECT_EQ(QDir(project).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
    // The list of names can't show an overwritten file, so the contents of the two files used as
    // targets are read as well.
    EXPECT_EQ(readFile(at("taken.html")), "t");
    EXPECT_EQ(readFile(at("index.html")), "<h1>site</h1>");
}

// The calls carry no arguments. If a tool read them before it looked for the project, those that
// require a path would answer "invalid_arguments" instead.
TEST_F(FileToolsTest, everyToolNeedsAProjectBeforeReadingItsArguments) {
    state->lifecycle().detachProject();
    for (const char *tool : {"files.listLocal", "files.read", "files.write", "files.createFile", "files.createFolder",
                             "files.rename", "files.duplicate", "files.move", "files.copy", "files.delete"}) {
        SCOPED_TRACE(tool);
        EXPECT_EQ(call(tool).failure(), std::make_pair(QString("no_project"), QString("No project folder is open in this window.")));
    }
}

// Paths that leave the project, however they are spelt: nothing outside is
// read, listed, written or removed.
TEST_F(FileToolsTest, pathsThatLeaveTheProjectAreRefused_andTheOutsideStaysAsItWas) {
    const QString outside = makeFolder("outside");
    writeFile(outside + "/secret.txt", "keep me");
    // Taken before any call, to be compared at the end with what the outside file holds then.
    const QByteArray sentinel = checksum(outside + "/secret.txt");
    // Three links inside the project lead out of it: to a folder, to a file and to a place that
    // doesn't exist. Their own paths look harmless, so only following the link shows where they
    // go.
    ASSERT_TRUE(QFile::link(outside, at("out")));
    ASSERT_TRUE(QFile::link(outside + "/secret.txt", at("secret-link.txt")));
    // Writing through this link would create its target outside the project, so a missing target
    // mustn't be taken for a new file inside it.
    ASSERT_TRUE(QFile::link(root() + "/nowhere/x", at("dangling")));
    // QString keeps the characters after a zero, but C file functions stop there and would open
    // index.html. The whole text has to be refused, not its first part.
    const QString nul = QStringLiteral("index.html") + QChar(0) + QStringLiteral("x");
    const QStringList paths = {"../outside/secret.txt", "/etc/passwd", outside + "/secret.txt", "out/secret.txt",
                               "secret-link.txt", "dangling", "css/../../outside", nul};
    const struct Tool {
        const char *name;
        QJsonObject extra;
    } tools[] = {
        {"files.read", {}},
        {"files.write", {{"text", "overwritten"}}},
        {"files.createFile", {{"text", "new"}}},
        {"files.createFolder", {}},
        {"files.rename", {{"newName", "renamed"}}},
        {"files.duplicate", {}},
        {"files.delete", {}},
        {"files.listLocal", {}},
        {"files.move", {{"into", "."}}},
        {"files.copy", {{"into", "css"}}},
    };
    for (const Tool &tool : tools) {
        for (const QString &path : paths) {
            SCOPED_TRACE(QStringLiteral("%1 %2").arg(tool.name, path).toStdString());
            // A fresh copy for each path, so the table's arguments stay as they are for the next
            // round.
            QJsonObject arguments = tool.extra;
            arguments["path"] = path;
            const ToolAnswer a = call(tool.name, arguments);
            EXPECT_EQ(a.failure(), std::make_pair(QString("outside_project"), path.trimmed() + " is outside the project folder."))
                << a;
        }
    }
    EXPECT_EQ(checksum(outside + "/secret.txt"), sentinel);
    // The checksum covers one file only. This shows that nothing was added beside it, such as a
    // copy, a new folder or a renamed file.
    EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList({"secret.txt"}));
    // The link itself must survive too, neither deleted nor replaced by a file of its own.
    EXPECT_TRUE(QFileInfo(at("dangling")).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(root() + "/nowhere"));
}

// Each limit is tried on both sides, so a bound that shifts by one byte fails here.
TEST_F(FileToolsTest, readLimitsAndEncodings) {
    // 4 MB means 4 x 1024 x 1024 = 4,194,304 bytes. A file of exactly that size is still read, one
    // byte more is "too_large".
    writeFile(at("exact.txt"), QByteArray(4'194'304, 'a'));
    writeFile(at("over.txt"), QByteArray(4'194'305, 'a'));
    QByteArray nulEarly(9000, 'a');
    // Index 8191 is the 8,192nd byte, the last one in which a zero makes the file "not_text". A
    // zero at index 8192 comes too late to count, and the file is read whole.
    nulEarly[8191] = '\0';
    writeFile(at("nul.bin"), nulEarly);
    QByteArray nulLate(9000, 'a');
    nulLate[8192] = '\0';
    writeFile(at("nul-late.txt"), nulLate);
    // These bytes aren't valid UTF-8: 0xE9 and 0xE8 are "é" and "è" in Latin-1, and the read has
    // to fall back to that instead of failing.
    writeFile(at("latin.txt"), "caf\xe9 cr\xe8me");

    ToolAnswer a = call("files.read", {{"path", "exact.txt"}});
    EXPECT_EQ(a.object().value("bytes").toInteger(), 4'194'304) << a;
    EXPECT_EQ(a.object().value("text").toString(), QString(4'194'304, 'a'));
    EXPECT_EQ(call("files.read", {{"path", "over.txt"}}).failure(),
              std::make_pair(QString("too_large"), QString("over.txt is larger than 4 MB and can't be read as text.")));
    EXPECT_EQ(call("files.read", {{"path", "nul.bin"}}).failure(),
              std::make_pair(QString("not_text"), QString("nul.bin isn't a text file.")));
    EXPECT_EQ(call("files.read", {{"path", "nul-late.txt"}}).object().value("bytes").toInteger(), 9000);
    a = call("files.read", {{"path", "latin.txt"}});
    EXPECT_EQ(a.object().value("text").toString(), QString::fromUtf8("café crème"));
    // "bytes" counts the returned text as UTF-8, not the file: 10 bytes on disk become 12, because
    // each accented letter now takes two.
    EXPECT_EQ(a.object().value("bytes").toInteger(), 12);
    EXPECT_GT(a.object().value("bytes").toInteger(), QFileInfo(at("latin.txt")).size());
}

// A write by a tool wins over an unsaved edit in the tab: the edit is dropped and the tab takes
// the new text.
TEST_F(FileToolsTest, writingAFileOpenInAModifiedTabLeavesTheTabCleanWithTheNewText) {
    openTab(*state, at("index.html"));
    ASSERT_EQ(state->tabs().openFiles().size(), 1);
    // Changes the tab only. The disk still has the old page, so tab and disk differ when the write
    // arrives.
    editTabText(state->tabs(), state->tabs().openFiles()[0].id, "unsaved edit");
    ASSERT_TRUE(state->tabs().openFiles()[0].isModified());

    const ToolAnswer a = call("files.write", {{"path", "index.html"}, {"text", "<h1>new</h1>"}});
    ASSERT_TRUE(a.ok()) << a;
    const TRVNewTab tab = withText(state->tabs(), state->tabs().openFiles()[0]);
    EXPECT_EQ(tab.text, "<h1>new</h1>");
    // The tab now holds what the disk holds. If it stayed modified, a clean file would look as if
    // it had unsaved changes.
    EXPECT_FALSE(tab.isModified());
    EXPECT_EQ(readFile(at("index.html")), "<h1>new</h1>");
}

// A hard link in the project to a file outside it: an agent's write gives
// the project its own file, and the file outside keeps its bytes and mode.
TEST_F(FileToolsTest, writingAHardLinkToAFileOutsideReplacesTheLink_theOutsideFileStaysAsItWas) {
    struct Case {
        const char *tool;
        QJsonObject arguments;
        QByteArray written;
    };
    // Two tools that write to disk are tried. The second edits what it reads through the link, so
    // "outside, untouched" turns into "outside, replaced" in the project alone.
    const Case cases[] = {
        {"files.write", {{"path", "hard.txt"}, {"text", "from the agent"}}, "from the agent"},
        {"find.replaceInProject", {{"query", "untouched"}, {"replacement", "replaced"}}, "outside, replaced\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tool);
        const QString outside = makeFolder("outside") + "/victim.txt";
        // Both names are left over from the round before. link() fails when its new name exists,
        // and the outside file has to start again with its first text and a link count of 1.
        QFile::remove(outside);
        QFile::remove(at("hard.txt"));
        writeFile(outside, "outside, untouched\n");
        ASSERT_EQ(::chmod(QFile::encodeName(outside).constData(), 0600), 0);
        // From here both names lead to the same inode, and its link count is 2.
        ASSERT_EQ(::link(QFile::encodeName(outside).constData(), QFile::encodeName(at("hard.txt")).constData()), 0);
        const ToolAnswer a = call(c.tool, c.arguments);
        ASSERT_TRUE(a.ok()) << a;
        EXPECT_EQ(readFile(at("hard.txt")), c.written);
        EXPECT_EQ(readFile(outside), "outside, untouched\n");
        struct stat theirs {}, mine {};
        ASSERT_EQ(::stat(QFile::encodeName(outside).constData(), &theirs), 0);
        ASSERT_EQ(::stat(QFile::encodeName(at("hard.txt")).constData(), &mine), 0);
        // The mask leaves out the file type bits, so only the permission bits are compared with
        // the 0600 set above.
        EXPECT_EQ(theirs.st_mode & 07777, 0600u);
        // Back to 1: the name in the project no longer belongs to the outside file.
        EXPECT_EQ(theirs.st_nlink, 1u);
        // Equal text alone wouldn't tell a new file from the old one, but different inode numbers
        // do.
        EXPECT_NE(mine.st_ino, theirs.st_ino);
    }
}

// Names as the disk holds them: trailing spaces and bytes that aren't UTF-8
// are listed, and no call reaches another file through them.
TEST_F(FileToolsTest, oddNamesOnDiskAreListedAndNeverConfusedWithOthers) {
    writeFile(at("note.txt "), "spaced");
    writeFile(at("note.txt"), "plain");
    // Built as bytes, because a lone 0xE9 isn't valid UTF-8 and wouldn't survive the way through a
    // QString. That is also why the file is written with fopen.
    const QByteArray rawName = QFile::encodeName(project) + "/caf\xe9.txt";
    {
        FILE *f = std::fopen(rawName.constData(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("latin name", f);
        std::fclose(f);
    }
    const QByteArray spaced = checksum(at("note.txt "));

    const ToolAnswer list = call("files.listLocal");
    const QStringList listed = names(list.object().value("items").toArray());
    EXPECT_TRUE(listed.contains("note.txt ")) << listed.join('|').toStdString();
    EXPECT_TRUE(listed.contains("note.txt"));
    // css, index.html, the two notes and the file with the raw byte. A sixth entry would mean that
    // a name was listed twice.
    EXPECT_EQ(listed.size(), 5) << listed.join('|').toStdString();

    // Deleting "note.txt" leaves "note.txt " alone.
    EXPECT_TRUE(call("files.delete", {{"path", "note.txt"}}).ok());
    EXPECT_EQ(checksum(at("note.txt ")), spaced);
    // A name that isn't UTF-8 is listed with a replacement character; that
    // spelling names no file, so nothing is read or deleted through it.
    const QString latinName = QStringLiteral("caf") + QChar(0xFFFD) + QStringLiteral(".txt");
    EXPECT_TRUE(listed.contains(latinName)) << listed.join('|').toStdString();
    for (const char *tool : {"files.read", "files.delete", "files.duplicate"}) {
        SCOPED_TRACE(tool);
        EXPECT_EQ(call(tool, {{"path", latinName}}).failure(),
                  std::make_pair(QString("not_found"), latinName + " doesn't exist."));
    }
    // Checked through the raw bytes, the one spelling that still reaches the file. None of the
    // refused calls may have touched it.
    EXPECT_EQ(::access(rawName.constData(), F_OK), 0) << "the file with the Latin-1 name is gone";
    // Qt can't spell the name to remove it with the test's folder.
    ::unlink(rawName.constData());
}

// Move and copy answer with the item's path in the destination folder. When the item already lies
// there they succeed and leave it alone, without making a numbered copy.
TEST_F(FileToolsTest, moveAndCopyPutTheItemInTheFolder_andDoNothingWhenItIsThereAlready) {
    writeFile(at("pages/about.html"), "about");
    writeFile(at("pages/deep/x.html"), "x");
    // Opened before the move, so the end of the test can see where the tab points afterwards.
    openTab(*state, at("pages/about.html"));
    // The rows run in order and build on each other: about.html goes to the top, stays there when
    // moved into "/", and is then copied back to pages. The css copied into pages/deep travels
    // along when pages/deep moves into css, which is why css/deep/css/site.css exists at the end.
    // As a destination "/" means the project folder.
    const struct Case {
        const char *tool;
        const char *path;
        const char *into;
        const char *answered; // relative to the project
        QStringList present;
        // Shows that a moved item is gone from its old place, and that a move or copy into the
        // same folder made nothing: no "index copy.html" and no "css/css".
        QStringList absent;
    } cases[] = {
        {"files.move", "pages/about.html", ".", "about.html", {"about.html"}, {"pages/about.html"}},
        {"files.move", "about.html", "/", "about.html", {"about.html"}, {}},
        {"files.copy", "about.html", "pages", "pages/about.html", {"about.html", "pages/about.html"}, {}},
        {"files.copy", "css", "pages/deep", "pages/deep/css", {"css/site.css", "pages/deep/css/site.css"}, {}},
        {"files.copy", "index.html", ".", "index.html", {"index.html"}, {"index copy.html"}},
        {"files.move", "css", "css/", "css", {"css/site.css"}, {"css/css"}},
        {"files.move", "pages/deep", "css", "css/deep", {"css/deep/x.html", "css/deep/css/site.css"}, {"pages/deep"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2 into %3").arg(c.tool, c.path, c.into).toStdString());
        const ToolAnswer a = call(c.tool, {{"path", c.path}, {"into", c.into}});
        ASSERT_TRUE(a.ok()) << a;
        // The path is answered in the same form whether the item was moved, copied or already
        // there.
        EXPECT_EQ(a.object(), QJsonObject({{"path", at(c.answered)}}));
        for (const QString &p : c.present) EXPECT_TRUE(QFileInfo::exists(at(p))) << p.toStdString();
        for (const QString &p : c.absent) EXPECT_FALSE(QFileInfo::exists(at(p))) << p.toStdString();
    }
    EXPECT_EQ(readFile(at("about.html")), "about");
    // A folder moves with its contents, so the stylesheet copied earlier must still read the same
    // two folders deeper.
    EXPECT_EQ(readFile(at("css/deep/css/site.css")), "body { color: teal; }");
    // The moved file's tab follows it.
    QList<QUrl> tabs;
    // The tabs are compared by the URL of their source. The old address must be gone too, or a
    // later save could bring the file back in its old place.
    for (const OpenFile &tab : state->tabs().openFiles()) tabs.append(tab.source.url());
    EXPECT_TRUE(tabs.contains(url(at("about.html"))));
    EXPECT_FALSE(tabs.contains(url(at("pages/about.html"))));
}

// A path is taken exactly as written: a trailing slash or "/." never names a
// file, a control character is refused, and spaces at the ends are part of
// the name.
TEST_F(FileToolsTest, trailingSlashesAndControlCharactersAreRefused_spacesAtTheEndsAreKept) {
    writeFile(at("index.html"), "home");
    writeFile(at("trail.html "), "trailing space");
    writeFile(at(" lead.html"), "leading space");
    // The shared end of the messages. The path before it is quoted as the caller wrote it, with
    // its slash or "/.".
    const QString slash = "ends like a folder, but it names a file.";
    const struct Row {
        const char *tool;
        QJsonObject arguments;
        QString code;
        QString message; // empty: the call succeeds
    } rows[] = {
        {"files.read", {{"path", "index.html/"}}, "invalid_arguments", "\"index.html/\" " + slash},
        {"files.read", {{"path", "index.html/."}}, "invalid_arguments", "\"index.html/.\" " + slash},
        {"files.read", {{"path", "index.html/./"}}, "invalid_arguments", "\"index.html/./\" " + slash},
        {"files.read", {{"path", "index.html\r"}}, "invalid_arguments",
         "The path holds the control character U+000D, which no project path may hold."},
        {"files.read", {{"path", "index.html\n"}}, "invalid_arguments",
         "The path holds the control character U+000A, which no project path may hold."},
        {"files.read", {{"path", "css/\tindex.html"}}, "invalid_arguments",
         "The path holds the control character U+0009, which no project path may hold."},
        {"tabs.open", {{"path", "index.html/"}}, "invalid_arguments", "\"index.html/\" " + slash},
        {"files.write", {{"path", "new.html/"}, {"text", "x"}}, "invalid_arguments", "\"new.html/\" " + slash},
        {"files.createFile", {{"path", "other.html/."}}, "invalid_arguments", "\"other.html/.\" " + slash},
        {"files.delete", {{"path", "index.html/"}}, "invalid_arguments", "\"index.html/\" " + slash},
        {"files.read", {{"path", "trail.html"}}, "not_found", "trail.html doesn't exist."},
        {"files.read", {{"path", "index.html "}}, "not_found", "index.html  doesn't exist."},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(QStringLiteral("%1 %2").arg(row.tool, QJsonDocument(row.arguments).toJson(QJsonDocument::Compact)).toStdString());
        EXPECT_EQ(call(row.tool, row.arguments).failure(), std::make_pair(row.code, row.message));
        // A plain call after each row shows that the odd path hasn't stopped the tools from
        // answering.
        EXPECT_TRUE(call("windows.list").ok());
    }
    EXPECT_EQ(readFile(at("index.html")), "home");
    // Neither name may appear on disk, as it would if the ending had been cut off and the file
    // made anyway.
    EXPECT_FALSE(QFileInfo::exists(at("new.html")));
    EXPECT_FALSE(QFileInfo::exists(at("other.html")));

    // Names with spaces at the ends are found as written.
    ToolAnswer a = call("files.read", {{"path", "trail.html "}});
    EXPECT_EQ(a.object().value("text"), "trailing space") << a;
    a = call("files.read", {{"path", " lead.html"}});
    EXPECT_EQ(a.object().value("text"), "leading space") << a;
    a = call("tabs.open", {{"path", "trail.html "}});
    ASSERT_TRUE(a.ok()) << a;
    // The space has to survive into the tab's name as well, or the tab would seem to belong to a
    // different file.
    EXPECT_TRUE(tabNames(*state).contains("trail.html ")) << tabNames(*state).join('|').toStdString();
    EXPECT_FALSE(tabNames(*state).contains("trail.html"));
    // A folder may end with a slash.
    ASSERT_TRUE(call("files.createFolder", {{"path", "made/"}}).ok());
    EXPECT_TRUE(QFileInfo(at("made")).isDir());
    EXPECT_TRUE(call("files.listLocal", {{"path", "made/"}}).ok());
}
