// The feedback conversation: sending, the delivery states driven by the
// queue's `updated` signal, retries, the stored history and its strict decoding.
#include "feedback/feedback_chat_vm.h"

#include "feedback/feedback_queue.h"
#include "platform/preferences.h"
#include "support/test_environment.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>

#include <gtest/gtest.h>

namespace {

// Drives the feedback chat model against a queue object whose `updated` signal the tests emit by
// hand, with an injected clock and enqueuer. A send turns the draft and the pending attachments
// into a history entry and a report in `enqueued`; the entry's `ts` is the identifier that ties
// its record, its in-flight mark and later notifications together. Preferences live in a file, so
// dropping and rebuilding the store and the model shows what survives a restart. Later tests write
// raw JSON under the history key to check what the decoder accepts, ending with a seeded fuzz.
struct ChatEnqueued {
    QJsonObject report;
    double ts = 0;
};

// Only the red channel follows the seed, so seeds 0, 1 and 2 give reds of 0, 40 and 80 and the
// pictures of one batch differ. The modulo keeps the value in the 0 to 255 range: seed 7 gives
// 280, which wraps to 24.
QImage chatScreenshot(int seed) {
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(QColor::fromRgb(seed * 40 % 256, 90, 200));
    return image;
}

class FeedbackChatTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        prefsPath = root() + QStringLiteral("/chat-prefs.json");
        // Made once per test and kept across reopen(), so a signal emitted on it reaches whichever
        // model is current.
        queue = std::make_unique<TRVFeedbackQueue>(root() + QStringLiteral("/outbox"));
        reopen();
    }

    // A new model over the same preferences file, as after a restart.
    void reopen() {
        // The model goes before the store because it was built on a reference to it.
        chat.reset();
        // The old store ends first: it saves what waits.
        prefs.reset();
        prefs = std::make_unique<Preferences>(prefsPath);
        chat = std::make_unique<TRVFeedbackChatVM>(*prefs, queue.get());
        // Both hooks belong to the model object and must be set again after each rebuild. The
        // lambda reads `now` on each call, so a test moves time by assigning the field.
        chat->setClock([this] { return now; });
        // Reports are only collected here. The list is not emptied by reopen(), so its count runs
        // across restarts within a test.
        chat->setEnqueuer([this](const QJsonObject &report, double ts) { enqueued.append({report, ts}); });
    }

    void addScreenshots(int count) {
        QList<QImage> images;
        for (int i = 0; i < count; ++i) images.append(chatScreenshot(i));
        chat->addImages(images);
    }

    // Returns the new entry's timestamp, the identifier for later calls. The clock moves on by 10
    // first, so the entry takes a fresh reading. Blank text needs at least one attachment:
    // otherwise nothing is sent, and last() would give the previous entry or fail on an empty
    // history.
    double sendMessage(const QString &text, int screenshots = 0) {
        chat->setDraft(text);
        addScreenshots(screenshots);
        now += 10;
        chat->send();
        return chat->history().last().ts;
    }

    // The reason is left out of the map when absent, not inserted as an empty value. Callers check
    // the entry right after this returns, without running an event loop, so the model has to
    // handle the signal synchronously.
    void emitUpdate(double id, const QString &state, const std::optional<QString> &reason = std::nullopt) {
        QVariantMap info{{QStringLiteral("id"), id}, {QStringLiteral("state"), state}};
        if (reason) info.insert(QStringLiteral("reason"), *reason);
        emit queue->updated(info);
    }

    const TRVFeedbackEntry &entry(double ts) const {
        // Exact comparison of doubles is intended, since timestamps serve as identifiers and are
        // never rounded on the way.
        for (const TRVFeedbackEntry &e : chat->history())
            if (e.ts == ts) return e;
        // Static, so the returned reference stays valid. The failure is non-fatal: the test goes
        // on with a default entry instead of crashing.
        static const TRVFeedbackEntry none;
        ADD_FAILURE() << "no entry for " << ts;
        return none;
    }

    // A key that was never written reads as empty bytes, which is distinct from the "[]" that a
    // cleared history stores.
    QByteArray storedHistory() const {
        return prefs->dataValue(QStringLiteral("TRVFeedbackChatHistory")).value_or(QByteArray());
    }
    // Writes bytes past the model, then reopens so that a new model decodes them at start.
    void storeHistory(const QByteArray &json) {
        prefs->setData(QStringLiteral("TRVFeedbackChatHistory"), json);
        reopen();
    }

    QString prefsPath;
    // The order of these members matters. They are destroyed from the bottom up, so the model goes
    // before the store and the queue it was given.
    std::unique_ptr<TRVFeedbackQueue> queue;
    std::unique_ptr<Preferences> prefs;
    std::unique_ptr<TRVFeedbackChatVM> chat;
    QList<ChatEnqueued> enqueued;
    // The quarter is exact in a double. Neighbouring doubles of this size lie 1/4096 apart, about
    // 0.00024, so timestamps 0.001 apart remain distinct.
    double now = 1765000000000.25;
};

