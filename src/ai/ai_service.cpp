/*
 * Keeps a window's engine choice, model and key presence in step with the preferences and the
 * keyring, and builds engines from one setup shared by the whole process. Construction reads the
 * stored vendor at once and leaves the keyring to a detached coroutine, which ends by emitting
 * started. The member coroutines hold a QPointer to the object and test it before touching members
 * after an await, because the window may go away meanwhile. Overlapping key lookups are told apart
 * by a counter.
 */
#include "ai/ai_service.h"

#include "ai/anthropic_provider.h"
#include "ai/gemini_provider.h"
#include "ai/on_device_provider.h"
#include "platform/detached_task.h"
#include "platform/keychain.h"
#include "platform/preferences.h"

#include <QPointer>

namespace {

const QString kVendorKey = QStringLiteral("ai.vendor");
const QString kModelKey = QStringLiteral("ai.model");

// Built on first use rather than at program start. The reference is mutable so that
// setEngineSetupForTesting can replace the one setup that all engines are made from.
AIEngineSetup &currentEngineSetup() {
    static AIEngineSetup setup = AIEngineSetup::standard();
    return setup;
}

bool isCatalogueModel(AIVendor vendor, const QString &id) {
    for (const AIModel &model : AIVendors::models(vendor))
        if (model.id == id) return true;
    return false;
}

// Turns a false result into an exception, so that setAPIKey and deleteAPIKey stop before they
// refresh anything.
QCoro::Task<void> deleteKeyItem(AIVendor vendor) {
    const bool gone = co_await keychainDeleteAwaited(keychainQuery(AIVendors::keychainAccount(vendor)));
    if (!gone) throw KeychainError::unexpectedStatus(-1, QStringLiteral("The keyring could not be reached."));
}

} // namespace

AIEngineSetup AIEngineSetup::standard() {
    AIEngineSetup setup;
    setup.anthropicHost = AnthropicProvider::defaultHost();
    setup.geminiHost = GeminiProvider::defaultHost();
    setup.onDeviceModel = systemOnDeviceModel();
    return setup;
}

AIService::AIService(QObject *parent) : AIService(Preferences::standard(), parent) {}

AIService::AIService(Preferences &preferences, QObject *parent) : QObject(parent), m_preferences(preferences) {
    const auto stored = AIVendors::fromRawValue(m_preferences.stringValue(kVendorKey).value_or(QString()));
    // With a stored vendor the model is settled before the constructor returns; without one
    // m_modelID stays empty until start() has found a vendor.
    if (stored) {
        m_vendor = *stored;
        repairModel();
    }
    // The vendor to start with when none is stored depends on the keyring,
    // which is asked off this thread; the model waits for it.
    startDetached([self = QPointer<AIService>(this), repair = !stored]() -> QCoro::Task<> {
        if (self) co_await self->start(repair);
    });
}

// Needs m_vendor to be final, since the stored model is checked against that vendor's catalogue.
// It emits nothing; start() sends the signals itself.
void AIService::repairModel() {
    const QString stored = m_preferences.stringValue(kModelKey).value_or(QString());
    if (isCatalogueModel(m_vendor, stored)) {
        m_modelID = stored;
        return;
    }
    m_modelID = defaultModelID(m_vendor);
    m_preferences.setString(kModelKey, m_modelID);
}

QCoro::Task<void> AIService::start(bool vendorNeedsRepair) {
    QPointer<AIService> self(this);
    if (vendorNeedsRepair) {
        const AIVendor found = co_await vendorWithKey();
        if (!self) co_return;
        // A choice made meanwhile, here or in another window, stands.
        const auto chosen = AIVendors::fromRawValue(m_preferences.stringValue(kVendorKey).value_or(QString()));
        if (!chosen) m_preferences.setString(kVendorKey, AIVendors::rawValue(found));
        m_vendor = chosen.value_or(found);
        // setVendor may have set a fitting model during the await; then it is kept. An m_modelID
        // that is still empty gets repaired.
        if (!isCatalogueModel(m_vendor, m_modelID)) repairModel();
        emit vendorChanged();
        emit modelIDChanged();
    }
    co_await refreshKeyPresence();
    if (!self) co_return;
    m_started = true;
    emit started();
}

void AIService::setVendor(AIVendor vendor) {
    // The current vendor changes nothing, even when another window has stored
    // another one; only before the start has stored any is it written.
    if (vendor == m_vendor &&
        (m_started || AIVendors::fromRawValue(m_preferences.stringValue(kVendorKey).value_or(QString()))))
        return;
    m_vendor = vendor;
    m_preferences.setString(kVendorKey, AIVendors::rawValue(vendor));
    emit vendorChanged();
    // Runs after vendorChanged, so a directly connected slot of that signal still sees the
    // previous vendor's model.
    setModelID(defaultModelID(vendor));
    setLastError(std::nullopt);
    startDetached([self = QPointer<AIService>(this)]() -> QCoro::Task<> {
        if (self) co_await self->refreshKeyPresence();
    });
}

