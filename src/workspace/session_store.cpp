#include "workspace/session_store.h"

#include "platform/preferences.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

namespace {

std::unique_ptr<TRVSessionStore> &sharedInstance() {
    static std::unique_ptr<TRVSessionStore> instance;
    return instance;
}

std::optional<TRVProjectSession> readSession(const QJsonValue &value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject o = value.toObject();
    const QJsonValue paths = o.value(QLatin1String("openPaths"));
    if (!paths.isArray()) return std::nullopt;
    TRVProjectSession session;
    for (const QJsonValue &p : paths.toArray()) {
        if (!p.isString()) return std::nullopt;
        session.openPaths.append(p.toString());
    }
    const QJsonValue selected = o.value(QLatin1String("selectedPath"));
    if (!selected.isUndefined() && !selected.isNull()) {
        if (!selected.isString()) return std::nullopt;
        session.selectedPath = selected.toString();
    }
    return session;
}

} // namespace

TRVSessionStore::TRVSessionStore(Preferences &defaults, QObject *parent)
    : QObject(parent), m_defaults(defaults), m_sessions(load(defaults)) {}

TRVSessionStore &TRVSessionStore::shared() {
    auto &instance = sharedInstance();
    if (!instance) instance = std::make_unique<TRVSessionStore>(Preferences::standard());
    return *instance;
}

void TRVSessionStore::resetShared() { sharedInstance().reset(); }

QHash<QString, TRVProjectSession> TRVSessionStore::load(const Preferences &defaults) {
    const auto data = defaults.dataValue(QString::fromLatin1(preferenceKey));
    if (!data) return {};
    const QJsonDocument doc = QJsonDocument::fromJson(*data);
    if (!doc.isObject()) return {};
    QHash<QString, TRVProjectSession> sessions;
    const QJsonObject o = doc.object();
    for (auto it = o.begin(); it != o.end(); ++it) {
        auto session = readSession(it.value());
        if (!session) return {};
        sessions.insert(it.key(), *session);
    }
    return sessions;
}