TEST_F(FeedbackChatTest, SendingMakesAnEntryOnItsWayAndHandsTheReportToTheQueue) {
    const double ts = sendMessage(QStringLiteral("  hi there \n"), 1);
    ASSERT_EQ(chat->history().size(), 1);
    const TRVFeedbackEntry &sent = chat->history().first();
    EXPECT_EQ(sent.text, "hi there");
    EXPECT_EQ(sent.imageCount, 1);
    EXPECT_EQ(sent.ts, now);
    // These are optionals, so the test is for presence: an `ok` holding false would fail it too. A
    // report on its way has none of the three.
    EXPECT_FALSE(sent.ok || sent.queued || sent.err);
    EXPECT_TRUE(chat->draft().isEmpty());
    EXPECT_TRUE(chat->pending().isEmpty());
    EXPECT_TRUE(chat->inFlight().count(ts));
    // Having a record is enough for canRetry(), even while the report is in flight. It is retry()
    // itself that declines until the report has failed.
    EXPECT_TRUE(chat->canRetry(ts));
    EXPECT_TRUE(chat->hasImages(ts));
    ASSERT_EQ(enqueued.size(), 1);
    EXPECT_EQ(enqueued.first().ts, ts);
    EXPECT_EQ(enqueued.first().report.value("message").toString(), "hi there");
    EXPECT_EQ(enqueued.first().report.value("images").toArray().size(), 1);

    // Blank drafts: nothing without attachments, "(attachment only)" with them.
    chat->setDraft(QStringLiteral(" \n\t "));
    chat->send();
    EXPECT_EQ(chat->history().size(), 1);
    EXPECT_EQ(chat->draft(), " \n\t ") << "the draft stays";
    addScreenshots(2);
    chat->send();
    ASSERT_EQ(chat->history().size(), 2);
    EXPECT_EQ(chat->history().last().text, "(attachment only)");
    EXPECT_EQ(chat->history().last().imageCount, 2);
    EXPECT_TRUE(chat->draft().isEmpty());
    EXPECT_TRUE(chat->pending().isEmpty());
}

TEST_F(FeedbackChatTest, DeliveryNotificationsMoveTheEntryThroughItsStates) {
    struct Update {
        QString state;
        std::optional<QString> reason;
    };
    struct Case {
        const char *name;
        QList<Update> updates;
        // An empty optional here means the entry must not hold the field at all, which differs
        // from false: a delivered entry has `queued` set to false, not missing.
        std::optional<bool> ok;
        std::optional<bool> queued;
        std::optional<QString> err;
        bool keepsRecord;
        bool staysInFlight;
    };
    const QString offline = QString::fromUtf8("offline — will retry when connected");
    // A queued report stays in flight because the queue will try it again, and its reason is kept
    // in `err`. Delivery sets `ok`, turns `queued` to false and drops both the error and the
    // record. Failure leaves flight but keeps the record for a retry. An unknown state changes
    // nothing, even when it brings a reason.
    const QList<Case> cases{
        {"queued", {{"queued", offline}}, std::nullopt, true, offline, true, true},
        {"queued then delivered", {{"queued", offline}, {"delivered", {}}}, true, false, std::nullopt, false, false},
        {"failed", {{"failed", QStringLiteral("too big")}}, false, false, QStringLiteral("too big"), true, false},
        {"queued then failed", {{"queued", offline}, {"failed", QStringLiteral("no")}}, false, false, QStringLiteral("no"), true, false},
        {"an unknown state", {{"lost", QStringLiteral("x")}}, std::nullopt, std::nullopt, std::nullopt, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one model. Each sends its own message with its own timestamp, so earlier
        // entries stay in the history and the current one is the last.
        const double ts = sendMessage(QString::fromLatin1(c.name), 1);
        for (const Update &u : c.updates) emitUpdate(ts, u.state, u.reason);
        const TRVFeedbackEntry &e = entry(ts);
        EXPECT_EQ(e.ok, c.ok);
        EXPECT_EQ(e.queued, c.queued);
        EXPECT_EQ(e.err, c.err);
        EXPECT_EQ(chat->canRetry(ts), c.keepsRecord);
        EXPECT_EQ(chat->inFlight().count(ts) == 1, c.staysInFlight);
        // What is stored is what the entry holds.
        const auto stored = decodeFeedbackHistory(storedHistory());
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->last(), e);
    }
}

