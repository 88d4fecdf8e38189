// Delivery against a local feedback service: the scripted HTTP server over
// TLS with a throw-away authority, speaking the service's wire format (POST
// /report, an empty 2xx answer, a JSON `error` member in refusals). The key
// only ever appears in the output as its SHA-256.
#include "feedback/feedback_queue.h"

#include "platform/preferences.h"
#include "support/async_helpers.h"
#include "support/scripted_http_server.h"
#include "support/test_environment.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <iostream>

namespace {

// Lets the feedback queue send real requests to a scripted TLS server, then checks what arrived,
// what became of the outbox file and which `updated` signals followed. A report is stored in the
// outbox first and then posted; the answer decides whether its file is deleted or waits for a
// retry. Address and key reach the queue through reader callbacks, so a test can swap the server
// between reports. Two tests call send() directly, past the outbox, and the last one needs no
// server: it feeds a table of answers to classify().
const QString kDeliveryTestKey = QStringLiteral("0123456789abcdef0123456789abcdef");

// Gives 64 lower-case hex digits. Comparing digests instead of keys means that a failed
// expectation prints only the digests.
QByteArray sha256Hex(const QByteArray &bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

class FeedbackDeliveryTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without a
        // working authority and server.
        ASSERT_TRUE(authority.isValid()) << authority.error().toStdString();
        service = std::make_unique<ScriptedHttpServer>(authority);
        ASSERT_TRUE(service->isListening());
        outbox = root() + QStringLiteral("/data/Ferrowick/feedback-outbox");
        queue = std::make_unique<TRVFeedbackQueue>(outbox);
        // The authority is made for the test and no system store knows it. Without this the queue
        // would reject the server's certificate.
        queue->setExtraAuthorities({authority.caCertificate()});
        // The field is read at the time of the call, so it may be filled in below, and a later
        // assignment redirects the next request.
        queue->setEndpointReader([this] { return endpoint; });
        queue->setIngestKeyReader([] { return kDeliveryTestKey; });
        endpoint = service->base();
        QObject::connect(queue.get(), &TRVFeedbackQueue::updated, [this](const QVariantMap &info) { updates.append(info); });
        // Only this first server is connected. A test that replaces `service` gets no request
        // times from the new one.
        QObject::connect(service.get(), &ScriptedHttpServer::requestReceived,
                         [this](const ScriptedHttpRequest &) { requestTimes.append(clock.elapsed()); });
        // The clock must run before the first request can arrive, and the queue starts last, when
        // its readers and the signal handlers are in place.
        clock.start();
        queue->start();
    }

    // Enqueues one report; returns the entry's payload bytes as stored.
    QByteArray enqueueReport(const QString &message) {
        QByteArray storedPayload;
        const QJsonObject report{{QStringLiteral("type"), QStringLiteral("feedback")},
                                 {QStringLiteral("message"), message}};
        // The entry is read inside the callback, which runs once the report is stored. After the
        // await returns, delivery may already have removed the file. The callback expects exactly
        // one file, so the outbox must be empty beforehand; otherwise the payload stays empty and
        // the check below fails.
        const bool onDisk = runTask(queue->enqueueAwaited(report, 1234.5, {}, [&] {
            const QStringList names = TRVFeedbackQueue::outboxFiles(outbox);
            if (names.size() != 1) return;
            QFile file(outbox + QLatin1Char('/') + names.first());
            if (!file.open(QIODevice::ReadOnly)) return;
            const QJsonObject entry = QJsonDocument::fromJson(file.readAll()).object();
            // The payload is written again in compact form. QJsonObject keeps its keys sorted, so
            // the same content gives the same bytes, and tests can compare them with the request
            // body.
            storedPayload = QJsonDocument(entry.value(QStringLiteral("payload")).toObject()).toJson(QJsonDocument::Compact);
        }));
        EXPECT_TRUE(onDisk);
        EXPECT_FALSE(storedPayload.isEmpty()) << "the entry file was there once the report was stored";
        return storedPayload;
    }

    // Counts the signals since `updates` was last cleared, not since the call, so a test that
    // loops has to clear the list in each round. Returns false when the time runs out.
    bool waitForOutcomes(int count, int timeoutMs = 20000) {
        return waitUntil([&] { return updates.size() >= count; }, timeoutMs);
    }
    QString lastState() const { return updates.isEmpty() ? QString() : updates.last().value("state").toString(); }
    // A missing reason and an empty one look the same here. A test that cares has to look for the
    // key in the map itself.
    QString lastReason() const { return updates.isEmpty() ? QString() : updates.last().value("reason").toString(); }
    int entryCount() const { return int(TRVFeedbackQueue::outboxFiles(outbox).size()); }

