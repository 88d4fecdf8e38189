/*
 * Checks how file bytes become text, how open files and errors are worded, how paths relate to a
 * project folder, and how folders on disk are listed. The decoding tests work on bytes in memory
 * and look at outcome, encoding and the way back to bytes. The tests on LocalFolderTest make real
 * folders, files and links, and expect a folder that can't be listed to raise a TRVFileOpError.
 * The unreadable folder needs a thread with fewer rights, since root would otherwise read it
 * anyway.
 */
#include "support/test_environment.h"
#include "workspace/open_file.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

namespace {

// A negative zeroAt leaves the data without a zero byte; otherwise it must be below size.
QByteArray bytesWithZeroAt(qsizetype size, qsizetype zeroAt) {
    QByteArray data(size, 'a');
    if (zeroAt >= 0) data[zeroAt] = '\0';
    return data;
}

// Runs `body` on a thread of its own that has lost the right to read any
// folder regardless of its mode (capabilities are per thread), so a folder of
// mode 000 is unreadable to it even when the tests run as root.
template <typename Body>
void runWithoutReadOverride(Body body) {
    // The lambda borrows body by reference, which holds because join returns before this function
    // does. A failed ASSERT returns from the lambda alone: body is then skipped, the failure is
    // recorded, and the thread is still joined.
    std::thread worker([&] {
        // A pid of 0 means the calling thread. Version 3 passes its 64-bit sets as two structs of
        // 32 bits each, hence the array of two.
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct caps[2]{};
        ASSERT_EQ(::syscall(SYS_capget, &header, caps), 0);
        // Access checks look at the effective set, so clearing the bits there is enough. The
        // macros pick the struct and the bit within it for each capability.
        for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
            caps[CAP_TO_INDEX(cap)].effective &= ~CAP_TO_MASK(cap);
        ASSERT_EQ(::syscall(SYS_capset, &header, caps), 0);
        body();
    });
    worker.join();
}

} // namespace