TEST_F(FeedbackChatTest, RetryAndTextOnlyActOnlyOnAFailedReportThatHasARecord) {
    const double ts = sendMessage(QStringLiteral("with pictures"), 2);
    emitUpdate(ts, QStringLiteral("queued"), QStringLiteral("busy"));
    // Both calls must be ignored now, or the queue would be given the same identifier twice.
    chat->retry(ts);
    chat->sendTextOnly(ts);
    EXPECT_EQ(enqueued.size(), 1) << "a queued report is still in flight";
    EXPECT_EQ(entry(ts).queued, true);

    emitUpdate(ts, QStringLiteral("failed"), QStringLiteral("refused"));
    chat->retry(ts);
    ASSERT_EQ(enqueued.size(), 2);
    EXPECT_EQ(enqueued.last().ts, ts) << "the same identifier";
    EXPECT_EQ(enqueued.last().report.value("images").toArray().size(), 2);
    // A retry takes the entry back to its just-sent state, with the earlier failure and its reason
    // gone.
    EXPECT_FALSE(entry(ts).ok || entry(ts).queued || entry(ts).err);

    emitUpdate(ts, QStringLiteral("failed"), QStringLiteral("refused again"));
    // Sending text only changes the record for good: the pictures are dropped from it and the
    // entry's count falls to 0. That is why the same call further down finds nothing to leave out
    // and does nothing, although the report has failed again.
    chat->sendTextOnly(ts);
    ASSERT_EQ(enqueued.size(), 3);
    // Accepts either form of a report without pictures: no `images` member, or an empty array.
    EXPECT_FALSE(enqueued.last().report.contains("images") &&
                 !enqueued.last().report.value("images").toArray().isEmpty());
    EXPECT_EQ(entry(ts).imageCount, 0);
    EXPECT_EQ(entry(ts).text, "with pictures");
    EXPECT_FALSE(chat->hasImages(ts));

    emitUpdate(ts, QStringLiteral("failed"), QStringLiteral("still"));
    chat->sendTextOnly(ts);
    EXPECT_EQ(enqueued.size(), 3) << "text only without attachments does nothing";

    // The failure above already took the report out of flight, yet a later delivery still reaches
    // the entry and removes its record.
    emitUpdate(ts, QStringLiteral("delivered"));
    chat->retry(ts);
    EXPECT_EQ(enqueued.size(), 3) << "a delivered report has no record";
    EXPECT_FALSE(chat->canRetry(ts));
}

TEST_F(FeedbackChatTest, AReportThePayloadRefusesFailsWithoutReachingTheQueue) {
    TRVFeedbackAttachment archive;
    archive.name = QStringLiteral("site.zip");
    archive.mime = QStringLiteral("application/zip");
    archive.data = QByteArray("PK\x03\x04", 4);
    chat->setPendingForTesting({archive});
    chat->setDraft(QStringLiteral("see attached"));
    // The refusal happens inside send(). The entry is still added, but it is marked failed before
    // the call returns, without any signal from the queue.
    chat->send();
    const double ts = chat->history().last().ts;
    EXPECT_TRUE(enqueued.isEmpty());
    EXPECT_FALSE(chat->inFlight().count(ts));
    EXPECT_EQ(entry(ts).ok, false);
    EXPECT_EQ(entry(ts).queued, false);
    EXPECT_EQ(entry(ts).err, "attachment rejected: unsupported type or over 5.2 MB");
    EXPECT_TRUE(chat->canRetry(ts));

    // Without the refused attachment the payload can be built, so this is the first report to
    // reach the enqueuer.
    chat->sendTextOnly(ts);
    ASSERT_EQ(enqueued.size(), 1);
    EXPECT_EQ(enqueued.first().report.value("message").toString(), "see attached");
    EXPECT_TRUE(chat->inFlight().count(ts));
    EXPECT_FALSE(entry(ts).ok.has_value());
}