    // The request log: the key as its hash, never itself.
    void printRequestLog(const char *title, const QList<int> &answers) const {
        std::cout << title << "\n";
        const QList<ScriptedHttpRequest> &requests = service->requests();
        for (int i = 0; i < requests.size(); ++i) {
            const ScriptedHttpRequest &r = requests.at(i);
            // value() returns 0 for an index past the end, so a log with fewer times or answers
            // than requests still prints.
            std::cout << "  +" << requestTimes.value(i) << " ms  " << r.method.constData() << ' ' << r.target.constData()
                      << " -> " << answers.value(i) << "  X-Api-Key sha256=" << sha256Hex(r.header("X-Api-Key")).left(16).constData()
                      << "…  X-Device-Id=" << r.header("X-Device-Id").constData() << "  X-Bundle=" << r.header("X-Bundle").constData()
                      << "  body " << r.body.size() << " bytes sha256=" << sha256Hex(r.body).left(16).constData() << "…\n";
        }
    }

    // Declared first so that it is destroyed last, after the server that was built from it.
    TestCertificateAuthority authority;
    std::unique_ptr<ScriptedHttpServer> service;
    QString outbox;
    QString endpoint;
    std::unique_ptr<TRVFeedbackQueue> queue;
    QList<QVariantMap> updates;
    QElapsedTimer clock;
    QList<qint64> requestTimes;
};

} // namespace

TEST_F(FeedbackDeliveryTest, ADeliveredReportIsOneRequestWithTheFourHeadersAndLeavesTheOutbox) {
    service->script("/report", ScriptedHttpAnswer::text(204, {}));
    const QByteArray payload = enqueueReport(QStringLiteral("Grüße – the preview froze"));
    ASSERT_TRUE(waitForOutcomes(1));
    EXPECT_EQ(lastState(), "delivered") << lastReason().toStdString();
    // A delivery carries no reason key at all, not an empty one.
    EXPECT_FALSE(updates.last().contains("reason"));
    // The removal is polled for, so the test does not depend on whether the file goes before or
    // after the signal.
    EXPECT_TRUE(waitUntil([&] { return entryCount() == 0; }));

    ASSERT_EQ(service->requests().size(), 1);
    const ScriptedHttpRequest &request = service->requests().first();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/report");
    EXPECT_EQ(request.body, payload);
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(sha256Hex(request.header("X-Api-Key")), sha256Hex(kDeliveryTestKey.toUtf8()));
    EXPECT_EQ(request.header("X-Bundle"), "ferrowick");
    const QByteArray device = request.header("X-Device-Id");
    // An upper-case UUID without braces, 8-4-4-4-12 digits and 36 characters with its dashes.
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$").match(QString::fromLatin1(device)).hasMatch())
        << device.constData();
    // The identifier sent must be the stored one, not one made up for this request.
    EXPECT_EQ(Preferences::standard().stringValue("TRVDeviceId").value_or(QString()), QString::fromLatin1(device));
    // Beside the four, only what HTTP itself needs.
    const QStringList ours{"content-type", "x-api-key", "x-device-id", "x-bundle"};
    const QStringList transport{"host", "content-length", "connection", "accept-encoding", "accept-language", "user-agent"};
    QStringList seen;
    for (const auto &[name, value] : request.headers) {
        // Header names are case-insensitive in HTTP, so they are compared in lower case.
        const QString lower = QString::fromLatin1(name).toLower();
        seen << lower;
        EXPECT_TRUE(ours.contains(lower) || transport.contains(lower)) << "unexpected header " << name.constData();
    }
    // Exactly once each: a header that is missing counts 0 and one that is sent twice counts 2.
    for (const QString &name : ours) EXPECT_EQ(seen.count(name), 1) << name.toStdString();
}

