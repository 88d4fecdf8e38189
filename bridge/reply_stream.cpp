/*
 * Splices a reply on a worker thread while the answer's bytes come in. begin() starts the thread,
 * arrived() raises the count it waits for, and reply() joins it or splices anew. The count and the
 * abandon flag are shared under the lock.
 */
#include "reply_stream.h"

#include "tool_reply.h"

ReplyStream::ReplyStream(QByteArray before, QByteArray after) : m_before(std::move(before)), m_after(std::move(after)) {}

ReplyStream::~ReplyStream() { stop(); }

void ReplyStream::stop() {
    if (!m_thread.joinable()) return;
    {
        std::lock_guard guard(m_lock);
        m_abandoned = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void ReplyStream::begin(const char *data, qsizetype length) {
    // The old thread must have ended before the fields below are reset without the lock.
    stop();
    m_data = data;
    m_length = length;
    m_available = 0;
    m_abandoned = false;
    m_body = QByteArray();
    m_reply.reset();
    m_thread = std::thread([this] {
        const ArrivedBytes arrived = [this](qsizetype known) {
            std::unique_lock guard(m_lock);
            m_changed.wait(guard, [&] { return m_abandoned || m_available > known; });
            // An unchanged count comes back only after stop().
            return m_abandoned ? known : m_available;
        };
        m_reply = splicedToolReply(m_data, m_length, 0, arrived, m_before, m_after);
    });
}

void ReplyStream::arrived(qsizetype available) {
    {
        std::lock_guard guard(m_lock);
        m_available = available;
    }
    m_changed.notify_one();
}

void ReplyStream::complete(const QByteArray &body) {
    m_body = body;
    arrived(body.size());
}

void ReplyStream::abandon() {
    stop();
    m_data = nullptr;
}

std::optional<QByteArray> ReplyStream::reply(const QByteArray &body) {
    // A set m_body shows that complete() ran; without it, join() could wait for bytes that never
    // come.
    if (m_thread.joinable() && m_data == body.constData() && m_length == body.size() && !m_body.isNull()) {
        m_thread.join();
        m_body = QByteArray();
        return std::move(m_reply);
    }
    stop();
    return splicedToolReply(body, m_before, m_after);
}