void AIService::setModelID(const QString &modelID) {
    if (modelID == m_modelID) return;
    m_modelID = modelID;
    m_preferences.setString(kModelKey, modelID);
    emit modelIDChanged();
}

void AIService::setLastError(std::optional<QString> text) {
    if (text == m_lastError) return;
    m_lastError = std::move(text);
    emit lastErrorChanged();
}

QCoro::Task<void> AIService::setAPIKey(QString key, AIVendor vendor) {
    QPointer<AIService> self(this);
    const QString trimmed = key.trimmed();
    if (trimmed.isEmpty())
        co_await deleteKeyItem(vendor);
    else
        co_await keychainSaveAwaited(trimmed, AIVendors::keychainAccount(vendor));
    if (!self) co_return;
    co_await refreshKeyPresence();
    // Compared after both awaits, so the vendor selected by now counts, not the one selected when
    // the call began.
    if (self && vendor == m_vendor) setLastError(std::nullopt);
}

QCoro::Task<void> AIService::deleteAPIKey(AIVendor vendor) {
    QPointer<AIService> self(this);
    co_await deleteKeyItem(vendor);
    if (self) co_await refreshKeyPresence();
}

QCoro::Task<void> AIService::refreshKeyPresence() {
    QPointer<AIService> self(this);
    // Only the latest lookup answers: an earlier one may have read the keyring
    // before a key was stored.
    const quint64 generation = ++m_keyLookups;
    // Filled locally and published in one step, so observers never see a half-finished table.
    QHash<AIVendor, bool> presence;
    for (AIVendor vendor : AIVendors::all()) {
        const auto value = co_await keychainReadAwaited(AIVendors::keychainAccount(vendor));
        presence.insert(vendor, value && !value->isEmpty());
    }
    // Example: lookup 1 is still reading when lookup 2 raises the counter to 2; lookup 1 then
    // finds 1 != 2 and drops its result.
    if (!self || generation != m_keyLookups) co_return;
    if (presence == m_keyPresence) co_return;
    m_keyPresence = presence;
    emit keyPresenceChanged();
}

QCoro::Task<AIVendor> AIService::vendorWithKey() {
    for (AIVendor vendor : AIVendors::all()) {
        // The on-device engine needs no key, so the keyring can't speak for it.
        if (vendor == AIVendor::appleIntelligence) continue;
        const auto value = co_await keychainReadAwaited(AIVendors::keychainAccount(vendor));
        if (value && !value->isEmpty()) co_return vendor;
    }
    co_return AIVendor::anthropic;
}

QCoro::Task<std::optional<QString>> AIService::verifyAPIKey(QString key, AIVendor vendor) {
    const QString trimmed = key.trimmed();
    if (trimmed.isEmpty()) co_return QStringLiteral("No key to verify.");
    const AIEngineSetup setup = engineSetup();
    switch (vendor) {
    case AIVendor::anthropic: {
        // The engine lives in this coroutine's frame and so outlasts the check awaited on it.
        const AnthropicProvider engine(setup.anthropicHost, setup.turnTimeout, setup.keyCheckTimeout);
        co_return co_await engine.verifyKey(trimmed);
    }
    case AIVendor::gemini: {
        const GeminiProvider engine(setup.geminiHost, setup.turnTimeout, setup.keyCheckTimeout);
        co_return co_await engine.verifyKey(trimmed);
    }
    case AIVendor::appleIntelligence:
        co_return QStringLiteral("This engine runs on-device and needs no key.");
    }
    co_return std::nullopt;
}

// Unlike makeAIProvider, takes hosts, time-outs and the on-device model from the current setup, so
// a setup replaced for testing governs the engines made afterwards.
std::unique_ptr<AIProvider> AIService::makeEngine(AIVendor vendor) {
    const AIEngineSetup &setup = engineSetup();
    switch (vendor) {
    case AIVendor::anthropic:
        return std::make_unique<AnthropicProvider>(setup.anthropicHost, setup.turnTimeout, setup.keyCheckTimeout);
    case AIVendor::gemini:
        return std::make_unique<GeminiProvider>(setup.geminiHost, setup.turnTimeout, setup.keyCheckTimeout);
    case AIVendor::appleIntelligence: return std::make_unique<AppleIntelligenceProvider>(setup.onDeviceModel);
    }
    return nullptr;
}

const AIEngineSetup &AIService::engineSetup() { return currentEngineSetup(); }

void AIService::setEngineSetupForTesting(AIEngineSetup setup) { currentEngineSetup() = std::move(setup); }
