#pragma once

#include "feedback/feedback_queue.h"

#include <QFuture>
#include <QPromise>

#include <qcoro/qcorofuture.h>

#include <memory>
#include <vector>

// A sender that records what it is given and answers from a script (delivered
// once the script is used up); held answers wait until released.
class ScriptedFeedbackSender : public TRVFeedbackSender {
public:
    QList<QByteArray> bodies;
    QList<TRVFeedbackDelivery> answers;
    bool hold = false;

    QCoro::Task<TRVFeedbackDelivery> send(QByteArray body) override {
        bodies.append(body);
        const TRVFeedbackDelivery answer = answers.isEmpty() ? TRVFeedbackDelivery::delivered() : answers.takeFirst();
        if (!hold) co_return answer;
        auto promise = std::make_shared<QPromise<TRVFeedbackDelivery>>();
        promise->start();
        m_held.push_back({promise, answer});
        QFuture<TRVFeedbackDelivery> future = promise->future();
        co_return co_await future;
    }

    int heldCount() const { return int(m_held.size()); }
    void releaseAll() {
        auto held = std::move(m_held);
        m_held.clear();
        for (auto &[promise, answer] : held) {
            promise->addResult(answer);
            promise->finish();
        }
    }

private:
    std::vector<std::pair<std::shared_ptr<QPromise<TRVFeedbackDelivery>>, TRVFeedbackDelivery>> m_held;
};

// A monitor the test switches.
class SwitchedNetworkMonitor : public TRVNetworkMonitor {
public:
    void start(std::function<void(bool)> onUpdate) override { m_onUpdate = std::move(onUpdate); }
    void report(bool online) {
        if (m_onUpdate) m_onUpdate(online);
    }

private:
    std::function<void(bool)> m_onUpdate;
};
