/*
 * Sends one report body to the feedback backend by HTTP POST and sorts the result into delivered,
 * queued for another try, or failed for good. A sender handed out as a shared pointer forwards to
 * the queue's `send`, which checks the endpoint, builds the request, collects the answer while the
 * transfer runs and passes body, status and error to `classify`. The split matters to callers: a
 * queued result can be tried again later, while a permanent one says that repeating the same
 * request won't help.
 */
#include "feedback/feedback_delivery.h"

#include "feedback/feedback_payload.h"
#include "platform/preferences.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QUrl>
#include <QUuid>

#include <qcoro/qcoronetworkreply.h>

namespace {

const QString kDeliveryNotConfigured = QStringLiteral("Feedback backend not configured");
// Only this much of an answer's body is read, for its `error` member.
constexpr qsizetype kDeliveryBodyLimit = 64 * 1024;

class QueueServiceSender : public TRVFeedbackSender {
public:
    explicit QueueServiceSender(TRVFeedbackQueue &queue) : m_queue(&queue) {}
    QCoro::Task<TRVFeedbackDelivery> send(QByteArray body) override {
        // The QPointer turns null when the queue is destroyed, so a sender that outlives it
        // answers "queued" and doesn't touch a dead object.
        if (!m_queue) co_return TRVFeedbackDelivery::queued(QStringLiteral("no response from the server"));
        co_return co_await m_queue->send(std::move(body));
    }

private:
    QPointer<TRVFeedbackQueue> m_queue;
};

// " — <error>" when the body is a JSON object with a string `error`.
QString serverReasonSuffix(const std::optional<QByteArray> &body) {
    if (!body) return {};
    // Text that doesn't parse, such as a JSON body cut off at 64 KiB, gives a null document. Its
    // object is empty, so the result is no suffix. {"error":"bad key"} gives " — bad key".
    const QJsonDocument document = QJsonDocument::fromJson(*body);
    const QJsonValue error = document.object().value(QStringLiteral("error"));
    if (!document.isObject() || !error.isString()) return {};
    return QStringLiteral(" \u2014 ") + error.toString();
}

// Reads what arrived, keeping the first 64 KiB and dropping the rest.
void drainReply(QNetworkReply *reply, QByteArray &kept) {
    while (reply->bytesAvailable() > 0) {
        // Bytes past the limit are still read out, so a long answer doesn't pile up in the reply's
        // own buffer.
        const QByteArray piece = reply->read(64 * 1024);
        if (piece.isEmpty()) break;
        // With 60 KiB kept and a piece of 10 KiB, only its first 4 KiB are added.
        if (kept.size() < kDeliveryBodyLimit) kept += piece.left(kDeliveryBodyLimit - kept.size());
    }
}

} // namespace

std::shared_ptr<TRVFeedbackSender> feedbackServiceSender(TRVFeedbackQueue &queue) {
    return std::make_shared<QueueServiceSender>(queue);
}

QString TRVFeedbackQueue::deviceIdentifier() {
    const QString key = QStringLiteral("TRVDeviceId");
    // An empty stored value counts as none. Otherwise the same identifier comes back on each call,
    // since a new one is stored before it is returned.
    const QString stored = Preferences::standard().stringValue(key).value_or(QString());
    if (!stored.isEmpty()) return stored;
    const QString made = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    Preferences::standard().setString(key, made);
    return made;
}

