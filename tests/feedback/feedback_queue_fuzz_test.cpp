/*
 * Drives a real queue through random steps and then checks its books. Each step scripts some
 * answers, does one random thing (enqueue, switch the network, drop a stray file, block or free
 * the outbox) and waits for the queue to come to rest. Two tables keyed by report id carry the
 * proof: the bytes given to the queue and the number of final states announced. At the end the
 * disk and network are restored and a last pass must empty the queue before the tables are
 * compared.
 */
#include "feedback_queue_support.h"

#include "feedback/feedback_payload.h"
#include "support/async_helpers.h"
#include "support/test_environment.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QRandomGenerator>

#include <gtest/gtest.h>

namespace {

// A file that can't be opened reads as empty, just like a file with no content.
QByteArray fuzzReadFile(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class FeedbackQueueFuzzTest : public IsolatedTest {};

} // namespace

// Random reports (license texts and programs of the system, names with spaces
// at the ends, bytes that aren't UTF-8), random answers, network changes,
// stray files and a disk that comes and goes: every report ends delivered or
// refused exactly once, and what was delivered is what was given.
TEST_F(FeedbackQueueFuzzTest, NoReportIsLostOrSentAltered) {
    QList<QByteArray> sources;
    for (const QString &name : QDir(QStringLiteral("/usr/share/common-licenses")).entryList(QDir::Files))
        sources << fuzzReadFile(QStringLiteral("/usr/share/common-licenses/") + name);
    sources << fuzzReadFile(QStringLiteral("/bin/true")) << QByteArray("\xff\xfe\x80 not \xc3\x28 UTF-8 \xed\xa0\x80");
    // Two sources are added by hand above, so this needs at least two license files on the
    // machine.
    ASSERT_GE(sources.size(), 4);

    // Fixed seeds make the random draws repeat from run to run, and the trace names the seed that
    // failed.
    for (const quint32 seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        QRandomGenerator random(seed);
        const QString outbox = makeFolder(QStringLiteral("outbox-%1").arg(seed)) + QStringLiteral("/Ferrowick/feedback-outbox");
        auto sender = std::make_shared<ScriptedFeedbackSender>();
        auto monitorOwned = std::make_unique<SwitchedNetworkMonitor>();
        // The queue takes ownership of the monitor below; this pointer stays usable only as long
        // as the queue keeps it.
        SwitchedNetworkMonitor *monitor = monitorOwned.get();
        TRVFeedbackQueue queue(outbox);
        queue.setSender(sender);
        queue.setNetworkMonitor(std::move(monitorOwned));
        queue.setEndpointReader([] { return QStringLiteral("https://feedback.invalid"); });
        QHash<double, QByteArray> given;
        QHash<double, int> finals;
        // Counts each state other than "queued" as final, so a report announced as finished twice
        // shows up as 2.
        QObject::connect(&queue, &TRVFeedbackQueue::updated, [&](const QVariantMap &info) {
            const QString state = info.value(QStringLiteral("state")).toString();
            if (state != QLatin1String("queued")) ++finals[info.value(QStringLiteral("id")).toDouble()];
        });
        queue.start();

        const auto settle = [&] {
            ASSERT_TRUE(waitUntil([&] { return !queue.isFlushing(); }));
            ASSERT_TRUE(runPostedWork());
        };
        for (int step = 0; step < 60; ++step) {
            for (int i = 0; i < 3; ++i) {
                // Of ten picks, six deliver, three ask for a retry and one refuses for good.
                // Answers a step doesn't use stay in the script for later steps.
                const int pick = random.bounded(10);
                sender->answers << (pick < 6   ? TRVFeedbackDelivery::delivered()
                                    : pick < 9 ? TRVFeedbackDelivery::queued(QStringLiteral("busy"))
                                               : TRVFeedbackDelivery::failedPermanent(QStringLiteral("refused")));
            }
            switch (random.bounded(6)) {
            case 0:
            case 1:
            case 2: {
                const QByteArray &source = sources[random.bounded(int(sources.size()))];
                const int from = random.bounded(int(source.size()));
                // The cut can fall inside a multi-byte character, and mid() stops at the end of
                // the source. fromUtf8 below turns invalid bytes into replacement characters, so
                // the payload is still proper text.
                const QByteArray slice = source.mid(from, random.bounded(1, 20000));
                TRVFeedbackAttachment attachment;
                attachment.name = QStringLiteral("  shot %1.png ").arg(step);
                attachment.mime = QStringLiteral("image/png");
                attachment.data = source.left(random.bounded(1, 70000));
                QList<TRVFeedbackAttachment> attachments;
                if (random.bounded(2)) attachments << attachment;
                QJsonObject payload = feedbackPayload(QString::fromUtf8(slice), attachments).value();
                // Unique within a seed, as steps stay below 60: step 7 of seed 2 gives 2007.5. The
                // half is exact in binary, so the id can serve as a hash key after a trip through
                // JSON.
                const double id = step + 0.5 + seed * 1000;
                payload.insert(QStringLiteral("rid"), id);
                // Taken after rid is inserted, since the body sent must match these bytes and rid
                // is what leads back to them.
                given.insert(id, QJsonDocument(payload).toJson(QJsonDocument::Compact));
                runTask(queue.enqueueAwaited(payload, id));
                break;
            }
            case 3:
                monitor->report(random.bounded(2) == 0);
                break;
            case 4: {
                // While a plain file stands in the outbox's place no folder can be made there, so
                // the step does nothing.
                if (QFileInfo(outbox).isFile()) break;
                QDir().mkpath(outbox);
                QFile stray(outbox + QStringLiteral("/stray %1 .json").arg(step));
                ASSERT_TRUE(stray.open(QIODevice::WriteOnly));
                // Either valid JSON whose payload isn't an object, or two raw bytes. Their length
                // is given because the first is a zero byte, which would otherwise end the string.
                stray.write(random.bounded(2) ? QByteArray("{\"payload\":7}") : QByteArray("\x00\xff", 2));
                break;
            }
            case 5:
                // The disk refuses for a while: the outbox's place is taken by a file.
                if (QFileInfo(outbox).isDir() && random.bounded(2)) {
                    // The folder is renamed with its entries still in it, so what was already
                    // stored has to survive until the name is given back.
                    ASSERT_TRUE(QDir().rename(outbox, outbox + QStringLiteral(".away")));
                    QFile blocker(outbox);
                    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
                } else if (QFileInfo(outbox + QStringLiteral(".away")).isDir()) {
                    ASSERT_TRUE(QFile::remove(outbox));
                    ASSERT_TRUE(QDir().rename(outbox + QStringLiteral(".away"), outbox));
                }
                break;
            }
            queue.flush();
            settle();
        }
        // Everything comes back; every answer is a delivery now.
        if (QFileInfo(outbox + QStringLiteral(".away")).isDir()) {
            ASSERT_TRUE(QFile::remove(outbox));
            ASSERT_TRUE(QDir().rename(outbox + QStringLiteral(".away"), outbox));
        }
        // With its script empty the sender answers each report with a delivery. The monitor must
        // then report online, whatever the last random switch said.
        sender->answers.clear();
        monitor->report(true);
        settle();
        queue.flush();
        settle();
        // Stray files end in .json too, so they must have been cleared away along with the real
        // entries.
        EXPECT_TRUE(TRVFeedbackQueue::outboxFiles(outbox).isEmpty());
        EXPECT_EQ(queue.heldCount(), 0);

        ASSERT_FALSE(given.isEmpty());
        // A lost report reads as 0 here, because value() gives 0 for an id that never reached a
        // final state.
        for (auto it = given.cbegin(); it != given.cend(); ++it) EXPECT_EQ(finals.value(it.key()), 1) << it.key();
        // A report answered "busy" is sent again, so one id can occur several times, and each
        // sending must match. An unknown rid gives empty expected bytes and fails.
        for (const QByteArray &body : sender->bodies) {
            const double rid = QJsonDocument::fromJson(body).object().value(QStringLiteral("rid")).toDouble();
            EXPECT_EQ(body, given.value(rid)) << rid;
        }
    }
}
