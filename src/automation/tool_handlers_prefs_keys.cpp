// The AI engines' API keys, through the window's assistant service: stored in
// the keyring or removed, never read back, echoed or logged.

#include "ai/ai_service.h"
#include "automation/command_frame.h"
#include "automation/tool_groups.h"
#include "automation/tool_table.h"
#include "state/app_state.h"
#include "platform/command_error.h"

#include <QPointer>

using namespace ToolFrame;
using namespace Qt::StringLiterals;

namespace {

AIVendor keyToolVendor(const QJsonObject &arguments) {
    const QString vendor = requiredString(arguments, QStringLiteral("vendor"));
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

class AIKeyTools : public TRVToolGroup {
public:
    using TRVToolGroup::TRVToolGroup;

    void addTools(TRVToolTable &table) override {
        table.add(u"prefs.hasAIKey"_s, this, &AIKeyTools::hasAIKey);
        table.add(u"prefs.setAIKey"_s, this, &AIKeyTools::setAIKey);
        table.add(u"prefs.clearAIKey"_s, this, &AIKeyTools::clearAIKey);
    }

private:
    // AI engine keys: stored or removed, never read back.
    QCoro::Task<QJsonValue> hasAIKey(QJsonObject arguments);
    QCoro::Task<QJsonValue> setAIKey(QJsonObject arguments);
    QCoro::Task<QJsonValue> clearAIKey(QJsonObject arguments);
};

} // namespace

std::unique_ptr<TRVToolGroup> makeAIKeyTools(const TRVToolWindows &windows) {
    return std::make_unique<AIKeyTools>(windows);
}

QCoro::Task<QJsonValue> AIKeyTools::hasAIKey(QJsonObject arguments) {
    const AppState *window = resolveWindow(arguments);
    co_return keyToolPresence(window->ai(), keyToolVendor(arguments));
}

QCoro::Task<QJsonValue> AIKeyTools::setAIKey(QJsonObject arguments) {
    QPointer<AppState> window = resolveWindow(arguments);
    const AIVendor vendor = keyToolVendor(arguments);
    // A blank key fails here, so the service never removes the key instead.
    const QString key = requiredString(arguments, QStringLiteral("key"));
    co_await window->ai().setAPIKey(key, vendor);
    co_return keyToolPresence(keyToolService(window), vendor);
}

QCoro::Task<QJsonValue> AIKeyTools::clearAIKey(QJsonObject arguments) {
    QPointer<AppState> window = resolveWindow(arguments);
    const AIVendor vendor = keyToolVendor(arguments);
    co_await window->ai().deleteAPIKey(vendor);
    co_return keyToolPresence(keyToolService(window), vendor);
}
