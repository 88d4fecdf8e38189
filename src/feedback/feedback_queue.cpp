#include "feedback/feedback_queue.h"

#include "platform/app_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QNetworkInformation>

TRVFeedbackQueue &TRVFeedbackQueue::shared() {
    static TRVFeedbackQueue *instance = [] {
        auto *queue = new TRVFeedbackQueue;
        if (QCoreApplication *app = QCoreApplication::instance()) queue->setParent(app);
        return queue;
    }();
    return *instance;
}

void TRVFeedbackQueue::start() {
    if (m_started) return;
    m_started = true;
    // Without a reachability backend the network counts as up.
    if (QNetworkInformation::loadDefaultBackend() && QNetworkInformation::instance()) {
        QNetworkInformation *info = QNetworkInformation::instance();
        connect(info, &QNetworkInformation::reachabilityChanged, this, [this](QNetworkInformation::Reachability r) {
            setOnline(r == QNetworkInformation::Reachability::Online || r == QNetworkInformation::Reachability::Unknown);
        });
    }
    refreshPendingCount();
    flush();
}

void TRVFeedbackQueue::setOnline(bool online) {
    const bool cameOnline = online && !m_online;
    m_online = online;
    if (cameOnline) flush();
}

void TRVFeedbackQueue::flush() {
    // Nothing is queued until feedback reports land.
}

void TRVFeedbackQueue::refreshPendingCount() {
    const int count = int(QDir(appDataFolder() + QStringLiteral("/outbox")).entryList(QDir::Files).size());
    if (count == m_pendingCount) return;
    m_pendingCount = count;
    emit pendingCountChanged();
}
