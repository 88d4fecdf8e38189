/*
 * Runs the assistant's requests on top of AIHttpConnection: a streamed POST whose server-sent
 * events are fed to a PieceStream, and a GET that checks a key and yields an error text or
 * nothing. Both open a connection, let redirectStep decide on each head whether to open another,
 * and then record the status, which settles how the body is treated. A successful stream is split
 * into lines and parsed as JSON events, while an error body is collected up to a limit for its
 * message. Replaced connections are kept until their owner goes, because the switch happens inside
 * one of their own handlers.
 */
#include "ai/ai_network.h"

#include "ai/ai_http_connection.h"
#include "ai/sse_lines.h"
#include "platform/json_strict.h"

#include <QFutureInterface>
#include <QJsonDocument>
#include <QPointer>

#include <qcoro/qcorofuture.h>

#include <vector>

namespace AINetwork {

QString timedOutText() { return QStringLiteral("The request timed out."); }

QString headTimedOutText(std::chrono::milliseconds bound) {
    // Divided as a double so that fractions survive: 30000 ms reads as 30 and 1500 ms as 1.5.
    return QStringLiteral("The service didn't finish the headers of its answer within %1 seconds.")
        .arg(double(bound.count()) / 1000.0);
}

} // namespace AINetwork

namespace {

bool isSuccess(int status) { return status >= 200 && status <= 299; }

// Other 3xx codes, such as 300 and 304, aren't followed and end up as HTTP errors, since isSuccess
// rejects them too.
bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool sameOrigin(const QUrl &a, const QUrl &b) {
    const auto port = [](const QUrl &url) {
        return url.port(url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80);
    };
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && port(a) == port(b);
}

constexpr int kRedirectLimit = 50;

AIHttpConnection::Request exchangeRequest(const QNetworkRequest &request, QByteArray method, QByteArray body) {
    AIHttpConnection::Request out;
    out.method = std::move(method);
    out.url = request.url();
    for (const QByteArray &name : request.rawHeaderList()) out.headers.append({name, request.rawHeader(name)});
    out.body = std::move(body);
    out.tls = request.sslConfiguration();
    return out;
}

// Where a redirect leads: none when the answer is no redirect. A redirect
// keeps the key header, so it may not leave the origin.
struct RedirectStep {
    std::optional<AIHttpConnection::Request> next;
    QString error;
};

std::optional<RedirectStep> redirectStep(const AIHttpConnection::Request &request, const AIHttpConnection::Head &head, int followed) {
    if (!isRedirect(head.status)) return std::nullopt;
    const QByteArray location = head.header("location");
    // A redirect status without a target is treated as the final answer and reported by its
    // status.
    if (location.isEmpty()) return std::nullopt;
    // Location may be relative, so it is resolved against the URL of the request just answered,
    // not the first one.
    const QUrl target = request.url.resolved(QUrl::fromEncoded(location));
    if (!target.isValid() || !sameOrigin(request.url, target)) return RedirectStep{{}, QStringLiteral("Insecure redirect")};
    // `followed` counts the redirects already taken, so 50 are followed and the 51st is refused.
    if (followed >= kRedirectLimit) return RedirectStep{{}, QStringLiteral("Too many redirects")};
    // Method, body and headers carry over, which is what 307 and 308 require; only the cases below
    // change them.
    AIHttpConnection::Request next = request;
    next.url = target;
    // As browsers do: a POST answered by 301, 302 or 303 is followed by a GET.
    if (head.status == 303 || ((head.status == 301 || head.status == 302) && request.method == "POST")) {
        next.method = "GET";
        next.body.clear();
        // With the body gone its type no longer applies. Content-Length needs no removal here, as
        // the connection derives it from the body when sending.
        next.headers.removeIf([](const auto &header) {
            return QByteArrayView(header.first).compare("content-type", Qt::CaseInsensitive) == 0;
        });
    }
    return RedirectStep{std::move(next), {}};
}

// One streamed request; deletes itself once the transfer is over.
class StreamedRequest : public QObject {
public:
    // Holds the stream weakly, so a running request doesn't keep alive a stream that its reader
    // has dropped.
    StreamedRequest(const std::shared_ptr<PieceStream> &stream, StreamedRequestParameters parameters)
        : m_stream(stream), m_parameters(std::move(parameters)) {}

    void start() {
        if (auto stream = m_stream.lock()) {
            // The guarded pointer matters because the stream may outlive this object, which
            // deletes itself in stop.
            stream->setTerminationHandler([self = QPointer<StreamedRequest>(this)] {
                if (self) self->stop();
            });
        }
        open(exchangeRequest(m_parameters.request, "POST", m_parameters.body));
    }

private:
    // Each request, and each redirect it follows, on a connection of its own.
    void open(AIHttpConnection::Request request) {
        // Kept as a copy because the original is moved into the connection, while a redirect needs
        // the URL, method and headers again.
        m_request = request;
        AIHttpConnection::Limits limits;
        // Both limits apply per connection, so each redirect followed gets the full times anew.
        limits.headTime = m_parameters.headTimeout;
        limits.idleTime = m_parameters.timeout;
        AIHttpConnection::Handlers handlers;
        handlers.head = [this] { onHead(); };
        handlers.body = [this] { readMore(); };
        handlers.end = [this] { onEnd(); };
        handlers.failure = [this](AIHttpConnection::Failure failure, const QString &text) { onFailure(failure, text); };
        // The one before goes later: this may run inside its own call.
        if (m_exchange) m_retired.push_back(std::move(m_exchange));
        m_exchange = std::make_unique<AIHttpConnection>(std::move(request), limits, std::move(handlers));
        m_exchange->start();
    }