TEST_F(FeedbackDeliveryTest, ABusyServiceKeepsTheReportAndTheRetryFifteenSecondsLaterSendsTheSameBody) {
    // Scripted answers for a path are used in order: the first POST gets the 503, the retry gets
    // the 204.
    service->script("/report", ScriptedHttpAnswer::json(R"({"error":"maintenance"})", 503));
    service->script("/report", ScriptedHttpAnswer::text(204, {}));
    const QByteArray payload = enqueueReport(QStringLiteral("sent twice"));
    ASSERT_TRUE(waitForOutcomes(1));
    EXPECT_EQ(lastState(), "queued");
    EXPECT_EQ(lastReason(), QString::fromUtf8("the server is busy (HTTP 503) — will retry"));
    EXPECT_EQ(entryCount(), 1) << "the report waits in the outbox";
    // The delay is waited for because the timer may be armed only after the signal has gone out.
    ASSERT_TRUE(waitUntil([&] { return queue->pendingRetryMs().has_value(); }));
    EXPECT_EQ(*queue->pendingRetryMs(), 15000);

    // The one real wait: the retry timer itself.
    ASSERT_TRUE(waitForOutcomes(2, 60000));
    EXPECT_EQ(lastState(), "delivered");
    EXPECT_TRUE(waitUntil([&] { return entryCount() == 0; }));
    ASSERT_EQ(service->requests().size(), 2);
    EXPECT_EQ(service->requests().at(0).body, payload);
    EXPECT_EQ(service->requests().at(1).body, payload);
    // Five percent of 15000 is 750, so the timer may fire at 14250. The bound of 13000 leaves
    // another 1250 for the difference in how long the two requests take to arrive.
    EXPECT_GE(requestTimes.at(1) - requestTimes.at(0), 13000) << "a coarse timer may fire up to 5% early";
    printRequestLog("Request log of the 503-then-204 run:", {503, 204});
}

TEST_F(FeedbackDeliveryTest, RefusalsDeleteTheReportWithTheirReason) {
    struct Refusal {
        int status;
        QByteArray body;
        QString reason;
    };
    // The service's own words are added only to some refusals: the 401 appends its `error`, the
    // 413 has a fixed text and ignores it. The body of the 400 is not JSON, so it yields no detail
    // and must not show up in the reason.
    const QList<Refusal> refusals{
        {401, R"({"error":"x"})", QString::fromUtf8("the server rejected the app key (HTTP 401) — x")},
        {413, R"({"error":"too big"})", QStringLiteral("the attachments are too large for the server (HTTP 413)")},
        {400, "<html>bad</html>", QStringLiteral("the server rejected the report (HTTP 400)")},
    };
    for (const Refusal &refusal : refusals) {
        SCOPED_TRACE(refusal.status);
        // Without this the outcome of the previous round would satisfy the wait at once.
        updates.clear();
        service->script("/report", ScriptedHttpAnswer::json(refusal.body, refusal.status));
        enqueueReport(QStringLiteral("refused"));
        ASSERT_TRUE(waitForOutcomes(1));
        EXPECT_EQ(lastState(), "failed");
        EXPECT_EQ(lastReason(), refusal.reason);
        EXPECT_TRUE(waitUntil([&] { return entryCount() == 0; })) << "a refused report is given up";
        // The next refusal's script replaces this one.
        service = std::make_unique<ScriptedHttpServer>(authority);
        // The queue asks for the address again with the next report, so changing the field is
        // enough to move it to the new server.
        endpoint = service->base();
    }
}

TEST_F(FeedbackDeliveryTest, TransportFailuresKeepTheReportForARetry) {
    // Shortens the silent case, which ends only through this time-out, to well within the 20000
    // that waitForOutcomes() allows.
    queue->setTransferTimeout(1500);
    ScriptedHttpAnswer cut = ScriptedHttpAnswer::pieces({"{\"ok\":", "true}"}, std::chrono::milliseconds(0), "application/json");
    // The server closes after the first of two pieces, so the client holds only the start of the
    // JSON when the connection ends. An answer that has begun must not count as a delivery.
    cut.closeAfterPieces = 1;
    struct Failure {
        const char *what;
        ScriptedHttpAnswer answer;
        QRegularExpression reason;
    };
    // The time-out text is fixed and matched literally to its end. For the broken connection only
    // the prefix is fixed, followed by some non-empty text.
    const QList<Failure> failures{
        {"hang past the time-out", ScriptedHttpAnswer::silence(),
         QRegularExpression(QRegularExpression::escape(QString::fromUtf8("network error — The request timed out.")) + "$")},
        {"closed mid-answer", cut, QRegularExpression(QString::fromUtf8("^network error — .+"))},
    };
    for (const Failure &failure : failures) {
        SCOPED_TRACE(failure.what);
        updates.clear();
        service = std::make_unique<ScriptedHttpServer>(authority);
        endpoint = service->base();
        service->script("/report", failure.answer);
        // The first round stores a report, which the second finds still waiting. It is flushed
        // instead of enqueued again, which sends it without waiting for the retry timer and keeps
        // the outbox at the single entry that enqueueReport() relies on.
        if (entryCount() == 0) enqueueReport(QStringLiteral("kept"));
        else queue->flush();
        ASSERT_TRUE(waitForOutcomes(1));
        EXPECT_EQ(lastState(), "queued");
        EXPECT_TRUE(failure.reason.match(lastReason()).hasMatch()) << lastReason().toStdString();
        EXPECT_EQ(entryCount(), 1);
        // The server is new in each round, so this shows that one flush or enqueue leads to a
        // single request.
        EXPECT_EQ(service->requests().size(), 1);
    }
}

