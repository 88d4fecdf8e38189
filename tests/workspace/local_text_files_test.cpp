/*
 * Checks reading a local file as text and replacing a file's bytes, using real files in a
 * temporary folder that goes away with each test. A helper writes a fixture and returns its path,
 * which the code under test receives as a file URL. The first test walks a table of contents and
 * expected decodings; the second overwrites one file, inspects its bytes, mode and neighbours,
 * tries a write that must fail, and ends by reading written text back.
 */
#include "workspace/local_text_files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Gives a null path when the file can't be opened or takes fewer bytes than given, so callers
// assert on the path before using it. The QFile closes as it goes out of scope, which flushes its
// buffer before the caller reads the file.
QString writeFixture(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes) {
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) return {};
    return path;
}

// A file that can't be opened looks the same as an empty one here, so compare only with bytes that
// aren't empty.
QByteArray fileBytes(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(LocalTextFilesTest, readLocalTextGivesTextOnlyForReadableTextWithinTheLimit) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        const char *what;
        QString name;
        QByteArray bytes;
        // No value means the read must be refused. A null string is still a value: the empty file
        // must be read, and give empty text.
        std::optional<QString> text;
        TRVTextEncoding encoding;
    };
    const QString atLimit(kMaxTextFileBytes, QLatin1Char('a'));
    const std::vector<Case> cases = {
        {"UTF-8", "page.html", QStringLiteral("<p>héllo</p>").toUtf8(), QStringLiteral("<p>héllo</p>"), TRVTextEncoding::utf8},
        {"not UTF-8: Latin-1", "old.txt", QByteArray("\xE9t\xE9"), QStringLiteral("été"), TRVTextEncoding::latin1},
        {"a name ending in a space", "a b.html ", QByteArray("x"), QStringLiteral("x"), TRVTextEncoding::utf8},
        {"empty", "empty.css", QByteArray(), QString(), TRVTextEncoding::utf8},
        {"binary", "logo.html", QByteArray("GIF8\0\0", 6), std::nullopt, TRVTextEncoding::utf8},
        {"exactly the limit", "limit.txt", atLimit.toLatin1(), atLimit, TRVTextEncoding::utf8},
        {"one byte over the limit", "over.txt", QByteArray(kMaxTextFileBytes + 1, 'a'), std::nullopt, TRVTextEncoding::utf8},
    };
    for (const Case &c : cases) {
        const QString path = writeFixture(dir, c.name, c.bytes);
        ASSERT_FALSE(path.isEmpty()) << c.what;
        const std::optional<DecodedText> read = readLocalText(QUrl::fromLocalFile(path));
        ASSERT_EQ(read.has_value(), c.text.has_value()) << c.what;
        if (!read) continue;
        EXPECT_EQ(read->text, *c.text) << c.what;
        EXPECT_EQ(read->encoding, c.encoding) << c.what;
    }
    EXPECT_FALSE(readLocalText(QUrl::fromLocalFile(dir.filePath("missing.html"))));
}

TEST(LocalTextFilesTest, writeLocalBytesReplacesTheFileKeepingItsModeOrSaysWhyNot) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = writeFixture(dir, "index.html", "old text that is longer");
    ASSERT_FALSE(path.isEmpty());
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0640), 0);

    // The length of 9 keeps the zero byte and what follows it; without it the array would end at
    // the zero.
    const QByteArray bytes("\xE9t\xE9 \0 new", 9);
    QString reason;
    ASSERT_TRUE(writeLocalBytes(QUrl::fromLocalFile(path), bytes, &reason)) << reason.toStdString();
    EXPECT_EQ(fileBytes(path), bytes);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    // st_mode also carries the file type, so the mask leaves just the permission bits.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    // Nothing is left beside the file.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"index.html"});

    // A folder that is not there: nothing is made, and the reason is given.
    const QString lost = dir.filePath("gone/index.html");
    EXPECT_FALSE(writeLocalBytes(QUrl::fromLocalFile(lost), bytes, &reason));
    EXPECT_FALSE(reason.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("gone")));
    // Without a place for the reason it still fails cleanly.
    EXPECT_FALSE(writeLocalBytes(QUrl::fromLocalFile(lost), bytes));

    // What is written reads back as the same text.
    ASSERT_TRUE(writeLocalBytes(QUrl::fromLocalFile(path), QStringLiteral("<p>ünïcode</p>").toUtf8()));
    const auto back = readLocalText(QUrl::fromLocalFile(path));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->text, QStringLiteral("<p>ünïcode</p>"));
}
