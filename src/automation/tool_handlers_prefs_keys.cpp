// The AI engines' API keys, through the window's assistant service: stored in
// the keyring or removed, never read back, echoed or logged.

#include "ai/ai_service.h"
#include "automation/command_server.h"
#include "state/app_state.h"
#include "platform/command_error.h"

#include <QPointer>

namespace {

AIVendor keyToolVendor(const QJsonObject &arguments) {
    const QString vendor = TRVCommandServer::requiredString(arguments, QStringLiteral("vendor"));
    if (const auto known = AIVendors::fromRawValue(vendor)) return *known;
    QStringList names;
    for (AIVendor each : AIVendors::all()) names.append(AIVendors::rawValue(each));
    throw TRVCommandError(QStringLiteral("invalid_arguments"), QStringLiteral("\"%1\" isn't a known AI engine: use one of %2.")
                                                                    .arg(vendor, names.join(QStringLiteral(", "))));
}

QJsonObject keyToolPresence(const AIService &service, AIVendor vendor) {
    return QJsonObject{{QStringLiteral("vendor"), AIVendors::rawValue(vendor)},
                       {QStringLiteral("hasKey"), service.hasKey(vendor)}};
}

// The window's service, or the end of the call when the window went away.
AIService &keyToolService(const QPointer<AppState> &window) {
    if (!window)
        throw TRVCommandError(QStringLiteral("failed"), QStringLiteral("The window was closed before the key was stored."));
    return window->ai();
}

} // namespace

QCoro::Task<QJsonValue> TRVCommandServer::hasAIKey(QJsonObject arguments) {
    const AppState *window = resolveWindow(arguments);
    co_return keyToolPresence(window->ai(), keyToolVendor(arguments));
}

QCoro::Task<QJsonValue> TRVCommandServer::setAIKey(QJsonObject arguments) {
    QPointer<AppState> window = resolveWindow(arguments);
    const AIVendor vendor = keyToolVendor(arguments);
    // A blank key fails here, so the service never removes the key instead.
    const QString key = requiredString(arguments, QStringLiteral("key"));
    co_await window->ai().setAPIKey(key, vendor);
    co_return keyToolPresence(keyToolService(window), vendor);
}

QCoro::Task<QJsonValue> TRVCommandServer::clearAIKey(QJsonObject arguments) {
    QPointer<AppState> window = resolveWindow(arguments);
    const AIVendor vendor = keyToolVendor(arguments);
    co_await window->ai().deleteAPIKey(vendor);
    co_return keyToolPresence(keyToolService(window), vendor);
}