    // Closes the connection at once, whatever it is doing.
    void stop() {
        // Reached from several paths, including the stream's termination handler while fail or
        // onEnd is still running, so only the first call acts.
        if (m_stopped) return;
        m_stopped = true;
        if (m_exchange) m_exchange->abort();
        // Deferred, since this often runs inside a handler of m_exchange, which this object owns.
        deleteLater();
    }

    void fail(const AIError &error) {
        if (auto stream = m_stream.lock()) stream->fail(error);
        stop();
    }

    void onHead() {
        if (m_stopped) return;
        const AIHttpConnection::Head &head = m_exchange->head();
        if (std::optional<RedirectStep> step = redirectStep(m_request, head, m_redirects)) {
            // The redirect was refused, as it left the origin, had a bad address or was one too
            // many.
            if (!step->next) return fail(AIError::network(step->error));
            ++m_redirects;
            m_exchange->abort();
            return open(std::move(*step->next));
        }
        // Set only for a final answer. While it is empty, readMore ignores body calls, so the body
        // of a redirect is never taken for the reply.
        m_status = head.status;
    }

    // A burst that piled up while the thread was busy is read a share per
    // turn of the event loop, so no turn handles more than that.
    void readMore() {
        // A body call can come before the posted head call, when the status isn't known yet.
        // Nothing is lost, because the connection calls again after the head handler if bytes are
        // waiting. With a continuation already queued, another call would read a second share in
        // the same stretch.
        if (m_stopped || !m_status || m_morePosted) return;
        if (!isSuccess(*m_status)) {
            while (!m_stopped && m_exchange->hasBody()) {
                // Asks for no more than the reader still has room for. When append returns true
                // the message is taken from what has been collected, without waiting for the rest
                // of the body.
                if (m_errorBody.append(m_exchange->readBody(ErrorBodyReader::limit - m_errorBody.bytes().size())))
                    return failWithStatus();
            }
            return;
        }
        readLines(m_exchange->readBody(kReadShare));
        // Both the read and the events it delivered may have stopped the request, so this is
        // tested before the connection is used again.
        if (m_stopped || !m_exchange->hasBody()) return;
        m_morePosted = true;
        // Queued with this object as context, so it is dropped if the object is deleted first. The
        // connection reports its end only after its bytes are read, so the end can't overtake a
        // waiting share.
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_morePosted = false;
                readMore();
            },
            Qt::QueuedConnection);
    }

    void onEnd() {
        if (m_stopped) return;
        if (!m_status) return fail(AIError::network(m_parameters.invalidResponseText));
        if (!isSuccess(*m_status)) return failWithStatus();
        // Lines still held by the reader are handled before the stream is finished. That can
        // itself end the request, hence the check that follows.
        handleResult(m_lines.finish([this](QByteArrayView line) { return handleLine(line); }));
        if (!m_stopped) {
            if (auto stream = m_stream.lock()) stream->finish();
        }
        stop();
    }

    void onFailure(AIHttpConnection::Failure failure, const QString &text) {
        if (m_stopped) return;
        // An error answer says more than how its body ended.
        if (m_status && !isSuccess(*m_status)) return failWithStatus();
        if (failure == AIHttpConnection::Failure::notHttp) return fail(AIError::network(m_parameters.invalidResponseText));
        fail(AIError::network(text));
    }

    void failWithStatus() {
        // Needs m_status to be set; the callers test it first.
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
        // False tells the line reader that no more lines are wanted, here because the stream is
        // gone or has already ended.
        if (!stream || stream->hasEnded()) return false;
        const std::optional<QByteArray> payload = sseDataPayload(line);
        if (!payload) return true;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(*payload, &error);
        // A payload that isn't a JSON object, such as the "[DONE]" mark some services send last,
        // is skipped without ending the stream.
        if (error.error != QJsonParseError::NoError || !document.isObject()) return true;
        try {
            m_parameters.onEvent(document.object(), *stream);
        } catch (const JsonStrict::Error &) {
            // An event of an unexpected shape costs only that event; the lines after it are still
            // read.
            return true;
        }
        // The event may have ended the stream, or stopped this request through the termination
        // handler.
        return !stream->hasEnded() && !m_stopped;
    }

    std::weak_ptr<PieceStream> m_stream;
    StreamedRequestParameters m_parameters;
    AIHttpConnection::Request m_request;
    std::unique_ptr<AIHttpConnection> m_exchange;
    std::vector<std::unique_ptr<AIHttpConnection>> m_retired;
    int m_redirects = 0;
    std::optional<int> m_status;
    ErrorBodyReader m_errorBody;
    SseLineReader m_lines;
    bool m_stopped = false;
    bool m_morePosted = false;
    static constexpr qsizetype kReadShare = 64 * 1024;
};

} // namespace

