/*
 * Posts an HTML text to a checker and turns its JSON reply into a list of messages or a single
 * failure text. The coroutine check starts the request and suspends; meanwhile signal handlers
 * gather the body and set flags for a stall, a refused status or an oversized answer. On resuming
 * it tests those flags in a fixed order and passes the bytes to readAnswer only when none is set.
 * Parsing is strict: an exception from one report makes the whole answer unreadable.
 */
#include "search/nu_checker.h"

#include "platform/json_strict.h"
#include "platform/network_access.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>

#include <qcoro/qcoronetworkreply.h>

#include <limits>
#include <memory>
#include <utility>

namespace {

const QString kUnreadable = QStringLiteral("Could not read the validator response.");
const QString kTimedOut = QStringLiteral("The validator did not respond in time. Try again.");
const QString kUnreachable = QStringLiteral("Could not reach the W3C validator. Check your connection and try again.");

TRVNuOutcome failure(QString text) { return TRVNuOutcome{{}, std::move(text)}; }

// A type not named here falls through to info, so an unfamiliar report is still shown. An info
// report without a subtype also stays info, because an empty optional equals no string.
TRVValidationSeverity severityOf(const QString &type, const std::optional<QString> &subType) {
    if (type == QLatin1String("error") || type == QLatin1String("non-document-error")) return TRVValidationSeverity::error;
    if (type == QLatin1String("info") && subType == QLatin1String("warning")) return TRVValidationSeverity::warning;
    return TRVValidationSeverity::info;
}

// The bounds are those of int, so the narrowing cast can't change a value the reader returns.
std::optional<int> optionalInt(const QJsonObject &o, const QString &key) {
    const auto value = JsonStrict::optionalInteger(o, key, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    return value ? std::optional<int>(int(*value)) : std::nullopt;
}

// One report. The line is where the range ends; the column is taken from the
// same line: the first column only when the range starts on that line.
TRVValidationMessage readMessage(const QJsonObject &o) {
    TRVValidationMessage message;
    const QString type = JsonStrict::requiredString(o, QStringLiteral("type"));
    const std::optional<QString> subType = JsonStrict::optionalString(o, QStringLiteral("subType"));
    message.text = JsonStrict::requiredString(o, QStringLiteral("message"));
    message.severity = severityOf(type, subType);
    message.line = optionalInt(o, QStringLiteral("lastLine"));
    const std::optional<int> firstColumn = optionalInt(o, QStringLiteral("firstColumn"));
    const std::optional<int> lastColumn = optionalInt(o, QStringLiteral("lastColumn"));
    // A first line that is not a whole number says nothing: it is left out.
    const auto firstLine = JsonStrict::integerField(o, QStringLiteral("firstLine"), std::numeric_limits<int>::min(),
                                                    std::numeric_limits<int>::max());
    const bool startsOnLastLine = !firstLine.isPresent() || (message.line && firstLine.value == *message.line);
    message.column = firstColumn && startsOnLastLine ? firstColumn : lastColumn;
    return message;
}

} // namespace

QUrl TRVNuChecker::endpoint() {
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(host);
    url.setPath(QStringLiteral("/nu/"));
    url.setQuery(QStringLiteral("out=json"));
    return url;
}

TRVNuChecker::TRVNuChecker(QUrl url, QList<QSslCertificate> extraAuthorities, std::chrono::milliseconds stall)
    : m_url(std::move(url)), m_extraAuthorities(std::move(extraAuthorities)), m_stall(stall) {}

TRVNuOutcome TRVNuChecker::readAnswer(const QByteArray &body) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    // Valid JSON whose top level is an array is refused as well, because the reports are looked up
    // by key in an object.
    if (error.error != QJsonParseError::NoError || !document.isObject()) return failure(kUnreadable);
    TRVNuOutcome outcome;
    try {
        const QJsonArray reports = JsonStrict::requiredArray(document.object(), QStringLiteral("messages"));
        for (qsizetype i = 0; i < reports.size(); ++i)
            outcome.messages.append(readMessage(JsonStrict::objectElement(reports, i, QStringLiteral("messages"))));
    } catch (const JsonStrict::Error &) {
        // Reports already appended are dropped with the local outcome, so a caller gets the full
        // list or none of it.
        return failure(kUnreadable);
    }
    // An empty list is a success and gets one info message, so a success holds at least one
    // message and a failure holds none.
    if (outcome.messages.isEmpty()) {
        TRVValidationMessage none;
        none.severity = TRVValidationSeverity::info;
        none.text = QStringLiteral("No issues reported by the W3C validator.");
        outcome.messages.append(none);
    }
    return outcome;
}