TEST_F(FeedbackChatTest, NotificationsForUnknownOrClearedEntriesOnlyLeaveInFlight) {
    const double ts = sendMessage(QStringLiteral("cleared"), 1);
    chat->clearHistory();
    EXPECT_EQ(storedHistory(), "[]");
    EXPECT_TRUE(chat->inFlight().count(ts)) << "clearing keeps what is in flight";
    EXPECT_TRUE(chat->canRetry(ts)) << "clearing keeps the records";
    const QByteArray before = storedHistory();
    // With the entry gone there is nothing to update or save, so only the in-flight mark is
    // removed.
    emitUpdate(ts, QStringLiteral("delivered"));
    EXPECT_FALSE(chat->inFlight().count(ts));
    EXPECT_TRUE(chat->canRetry(ts)) << "no entry, so the record stays";
    EXPECT_EQ(storedHistory(), before);

    // Malformed notifications are ignored.
    const double other = sendMessage(QStringLiteral("kept"));
    // The id must be a number and the state a string. Text that spells the right number, a numeric
    // state and a missing id are each dropped without touching the entry.
    emit queue->updated({{"id", QString::number(other, 'f', 3)}, {"state", "failed"}});
    emit queue->updated({{"id", other}, {"state", 3}});
    emit queue->updated({{"state", "failed"}});
    EXPECT_TRUE(chat->inFlight().count(other));
    EXPECT_FALSE(entry(other).ok.has_value());
    // The offset is about two steps between neighbouring doubles at this size, so the sum is truly
    // a different value.
    emitUpdate(other + 0.0005, QStringLiteral("failed"), QStringLiteral("near"));
    EXPECT_FALSE(entry(other).ok.has_value()) << "timestamps match exactly or not at all";
}

TEST_F(FeedbackChatTest, TimestampsStrictlyIncreaseWhenTheClockGoesBackAndSurviveStorageExactly) {
    now = 1765000000000.123;
    chat->setDraft(QStringLiteral("one"));
    chat->send();
    // The clock now reads less than the last timestamp, so the model has to take the last one plus
    // 0.001 instead.
    now = 1764999990000.5; // set back
    chat->setDraft(QStringLiteral("two"));
    chat->send();
    chat->setDraft(QStringLiteral("three"));
    chat->send();
    ASSERT_EQ(chat->history().size(), 3);
    const double first = chat->history().at(0).ts;
    EXPECT_EQ(first, 1765000000000.123);
    EXPECT_EQ(chat->history().at(1).ts, first + 0.001);
    // Added in two steps to mirror the model, which builds each timestamp on the one before. Each
    // sum rounds to the nearest 1/4096, so a step really adds 4/4096, about 0.00098.
    EXPECT_EQ(chat->history().at(2).ts, first + 0.001 + 0.001);
    EXPECT_EQ(chat->outbox().size(), 3u);
    EXPECT_EQ(chat->lastTs(), chat->history().at(2).ts);

    const QList<TRVFeedbackEntry> sent = chat->history();
    reopen();
    EXPECT_EQ(chat->history(), sent) << "JSON keeps every digit";
    // The last timestamp and the records live in memory only. After a restart the clock is
    // therefore taken as it is, even when it lies far below the stored entries.
    EXPECT_EQ(chat->lastTs(), 0);
    EXPECT_TRUE(chat->outbox().empty());
    now = 1000.5;
    chat->setDraft(QStringLiteral("after restart"));
    chat->send();
    EXPECT_EQ(chat->history().last().ts, 1000.5) << "the first timestamp after a restart is the clock's";
}