void startStreamedRequest(const std::shared_ptr<PieceStream> &stream, StreamedRequestParameters parameters) {
    // A stream ended before its request began opens no connection.
    if (stream->hasEnded()) return;
    // Owned by nobody here: the request deletes itself in stop, which its end, its failure or the
    // stream's termination leads to.
    auto *request = new StreamedRequest(stream, std::move(parameters));
    request->start();
}

QCoro::Task<std::optional<QString>> runKeyCheck(KeyCheckRequest check) {
    // What the check learns; shared with the handlers, which may outlive a
    // coroutine whose caller went.
    struct Check {
        std::unique_ptr<AIHttpConnection> exchange;
        std::vector<std::unique_ptr<AIHttpConnection>> retired;
        AIHttpConnection::Request request;
        int redirects = 0;
        std::optional<int> status;
        ErrorBodyReader body;
        std::optional<QString> networkError;
        bool invalid = false;
        QFutureInterface<void> done;
    };
    auto state = std::make_shared<Check>();
    state->done.reportStarted();
    AIHttpConnection::Limits limits;
    limits.headTime = AINetwork::headTimeout;
    limits.idleTime = check.timeout;
    std::function<void(AIHttpConnection::Request)> open;
    // Holds the state weakly, because the state owns the connection whose handlers hold copies of
    // this; a strong pointer would make a cycle that is never freed. Several handlers may call it,
    // so the future is finished only once.
    const auto finish = [weak = std::weak_ptr<Check>(state)] {
        if (auto live = weak.lock()) {
            if (live->exchange) live->exchange->abort();
            if (!live->done.isFinished()) live->done.reportFinished();
        }
    };
    // Captures itself by reference so that a redirect can open the next connection. The function
    // lives in the coroutine beside the state, and the handlers lock the state before they use it.
    open = [weak = std::weak_ptr<Check>(state), limits, finish, &open](AIHttpConnection::Request request) {
        auto live = weak.lock();
        if (!live) return;
        live->request = request;
        AIHttpConnection::Handlers handlers;
        handlers.head = [weak, finish, &open] {
            auto live = weak.lock();
            if (!live) return;
            const AIHttpConnection::Head &head = live->exchange->head();
            if (std::optional<RedirectStep> step = redirectStep(live->request, head, live->redirects)) {
                if (!step->next) {
                    live->networkError = step->error;
                    return finish();
                }
                ++live->redirects;
                // Aborting first keeps the old connection from calling its body or end handler
                // after this one returns. It is then moved to `retired`, not destroyed, as this
                // code is running inside it.
                live->exchange->abort();
                return open(std::move(*step->next));
            }
            live->status = head.status;
        };
        handlers.body = [weak, finish] {
            auto live = weak.lock();
            if (!live || !live->status) return;
            // Read for a success too, though only an error answer's body is used. A full reader
            // ends the check early, as the status is already known.
            while (live->exchange->hasBody())
                if (live->body.append(live->exchange->readBody(ErrorBodyReader::limit - live->body.bytes().size())))
                    return finish();
        };
        handlers.end = [weak, finish] {
            if (auto live = weak.lock(); live && !live->status) live->invalid = true;
            finish();
        };
        handlers.failure = [weak, finish](AIHttpConnection::Failure failure, const QString &text) {
            if (auto live = weak.lock()) {
                if (failure == AIHttpConnection::Failure::notHttp) live->invalid = true;
                else if (!live->status) live->networkError = text;
            }
            finish();
        };
        if (live->exchange) live->retired.push_back(std::move(live->exchange));
        live->exchange = std::make_unique<AIHttpConnection>(std::move(request), limits, std::move(handlers));
        live->exchange->start();
    };
    open(exchangeRequest(check.request, "GET", {}));
    // Suspends without blocking the thread until finish has run; after that the state no longer
    // changes.
    co_await state->done.future();
    // The order matters: network trouble comes first, then an unusable answer, then success. For
    // an error status the service's own message is preferred, and the fixed texts are used only
    // when its body yields none.
    if (state->networkError) co_return QStringLiteral("Network error: ") + *state->networkError;
    if (state->invalid || !state->status) co_return QStringLiteral("Invalid response from the service.");
    if (isSuccess(*state->status)) co_return std::nullopt;
    const std::optional<QString> message = serviceErrorMessage(state->body.bytes());
    if (message) co_return *message;
    if (*state->status == 401 || *state->status == 403)
        co_return QStringLiteral("Invalid or unauthorized key (HTTP %1).").arg(*state->status);
    co_return QStringLiteral("The service responded with HTTP error %1.").arg(*state->status);
}
