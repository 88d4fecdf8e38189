#pragma once

#include "http_client.h"

#include <QByteArray>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

// Makes the tools/call reply from the application's answer while the answer
// arrives: a thread of its own splices each byte once it is in (see
// splicedToolReply()), so the reply is ready soon after the last byte
// instead of one pass later. Nothing is written anywhere: the caller sends
// the reply only once the answer is complete.
class ReplyStream : public HttpBodyWatcher {
public:
    // `before` and `after` as splicedToolReply() takes them.
    ReplyStream(QByteArray before, QByteArray after);
    ~ReplyStream() override;

    void begin(const char *data, qsizetype length) override;
    void arrived(qsizetype available) override;
    void complete(const QByteArray &body) override;
    void abandon() override;

    // The reply for the complete answer `body`: the one made while it
    // arrived when it was followed, else made now. nullopt when the answer
    // is not one to splice.
    std::optional<QByteArray> reply(const QByteArray &body);

private:
    void stop();

    const QByteArray m_before;
    const QByteArray m_after;
    std::mutex m_lock;
    std::condition_variable m_changed;
    qsizetype m_available = 0;
    bool m_abandoned = false;
    const char *m_data = nullptr;
    qsizetype m_length = 0;
    QByteArray m_body; // the complete answer, while the thread may read it
    std::optional<QByteArray> m_reply;
    std::thread m_thread;
};