TEST_F(FeedbackChatTest, SixtySendsStayInMemoryAndTheLastFiftyAreStored) {
    for (int i = 0; i < 60; ++i) sendMessage(QStringLiteral("message %1").arg(i));
    EXPECT_EQ(chat->history().size(), 60);
    // Copies, because reopen() destroys the model. Of the indexes 0 to 59 the last fifty are 10 to
    // 59, so this entry must come first after the reload.
    const TRVFeedbackEntry tenth = chat->history().at(10);
    const TRVFeedbackEntry last = chat->history().last();
    reopen();
    ASSERT_EQ(chat->history().size(), 50);
    EXPECT_EQ(chat->history().first(), tenth);
    EXPECT_EQ(chat->history().last(), last);
}

TEST_F(FeedbackChatTest, StoredHistoryIsDecodedStrictlyAndBadDataStaysUntilTheNextSave) {
    // An unknown member is ignored and a missing optional is allowed.
    const QByteArray good = R"([{"text":"a","imageCount":1,"ts":12.5,"ok":true,"queued":false,"other":1}])";
    storeHistory(good);
    ASSERT_EQ(chat->history().size(), 1);
    EXPECT_EQ(chat->history().first().ok, true);
    EXPECT_FALSE(chat->history().first().err.has_value());

    // One bad entry voids the whole list, as the first case shows with its missing count.
    // Optionals must have the right type when present, and null does not count as absent. The
    // count must be whole, and the top level must be an array of objects.
    const QList<QByteArray> bad{
        R"([{"text":"a","imageCount":1,"ts":1},{"text":"b","ts":2}])",
        R"([{"text":"a","imageCount":1,"ts":1,"ok":"yes"}])",
        R"([{"text":"a","imageCount":1,"ts":1,"err":5}])",
        R"([{"text":"a","imageCount":1,"ts":1,"queued":null}])",
        R"([{"text":"a","imageCount":1.5,"ts":1}])",
        R"([{"text":7,"imageCount":1,"ts":1}])",
        R"([{"text":"a","imageCount":1,"ts":"1"}])",
        R"({"text":"a","imageCount":1,"ts":1})",
        R"([3])",
        "not json",
    };
    for (const QByteArray &json : bad) {
        SCOPED_TRACE(json.toStdString());
        storeHistory(json);
        EXPECT_TRUE(chat->history().isEmpty());
        EXPECT_EQ(storedHistory(), json) << "kept until the next save";
    }
    chat->setDraft(QStringLiteral("fresh"));
    chat->send();
    const auto stored = decodeFeedbackHistory(storedHistory());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), 1);
    EXPECT_FALSE(storedHistory().contains("\"ok\"")) << "optionals are written only when present";
}

TEST_F(FeedbackChatTest, RestoringCopiesTheMessageAndFillsAtMostSixAttachments) {
    addScreenshots(4);
    chat->send();
    const double onlyImages = chat->history().last().ts;
    EXPECT_EQ(chat->history().last().text, "(attachment only)");

    chat->setDraft(QStringLiteral("draft"));
    addScreenshots(3);
    // The placeholder text of an attachment-only entry is not copied back, so only the line break
    // is added to the draft. Three pictures are pending and four are on record, which makes seven
    // for six places.
    chat->restoreToComposer(onlyImages);
    EXPECT_EQ(chat->draft(), "draft\n");
    EXPECT_EQ(chat->pending().size(), 6) << "only three of the four fit";

    // This send also takes the six pending attachments and empties the composer, so the restore
    // below starts from an empty draft.
    const double worded = sendMessage(QStringLiteral("words"));
    chat->restoreToComposer(worded);
    EXPECT_EQ(chat->draft(), "words") << "an empty draft takes the text";
    chat->restoreToComposer(worded);
    EXPECT_EQ(chat->draft(), "words\nwords");
    chat->restoreToComposer(12345);
    EXPECT_EQ(chat->draft(), "words\nwords") << "no record, nothing";
}