QCoro::Task<TRVFeedbackDelivery> TRVFeedbackQueue::send(QByteArray body) {
    const QString endpoint = m_endpoint();
    if (endpoint.isEmpty()) co_return TRVFeedbackDelivery::failedPermanent(kDeliveryNotConfigured);
    // Joined as text: an endpoint ending in "/" gives "//report".
    const QUrl url(endpoint + QStringLiteral("/report"), QUrl::StrictMode);
    // "localhost" without a scheme still parses, as a relative path "localhost/report". So
    // validity alone isn't enough: a scheme and a host must be there too.
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        co_return TRVFeedbackDelivery::failedPermanent(kDeliveryNotConfigured);

    // Made at the first send and reused. The queue is its parent, so it is destroyed with the
    // queue.
    if (!m_network) m_network = new QNetworkAccessManager(this);
    QNetworkRequest request(url);
    request.setRawHeader("Content-Type", "application/json");
    // A key source set on the queue wins over the app's own key. It is asked at each send, so a
    // key that changes is used from the next report on.
    request.setRawHeader("X-Api-Key", (m_ingestKey ? m_ingestKey() : feedbackIngestKey()).toUtf8());
    request.setRawHeader("X-Device-Id", deviceIdentifier().toUtf8());
    request.setRawHeader("X-Bundle", feedbackBundleIdentifier().toUtf8());
    // A redirect to another origin would carry the key there: it ends the request.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    // Qt counts this time from the last bytes moved, so a slow upload that keeps moving isn't cut
    // off.
    request.setTransferTimeout(m_transferTimeoutMs);
    if (!m_extraAuthorities.isEmpty()) {
        // Works on a copy of the default configuration: the extra authorities are added to the
        // usual ones, for this request alone.
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(m_extraAuthorities);
        request.setSslConfiguration(tls);
    }

    QNetworkReply *reply = m_network->post(request, body);
    // Shared with the lambda below, so the buffer lives as long as the connection does, even if
    // this coroutine's frame goes first.
    auto kept = std::make_shared<QByteArray>();
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, kept] { drainReply(reply, *kept); });
    co_await reply;
    // Takes what is still in the reply when it finishes, after the last readyRead was handled.
    drainReply(reply, *kept);
    // Invalid when no HTTP answer came at all, for example after a refused connection. `classify`
    // needs that told apart from any real status.
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const std::optional<int> status = statusAttribute.isValid() ? std::optional<int>(statusAttribute.toInt()) : std::nullopt;
    const QNetworkReply::NetworkError error = reply->error();
    // Only the transfer time-out aborts a delivery, and Qt calls that "Operation canceled".
    const QString description = error == QNetworkReply::OperationCanceledError ? QStringLiteral("The request timed out.")
                                                                               : reply->errorString();
    // Everything needed has been copied out by now. Deletion waits for the event loop, because the
    // reply may still be in the middle of emitting its signal.
    reply->deleteLater();
    co_return classify(status ? std::optional<QByteArray>(*kept) : std::nullopt, status, error, description);
}

TRVFeedbackDelivery TRVFeedbackQueue::classify(const std::optional<QByteArray> &body, std::optional<int> status,
                                               QNetworkReply::NetworkError error, const QString &errorDescription) {
    // Codes 1-99 are the network layer's: a transport error even when a status
    // came. A redirect refused for leaving the origin is judged by its status.
    const bool networkLayer = error >= QNetworkReply::ConnectionRefusedError && error <= QNetworkReply::UnknownNetworkError;
    // Qt's code for this, 9, lies within the network range. Without the exception a refused
    // redirect would be queued again and again; with it a 302 reaches the last return and fails
    // for good.
    const bool refusedRedirect = error == QNetworkReply::InsecureRedirectError && status;
    // An answer of 200 whose connection then breaks is queued, not delivered. A 404 sets a Qt
    // error above 99, so it passes on to the status checks.
    if ((networkLayer && !refusedRedirect) || (!status && error != QNetworkReply::NoError))
        return TRVFeedbackDelivery::queued(QStringLiteral("network error \u2014 ") + errorDescription);
    if (!status) return TRVFeedbackDelivery::queued(QStringLiteral("no response from the server"));
    const int code = *status;
    if (code >= 200 && code <= 299) return TRVFeedbackDelivery::delivered();
    // These may clear up by themselves, so the report is kept. This test and the one for 429 must
    // come before the last return, which is permanent.
    if (code == 408 || (code >= 500 && code <= 599))
        return TRVFeedbackDelivery::queued(QStringLiteral("the server is busy (HTTP %1) \u2014 will retry").arg(code));
    if (code == 429)
        return TRVFeedbackDelivery::queued(QStringLiteral("too many reports in a short time \u2014 will retry (HTTP 429)"));
    if (code == 401 || code == 403)
        return TRVFeedbackDelivery::failedPermanent(QStringLiteral("the server rejected the app key (HTTP %1)").arg(code) +
                                                    serverReasonSuffix(body));
    if (code == 413)
        return TRVFeedbackDelivery::failedPermanent(QStringLiteral("the attachments are too large for the server (HTTP 413)"));
    // What is left is permanent: 1xx, 3xx and the other 4xx codes. A 422 with the error "no
    // message" reads "the server rejected the report (HTTP 422) — no message".
    return TRVFeedbackDelivery::failedPermanent(QStringLiteral("the server rejected the report (HTTP %1)").arg(code) +
                                                serverReasonSuffix(body));
}
