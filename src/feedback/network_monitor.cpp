/*
 * Passes Qt's reachability on as online or offline, first the current state and then each change.
 */
#include "feedback/network_monitor.h"

void TRVReachabilityMonitor::start(std::function<void(bool)> onUpdate) {
    if (!QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability)) return;
    QNetworkInformation *information = QNetworkInformation::instance();
    if (!information) return;
    m_context = std::make_unique<QObject>();
    // Reachability changes arrive on the main thread, where the instance lives.
    QObject::connect(information, &QNetworkInformation::reachabilityChanged, m_context.get(),
                     [onUpdate](QNetworkInformation::Reachability reachability) { onUpdate(isOnline(reachability)); });
    // Reported at once, so a queue that starts offline knows it before its first flush.
    onUpdate(isOnline(information->reachability()));
}
