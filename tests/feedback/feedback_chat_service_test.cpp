// The conversation end to end with a local feedback service (the scripted
// HTTP server over TLS, speaking the service's wire format): an entry follows
// its report through queued to sent, a refused report is sent again as text
// only, and a model made anew over the same files finds its history and
// still follows the report that was in flight.
#include "feedback/feedback_chat_vm.h"

#include "feedback/feedback_queue.h"
#include "platform/preferences.h"
#include "support/async_helpers.h"
#include "support/scripted_http_server.h"
#include "support/test_environment.h"

#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace {

const QString kChatServiceKey = QStringLiteral("fedcba9876543210fedcba9876543210");

class FeedbackChatServiceTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        ASSERT_TRUE(authority.isValid()) << authority.error().toStdString();
        service = std::make_unique<ScriptedHttpServer>(authority);
        ASSERT_TRUE(service->isListening());
        outbox = root() + QStringLiteral("/data/Ferrowick/feedback-outbox");
        prefsPath = root() + QStringLiteral("/chat-service-prefs.json");
        launch();
    }

    // The queue and the conversation as a fresh process makes them.
    void launch() {
        chat.reset();
        queue.reset();
        prefs.reset();
        prefs = std::make_unique<Preferences>(prefsPath);
        queue = std::make_unique<TRVFeedbackQueue>(outbox);
        queue->setExtraAuthorities({authority.caCertificate()});
        queue->setEndpointReader([this] { return service->base(); });
        queue->setIngestKeyReader([] { return kChatServiceKey; });
        chat = std::make_unique<TRVFeedbackChatVM>(*prefs, queue.get());
        queue->start();
    }

    double send(const QString &text, bool withScreenshot) {
        chat->setDraft(text);
        if (withScreenshot) {
            QImage shot(20, 10, QImage::Format_RGB32);
            shot.fill(Qt::darkCyan);
            chat->addImages({shot});
        }
        chat->send();
        return chat->history().last().ts;
    }

    std::optional<TRVFeedbackEntry> entry(double ts) const {
        for (const TRVFeedbackEntry &e : chat->history())
            if (e.ts == ts) return e;
        return std::nullopt;
    }

    QJsonObject requestJson(qsizetype index) const {
        const QList<ScriptedHttpRequest> reports = service->requestsTo("/report");
        if (index >= reports.size()) return {};
        return QJsonDocument::fromJson(reports.at(index).body).object();
    }

    TestCertificateAuthority authority;
    std::unique_ptr<ScriptedHttpServer> service;
    QString outbox;
    QString prefsPath;
    std::unique_ptr<Preferences> prefs;
    std::unique_ptr<TRVFeedbackQueue> queue;
    std::unique_ptr<TRVFeedbackChatVM> chat;
};

