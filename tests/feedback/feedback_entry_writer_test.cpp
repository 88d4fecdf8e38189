// The streamed outbox entry against Qt's own compact JSON of the same entry:
// the same bytes for reports of real files, hostile names and long texts.
#include "feedback/feedback_entry_writer.h"
#include "feedback/feedback_payload.h"
#include "support/test_environment.h"
#include "support/test_paths.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Returns what writeFeedbackEntry wrote to an open in-memory buffer. A failed write is recorded
// without ending the test, so callers still get whatever bytes arrived and their own comparison
// runs as well.
QByteArray streamedEntry(const QJsonObject &entry) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(writeFeedbackEntry(buffer, entry));
    return buffer.data();
}

// The id is a double, so callers can pick values whose decimal form is hard to print, while
// attempts stays a plain 0.
QJsonObject entryWriterTestEntry(const QJsonObject &payload, double id, qint64 enqueuedAt) {
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("enqueuedAt"), enqueuedAt},
                       {QStringLiteral("attempts"), 0},
                       {QStringLiteral("payload"), payload}};
}

// A text of every kind of character a report can carry: quotes, backslashes,
// control characters, NUL, DEL, line and paragraph separators, BOMs, accents,
// pairs for emoji and lone halves of pairs.
QString entryWriterHostileText(QRandomGenerator &random, int length) {
    // The last two are halves of surrogate pairs. A draw of 0xD800 followed by 0xDFFF makes a
    // valid pair by chance, which is fine because the expected bytes come from Qt for the same
    // text.
    static const char16_t singles[] = {u'"', u'\\', u'/', 0x00, 0x01, 0x08, 0x09, 0x0A, 0x0C, 0x0D, 0x1F, 0x7F,
                                       0x80, 0xA0, 0xFC, 0x2014, 0x2028, 0x2029, 0xFEFF, 0xFFFD, 0xFFFF, 0xD800, 0xDFFF};
    QString text;
    // An emoji adds two units, so the loop can end one past the wanted length: with length 40 and
    // 39 units present, a pair gives 41.
    text.reserve(length + 2);
    while (text.size() < length) {
        const int kind = random.bounded(10);
        // Of ten kinds, 0 to 4 give printable ASCII, 5 to 7 a character from the table, and 8 and
        // 9 an emoji.
        if (kind < 5) {
            // The bound is exclusive, so this gives 0x20 to 0x7E; DEL comes from the table alone.
            text.append(QChar(char16_t(0x20 + random.bounded(0x5F))));
        } else if (kind < 8) {
            text.append(QChar(singles[random.bounded(int(std::size(singles)))]));
        } else {
            const char32_t astral = 0x1F300 + random.bounded(0x300);
            text.append(QString::fromUcs4(&astral, 1));
        }
    }
    return text;
}

QList<TRVFeedbackAttachment> entryWriterRealFiles() {
    QList<TRVFeedbackAttachment> attachments;
    const QStringList files{QStringLiteral("/resources/sample_site/images/garden.png"),
                            QStringLiteral("/resources/sample_site/images/hills.svg"),
                            QStringLiteral("/tests/fixtures/images/photo.heic"), QStringLiteral("/README.md")};
    for (const QString &relative : files) {
        QFile file(testSourceDir() + relative);
        // EXPECT and not ASSERT, since gtest's ASSERT macros return without a value and can't be
        // used in a function that returns a list.
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << relative.toStdString();
        TRVFeedbackAttachment attachment;
        attachment.name = QFileInfo(relative).fileName();
        // All but the SVG are labelled image/png, the HEIC photo and README.md included, so the
        // label says nothing about the bytes.
        attachment.mime = relative.endsWith(QLatin1String(".svg")) ? QStringLiteral("image/svg+xml")
                                                                   : QStringLiteral("image/png");
        attachment.data = file.readAll();
        attachments << attachment;
    }
    return attachments;
}

class FeedbackEntryWriterTest : public IsolatedTest {};

} // namespace

