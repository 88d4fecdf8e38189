#pragma once

#include "ai/ai_network.h"
#include "ai/ai_provider.h"
#include "ai/ai_vocabulary.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

class OnDeviceModel;
class Preferences;

// Where the engines reach their services; the same for every window.
struct AIEngineSetup {
    QString anthropicHost;
    QString geminiHost;
    std::shared_ptr<OnDeviceModel> onDeviceModel;
    std::chrono::milliseconds turnTimeout = AINetwork::turnTimeout;
    std::chrono::milliseconds keyCheckTimeout = AINetwork::keyCheckTimeout;

    // The vendors' own services and this computer's on-device model.
    static AIEngineSetup standard();
};

// A window's AI assistant: the chosen engine and model (kept in the
// preferences "ai.vendor" and "ai.model"), whether each engine has a key in
// the keyring, and the conversation's error line. Main thread only; keyring
// calls run on a worker thread and are awaited.
class AIService : public QObject {
    Q_OBJECT
public:
    // Reads the two preferences of the standard store (or `preferences`),
    // repairing them as needed, then looks up the keys in the background.
    explicit AIService(QObject *parent = nullptr);
    AIService(Preferences &preferences, QObject *parent = nullptr);

    AIVendor vendor() const { return m_vendor; }
    const QString &modelID() const { return m_modelID; }
    const std::optional<QString> &lastError() const { return m_lastError; }
    // One entry per vendor once the keyring has answered; empty before.
    const QHash<AIVendor, bool> &keyPresence() const { return m_keyPresence; }
    bool hasKey(AIVendor vendor) const { return m_keyPresence.value(vendor, false); }
    // Whether the start (repairs and the first key lookup) has finished.
    bool hasStarted() const { return m_started; }

    // Choosing another engine writes "ai.vendor", resets the model to the
    // engine's default, clears the error line and looks up the keys again.
    // Choosing the current one does nothing.
    void setVendor(AIVendor vendor);
    // Writes "ai.model" when the text differs; not checked against the catalogue.
    void setModelID(const QString &modelID);
    void setLastError(std::optional<QString> text);

    // Trims the key; stores it, or removes the vendor's item when nothing is
    // left. Throws KeychainError (and then refreshes nothing). Clears the
    // error line when the vendor is the chosen one.
    QCoro::Task<void> setAPIKey(QString key, AIVendor vendor);
    // Removes the vendor's item (a missing one is fine). Throws KeychainError.
    QCoro::Task<void> deleteAPIKey(AIVendor vendor);
    QCoro::Task<void> refreshKeyPresence();
    // The first of Anthropic and Gemini holding a key; Anthropic when neither does.
    static QCoro::Task<AIVendor> vendorWithKey();
    // None when the vendor's service accepts the key, else the text to show.
    // Uses no service; resumes on the caller's thread.
    static QCoro::Task<std::optional<QString>> verifyAPIKey(QString key, AIVendor vendor);
    static QString defaultModelID(AIVendor vendor) { return AIVendors::defaultModelID(vendor); }

    // The engine of a vendor under the current setup.
    static std::unique_ptr<AIProvider> makeEngine(AIVendor vendor);
    static const AIEngineSetup &engineSetup();
    // Points every engine elsewhere (tests: a local server, a scripted model).
    static void setEngineSetupForTesting(AIEngineSetup setup);

signals:
    void vendorChanged();
    void modelIDChanged();
    void lastErrorChanged();
    void keyPresenceChanged();
    void started();

private:
    QCoro::Task<void> start(bool vendorNeedsRepair);
    void repairModel();

    Preferences &m_preferences;
    AIVendor m_vendor = AIVendor::anthropic;
    QString m_modelID;
    std::optional<QString> m_lastError;
    QHash<AIVendor, bool> m_keyPresence;
    bool m_started = false;
};