// Each input must come back byte for byte after decoding and encoding. Latin-1 gives every byte a
// character of its own, so it can return whatever UTF-8 can't. In "\xc3\xa9\x80" the first two
// bytes are a valid é, but the lone 0x80 after them makes the whole input Latin-1.
TEST(DecodeTextFile, theEncodingReadIsTheOneThatGivesTheBytesBack) {
    struct Case {
        const char *what;
        QByteArray data;
        TRVTextEncoding encoding;
    };
    // The last two rows look like UTF-8 but break its rules: the CESU-8 row spells the surrogates
    // D83D and DE00 as three bytes each, and C0 AF is a two-byte form of the slash, which fits in
    // one.
    const std::vector<Case> cases = {
        {"ASCII", "plain", TRVTextEncoding::utf8},
        {"UTF-8 with a BOM", "\xef\xbb\xbf" "caf\xc3\xa9", TRVTextEncoding::utf8},
        {"Latin-1", "caf\xe9", TRVTextEncoding::latin1},
        {"UTF-8 with one stray byte", "\xc3\xa9\x80", TRVTextEncoding::latin1},
        {"CESU-8 surrogates", "\xed\xa0\xbd\xed\xb8\x80", TRVTextEncoding::latin1},
        {"overlong form", "\xc0\xaf", TRVTextEncoding::latin1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const DecodedText decoded = decodeTextFile(c.data);
        EXPECT_EQ(decoded.encoding, c.encoding);
        EXPECT_EQ(encodeText(decoded.text, decoded.encoding), std::optional<QByteArray>(c.data));
    }
    // U+00FF is the last character Latin-1 has. The euro sign lies beyond it, so encoding gives no
    // value rather than a replacement character that would change the file.
    EXPECT_EQ(encodeText(QStringLiteral("\u00ff"), TRVTextEncoding::latin1), std::optional<QByteArray>("\xff"));
    EXPECT_EQ(encodeText(QStringLiteral("a\u20ac"), TRVTextEncoding::latin1), std::nullopt);
    EXPECT_EQ(openedAsLatin1Message("a.txt"), QString("a.txt isn't valid UTF-8; it was opened as Latin-1."));
}

TEST(DecodeTextFile, outcomesByContentAndSize) {
    struct Case {
        const char *what;
        QByteArray data;
        DecodedText::Outcome outcome;
        QString text;
    };
    const qsizetype fourMiB = 4 * 1024 * 1024;
    // The rows sit on both sides of each boundary. Exactly 4194304 bytes is still text and one
    // more is too large. A zero byte at index 8191 makes the data binary, while one at 8192
    // doesn't, so the first 8192 bytes decide. The large file with an early zero fixes the order:
    // binary wins over too large.
    const std::vector<Case> cases = {
        {"exactly 4 MiB of text", QByteArray(fourMiB, 'x'), DecodedText::Outcome::text, QString(fourMiB, 'x')},
        {"one byte more", QByteArray(fourMiB + 1, 'x'), DecodedText::Outcome::tooLarge, {}},
        {"NUL at 8191", bytesWithZeroAt(9000, 8191), DecodedText::Outcome::binary, {}},
        {"NUL only at 8192", bytesWithZeroAt(9000, 8192), DecodedText::Outcome::text, {}},
        {"NUL early in a large file is binary, not too large", bytesWithZeroAt(fourMiB + 10, 3),
         DecodedText::Outcome::binary, {}},
        {"lone 0xE9 reads as Latin-1", QByteArray("caf\xe9"), DecodedText::Outcome::text, QStringLiteral("café")},
        {"a truncated UTF-8 sequence at the end is not UTF-8", QByteArray("ab\xc3"), DecodedText::Outcome::text,
         QStringLiteral("ab\u00c3")},
        {"empty data", QByteArray(), DecodedText::Outcome::text, QString()},
        {"UTF-8 BOM is kept", QByteArray("\xef\xbb\xbfhi"), DecodedText::Outcome::text, QStringLiteral("\ufeffhi")},
        {"UTF-8 text", QByteArray("h\xc3\xa9llo \xe2\x80\xa8"), DecodedText::Outcome::text,
         QStringLiteral("héllo \u2028")},
    };
    for (const auto &c : cases) {
        const DecodedText decoded = decodeTextFile(c.data);
        EXPECT_EQ(decoded.outcome, c.outcome) << c.what;
        // A null expected text skips the comparison, as in the row with its zero byte at 8192,
        // where the outcome is the point.
        if (c.outcome == DecodedText::Outcome::text && !c.text.isNull()) {
            EXPECT_EQ(decoded.text, c.text) << c.what;
        }
    }
}

TEST(DecodeTextFile, decodedTextEncodesBackToTheSameBytes) {
    // The samples hold a BOM, CRLF, a lone CR, a non-breaking space and a paragraph separator.
    // Tidying up any of them while decoding would give different bytes here.
    for (const QByteArray &data : {QByteArray("\xef\xbb\xbf<p>\r\nx\rz\xc2\xa0</p>\n"), QByteArray("\xe2\x80\xa9 end")}) {
        const DecodedText decoded = decodeTextFile(data);
        ASSERT_EQ(decoded.outcome, DecodedText::Outcome::text);
        EXPECT_EQ(decoded.text.toUtf8(), data);
    }
}

// Letter case in the extension must not matter, and a name without an extension counts as HTML.
TEST(OpenFileTest, languageAndPlaceholder) {
    OpenFile f;
    f.name = "style.SCSS";
    EXPECT_EQ(f.language(), TRVCodeLanguage::css);
    f.name = "index";
    EXPECT_EQ(f.language(), TRVCodeLanguage::html);
    f.name = "app.tsx";
    EXPECT_EQ(f.language(), TRVCodeLanguage::javascript);
    f.name = "page.phtml";
    EXPECT_EQ(f.language(), TRVCodeLanguage::php);

    struct Case {
        QString name;
        TRVFileKind kind;
        qint64 size;
        QString expected;
    };
    // Units are decimal: 2'300'000 bytes reads as 2.3 MB, where units of 1024 would give 2.2. A
    // size of 0 is left out of the text, and a name without an extension gets a general word in
    // place of its type.
    const std::vector<Case> cases = {
        {"logo.PNG", TRVFileKind::image, 1024, "PNG image · 1 KB"},
        {"README", TRVFileKind::binary, 0, "File — no preview available"},
        {"dump.sql", TRVFileKind::oversize, 0, "SQL file — too large to preview"},
        {"photo", TRVFileKind::image, 0, "Image"},
        {"movie.mov", TRVFileKind::binary, 2'300'000, "MOV file · 2.3 MB — no preview available"},
    };
    for (const auto &c : cases) {
        f.name = c.name;
        f.kind = c.kind;
        f.byteSize = c.size;
        EXPECT_EQ(f.placeholderText(), c.expected) << c.name.toStdString();
    }
}

TEST(OpenFileTest, fileOpErrorTexts) {
    EXPECT_EQ(TRVFileOpError::failed("Disk full.").userText(), "Disk full.");
    EXPECT_EQ(TRVFileOpError::tooLarge("a.html").userText(), "a.html is larger than 4 MB and can't be read as text.");
    EXPECT_EQ(TRVFileOpError::outsideProject("/x").userText(), "/x is outside the project folder.");
    EXPECT_EQ(TRVFileOpError::notConnected().userText(),
              "No active connection. Connect to a server before continuing.");
    EXPECT_EQ(TRVFileOpError::noProject().userText(), "No project folder is open in this window.");
    // Pins the size of the set, so adding or removing an extension means changing this number too.
    EXPECT_EQ(knownBinaryExtensions().size(), 64);
    EXPECT_EQ(fileNameForbiddenCharacters(),
              QSet<QChar>({QLatin1Char('/'), QChar(0), QLatin1Char('\r'), QLatin1Char('\n')}));
    for (const char *name : {"a\nb", "a\rb", "a/b"})
        EXPECT_TRUE(containsForbiddenFileNameCharacter(QString::fromUtf8(name))) << name;
    // A zero character would end the C strings in the loop above, so it gets a check of its own.
    EXPECT_TRUE(containsForbiddenFileNameCharacter(QString(QChar(0))));
    EXPECT_FALSE(containsForbiddenFileNameCharacter(QStringLiteral("a b.html")));
}

TEST(PathTests, insideAndRelative) {
    auto u = [](const char *p) { return QUrl::fromLocalFile(QString::fromUtf8(p)); };
    EXPECT_EQ(projectRelativePath(u("/a/b/c.html"), u("/a/b")), "c.html");
    EXPECT_EQ(projectRelativePath(u("/a/b/d/c.html"), u("/a/b/")), "d/c.html");
    // The text "/a/bc" begins with "/a/b" but is another folder, so matching has to stop at whole
    // path segments. A file outside the folder falls back to its bare name.
    EXPECT_EQ(projectRelativePath(u("/a/bc/x.html"), u("/a/b")), "x.html");
    EXPECT_EQ(projectRelativePath(u("/x/y.html"), u("/a")), "y.html");
    EXPECT_EQ(projectRelativePath(u("/a/b"), u("/a/b")), "");
    // The folder comes first and the candidate second. A folder is not inside itself.
    EXPECT_FALSE(urlIsInside(u("/a/b"), u("/a/b")));
    EXPECT_TRUE(urlIsInside(u("/a/b"), u("/a/b/c")));
    EXPECT_FALSE(urlIsInside(u("/a/b"), u("/a/bc")));
    // Dot segments count as resolved: /a/b/../b/c is /a/b/c, which is inside, while /a/b/../c is
    // /a/c, which isn't.
    EXPECT_TRUE(urlIsInside(u("/a/b/"), u("/a/b/../b/c")));
    EXPECT_FALSE(urlIsInside(u("/a/b"), u("/a/b/../c")));
    EXPECT_TRUE(urlIsInside(u("/"), u("/etc")));
}

using LocalFolderTest = IsolatedTest;

// Links are followed before paths are compared, on either side. A path through "escape" starts
// with the project's path yet leads out of it, and "project-link" shares no such prefix yet names
// the same folder.
TEST_F(LocalFolderTest, aLinkOutOfTheFolderIsNotInsideIt) {
    const QString project = QDir(makeFolder("project")).canonicalPath();
    const QString outside = QDir(makeFolder("outside")).canonicalPath();
    ASSERT_TRUE(QFile::link(outside, project + "/escape"));
    ASSERT_TRUE(QFile::link(project, root() + "/project-link"));
    const auto u = [](const QString &path) { return QUrl::fromLocalFile(path); };
    EXPECT_FALSE(urlIsInside(u(project), u(project + "/escape/secret.html")));
    EXPECT_TRUE(urlIsInside(u(root() + "/project-link"), u(project + "/index.html")));
}

TEST_F(LocalFolderTest, listsEntriesSkippingHiddenOnes) {
    const QDir dir(makeFolder("site"));
    QFile f(dir.filePath("index.html"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<p>hi</p>");
    f.close();
    QFile hidden(dir.filePath(".hidden"));
    ASSERT_TRUE(hidden.open(QIODevice::WriteOnly));
    hidden.close();
    dir.mkdir("css");
    // The target doesn't exist, so this link has no size or time to report. It must still be
    // listed, as an entry of size 0 without a modification time.
    ASSERT_EQ(::symlink("/nonexistent/target", QFile::encodeName(dir.filePath("broken")).constData()), 0);
    ASSERT_EQ(::symlink("css", QFile::encodeName(dir.filePath("linked-css")).constData()), 0);

    RemoteFileList entries = listLocalFolder(dir.path());
    // The order of a listing isn't part of what is tested, so sorting by name makes the indexes
    // below dependable.
    std::sort(entries.begin(), entries.end(), [](auto &a, auto &b) { return a.name < b.name; });
    // Five entries were made; the one starting with a dot is left out.
    ASSERT_EQ(entries.size(), 4);
    EXPECT_EQ(entries[0].name, "broken");
    EXPECT_FALSE(entries[0].isDirectory);
    EXPECT_EQ(entries[0].size, 0);
    EXPECT_FALSE(entries[0].modified.has_value());
    EXPECT_EQ(entries[1].name, "css");
    EXPECT_TRUE(entries[1].isDirectory);
    EXPECT_EQ(entries[2].name, "index.html");
    EXPECT_EQ(entries[2].path, dir.filePath("index.html"));
    EXPECT_EQ(entries[2].size, 9);
    EXPECT_TRUE(entries[2].modified.has_value());
    EXPECT_EQ(entries[3].name, "linked-css");
    EXPECT_FALSE(entries[3].isDirectory) << "a link is never listed as a folder";

    EXPECT_TRUE(listLocalFolder(makeFolder("empty")).isEmpty());
}

TEST_F(LocalFolderTest, missingFolderFails) {
    // A missing parent must give the same kind of error as a missing folder, and the message names
    // the full path that was asked for.
    for (const QString &path : {root() + "/missing", root() + "/missing/deeper"}) {
        try {
            listLocalFolder(path);
            FAIL() << "expected an error";
        } catch (const TRVFileOpError &e) {
            EXPECT_EQ(e.kind(), TRVFileOpError::Case::notFound);
            EXPECT_EQ(e.userText(), path + " doesn't exist.");
        }
    }
}

TEST_F(LocalFolderTest, unreadableFolderFails) {
    const QString locked = makeFolder("locked");
    QFile::setPermissions(locked, QFileDevice::Permissions());
    runWithoutReadOverride([&] {
        // The error has to be caught on this thread, since an exception that leaves a thread's
        // function ends the whole program.
        try {
            listLocalFolder(locked);
            ADD_FAILURE() << "an unreadable folder was listed";
        } catch (const TRVFileOpError &e) {
            EXPECT_EQ(e.kind(), TRVFileOpError::Case::failed);
            EXPECT_EQ(e.userText(), QStringLiteral("The folder %1 can't be read: %2.")
                                        .arg(locked, QString::fromLocal8Bit(std::strerror(EACCES))));
        }
    });
    // Gives the owner's rights back, since a folder without them can't be listed or emptied by an
    // ordinary user's cleanup.
    QFile::setPermissions(locked, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// The same 8192-byte rule as in decodeTextFile: a zero at 50 makes the file binary, one at 8500
// goes unnoticed. A file that can't be found is not called binary.
TEST_F(LocalFolderTest, fileLooksBinary) {
    const QDir dir(makeFolder("f"));
    QFile bin(dir.filePath("a.bin"));
    ASSERT_TRUE(bin.open(QIODevice::WriteOnly));
    bin.write(bytesWithZeroAt(100, 50));
    bin.close();
    QFile txt(dir.filePath("a.txt"));
    ASSERT_TRUE(txt.open(QIODevice::WriteOnly));
    txt.write(bytesWithZeroAt(9000, 8500));
    txt.close();
    EXPECT_TRUE(fileLooksBinary(QUrl::fromLocalFile(dir.filePath("a.bin"))));
    EXPECT_FALSE(fileLooksBinary(QUrl::fromLocalFile(dir.filePath("a.txt"))));
    EXPECT_FALSE(fileLooksBinary(QUrl::fromLocalFile(dir.filePath("missing"))));
}