TEST_F(FeedbackChatTest, EntriesLeftOnTheirWayByAnEarlierRunFailWhenTheQueueDoesNotKnowThem) {
    storeHistory(R"([{"text":"lost","imageCount":0,"ts":1},)"
                 R"({"text":"lost queued","imageCount":0,"ts":2,"queued":true,"err":"offline"},)"
                 R"({"text":"done","imageCount":0,"ts":3,"ok":true,"queued":false},)"
                 R"({"text":"waiting","imageCount":0,"ts":4}])");
    // The set names the reports the queue still holds. Entry 4 is in it and keeps waiting. Entry 3
    // is not, but it already has its `ok` and is left alone. Entries 1 and 2 have neither and are
    // failed, the second losing its old "offline" reason.
    chat->settleOrphans(std::set<double>{4});
    ASSERT_EQ(chat->history().size(), 4);
    for (int i : {0, 1}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(chat->history().at(i).ok, false);
        EXPECT_EQ(chat->history().at(i).queued, false);
        EXPECT_EQ(chat->history().at(i).err, "Corvallo quit before the report was stored");
    }
    EXPECT_EQ(chat->history().at(2).ok, true);
    EXPECT_FALSE(chat->history().at(3).ok.has_value()) << "the queue still holds it";
    // The settled states must be saved at once, not just held in memory.
    EXPECT_EQ(decodeFeedbackHistory(storedHistory()), chat->history());
}

} // namespace

namespace {

// Fixed-seed fuzz of the stored history: every conversation written is read
// back whole, and damaged or hostile data either decodes to entries of the
// right shape or to nothing, without a crash.
TEST_F(FeedbackChatTest, FuzzedHistoriesRoundTripAndDamagedOnesNeverHalfLoad) {
    // One generator serves both the building and the damaging, so a failing round repeats exactly,
    // but an added or removed draw changes all that follow.
    QRandomGenerator random(79);
    // The last text is a null QString. It may come back as an empty one, which == treats as equal.
    const QStringList texts{QStringLiteral("plain"), QString::fromUtf8("emoji 😀 and “quotes”"),
                            QStringLiteral("line\nbreak\ttab \"quoted\" \\ back"), QString(QChar(0)),
                            QStringLiteral("(attachment only)"), QString(3000, QLatin1Char('x')), QString()};
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        QJsonArray array;
        QList<TRVFeedbackEntry> written;
        // Yields 0 to 7, so the empty list is covered as well.
        const int count = int(random.bounded(8));
        for (int i = 0; i < count; ++i) {
            TRVFeedbackEntry e;
            e.text = texts.at(int(random.bounded(qsizetype(texts.size()))));
            e.imageCount = qint64(random.bounded(7));
            e.ts = double(random.generate64() % 2000000000000ULL) + double(random.bounded(1000)) / 1000.0;
            // Presence and value are drawn separately for each optional, so an entry can be ok and
            // carry an error at once. The decoder must not care about such combinations.
            if (random.bounded(2)) e.ok = random.bounded(2) == 1;
            if (random.bounded(2)) e.err = texts.at(int(random.bounded(qsizetype(texts.size()))));
            if (random.bounded(2)) e.queued = random.bounded(2) == 1;
            written.append(e);
            array.append(feedbackEntryJson(e));
        }
        const QByteArray json = QJsonDocument(array).toJson(QJsonDocument::Compact);
        const auto decoded = decodeFeedbackHistory(json);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(*decoded, written) << "nothing is lost";

        // Damage: flip, cut or insert bytes.
        QByteArray damaged = json;
        const int edits = 1 + int(random.bounded(4));
        // A cut at position 0 empties the data, and the loop must then stop because there is no
        // valid position left to draw.
        for (int e = 0; e < edits && !damaged.isEmpty(); ++e) {
            const qsizetype at = qsizetype(random.bounded(quint32(damaged.size())));
            switch (random.bounded(3)) {
            case 0: damaged[at] = char(random.bounded(256)); break;
            case 1: damaged.truncate(at); break;
            default: damaged.insert(at, "{\"ts\":"); break;
            }
        }
        // Damage can leave valid JSON, such as one changed letter in a text, so the direct decode
        // sets the expected count, and the model must load just that many entries.
        const auto partial = decodeFeedbackHistory(damaged);
        storeHistory(damaged);
        EXPECT_EQ(chat->history().size(), partial ? partial->size() : 0) << "all or nothing";
    }
}

} // namespace