TEST_F(FeedbackDeliveryTest, ARedirectToAnotherOriginNeverCarriesTheKeyThere) {
    ScriptedHttpServer elsewhere(authority);
    ASSERT_TRUE(elsewhere.isListening());
    // The second server would accept the report, so a queue that followed the redirect would show
    // up as "delivered" below.
    elsewhere.script("/report", ScriptedHttpAnswer::text(204, {}));
    // A 307 keeps method and body, so a client that follows it repeats the whole POST at the new
    // address.
    service->script("/report", ScriptedHttpAnswer::redirect(307, (elsewhere.base() + "/report").toUtf8()));
    enqueueReport(QStringLiteral("redirected"));
    ASSERT_TRUE(waitForOutcomes(1));
    EXPECT_EQ(lastState(), "failed");
    EXPECT_EQ(lastReason(), QStringLiteral("the server rejected the report (HTTP 307)"));
    EXPECT_EQ(service->requests().size(), 1);
    const QByteArray keyHash = sha256Hex(kDeliveryTestKey.toUtf8());
    EXPECT_TRUE(elsewhere.requests().isEmpty()) << "the other origin was asked";
    // Runs only when the expectation above has already failed, and then tells whether the key went
    // along with the request.
    for (const ScriptedHttpRequest &request : elsewhere.requests())
        EXPECT_NE(sha256Hex(request.header("X-Api-Key")), keyHash);
}

TEST_F(FeedbackDeliveryTest, WithoutAUsableEndpointNothingIsSentAndTheAnswerComesAtOnce) {
    // One address is empty, the other has a scheme but no host. Both must be caught before a
    // request is made.
    for (const QString &unusable : {QString(), QStringLiteral("https://")}) {
        SCOPED_TRACE(unusable.toStdString());
        endpoint = unusable;
        auto task = queue->send("{}");
        // Checked before any event loop runs, which proves that the answer does not depend on the
        // network. It is fatal because the task is consumed next.
        ASSERT_TRUE(task.isReady()) << "answered before send returned";
        const TRVFeedbackDelivery outcome = runTask(std::move(task));
        EXPECT_EQ(outcome.kind, TRVFeedbackDelivery::Kind::failedPermanent);
        EXPECT_EQ(outcome.reason, QStringLiteral("Feedback backend not configured"));
    }
    EXPECT_TRUE(service->requests().isEmpty());
}

TEST_F(FeedbackDeliveryTest, TheDeviceIdentifierIsMadeOnceAndRemadeWhenRemovedOrEmpty) {
    // This one scripted answer has to serve both sends below.
    service->script("/report", ScriptedHttpAnswer::text(204, {}));
    const QString first = TRVFeedbackQueue::deviceIdentifier();
    EXPECT_EQ(first, first.toUpper());
    EXPECT_EQ(first.size(), 36);
    EXPECT_EQ(TRVFeedbackQueue::deviceIdentifier(), first);
    ASSERT_EQ(runTask(queue->send("{}")).kind, TRVFeedbackDelivery::Kind::delivered);
    // The next send finds no stored identifier and has to make a new one by itself. The second
    // request's header shows that it did.
    Preferences::standard().remove("TRVDeviceId");
    ASSERT_EQ(runTask(queue->send("{}")).kind, TRVFeedbackDelivery::Kind::delivered);
    // An empty value counts as missing: it is replaced and the new identifier is stored, not sent
    // or returned as it stands.
    Preferences::standard().setString("TRVDeviceId", QString());
    const QString remade = TRVFeedbackQueue::deviceIdentifier();
    EXPECT_EQ(remade.size(), 36);
    EXPECT_EQ(Preferences::standard().stringValue("TRVDeviceId").value_or(QString()), remade);
    ASSERT_EQ(service->requests().size(), 2);
    EXPECT_EQ(service->requests().at(0).header("X-Device-Id"), first.toLatin1());
    EXPECT_NE(service->requests().at(1).header("X-Device-Id"), first.toLatin1());
    EXPECT_NE(remade, first);
}

