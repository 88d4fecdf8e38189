// The AI engines' API keys: stored in the keyring or removed, never read back,
// echoed or logged.

#include "automation/command_error.h"
#include "automation/command_server.h"
#include "platform/keychain.h"

namespace {

// The engines' identifiers; each keeps its key under "apikey.<engine>".
const QStringList &aiEngineNames() {
    static const QStringList names{QStringLiteral("anthropic"), QStringLiteral("gemini"),
                                   QStringLiteral("apple-intelligence")};
    return names;
}

QString engineArgument(const QJsonObject &arguments) {
    const QString vendor = TRVCommandServer::requiredString(arguments, QStringLiteral("vendor"));
    if (!aiEngineNames().contains(vendor))
        throw TRVCommandError(QStringLiteral("invalid_arguments"),
                              QStringLiteral("\"%1\" isn't a known AI engine: use one of %2.")
                                  .arg(vendor, aiEngineNames().join(QStringLiteral(", "))));
    return vendor;
}

QString keyAccount(const QString &engine) { return QStringLiteral("apikey.") + engine; }

QJsonObject keyPresence(const QString &engine) {
    return QJsonObject{{QStringLiteral("vendor"), engine},
                       {QStringLiteral("hasKey"), keychainRead(keyAccount(engine)).has_value()}};
}

void removeKey(const QString &engine) {
    if (!keychainDelete(keychainQuery(keyAccount(engine))))
        throw KeychainError::unexpectedStatus(-1, QStringLiteral("The keyring couldn't be reached."));
}

} // namespace

QCoro::Task<QJsonValue> TRVCommandServer::hasAIKey(QJsonObject arguments) {
    resolveWindow(arguments);
    co_return keyPresence(engineArgument(arguments));
}

QCoro::Task<QJsonValue> TRVCommandServer::setAIKey(QJsonObject arguments) {
    resolveWindow(arguments);
    const QString engine = engineArgument(arguments);
    // Blank keys fail here, so the trimmed key below is never empty.
    const QString key = requiredString(arguments, QStringLiteral("key")).trimmed();
    keychainSave(key, keyAccount(engine));
    co_return keyPresence(engine);
}

QCoro::Task<QJsonValue> TRVCommandServer::clearAIKey(QJsonObject arguments) {
    resolveWindow(arguments);
    const QString engine = engineArgument(arguments);
    removeKey(engine);
    co_return keyPresence(engine);
}
