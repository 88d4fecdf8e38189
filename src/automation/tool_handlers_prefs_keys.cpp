// The AI engines' API keys: stored in the keyring or removed, never read back,
// echoed or logged.

#include "automation/ai_keys.h"
#include "state/command_error.h"
#include "automation/command_server.h"
#include "platform/keychain.h"

namespace {

QString keyAccount(const QString &engine) { return QStringLiteral("apikey.") + engine; }

QString engineArgument(const QJsonObject &arguments) {
    const QString vendor = TRVCommandServer::requiredString(arguments, QStringLiteral("vendor"));
    if (!ai_keys::engineNames().contains(vendor))
        throw TRVCommandError(QStringLiteral("invalid_arguments"),
                              QStringLiteral("\"%1\" isn't a known AI engine: use one of %2.")
                                  .arg(vendor, ai_keys::engineNames().join(QStringLiteral(", "))));
    return vendor;
}

QJsonObject keyPresence(const QString &engine) {
    return QJsonObject{{QStringLiteral("vendor"), engine},
                       {QStringLiteral("hasKey"), ai_keys::isStored(engine)}};
}

void removeKey(const QString &engine) {
    if (!keychainDelete(keychainQuery(keyAccount(engine))))
        throw KeychainError::unexpectedStatus(-1, QStringLiteral("The keyring couldn't be reached."));
}

} // namespace

const QStringList &ai_keys::engineNames() {
    static const QStringList names{QStringLiteral("anthropic"), QStringLiteral("gemini"),
                                   QStringLiteral("apple-intelligence")};
    return names;
}

bool ai_keys::isStored(const QString &engine) { return keychainRead(keyAccount(engine)).has_value(); }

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
