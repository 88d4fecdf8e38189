#include "feedback_queue_support.h"

#include "support/async_helpers.h"
#include "support/test_paths.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

namespace {

QString enqueueLoopProgram() { return QDir(testBinaryDir()).filePath(QStringLiteral("tests/feedback-enqueue-loop")); }

} // namespace

// The enqueuing program is killed at random moments; whatever it said was
// stored is there whole, and a new queue delivers each report exactly once.
TEST(FeedbackOutboxKill, NothingStoredIsLostOrTornBySigkill) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString outbox = dir.filePath(QStringLiteral("Ferrowick/feedback-outbox"));
    QRandomGenerator random(20261217);
    int kills = 0;
    int printedTotal = 0;
    int entriesTotal = 0;
    int killedWithEntriesOnDisk = 0;
    int roundsAfterAStore = 0;
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        QProcess program;
        program.start(enqueueLoopProgram(), {outbox, QString::number(round + 1)});
        // Generous bounds: a report of up to 30 MB is written and synced to
        // disk before it is said to be stored, on what may be a busy machine.
        ASSERT_TRUE(program.waitForStarted(120000));
        while (!program.canReadLine()) ASSERT_TRUE(program.waitForReadyRead(120000));
        ASSERT_EQ(program.readLine(), QByteArray("ready\n"));
        // Every other round first waits for a stored report, so a slow
        // machine still kills with reports on disk as well as before any.
        if (round % 2 == 1) {
            while (!program.canReadLine()) ASSERT_TRUE(program.waitForReadyRead(120000));
            ++roundsAfterAStore;
        }
        // The kill comes at a random moment of the program's work; nothing
        // checked depends on when.
        QThread::msleep(random.bounded(0, 150));
        program.kill();
        ASSERT_TRUE(program.waitForFinished(120000));
        ++kills;
        const QStringList printed = QString::fromLatin1(program.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        EXPECT_TRUE(program.readAllStandardError().isEmpty());

        // Every entry file is a whole entry; its id is one the program chose.
        QSet<double> onDisk;
        const QStringList names = TRVFeedbackQueue::outboxFiles(outbox);
        for (const QString &name : names) {
            QFile file(outbox + QLatin1Char('/') + name);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            QJsonParseError error;
            const QJsonObject entry = QJsonDocument::fromJson(file.readAll(), &error).object();
            ASSERT_EQ(error.error, QJsonParseError::NoError) << name.toStdString();
            ASSERT_TRUE(entry.value(QStringLiteral("payload")).isObject()) << name.toStdString();
            const double id = entry.value(QStringLiteral("id")).toDouble();
            EXPECT_EQ(entry.value(QStringLiteral("payload")).toObject().value(QStringLiteral("rid")).toDouble(), id);
            onDisk.insert(id);
        }
        for (const QString &line : printed) EXPECT_TRUE(onDisk.contains(line.toDouble())) << line.toStdString();
        printedTotal += int(printed.size());
        entriesTotal += int(names.size());
        if (!names.isEmpty()) ++killedWithEntriesOnDisk;

        // A new queue over the folder delivers each once.
        auto sender = std::make_shared<ScriptedFeedbackSender>();
        {
            TRVFeedbackQueue queue(outbox);
            queue.setSender(sender);
            queue.setEndpointReader([] { return QStringLiteral("https://feedback.invalid"); });
            queue.start();
            ASSERT_TRUE(waitUntil([&] { return !queue.isFlushing(); }, 30000));
        }
        QList<double> delivered;
        // Compact JSON sorts the keys: "rid" comes last.
        for (const QByteArray &body : sender->bodies) {
            const qsizetype at = body.lastIndexOf("\"rid\":");
            ASSERT_GE(at, 0);
            delivered << body.mid(at + 6, body.size() - at - 7).toDouble();
        }
        EXPECT_EQ(delivered.size(), onDisk.size());
        EXPECT_EQ(QSet<double>(delivered.begin(), delivered.end()), onDisk);
        EXPECT_TRUE(TRVFeedbackQueue::outboxFiles(outbox).isEmpty());
    }
    EXPECT_EQ(kills, 200);
    EXPECT_GE(printedTotal, roundsAfterAStore);
    EXPECT_GE(killedWithEntriesOnDisk, roundsAfterAStore);
    std::printf("kills %d, reports stored before the kill %d, entry files found %d\n", kills, printedTotal, entriesTotal);
}
