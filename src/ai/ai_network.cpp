#include "ai/ai_network.h"

#include "ai/sse_lines.h"
#include "platform/json_strict.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <qcoro/qcorosignal.h>

namespace AINetwork {

QNetworkAccessManager &threadNetwork() {
    thread_local QNetworkAccessManager *network = nullptr;
    if (!network) {
        network = new QNetworkAccessManager();
        QCoreApplication *app = QCoreApplication::instance();
        if (app && app->thread() == QThread::currentThread()) {
            network->setParent(app);
        } else if (QThread *thread = QThread::currentThread()) {
            QObject::connect(thread, &QThread::finished, network, &QObject::deleteLater);
        }
        QObject::connect(network, &QObject::destroyed, [] { network = nullptr; });
    }
    return *network;
}

QString timedOutText() { return QStringLiteral("The request timed out."); }

QString headTimedOutText(std::chrono::milliseconds bound) {
    return QStringLiteral("The service didn't finish the headers of its answer within %1 seconds.")
        .arg(double(bound.count()) / 1000.0);
}

} // namespace AINetwork

namespace {

std::optional<int> statusOf(QNetworkReply *reply) {
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) return std::nullopt;
    return status.toInt();
}

bool isSuccess(int status) { return status >= 200 && status <= 299; }

// Errors of the transfer itself, as opposed to those Qt derives from an
// HTTP status (400 gives a protocol error, 401 a content error, 5xx server
// errors).
bool isTransferError(QNetworkReply::NetworkError error) {
    return (error >= 1 && error <= 99) || (error >= 101 && error <= 199) || error == QNetworkReply::ProtocolFailure;
}

// Fails a reply that sees no byte for the time-out; re-armed on every read.
class InactivityWatch {
public:
    InactivityWatch(QNetworkReply *reply, std::chrono::milliseconds timeout) {
        m_timer.setSingleShot(true);
        m_timer.setInterval(timeout);
        QObject::connect(&m_timer, &QTimer::timeout, reply, [this, reply] {
            m_timedOut = true;
            reply->abort();
        });
        QObject::connect(reply, &QNetworkReply::readyRead, &m_timer, [this] { m_timer.start(); });
        QObject::connect(reply, &QNetworkReply::uploadProgress, &m_timer, [this] { m_timer.start(); });
        QObject::connect(reply, &QNetworkReply::finished, &m_timer, [this] { m_timer.stop(); });
        m_timer.start();
    }
    bool timedOut() const { return m_timedOut; }

private:
    QTimer m_timer;
    bool m_timedOut = false;
};

// Ends a client away from this thread: its end waits (up to seconds) for its
// connection thread, which an answer without an end to its head keeps busy.
void retire(QNetworkAccessManager *network) {
    auto *thread = new QThread();
    thread->setObjectName(QStringLiteral("it.ferrowick.ai-client-end"));
    network->moveToThread(thread);
    QObject::connect(thread, &QThread::started, network, [network, thread] {
        delete network;
        thread->quit();
    });
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    thread->start();
}

// One streamed request; deletes itself once the transfer is over.
class StreamedRequest : public QObject {
public:
    StreamedRequest(const std::shared_ptr<PieceStream> &stream, StreamedRequestParameters parameters)
        : m_stream(stream), m_parameters(std::move(parameters)) {}
    ~StreamedRequest() override {
        // The reply before its client; the client's end closes its connections.
        delete m_reply;
        if (m_network) retire(m_network);
    }

    // A redirect keeps the key header, so it may not leave the origin.
    void start() {
        m_parameters.request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
        // A client of its own: a service that never ends its head keeps the
        // client's connection thread busy, and the next turn must not wait
        // behind it.
        m_network = new QNetworkAccessManager();
        m_reply = m_network->post(m_parameters.request, m_parameters.body);
        m_reply->setParent(this);
        m_watch = std::make_unique<InactivityWatch>(m_reply, m_parameters.timeout);
        // The status line and headers must come whole within their bound.
        m_headBound = m_parameters.headTimeout;
        m_headTimer.setSingleShot(true);
        connect(&m_headTimer, &QTimer::timeout, this, [this] {
            fail(AIError::network(AINetwork::headTimedOutText(m_headBound)));
        });
        const auto headArrived = [this] {
            m_headArrived = true;
            m_headTimer.stop();
        };
        connect(m_reply, &QNetworkReply::metaDataChanged, this, headArrived);
        connect(m_reply, &QNetworkReply::readyRead, this, headArrived);
        connect(m_reply, &QNetworkReply::finished, this, headArrived);
        m_headTimer.start(m_headBound);
        connect(m_reply, &QNetworkReply::readyRead, this, &StreamedRequest::onReadyRead);
        connect(m_reply, &QNetworkReply::finished, this, &StreamedRequest::onFinished);
        if (auto stream = m_stream.lock()) {
            stream->setTerminationHandler([self = QPointer<StreamedRequest>(this)] {
                if (self) self->stop();
            });
        }
    }

private:
    // Aborts on a later turn: Qt's reply does not take an abort from inside
    // its own signals well.
    void stop() {
        m_stopped = true;
        m_headTimer.stop();
        if (m_reply && m_reply->isRunning()) QMetaObject::invokeMethod(m_reply, &QNetworkReply::abort, Qt::QueuedConnection);
        if (!m_headArrived) QMetaObject::invokeMethod(this, &QObject::deleteLater, Qt::QueuedConnection);
    }

    void fail(const AIError &error) {
        if (auto stream = m_stream.lock()) stream->fail(error);
        stop();
    }

