// remote.download's written answer against the answer built from its result
// object, byte for byte.

#include "automation/answer_json.h"
#include "automation/download_answer_writer.h"
#include "workspace/open_file.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <vector>

namespace {

// The answer as it is built from a result object.
QByteArray objectDownloadAnswer(const QByteArray &bytes, const QString &path) {
    QJsonObject result{{"contentBase64", QString::fromLatin1(bytes.toBase64())},
                       {"path", path},
                       {"size", qint64(bytes.size())}};
    const DecodedText decoded = decodeTextFile(bytes);
    if (decoded.outcome == DecodedText::Outcome::text) result.insert("text", decoded.text);
    return compactAnswerJson(QJsonObject{{"ok", true}, {"result", result}});
}

void expectSameDownloadAnswer(const QByteArray &bytes, const QString &path) {
    const QByteArray written = downloadAnswer(bytes, path);
    const QByteArray expected = objectDownloadAnswer(bytes, path);
    if (expected.size() < 4096) EXPECT_EQ(written, expected);
    else EXPECT_TRUE(written == expected) << "sizes " << written.size() << " and " << expected.size();
}

const QString kAwkwardPaths[] = {
    "/www/index.html",
    "/www/note.txt ",
    "/www/ lead and trail ",
    R"(/www/say "hi".txt)",
    R"(/www/back\slash\\.txt)",
    QString("/www/ctl") + QChar(0x01) + QChar(0x08) + "\t\n\f\r" + QChar(0x1F) + QChar(0x7F) + ".txt",
    QString("/www/nul") + QChar(0) + "x",
    QString::fromUtf8("/www/caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\xA4\x96.html"),
    QString::fromUtf8("/www/\xEF\xBF\xBD?\xEF\xBF\xBE"),
    QString("/www/high") + QChar(0xD83E),
    QString("/www/low") + QChar(0xDD16) + "?",
    QString("/www/") + QChar(0xDBFF) + QChar(0xDBFF) + QChar(0xDC00),
    "",
};

// Bytes of file contents that JSON, UTF-8 and the binary rule treat apart.
const char kHostileBytes[] = {'a', ' ', '"', '\\', '\0', '\t', '\n', '\x01', '\x7F',
                              '\xC3', '\xA9', '\xE2', '\x82', '\xAC', '\xED', '\xA0', '\xFF'};

// File contents on both sides of each rule: Base64 padding, binary by a NUL
// in the first 8192 bytes, not UTF-8 (read as Latin-1), and the text limit.
QList<std::pair<const char *, QByteArray>> awkwardContents() {
    const QByteArray escapes("<a href=\"x\\y\">\x01\t\x1F</a>\r\n");
    QByteArray nulLate(8192, 'a');
    nulLate += '\0';
    QByteArray nulLast(8191, 'a');
    nulLast += '\0';
    return {
        {"empty", ""},
        {"one byte", "a"},
        {"two bytes", "ab"},
        {"three bytes", "abc"},
        {"escapes", escapes},
        {"utf-8", QByteArray("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\xA4\x96 \xEF\xBB\xBF")},
        {"bom", QByteArray("\xEF\xBB\xBFtext")},
        {"latin-1", QByteArray("caf\xE9 \x80\xFF\"")},
        {"surrogate as utf-8", QByteArray("\xED\xA0\xBD")},
        {"nul first", QByteArray("\0abc", 4)},
        {"nul at 8191", nulLast},
        {"nul at 8192", nulLate},
        {"text limit", escapes.repeated(kMaxTextFileBytes / escapes.size()) + QByteArray(kMaxTextFileBytes % escapes.size(), '"')},
        {"text limit less one", QByteArray(kMaxTextFileBytes - 1, '\\')},
        {"over the text limit", QByteArray(kMaxTextFileBytes + 1, '\x7F')},
        {"latin-1 at the limit", QByteArray(kMaxTextFileBytes, '\xE9')},
    };
}

TEST(DownloadAnswer, EveryPathWritesTheSameBytes) {
    for (const QString &path : kAwkwardPaths) {
        SCOPED_TRACE(path.toStdString());
        for (const QByteArray &bytes : {QByteArray("\"quoted\"\n"), QByteArray("\x00\xFF", 2), QByteArray("\xE9t\xE9")})
            expectSameDownloadAnswer(bytes, path);
    }
}

TEST(DownloadAnswer, EveryContentWritesTheSameBytes) {
    for (const auto &[name, bytes] : awkwardContents()) {
        SCOPED_TRACE(name);
        expectSameDownloadAnswer(bytes, kAwkwardPaths[4]);
    }
    // The rules do decide: text beside Base64 only for the text files.
    const auto hasText = [](const QByteArray &bytes) {
        return QJsonDocument::fromJson(downloadAnswer(bytes, "/a"))["result"].toObject().contains("text");
    };
    EXPECT_TRUE(hasText(QByteArray(kMaxTextFileBytes, 'a')));
    EXPECT_FALSE(hasText(QByteArray(kMaxTextFileBytes + 1, 'a')));
    EXPECT_FALSE(hasText(QByteArray("\0", 1)));
}

// The largest download a call carries, read back whole.
TEST(DownloadAnswer, LargestDownloadComesBackWhole) {
    std::mt19937 random(3932);
    QByteArray bytes(32 * 1024 * 1024, Qt::Uninitialized);
    for (char &byte : bytes) byte = static_cast<char>(random());
    const QString path = "/www/big \"one\".bin ";
    const QByteArray written = downloadAnswer(bytes, path);
    EXPECT_TRUE(written == objectDownloadAnswer(bytes, path));
    const QJsonObject result = QJsonDocument::fromJson(written)["result"].toObject();
    EXPECT_TRUE(QByteArray::fromBase64(result["contentBase64"].toString().toLatin1()) == bytes);
    EXPECT_EQ(result["path"], path);
    EXPECT_EQ(result["size"], qint64(bytes.size()));
}

// Fixed seeds: hostile names and contents give the same bytes both ways.
TEST(DownloadAnswerFuzz, SameBytesForRandomDownloads) {
    static const char16_t nameCharacters[] = {'a', ' ', '/', '"', '\\', '?', 0x00, 0x09, 0x0A, 0x1F, 0x7F,
                                              0xE9, 0x20AC, 0xFFFD, 0xFFFE, 0xD83E, 0xDD16, 0xDBFF, 0xDC00};
    for (unsigned seed = 1; seed <= 400; ++seed) {
        std::mt19937 random(seed);
        QString path;
        for (int i = int(random() % 24); i > 0; --i) path += QChar(nameCharacters[random() % std::size(nameCharacters)]);
        QByteArray bytes;
        const bool noNul = random() % 2;
        for (int i = int(random() % 200); i > 0; --i) {
            const char byte = kHostileBytes[random() % std::size(kHostileBytes)];
            if (byte != '\0' || !noNul) bytes += byte;
        }
        SCOPED_TRACE(seed);
        expectSameDownloadAnswer(bytes, path);
    }
}

// The answer written piece by piece: `cuts` are the piece sizes taken in
// turn (a zero gives an empty piece), repeated until the bytes run out.
QByteArray piecewiseAnswer(const QByteArray &bytes, const QString &path, qint64 listedSize,
                           const std::vector<qsizetype> &cuts) {
    TRVDownloadAnswerWriter writer(path, listedSize);
    qsizetype at = 0;
    for (size_t i = 0; at < bytes.size(); i = (i + 1) % cuts.size()) {
        const qsizetype size = std::min(cuts[i], bytes.size() - at);
        writer.append(bytes.constData() + at, size);
        at += size;
        EXPECT_EQ(writer.size(), at);
    }
    writer.append(bytes.constData() + at, 0);
    return writer.finish();
}

void expectSamePiecewiseAnswer(const QByteArray &bytes, const QString &path, qint64 listedSize,
                               const std::vector<qsizetype> &cuts, QByteArray expected = {}) {
    const QByteArray written = piecewiseAnswer(bytes, path, listedSize, cuts);
    if (expected.isEmpty()) expected = downloadAnswer(bytes, path);
    if (expected.size() < 4096) EXPECT_EQ(written, expected);
    else EXPECT_TRUE(written == expected) << "sizes " << written.size() << " and " << expected.size();
}

// Every content, cut every way a group of three can be split, with the listed
// size right, missing, too small and too large.
TEST(DownloadAnswerPieces, EveryCutWritesTheSameBytes) {
    const std::vector<std::pair<const char *, std::vector<qsizetype>>> cuttings = {
        {"whole", {std::numeric_limits<qsizetype>::max()}},
        {"bytewise", {1}},
        {"carry one", {1, 3}},
        {"carry two", {2, 3, 3}},
        {"one two three", {1, 2, 3}},
        {"empty pieces", {0, 2, 0, 0, 1, 4}},
        {"network-sized", {65536, 7, 4096 * 3 + 1}},
    };
    for (const auto &[name, bytes] : awkwardContents()) {
        const QByteArray expected = downloadAnswer(bytes, kAwkwardPaths[5]);
        // Pieces of a few bytes are slow for the files of megabytes; the small files show them.
        const bool large = bytes.size() > 65536;
        for (const auto &[cutting, cuts] : cuttings) {
            if (large && cuts.front() < 4096) continue;
            for (const qint64 listed : {qint64(bytes.size()), qint64(-1), qint64(0), qint64(bytes.size()) * 3 + 100}) {
                if (large && listed == 0) continue;
                SCOPED_TRACE(std::string(name) + ", " + cutting + ", listed " + std::to_string(listed));
                expectSamePiecewiseAnswer(bytes, kAwkwardPaths[5], listed, cuts, expected);
            }
        }
    }
}

// The text is given up to 4 MiB and not beyond: a piece that crosses the
// limit, one that ends on it, and one more byte after it.
TEST(DownloadAnswerPieces, TheTextLimitIsCrossedInAnyPiece) {
    const qsizetype limit = kMaxTextFileBytes;
    for (const qsizetype size : {limit - 1, limit, limit + 1, limit + 2, limit + 3}) {
        QByteArray bytes(size, 'x');
        bytes[size - 1] = '\xE9';
        const QByteArray expected = downloadAnswer(bytes, "/www/t.txt");
        for (const std::vector<qsizetype> &cuts :
             {std::vector<qsizetype>{limit - 2, 1, 1, 1, 1}, {limit}, {limit + 1}, {limit - 1, 5}, {4096, 4093}}) {
            SCOPED_TRACE(std::to_string(size) + " cut at " + std::to_string(cuts.front()));
            expectSamePiecewiseAnswer(bytes, "/www/t.txt", -1, cuts, expected);
        }
    }
}

// The largest download a call carries, in network-sized pieces, with the
// listing's size and without it.
TEST(DownloadAnswerPieces, LargestDownloadInPieces) {
    std::mt19937 random(4039);
    QByteArray bytes(32 * 1024 * 1024, Qt::Uninitialized);
    for (char &byte : bytes) byte = static_cast<char>(random());
    for (const qint64 listed : {qint64(bytes.size()), qint64(-1), qint64(1000)}) {
        SCOPED_TRACE(listed);
        expectSamePiecewiseAnswer(bytes, "/www/big.bin", listed, {1 << 20, 65535, 4 << 20, 1});
    }
}

// Fixed seeds: hostile contents cut at random places, empty pieces among
// them, with a right, missing or wrong listed size.
TEST(DownloadAnswerFuzz, SameBytesForRandomPieces) {
    for (unsigned seed = 1; seed <= 300; ++seed) {
        std::mt19937 random(seed);
        QByteArray bytes;
        const bool noNul = random() % 2;
        for (int i = int(random() % 3000); i > 0; --i) {
            const char byte = kHostileBytes[random() % std::size(kHostileBytes)];
            if (byte != '\0' || !noNul) bytes += byte;
        }
        std::vector<qsizetype> cuts;
        for (int i = 1 + int(random() % 8); i > 0; --i) cuts.push_back(qsizetype(random() % (random() % 2 ? 5 : 700)));
        if (std::all_of(cuts.begin(), cuts.end(), [](qsizetype cut) { return cut == 0; })) cuts.push_back(1);
        const qint64 listed = random() % 3 == 0 ? -1 : qint64(random() % (2 * bytes.size() + 2));
        SCOPED_TRACE(seed);
        expectSamePiecewiseAnswer(bytes, "/www/f " + QString::number(seed), listed, cuts);
    }
}

} // namespace