TEST_F(FeedbackEntryWriterTest, streamedEntryIsQtsCompactJsonByteForByte_fixedSeed) {
    // The fixed seed makes each round repeatable. Every draw shares this one generator, so adding
    // or removing a draw changes all the input after it.
    QRandomGenerator random(20261217);
    const QList<TRVFeedbackAttachment> realFiles = entryWriterRealFiles();
    for (int round = 0; round < 24; ++round) {
        SCOPED_TRACE(round);
        QList<TRVFeedbackAttachment> attachments;
        // From 0 to 4 attachments, so reports without a file occur too.
        const int count = random.bounded(5);
        for (int i = 0; i < count; ++i) {
            TRVFeedbackAttachment attachment = realFiles[random.bounded(int(realFiles.size()))];
            // Hostile names, some long enough to be written in slices.
            attachment.name = entryWriterHostileText(random, random.bounded(4) == 0 ? 70000 + random.bounded(70000)
                                                                                    : random.bounded(40));
            // About one attachment in three swaps its file's bytes for 0 to 399999 random ones, so
            // sizes of every remainder by three reach the data's encoding.
            if (random.bounded(3) == 0) {
                QByteArray bytes(random.bounded(400000), Qt::Uninitialized);
                for (char &c : bytes) c = char(random.bounded(256));
                attachment.data = bytes;
            }
            attachments << attachment;
        }
        // Rounds 0, 3, 6 and so on up to 21 carry a text of at least 200000 units, the other
        // sixteen a text of about 500 at most.
        const QString message = entryWriterHostileText(random, round % 3 == 0 ? 200000 : random.bounded(500));
        const std::optional<QJsonObject> payload = feedbackPayload(message, attachments);
        ASSERT_TRUE(payload.has_value());
        // With 24 rounds and seven ids, each id is used at least three times. The list mixes
        // fractions, a huge exponent, negative zero and 2^53 + 1, which a double holds as
        // 9007199254740992.
        const double ids[] = {45.6, 1.0, 0.1, 1e300, -0.0, 9007199254740993.0, 123456789.125};
        const QJsonObject entry = entryWriterTestEntry(*payload, ids[round % std::size(ids)],
                                                       qint64(random.bounded(2000000000)) * 1000);
        const QByteArray expected = QJsonDocument(entry).toJson(QJsonDocument::Compact);
        const QByteArray streamed = streamedEntry(entry);
        // The sizes are compared first because they make a readable failure; the contents go
        // through a plain == so that a mismatch doesn't print hundreds of thousands of bytes.
        ASSERT_EQ(streamed.size(), expected.size());
        EXPECT_TRUE(streamed == expected);
    }
}

TEST_F(FeedbackEntryWriterTest, everyKindOfValueAndSliceEdge) {
    // A pair of surrogates straddling each possible slice boundary.
    const char32_t smile = 0x1F600;
    const QString pair = QString::fromUcs4(&smile, 1);
    QJsonArray straddling;
    for (int before : {65534, 65535, 65536, 131071})
        straddling.append(QString(before, QLatin1Char('a')) + pair + QStringLiteral("\"\\") + pair);
    // The high half is unit 65535, the last of the text, so there is no following unit to pair it
    // with.
    straddling.append(QString(65535, QLatin1Char('b')) + QChar(0xD800)); // a lone half at the very end
    straddling.append(QString(65535, QLatin1Char('c')) + QChar(0xD800) + QStringLiteral("d"));
    // Infinity and NaN have no JSON form and Qt writes null for them. QJsonObject keeps its keys
    // sorted, so the order written here isn't the order in the output.
    const QJsonObject entry{
        {QStringLiteral("numbers"),
         QJsonArray{0, -1, 45.6, 1e-320, std::numeric_limits<double>::max(), std::nan(""),
                    std::numeric_limits<double>::infinity(), qint64(1) << 62}},
        {QStringLiteral("flags"), QJsonArray{true, false, QJsonValue()}},
        {QStringLiteral("empty"), QJsonObject()},
        {QStringLiteral("none"), QJsonArray()},
        {QStringLiteral("nested"), QJsonArray{QJsonArray{QJsonObject{{QStringLiteral("k\n\"\u2028"), QString()}}}}},
        {QString(70000, QChar(0x00E9)), QStringLiteral("a key written in slices")},
        {QStringLiteral("straddling"), straddling},
    };
    EXPECT_TRUE(streamedEntry(entry) == QJsonDocument(entry).toJson(QJsonDocument::Compact));
    EXPECT_EQ(streamedEntry(QJsonObject()), QByteArray("{}"));
}

TEST_F(FeedbackEntryWriterTest, aDeviceThatRefusesWritesFails) {
    // The buffer is open, but only for reading, so the writes themselves are refused.
    QBuffer readOnly;
    readOnly.open(QIODevice::ReadOnly);
    const QJsonObject entry{{QStringLiteral("payload"), QString(300000, QLatin1Char('x'))}};
    EXPECT_FALSE(writeFeedbackEntry(readOnly, entry));
    // Never opened, and with an entry of a few bytes: the failure has to be reported for short
    // output as well as for the 300000 characters above.
    QBuffer closed;
    EXPECT_FALSE(writeFeedbackEntry(closed, QJsonObject{{QStringLiteral("a"), 1}}));
}
