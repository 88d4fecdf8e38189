/*
 * Carries text pieces from a producer to one awaiting coroutine through a queue. finish, fail and
 * cancel meet in end(), which fixes the final state, runs the termination handler and wakes the
 * reader. Resuming always goes through the event loop, so a producer never runs the reader's code
 * inside its own call.
 */
#include "ai/piece_stream.h"

#include <QMetaObject>

#include <utility>

// The consumer's wait for the next piece or the end.
class PieceStream::Wait {
public:
    explicit Wait(PieceStream *stream) : m_stream(stream) {}
    ~Wait() {
        // A coroutine destroyed while it waits takes its handle back, so a wake already queued
        // finds nothing to resume.
        if (m_handle && m_stream->m_waiter == m_handle) m_stream->m_waiter = {};
    }
    bool await_ready() const noexcept { return m_stream->isReady(); }
    void await_suspend(std::coroutine_handle<> handle) noexcept {
        m_handle = handle;
        m_stream->m_waiter = handle;
    }
    void await_resume() noexcept { m_handle = {}; }

private:
    PieceStream *m_stream;
    std::coroutine_handle<> m_handle;
};

PieceStream::~PieceStream() {
    if (!m_ended) {
        m_cancelled = true;
        m_pieces.clear();
        // Set before the handler runs, so that calls it makes back into the stream are ignored.
        m_ended = true;
        if (auto handler = std::move(m_onTermination)) handler();
    }
}

const char *AIReplyTooLong::what() const noexcept { return "The reply grew past its limit."; }

QString AIReplyTooLong::description() {
    return QStringLiteral("The reply grew past %1 MB, far beyond any real answer, so it was stopped and nothing of it "
                          "was written.")
        .arg(PieceStream::characterLimit / (1024 * 1024));
}

void PieceStream::send(const QString &piece) {
    if (m_ended) return;
    // m_sent never exceeds the limit, so the subtraction can't go negative, and no sum can
    // overflow. Pieces already read still count. Unlike other failures, this one drops the queue,
    // so the error comes next.
    if (piece.size() > characterLimit - m_sent) {
        m_pieces.clear();
        fail(std::make_exception_ptr(AIReplyTooLong()));
        return;
    }
    m_sent += piece.size();
    m_pieces.push_back(piece);
    wake();
}

void PieceStream::finish() {
    if (m_ended) return;
    end();
}

void PieceStream::fail(const AIError &error) { fail(std::make_exception_ptr(error)); }

void PieceStream::fail(std::exception_ptr error) {
    if (m_ended) return;
    m_error = std::move(error);
    end();
}

void PieceStream::cancel() {
    if (m_ended) return;
    m_cancelled = true;
    m_pieces.clear();
    end();
}

void PieceStream::setTerminationHandler(std::function<void()> handler) {
    if (m_ended) {
        if (handler) handler();
        return;
    }
    m_onTermination = std::move(handler);
}

void PieceStream::end() {
    m_ended = true;
    // The handler may end the producer, which may touch this stream again:
    // it runs after the state is final and only once.
    if (auto handler = std::move(m_onTermination)) {
        m_onTermination = nullptr;
        handler();
    }
    wake();
}

void PieceStream::wake() {
    if (!m_waiter || m_wakePosted) return;
    // Several sends in one turn share one queued resume.
    m_wakePosted = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_wakePosted = false;
            // The handle is cleared before resuming because the reader may wait again at once and
            // store a new one. Nothing touches the stream after the resume.
            if (std::coroutine_handle<> waiter = std::exchange(m_waiter, {})) waiter.resume();
        },
        Qt::QueuedConnection);
}

QCoro::Task<std::optional<QString>> PieceStream::next() {
    while (!isReady()) co_await Wait(this);
    // Queued pieces go out before the error or the end.
    if (!m_pieces.empty()) {
        QString piece = std::move(m_pieces.front());
        m_pieces.pop_front();
        co_return piece;
    }
    if (m_error) std::rethrow_exception(m_error);
    co_return std::nullopt;
}
