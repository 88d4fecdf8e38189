/*
 * Checks the one-entry ZIP writer from two sides: real readers open its archives, and fixed byte
 * offsets are read straight from the result. For the first, a test writes the archive and the
 * original data into a temporary directory, runs unzip and python3 on them and compares exit codes
 * and names. For the second, little-endian readers pick fields out of the archive in memory.
 * Further tests pin the name limits and the checksum and timestamp helpers. Both programs must be
 * installed, since a tool that can't start counts as a failed run.
 */
#include "feedback/single_file_zip.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Each byte goes through quint8 first because plain char may be signed, and a byte such as 0xCB
// would spread its sign bit over the higher ones. The lowest byte comes first: 26 39 F4 CB reads
// as 0xCBF43926. The caller keeps at + 3 inside the array.
quint32 zipTestRead32(const QByteArray &bytes, qsizetype at) {
    return quint32(quint8(bytes[at])) | quint32(quint8(bytes[at + 1])) << 8 | quint32(quint8(bytes[at + 2])) << 16 |
           quint32(quint8(bytes[at + 3])) << 24;
}

quint16 zipTestRead16(const QByteArray &bytes, qsizetype at) {
    return quint16(quint8(bytes[at]) | quint8(bytes[at + 1]) << 8);
}

struct ZipToolRun {
    int exitCode = -1;
    QByteArray out;
};

// Gives exit code -1 when the program can't start, runs past 30 seconds or crashes, so a
// comparison with 0 covers all of these. Standard error is merged into out, so a stray warning
// also breaks an exact comparison of the output.
ZipToolRun runZipTool(const QString &program, const QStringList &arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(30000)) return {};
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAll()};
}

// Reads the archive with Python's zipfile and compares its one entry with the
// original bytes, and a deflated entry with zlib's own raw deflate at level 5.
const char *const kZipReadBack = R"(
import sys, zipfile, zlib, struct
archive, original = sys.argv[1], sys.argv[2]
want = open(original, 'rb').read()
with zipfile.ZipFile(archive) as z:
    [info] = z.infolist()
    assert z.read(info) == want, 'content differs'
raw = open(archive, 'rb').read()
method, = struct.unpack('<H', raw[8:10])
size, = struct.unpack('<I', raw[18:22])
n, = struct.unpack('<H', raw[26:28])
if method == 8:
    c = zlib.compressobj(5, zlib.DEFLATED, -15)
    assert raw[30 + n:30 + n + size] == c.compress(want) + c.flush(), 'deflate stream differs'
sys.stdout.buffer.write(info.filename.encode('utf-8'))
)";

QByteArray zipTestRandomBytes(int size, quint32 seed) {
    QRandomGenerator random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &c : bytes) c = char(random.bounded(256));
    return bytes;
}

} // namespace