    void onReadyRead() {
        if (m_stopped) return;
        if (!m_status) m_status = statusOf(m_reply);
        if (m_status && !isSuccess(*m_status)) {
            if (m_errorBody.append(m_reply->read(ErrorBodyReader::limit - m_errorBody.bytes().size()))) failWithStatus();
            return;
        }
        readMore();
    }

    // A burst that piled up while the thread was busy is read a share per
    // turn of the event loop, so no turn handles more than that.
    void readMore() {
        if (m_stopped) return;
        readLines(m_reply->read(kReadShare));
        if (m_stopped || m_morePosted || m_reply->bytesAvailable() == 0) return;
        m_morePosted = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_morePosted = false;
                // Stopped after the transfer ended: nothing else will end this request.
                if (m_stopped && m_finishWaits) return deleteLater();
                if (m_reply->bytesAvailable() > kReadShare || !m_finishWaits) return readMore();
                m_finishWaits = false;
                onFinished();
            },
            Qt::QueuedConnection);
    }

    void onFinished() {
        if (m_stopped) {
            deleteLater();
            return;
        }
        if (!m_status) m_status = statusOf(m_reply);
        // The rest of a good answer first, a share at a time.
        if (m_status && isSuccess(*m_status) && m_reply->bytesAvailable() > kReadShare) {
            m_finishWaits = true;
            readMore();
            return;
        }
        if (m_reply->error() == QNetworkReply::InsecureRedirectError) {
            fail(AIError::network(m_reply->errorString()));
        } else if (m_status && !isSuccess(*m_status)) {
            m_errorBody.append(m_reply->read(ErrorBodyReader::limit - m_errorBody.bytes().size()));
            failWithStatus();
        } else if (m_watch->timedOut()) {
            fail(AIError::network(AINetwork::timedOutText()));
        } else if (isTransferError(m_reply->error())) {
            readLines(m_reply->readAll());
            if (!m_stopped) fail(AIError::network(m_reply->errorString()));
        } else if (!m_status) {
            fail(AIError::network(m_parameters.invalidResponseText));
        } else {
            readLines(m_reply->readAll());
            if (!m_stopped) handleResult(m_lines.finish([this](QByteArrayView line) { return handleLine(line); }));
            if (!m_stopped) {
                if (auto stream = m_stream.lock()) stream->finish();
            }
        }
        m_stopped = true;
        deleteLater();
    }

    void failWithStatus() {
        fail(AIError::http(*m_status, m_parameters.errorText(m_errorBody.text())));
    }

    void readLines(const QByteArray &data) {
        if (data.isEmpty() || m_stopped) return;
        handleResult(m_lines.feed(data, [this](QByteArrayView line) { return handleLine(line); }));
    }

    // A line that long can only be part of an answer past its limit.
    void handleResult(SseLineReader::Result result) {
        if (result != SseLineReader::Result::lineTooLong) return;
        if (auto stream = m_stream.lock()) stream->fail(std::make_exception_ptr(AIReplyTooLong()));
        stop();
    }

    bool handleLine(QByteArrayView line) {
        std::shared_ptr<PieceStream> stream = m_stream.lock();
        if (!stream || stream->hasEnded()) return false;
        const std::optional<QByteArray> payload = sseDataPayload(line);
        if (!payload) return true;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(*payload, &error);
        if (error.error != QJsonParseError::NoError || !document.isObject()) return true;
        try {
            m_parameters.onEvent(document.object(), *stream);
        } catch (const JsonStrict::Error &) {
            return true;
        }
        return !stream->hasEnded() && !m_stopped;
    }

    std::weak_ptr<PieceStream> m_stream;
    StreamedRequestParameters m_parameters;
    QNetworkAccessManager *m_network = nullptr;
    QNetworkReply *m_reply = nullptr;
    QTimer m_headTimer;
    bool m_headArrived = false;
    std::chrono::milliseconds m_headBound{};
    std::unique_ptr<InactivityWatch> m_watch;
    std::optional<int> m_status;
    ErrorBodyReader m_errorBody;
    SseLineReader m_lines;
    bool m_stopped = false;
    bool m_morePosted = false;
    // The transfer ended while a burst was still being read.
    bool m_finishWaits = false;
    static constexpr qint64 kReadShare = 64 * 1024;
};

} // namespace

void startStreamedRequest(const std::shared_ptr<PieceStream> &stream, StreamedRequestParameters parameters) {
    if (stream->hasEnded()) return;
    auto *request = new StreamedRequest(stream, std::move(parameters));
    request->start();
}

QCoro::Task<std::optional<QString>> runKeyCheck(KeyCheckRequest check) {
    // The key header goes along on a redirect: never to another origin.
    check.request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    // Deleted later: the coroutine resumes inside the reply's own signal.
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(
        AINetwork::threadNetwork().get(check.request), [](QNetworkReply *r) { r->deleteLater(); });
    InactivityWatch watch(reply.get(), check.timeout);
    if (!reply->isFinished()) co_await qCoro(reply.get(), &QNetworkReply::finished);
    const std::optional<int> status = statusOf(reply.get());
    const QNetworkReply::NetworkError error = reply->error();
    if (watch.timedOut()) co_return QStringLiteral("Network error: ") + AINetwork::timedOutText();
    if (isTransferError(error))
        co_return QStringLiteral("Network error: ") + reply->errorString();
    if (!status) co_return QStringLiteral("Invalid response from the service.");
    if (isSuccess(*status)) co_return std::nullopt;
    const std::optional<QString> message = serviceErrorMessage(reply->readAll());
    if (message) co_return *message;
    if (*status == 401 || *status == 403)
        co_return QStringLiteral("Invalid or unauthorized key (HTTP %1).").arg(*status);
    co_return QStringLiteral("The service responded with HTTP error %1.").arg(*status);
}