TEST(FeedbackClassification, EveryRowOfTheTable) {
    using E = QNetworkReply::NetworkError;
    const QString dash = QString::fromUtf8(" — ");
    struct Row {
        // Empty when no HTTP answer came. A status can also stand beside a transport error, when
        // the connection broke after the status line.
        std::optional<int> status;
        E error;
        // An `error` text is picked up only from a JSON object whose member is a string. The
        // number in one 403 row and the array in one 400 row give no detail.
        QByteArray body;
        TRVFeedbackDelivery::Kind kind;
        QString reason;
    };
    using K = TRVFeedbackDelivery::Kind;
    // A transport error wins over the status: 503 with a cancelled operation is a network error,
    // while 503 with ServiceUnavailableError, which only mirrors the status, is a busy server.
    // InsecureRedirectError is a network error without a status but a plain rejection beside a
    // 307. By status, 2xx is delivered whatever the body holds; 408, 429 and 5xx wait for a retry;
    // the rest, 1xx and 3xx included, are given up for good.
    const QList<Row> rows{
        {std::nullopt, E::NoError, {}, K::queued, "no response from the server"},
        {std::nullopt, E::ConnectionRefusedError, {}, K::queued, "network error" + dash + "it failed"},
        {std::nullopt, E::ProtocolUnknownError, {}, K::queued, "network error" + dash + "it failed"},
        {std::nullopt, E::InsecureRedirectError, {}, K::queued, "network error" + dash + "it failed"},
        {200, E::RemoteHostClosedError, {}, K::queued, "network error" + dash + "it failed"},
        {503, E::OperationCanceledError, {}, K::queued, "network error" + dash + "it failed"},
        {200, E::NoError, "not json", K::delivered, {}},
        {204, E::NoError, {}, K::delivered, {}},
        {299, E::UnknownServerError, R"({"error":"odd"})", K::delivered, {}},
        {408, E::UnknownContentError, {}, K::queued, "the server is busy (HTTP 408)" + dash + "will retry"},
        {500, E::InternalServerError, {}, K::queued, "the server is busy (HTTP 500)" + dash + "will retry"},
        {503, E::ServiceUnavailableError, R"({"error":"later"})", K::queued, "the server is busy (HTTP 503)" + dash + "will retry"},
        {599, E::UnknownServerError, {}, K::queued, "the server is busy (HTTP 599)" + dash + "will retry"},
        {429, E::UnknownContentError, R"({"error":"slow down"})", K::queued,
         "too many reports in a short time" + dash + "will retry (HTTP 429)"},
        {401, E::AuthenticationRequiredError, R"({"error":"x"})", K::failedPermanent,
         "the server rejected the app key (HTTP 401)" + dash + "x"},
        {403, E::ContentAccessDenied, R"({"error":403})", K::failedPermanent, "the server rejected the app key (HTTP 403)"},
        {403, E::ContentAccessDenied, {}, K::failedPermanent, "the server rejected the app key (HTTP 403)"},
        {413, E::UnknownContentError, R"({"error":"too big"})", K::failedPermanent,
         "the attachments are too large for the server (HTTP 413)"},
        {400, E::ProtocolInvalidOperationError, "<html>no</html>", K::failedPermanent, "the server rejected the report (HTTP 400)"},
        {400, E::ProtocolInvalidOperationError, R"(["error"])", K::failedPermanent, "the server rejected the report (HTTP 400)"},
        {404, E::ContentNotFoundError, R"({"error":"gone"})", K::failedPermanent,
         "the server rejected the report (HTTP 404)" + dash + "gone"},
        {307, E::InsecureRedirectError, {}, K::failedPermanent, "the server rejected the report (HTTP 307)"},
        {302, E::NoError, {}, K::failedPermanent, "the server rejected the report (HTTP 302)"},
        {101, E::NoError, {}, K::failedPermanent, "the server rejected the report (HTTP 101)"},
    };
    for (const Row &row : rows) {
        // The two traces together identify the row, since statuses such as 200 and 503 occur more
        // than once. Here -1 marks a row without a status.
        SCOPED_TRACE(row.status.value_or(-1));
        SCOPED_TRACE(int(row.error));
        // Without a status there is no body either, so the row's empty one is passed as an absent
        // optional.
        const std::optional<QByteArray> body = row.status ? std::optional<QByteArray>(row.body) : std::nullopt;
        // The last argument is the transport's error text. It may appear in the network error rows
        // only, so a status row that showed it would fail the comparison of reasons.
        const TRVFeedbackDelivery outcome = TRVFeedbackQueue::classify(body, row.status, row.error, "it failed");
        EXPECT_EQ(outcome.kind, row.kind);
        EXPECT_EQ(outcome.reason, row.reason);
    }
}