TEST(SingleFileZip, RealReadersAcceptTheArchiveAndItsExactName) {
    struct Case {
        const char *label;
        QString name;
        QByteArray data;
    };
    const Case cases[] = {
        {"empty data", QStringLiteral("empty.txt"), QByteArray()},
        {"repeated byte", QStringLiteral("a.txt"), QByteArray(1000, 'a')},
        {"random bytes", QStringLiteral("noise.bin"), zipTestRandomBytes(70000, 77)},
        {"non-ASCII name", QStringLiteral("Überseite – ü.html"), QByteArray("<p>Grüße</p>\n").repeated(40)},
        {"name with spaces", QStringLiteral(" spaced name .css "), QByteArray("body{}")},
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const std::optional<QByteArray> archive = zipSingleFile(c.name, c.data);
        ASSERT_TRUE(archive.has_value());
        // Both paths of a case share one number, such as a0.zip and o0; the increment sits in the
        // second use, so swapping the two lines would break the pairing.
        const QString archivePath = dir.filePath(QStringLiteral("a%1.zip").arg(index));
        const QString originalPath = dir.filePath(QStringLiteral("o%1").arg(index++));
        QFile out(archivePath);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(*archive);
        out.close();
        QFile original(originalPath);
        ASSERT_TRUE(original.open(QIODevice::WriteOnly));
        original.write(c.data);
        original.close();

        const ZipToolRun tested = runZipTool(QStringLiteral("unzip"), {QStringLiteral("-t"), archivePath});
        EXPECT_EQ(tested.exitCode, 0) << tested.out.constData();
        // -Z1 prints one bare name per line, so a single entry gives the name and one line break.
        const ZipToolRun listed = runZipTool(QStringLiteral("unzip"), {QStringLiteral("-Z1"), archivePath});
        EXPECT_EQ(listed.exitCode, 0);
        EXPECT_EQ(QString::fromUtf8(listed.out), c.name + QLatin1Char('\n'));
        // The script reads the method at byte 8, the packed size at 18 and the name length n at
        // 26, then expects the data at 30 + n, so an extra field in the local header would make
        // its deflate comparison fail. A failed assert gives a nonzero exit code.
        const ZipToolRun python = runZipTool(QStringLiteral("python3"),
                                             {QStringLiteral("-c"), QString::fromLatin1(kZipReadBack), archivePath, originalPath});
        EXPECT_EQ(python.exitCode, 0) << python.out.constData();
        EXPECT_EQ(QString::fromUtf8(python.out), c.name);
    }
}

// The longest name the format holds (65,535 UTF-8 bytes) comes back whole
// through Python's zipfile; Debian's unzip cuts names at 4,095 bytes itself.
TEST(SingleFileZip, TheLongestNameIsReadBackWhole) {
    // ü takes two bytes in UTF-8, so 32,767 of them and one n give 65,534 + 1 = 65,535.
    const QString name = QString(32767, QChar(0x00FC)) + QLatin1Char('n');
    ASSERT_EQ(name.toUtf8().size(), 65535);
    const QByteArray data("<p>longest</p>");
    const std::optional<QByteArray> archive = zipSingleFile(name, data);
    ASSERT_TRUE(archive.has_value());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile out(dir.filePath(QStringLiteral("long.zip")));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(*archive);
    out.close();
    QFile original(dir.filePath(QStringLiteral("original")));
    ASSERT_TRUE(original.open(QIODevice::WriteOnly));
    original.write(data);
    original.close();
    const ZipToolRun python = runZipTool(QStringLiteral("python3"), {QStringLiteral("-c"), QString::fromLatin1(kZipReadBack),
                                                                     out.fileName(), original.fileName()});
    EXPECT_EQ(python.exitCode, 0) << python.out.left(2000).constData();
    EXPECT_TRUE(QString::fromUtf8(python.out) == name);
}

