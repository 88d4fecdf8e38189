#pragma once

#include "ai/ai_vocabulary.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <optional>

// An answer that grew past PieceStream::characterLimit: it is stopped, and
// nothing of it is used.
class AIReplyTooLong : public std::exception {
public:
    const char *what() const noexcept override;
    // "The reply grew past 8 MB, …": the chat's error line.
    static QString description();
};

// The text pieces of one answer, from the engine that writes them to the turn
// that reads them. The producer sends pieces and then finishes or fails the
// stream once; the consumer awaits them in order. Sending never waits; the
// queue is bounded by the answer's own limit: a piece that would take the
// characters sent past characterLimit fails the stream with AIReplyTooLong
// instead (far above any real answer: the engines ask for 16,000 tokens at
// most). Once the stream has ended (finished, failed, cancelled or
// destroyed) every further send, finish or fail is ignored, and the
// termination handler has run, exactly once. Main thread.
class PieceStream : public QObject {
public:
    // UTF-16 code units of text in one answer.
    static constexpr qsizetype characterLimit = 8 * 1024 * 1024;

    PieceStream() = default;
    // Ends the stream as a cancel would.
    ~PieceStream() override;

    // Producer side.
    void send(const QString &piece);
    void finish();
    void fail(const AIError &error);
    void fail(std::exception_ptr error);
    // Runs once when the stream ends, whichever way; at once when it has ended already.
    void setTerminationHandler(std::function<void()> handler);

    // Consumer side: the next piece, or none at the end; throws the stream's
    // error after the pieces sent before it.
    QCoro::Task<std::optional<QString>> next();
    // Ends the stream without an error; pieces not yet read are dropped.
    void cancel();

    bool hasEnded() const { return m_ended; }
    bool wasCancelled() const { return m_cancelled; }

private:
    class Wait;
    void end();
    // Resumes the waiting consumer on a later turn of the event loop.
    void wake();
    bool isReady() const { return !m_pieces.empty() || m_ended; }

    std::deque<QString> m_pieces;
    qsizetype m_sent = 0;
    std::exception_ptr m_error;
    std::function<void()> m_onTermination;
    bool m_ended = false;
    bool m_cancelled = false;
    std::coroutine_handle<> m_waiter;
    bool m_wakePosted = false;
};
