#pragma once

#include "ai/ai_network.h"
#include "ai/ai_provider.h"
#include "ai/ai_reply.h"
#include "ai/ai_vocabulary.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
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

// One prompt waiting for its turn or running it. `context` is asked when the
// turn starts; `apply` only for a reply with file edits.
struct PendingSend {
    QUuid id;
    QString prompt;
    std::function<QCoro::Task<AITurnContext>()> context;
    std::function<QCoro::Task<AIFilesOutcome>(QList<AIFileEdit>)> apply;
};

// The answer under way: the engine's stream, and whether it was stopped.
struct AIStreamTask {
    std::shared_ptr<PieceStream> stream;
    bool cancelled = false;
};

// A window's AI assistant: the chosen engine and model (kept in the
// preferences "ai.vendor" and "ai.model"), whether each engine has a key in
// the keyring, the conversation with its error line, and the prompts waiting
// for their turn. Turns never overlap and run in arrival order; the run lives
// in the send that started it. Main thread only; keyring calls run on a
// worker thread and are awaited.
class AIService : public QObject {
    Q_OBJECT
public:
    // Reads the two preferences of the standard store (or `preferences`),
    // repairing them as needed, then looks up the keys in the background.
    explicit AIService(QObject *parent = nullptr);
    AIService(Preferences &preferences, QObject *parent = nullptr);
    // Cancels the answer under way; its turn then ends quietly.
    ~AIService() override;

    AIVendor vendor() const { return m_vendor; }
    const QString &modelID() const { return m_modelID; }
    const std::optional<QString> &lastError() const { return m_lastError; }
    // One entry per vendor once the keyring has answered; empty before.
    const QHash<AIVendor, bool> &keyPresence() const { return m_keyPresence; }
    bool hasKey(AIVendor vendor) const { return m_keyPresence.value(vendor, false); }
    // Whether the start (repairs and the first key lookup) has finished.
    bool hasStarted() const { return m_started; }
    const QList<AIMessage> &messages() const { return m_messages; }
    std::optional<AIMessage> message(const QUuid &id) const;
    const QList<PendingSend> &queued() const { return m_queued; }
    const std::optional<AIStreamTask> &streamTask() const { return m_streamTask; }
    // An answer is being received or handled.
    bool isStreaming() const { return m_isStreaming; }
    // A run of turns is under way: a new prompt waits in the queue.
    bool isProcessing() const { return m_isProcessing; }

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

    // Trims the prompt (a blank one does nothing). During a run it joins the
    // queue and returns; otherwise it runs the turn and every prompt queued
    // meanwhile, and returns when the last has finished. Never throws.
    QCoro::Task<void> send(QString prompt, std::function<QCoro::Task<AITurnContext>()> context,
                           std::function<QCoro::Task<AIFilesOutcome>(QList<AIFileEdit>)> apply);
    // Cancels the answer under way and drops the waiting prompts; the
    // cancelled turn still finishes with what it received.
    void stop();
    // Stops, then empties the conversation and the error line.
    void clearConversation();

    // The turn's text and reply format.
    static QString buildTurnText(const QString &prompt, const QString &fileText, const QString &fileName,
                                 const std::optional<ProjectContext> &project);
    static QString projectSection(const ProjectContext &project);
    static const QString &systemPrompt();
    // The first balanced {…} of the answer (braces in strings don't count).
    static std::optional<QString> extractReplyObject(const QString &text);
    static std::optional<AIResponse> decodeReply(const QString &text);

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
    // Messages were added or removed.
    void messagesChanged();
    // One message changed in place.
    void messageChanged(const QUuid &id);
    void queuedChanged();
    void isStreamingChanged();
    void isProcessingChanged();
    void streamTaskChanged();

private:
    QCoro::Task<void> start(bool vendorNeedsRepair);
    void repairModel();
    QCoro::Task<void> processTurn(PendingSend pending);
    QCoro::Task<void> finishTurn(QUuid replyID, QString text, qint64 characters,
                                 std::function<QCoro::Task<AIFilesOutcome>(QList<AIFileEdit>)> apply);
    AIMessage *findMessage(const QUuid &id);
    void setIsStreaming(bool value);
    void setIsProcessing(bool value);
    void setStreamTask(std::optional<AIStreamTask> task);

    Preferences &m_preferences;
    AIVendor m_vendor = AIVendor::anthropic;
    QString m_modelID;
    std::optional<QString> m_lastError;
    QHash<AIVendor, bool> m_keyPresence;
    bool m_started = false;
    quint64 m_keyLookups = 0;
    QList<AIMessage> m_messages;
    QList<PendingSend> m_queued;
    std::optional<AIStreamTask> m_streamTask;
    bool m_isStreaming = false;
    bool m_isProcessing = false;
    // How many times stop was called.
    quint64 m_stops = 0;
};