TEST(SingleFileZip, LayoutFollowsTheDataAndTheName) {
    const std::uint32_t stamp = dosDateTime(QDateTime(QDate(2026, 12, 15), QTime(12, 34, 56)));

    const QByteArray empty = zipSingleFile(QStringLiteral("e"), {}, stamp).value();
    // 98 is the sum of the fixed parts: 30 for the local header, 46 for the directory entry and 22
    // for the end record. The one-byte name is stored twice.
    EXPECT_EQ(empty.size(), 98 + 2);
    EXPECT_EQ(zipTestRead16(empty, 8), 0);     // stored
    EXPECT_EQ(zipTestRead32(empty, 14), 0u);   // CRC
    EXPECT_EQ(zipTestRead32(empty, 18), 0u);
    EXPECT_EQ(zipTestRead32(empty, 22), 0u);
    // Time sits at byte 10 and date at 12, so one 32-bit read gives the stamp with the date in its
    // upper half.
    EXPECT_EQ(zipTestRead32(empty, 10), stamp);
    // The directory begins at 31: 30 header bytes, one name byte and no data.
    EXPECT_EQ(zipTestRead16(empty, 31 + 4), 0x0314); // made by, central directory
    EXPECT_EQ(zipTestRead32(empty, 31 + 38), 0x81A40000u);

    const QByteArray repeated = zipSingleFile(QStringLiteral("r"), QByteArray(1000, 'a'), stamp).value();
    EXPECT_EQ(zipTestRead16(repeated, 8), 8);
    EXPECT_LT(zipTestRead32(repeated, 18), 1000u);
    EXPECT_EQ(zipTestRead32(repeated, 14), crc32(QByteArray(1000, 'a')));

    const QByteArray noise = zipTestRandomBytes(4096, 9);
    const QByteArray stored = zipSingleFile(QStringLiteral("n"), noise, stamp).value();
    EXPECT_EQ(zipTestRead16(stored, 8), 0);
    EXPECT_EQ(zipTestRead32(stored, 18), 4096u);
    EXPECT_EQ(zipTestRead32(stored, 22), 4096u);
    EXPECT_EQ(stored.size(), 98 + 2 + 4096);
    // End record: directory size and offset.
    EXPECT_EQ(zipTestRead32(stored, stored.size() - 10), 47u);
    // The end record is the last 22 bytes; its offset field at 16 is therefore 6 from the end and
    // holds 30 + 1 + 4,096.
    EXPECT_EQ(zipTestRead32(stored, stored.size() - 6), 31u + 4096u);
}

TEST(SingleFileZip, NamesOutOfBoundsGiveNothing) {
    EXPECT_FALSE(zipSingleFile(QString(), QByteArray("x")).has_value());
    // The limit counts encoded bytes, not characters: 65,535 ASCII letters pass below while 32,768
    // two-byte ones don't.
    EXPECT_FALSE(zipSingleFile(QString(65536, QLatin1Char('n')), QByteArray("x")).has_value());
    EXPECT_FALSE(zipSingleFile(QString(32768, QChar(0x00FC)), QByteArray("x")).has_value()); // 65,536 UTF-8 bytes
    EXPECT_TRUE(zipSingleFile(QString(65535, QLatin1Char('n')), QByteArray("x")).has_value());
    // A lone surrogate has no UTF-8 form.
    EXPECT_FALSE(zipSingleFile(QString(QChar(0xD800)) + QStringLiteral(".txt"), QByteArray("x")).has_value());
}

TEST(SingleFileZip, CrcAndDosTime) {
    EXPECT_EQ(crc32(QByteArray()), 0u);
    EXPECT_EQ(crc32(QByteArray("123456789")), 0xCBF43926u);
    EXPECT_FALSE(deflateRaw(QByteArray()).has_value());

    struct Case {
        QDateTime when;
        std::uint32_t time;
        std::uint32_t date;
    };
    // Time packs hour * 2048 + minute * 32 + second / 2, so 56 seconds become 28 and 59 become 29.
    // The year is a seven-bit count from 1980, so 1970 is raised to 0 and 2200 lowered to 127,
    // while month and day stay as given.
    const Case cases[] = {
        {QDateTime(QDate(2026, 12, 15), QTime(12, 34, 56)), 12 * 2048 + 34 * 32 + 28, (2026 - 1980) * 512 + 12 * 32 + 15},
        {QDateTime(QDate(1970, 1, 2), QTime(0, 0, 1)), 0, 0 * 512 + 1 * 32 + 2},
        {QDateTime(QDate(2200, 6, 30), QTime(23, 59, 59)), 23 * 2048 + 59 * 32 + 29, 127 * 512 + 6 * 32 + 30},
    };
    for (const Case &c : cases) {
        const std::uint32_t stamp = dosDateTime(c.when);
        EXPECT_EQ(stamp & 0xFFFF, c.time) << c.when.toString().toStdString();
        EXPECT_EQ(stamp >> 16, c.date) << c.when.toString().toStdString();
    }
}
