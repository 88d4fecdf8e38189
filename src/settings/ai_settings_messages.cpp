#include "settings/ai_settings_messages.h"

#include "ai/ai_service.h"
#include "ai/on_device_provider.h"

std::optional<QString> missingKeyMessage(AIVendor vendor, const AIService &ai) {
    if (vendor == AIVendor::appleIntelligence)
        return AppleIntelligenceProvider(AIService::engineSetup().onDeviceModel).unavailableReason();
    if (ai.hasKey(vendor)) return std::nullopt;
    return QStringLiteral("No key configured");
}

std::optional<QString> engineWarning(const AIService &ai) {
    const AIVendor vendor = ai.vendor();
    const std::optional<QString> missing = missingKeyMessage(vendor, ai);
    if (!missing) return std::nullopt;
    const QString name = AIVendors::displayName(vendor);
    if (vendor == AIVendor::appleIntelligence)
        return name + QStringLiteral(" is selected but isn't ready \u2014 ") + *missing +
               QStringLiteral(". The chat won't answer until that changes.");
    return name + QStringLiteral(" is selected but has no key: the chat won't answer until you add one below.");
}