TEST_F(FeedbackChatServiceTest, AnEntryFollowsItsReportFromQueuedToSentAndTextOnlyAfterARefusal) {
    service->script("/report", ScriptedHttpAnswer::json(R"({"error":"maintenance"})", 503));
    service->script("/report", ScriptedHttpAnswer::text(204, {}));
    const double hi = send(QStringLiteral("hi"), true);
    ASSERT_TRUE(entry(hi));
    EXPECT_FALSE(entry(hi)->ok || entry(hi)->queued || entry(hi)->err) << "on its way";
    ASSERT_TRUE(waitUntil([&] { return entry(hi)->queued == true; }, 30000));
    EXPECT_EQ(entry(hi)->err, QString::fromUtf8("the server is busy (HTTP 503) — will retry"));
    EXPECT_TRUE(chat->inFlight().count(hi));

    queue->flush(); // the retry, without waiting for its timer
    ASSERT_TRUE(waitUntil([&] { return entry(hi)->ok == true; }, 30000));
    EXPECT_EQ(entry(hi)->queued, false);
    EXPECT_FALSE(entry(hi)->err);
    EXPECT_FALSE(chat->inFlight().count(hi));
    EXPECT_FALSE(chat->canRetry(hi));
    const QJsonObject delivered = requestJson(1);
    EXPECT_EQ(delivered.value("message").toString(), "hi");
    EXPECT_EQ(delivered.value("images").toArray().at(0).toObject().value("mime").toString(), "image/png");

    // A refusal, then the text alone (a service of its own: the last answer
    // of a script answers every later request).
    service = std::make_unique<ScriptedHttpServer>(authority);
    service->script("/report", ScriptedHttpAnswer::json(R"({"error":"too big"})", 413));
    service->script("/report", ScriptedHttpAnswer::text(204, {}));
    const double big = send(QStringLiteral("with a big picture"), true);
    ASSERT_TRUE(waitUntil([&] { return entry(big)->ok == false; }, 30000));
    EXPECT_EQ(entry(big)->err, QStringLiteral("the attachments are too large for the server (HTTP 413)"));
    EXPECT_EQ(entry(big)->imageCount, 1);
    ASSERT_TRUE(chat->hasImages(big));
    chat->sendTextOnly(big);
    EXPECT_EQ(entry(big)->imageCount, 0);
    ASSERT_TRUE(waitUntil([&] { return entry(big)->ok == true; }, 30000));
    const QJsonObject textOnly = requestJson(1);
    EXPECT_EQ(textOnly.value("message").toString(), "with a big picture");
    EXPECT_TRUE(textOnly.value("images").toArray().isEmpty());
    EXPECT_EQ(requestJson(0).value("images").toArray().size(), 1);
}

TEST_F(FeedbackChatServiceTest, AfterARestartTheHistoryIsBackAndTheReportInFlightStillFindsItsEntry) {
    service->script("/report", ScriptedHttpAnswer::text(204, {}));
    const double first = send(QStringLiteral("first"), false);
    ASSERT_TRUE(waitUntil([&] { return entry(first)->ok == true; }, 30000));

    // The service stops answering: the second report is sent but never settled.
    service = std::make_unique<ScriptedHttpServer>(authority);
    service->script("/report", ScriptedHttpAnswer::silence());
    const double second = send(QStringLiteral("second"), true);
    ASSERT_TRUE(waitUntil([&] { return service->requestsTo("/report").size() == 1; }, 30000));
    EXPECT_FALSE(entry(second)->ok.has_value());

    // A new run: the report waits in the outbox and is sent again.
    ASSERT_EQ(TRVFeedbackQueue::outboxFiles(outbox).size(), 1) << "before the restart";
    service = std::make_unique<ScriptedHttpServer>(authority);
    service->script("/report", ScriptedHttpAnswer::text(204, {}));
    launch();
    ASSERT_EQ(TRVFeedbackQueue::outboxFiles(outbox).size(), 1) << "after the restart";
    ASSERT_EQ(chat->history().size(), 2);
    EXPECT_EQ(chat->history().at(0).ok, true);
    EXPECT_FALSE(chat->canRetry(second)) << "no record survives a restart";
    runTask(chat->settleOrphans(*queue));
    ASSERT_TRUE(waitUntil([&] { return entry(second)->ok == true; }, 30000))
        << service->requests().size() << " requests, " << queue->pendingCount() << " in the outbox, err "
        << entry(second)->err.value_or("none").toStdString();
    EXPECT_EQ(requestJson(0).value("message").toString(), "second");

    // An entry whose report never reached the outbox fails at the next launch.
    const QByteArray stored = prefs->dataValue(QStringLiteral("TRVFeedbackChatHistory")).value_or(QByteArray());
    QJsonArray entries = QJsonDocument::fromJson(stored).array();
    entries.append(QJsonObject{{"text", "lost"}, {"imageCount", 0}, {"ts", 42.5}});
    prefs->setData(QStringLiteral("TRVFeedbackChatHistory"), QJsonDocument(entries).toJson(QJsonDocument::Compact));
    prefs->flush();
    launch();
    runTask(chat->settleOrphans(*queue));
    ASSERT_TRUE(entry(42.5));
    EXPECT_EQ(entry(42.5)->err, QStringLiteral("Corvallo quit before the report was stored"));
    EXPECT_EQ(entry(second)->ok, true);
}

} // namespace
