#include "settings/ai_key_row_model.h"

#include "ai/ai_service.h"
#include "platform/keychain.h"

namespace {

// The published beginning of each engine's API keys.
QString aiKeyRowKeyHint(AIVendor vendor) {
    switch (vendor) {
    case AIVendor::anthropic: return QStringLiteral("sk-ant-...");
    case AIVendor::gemini: return QStringLiteral("AIza...");
    case AIVendor::appleIntelligence: break;
    }
    return {};
}

QString aiKeyRowErrorText(const std::exception &error) {
    if (const auto *keychain = dynamic_cast<const KeychainError *>(&error)) return keychain->userText();
    return QString::fromUtf8(error.what());
}

} // namespace

AIKeyRowModel::AIKeyRowModel(AIService &ai, AIVendor vendor, QObject *parent)
    : QObject(parent), m_ai(&ai), m_vendor(vendor) {
    connect(&ai, &AIService::keyPresenceChanged, this, &AIKeyRowModel::changed);
}

bool AIKeyRowModel::hasSavedKey() const { return m_ai && m_ai->hasKey(m_vendor); }

bool AIKeyRowModel::usingSavedKey() const { return hasSavedKey() && m_key.trimmed().isEmpty(); }

bool AIKeyRowModel::canTest() const {
    if (m_state == TestState::testing) return false;
    return !m_key.trimmed().isEmpty() || hasSavedKey();
}

QString AIKeyRowModel::secondButtonTitle() const {
    return usingSavedKey() ? QStringLiteral("Remove") : QStringLiteral("Save");
}

bool AIKeyRowModel::canUseSecondButton() const {
    if (m_saving) return false;
    return !m_key.trimmed().isEmpty() || hasSavedKey();
}

std::optional<QString> AIKeyRowModel::resultText() const {
    switch (m_state) {
    case TestState::ok:
        return m_key.trimmed().isEmpty() ? QStringLiteral("The saved key is valid.") : QStringLiteral("The key is valid.");
    case TestState::fail: return m_failureText;
    case TestState::idle:
    case TestState::testing: break;
    }
    return std::nullopt;
}

QString AIKeyRowModel::headerText() const {
    return AIVendors::displayName(m_vendor) + QStringLiteral(" \u2014 ") + aiKeyRowKeyHint(m_vendor);
}

QString AIKeyRowModel::statusText() const {
    return hasSavedKey() ? QStringLiteral("Key saved in the system keyring") : QStringLiteral("No key configured");
}

void AIKeyRowModel::setKey(const QString &key) {
    if (key == m_key) return;
    m_key = key;
    m_state = TestState::idle;
    m_failureText.clear();
    m_message.reset();
    emit changed();
}

void AIKeyRowModel::setState(TestState state, QString failureText) {
    m_state = state;
    m_failureText = std::move(failureText);
    emit changed();
}

void AIKeyRowModel::setMessage(std::optional<QString> message) {
    m_message = std::move(message);
    emit changed();
}

void AIKeyRowModel::setSaving(bool saving) {
    m_saving = saving;
    emit changed();
}

QCoro::Task<> AIKeyRowModel::fillOnAppear() {
    if (!m_key.isEmpty() || !hasSavedKey() || m_reading) co_return;
    QPointer<AIKeyRowModel> self(this);
    m_reading = true;
    emit changed();
    const std::optional<QString> saved = co_await keychainReadAwaited(AIVendors::keychainAccount(m_vendor));
    if (!self) co_return;
    m_reading = false;
    if (saved && m_key.isEmpty() && hasSavedKey())
        setKey(*saved);
    else
        emit changed();
}

QCoro::Task<> AIKeyRowModel::test() {
    if (!canTest()) co_return;
    QPointer<AIKeyRowModel> self(this);
    setState(TestState::testing);
    QString key = m_key.trimmed();
    if (key.isEmpty()) {
        const std::optional<QString> saved = co_await keychainReadAwaited(AIVendors::keychainAccount(m_vendor));
        if (!self) co_return;
        key = saved.value_or(QString());
    }
    const std::optional<QString> failure = co_await AIService::verifyAPIKey(key, m_vendor);
    // The row may have gone while the engine answered.
    if (!self) co_return;
    if (failure)
        setState(TestState::fail, *failure);
    else
        setState(TestState::ok);
}

QCoro::Task<> AIKeyRowModel::pressSecondButton() {
    if (!canUseSecondButton()) co_return;
    if (usingSavedKey())
        co_await remove();
    else
        co_await save();
}

QCoro::Task<> AIKeyRowModel::save() {
    if (!m_ai || m_saving) co_return;
    QPointer<AIKeyRowModel> self(this);
    setSaving(true);
    std::optional<QString> failure;
    try {
        co_await m_ai->setAPIKey(m_key, m_vendor);
    } catch (const std::exception &error) {
        failure = aiKeyRowErrorText(error);
    }
    if (!self) co_return;
    if (failure) {
        m_saving = false;
        setMessage(failure);
        co_return;
    }
    const std::optional<QString> stored = co_await keychainReadAwaited(AIVendors::keychainAccount(m_vendor));
    if (!self) co_return;
    m_saving = false;
    if (stored) m_key = *stored;
    m_message.reset();
    setState(TestState::idle);
}

QCoro::Task<> AIKeyRowModel::remove() {
    if (!m_ai || m_saving) co_return;
    QPointer<AIKeyRowModel> self(this);
    setSaving(true);
    std::optional<QString> failure;
    try {
        co_await m_ai->deleteAPIKey(m_vendor);
    } catch (const std::exception &error) {
        failure = aiKeyRowErrorText(error);
    }
    if (!self) co_return;
    m_saving = false;
    if (failure) {
        setMessage(failure);
        co_return;
    }
    m_key.clear();
    m_message.reset();
    setState(TestState::idle);
}
