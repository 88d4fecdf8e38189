#pragma once

#include "feedback/feedback_queue.h"

#include <QNetworkInformation>
#include <QObject>

#include <memory>

// Follows the system's reachability through QNetworkInformation: only
// Disconnected counts as offline. Without a backend (containers, minimal
// systems) nothing is reported and the machine counts as online.
class TRVReachabilityMonitor : public TRVNetworkMonitor {
public:
    void start(std::function<void(bool online)> onUpdate) override;
    static bool isOnline(QNetworkInformation::Reachability reachability) {
        return reachability != QNetworkInformation::Reachability::Disconnected;
    }

private:
    // Ends the connection when the monitor goes.
    std::unique_ptr<QObject> m_context;
};