// The text is taken by value because a reference could dangle once the coroutine suspends. The
// checker itself is not copied: m_stall is read during the exchange, so this object must outlive
// the task.
QCoro::Task<TRVNuOutcome> TRVNuChecker::check(QString html) const {
    // QUrl accepts a relative address such as "/nu/" as valid, hence the separate tests for scheme
    // and host.
    if (!m_url.isValid() || m_url.scheme().isEmpty() || m_url.host().isEmpty())
        co_return failure(QStringLiteral("Could not build the validator request."));

    QNetworkRequest request(m_url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("text/html; charset=utf-8"));
    request.setRawHeader("User-Agent", "Corvallo (document validation)");
    request.setRawHeader("Accept", "application/json");
    if (!m_extraAuthorities.isEmpty()) {
        // Starting from the default configuration keeps the usual authorities; the extra ones are
        // added to them.
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(m_extraAuthorities);
        request.setSslConfiguration(tls);
    }
    // The coroutine may resume inside a signal of the reply, where deleting the sender at once
    // would be unsafe, so deletion waits for the event loop.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(sharedNetworkAccess().post(request, html.toUtf8()),
                                                                   [](QNetworkReply *r) { r->deleteLater(); });
    QNetworkReply *exchange = reply.get();

    // The exchange's watchers; they go with this object, before the reply.
    QObject watch;
    QByteArray body;
    bool stalled = false;
    bool tooLarge = false;
    std::optional<int> refusedStatus;
    // Ends the exchange on a later turn, never inside one of its own signals.
    auto end = [exchange] { QMetaObject::invokeMethod(exchange, &QNetworkReply::abort, Qt::QueuedConnection); };
    QTimer stall;
    stall.setSingleShot(true);
    QObject::connect(&stall, &QTimer::timeout, &watch, [&stalled, end] {
        stalled = true;
        end();
    });
    // Each sign of progress restarts the timer, so the limit bounds silence and not the total
    // time: with 30 s, an answer arriving in pieces 20 s apart does not stall.
    auto progressed = [&stall, this] { stall.start(m_stall); };
    QObject::connect(exchange, &QNetworkReply::uploadProgress, &watch, progressed);
    QObject::connect(exchange, &QNetworkReply::downloadProgress, &watch, progressed);
    QObject::connect(exchange, &QNetworkReply::metaDataChanged, &watch, [&, exchange, end] {
        progressed();
        const QVariant status = exchange->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid() && (status.toInt() < 200 || status.toInt() > 299)) {
            // The body of a refused request is not read.
            refusedStatus = status.toInt();
            end();
            return;
        }
        // A declared length over the limit ends the exchange before the body is collected. The
        // header may be absent, so readyRead counts the bytes too.
        const QVariant length = exchange->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > maximumAnswerBytes) {
            tooLarge = true;
            end();
        }
    });
    QObject::connect(exchange, &QNetworkReply::readyRead, &watch, [&, exchange, end] {
        progressed();
        // The abort is queued, so more data can arrive before it runs; it is drained and thrown
        // away.
        if (tooLarge || refusedStatus) {
            exchange->readAll();
            return;
        }
        // Reading up to one byte past the limit is enough to prove the answer too long. With
        // 16777000 bytes held and a limit of 16777216, at most 217 more are read.
        body += exchange->read(maximumAnswerBytes + 1 - body.size());
        if (body.size() > maximumAnswerBytes) {
            tooLarge = true;
            body.clear();
            end();
        }
    });
    // Started before any progress is seen, so a connection that never opens also times out.
    stall.start(m_stall);
    co_await exchange;
    stall.stop();

    // The HTTP status first: Qt reports 4xx and 5xx as network errors too.
    const QVariant status = exchange->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!refusedStatus && status.isValid() && (status.toInt() < 200 || status.toInt() > 299)) refusedStatus = status.toInt();
    if (refusedStatus) co_return failure(QStringLiteral("The validator returned HTTP %1.").arg(*refusedStatus));
    // An abort leaves its own network error on the reply, so the flags are tested before error();
    // otherwise a stall would be reported as an unreachable validator.
    if (stalled) co_return failure(kTimedOut);
    if (tooLarge) co_return failure(kUnreadable);
    if (exchange->error() != QNetworkReply::NoError) co_return failure(kUnreachable);
    // Takes what was still buffered when the reply finished. This read has no cap, so the size is
    // checked once more below.
    if (!tooLarge) body += exchange->readAll();
    if (body.size() > maximumAnswerBytes) co_return failure(kUnreadable);
    co_return readAnswer(body);
}
