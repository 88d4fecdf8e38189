#include "publishing/connection_store.h"

#include "platform/json_coding.h"
#include "platform/keychain.h"
#include "platform/preferences.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <memory>

namespace {
std::unique_ptr<ConnectionStore> &sharedInstance() {
    static std::unique_ptr<ConnectionStore> instance;
    return instance;
}
} // namespace

ConnectionStore::ConnectionStore(Preferences &defaults, QObject *parent) : QObject(parent), m_defaults(defaults) {
    setConnections(load(defaults));
}

ConnectionStore &ConnectionStore::shared() {
    auto &instance = sharedInstance();
    if (!instance) instance = std::make_unique<ConnectionStore>(Preferences::standard());
    return *instance;
}

void ConnectionStore::resetShared() { sharedInstance().reset(); }

void ConnectionStore::setConnections(const QList<ConnectionConfig> &connections) {
    if (m_connections == connections) return;
    m_connections = connections;
    emit connectionsChanged();
}

void ConnectionStore::mutate(QList<ConnectionConfig> connections) {
    m_connections = std::move(connections);
    emit connectionsChanged();
}

void ConnectionStore::add(const ConnectionConfig &config) {
    QList<ConnectionConfig> list = m_connections;
    auto it = std::find_if(list.begin(), list.end(), [&](const ConnectionConfig &c) { return c.id == config.id; });
    if (it != list.end())
        *it = config;
    else
        list.append(config);
    mutate(std::move(list));
    save();
}

void ConnectionStore::update(const ConnectionConfig &config) {
    QList<ConnectionConfig> list = m_connections;
    auto it = std::find_if(list.begin(), list.end(), [&](const ConnectionConfig &c) { return c.id == config.id; });
    if (it == list.end()) {
        add(config);
        return;
    }
    *it = config;
    mutate(std::move(list));
    save();
}

void ConnectionStore::remove(const QUuid &id) {
    QList<ConnectionConfig> list = m_connections;
    list.removeIf([&](const ConnectionConfig &c) { return c.id == id; });
    mutate(std::move(list));
    keychainDelete(keychainQuery(passwordAccount(id)));
    save();
}

void ConnectionStore::setPassword(const QString &password, const QUuid &id) {
    const QString account = passwordAccount(id);
    if (password.isEmpty()) {
        keychainDelete(keychainQuery(account));
        return;
    }
    try {
        keychainSave(password, account);
    } catch (const KeychainError &) {
        // Ignored: connecting later reports the missing password.
    }
}

void ConnectionStore::save() {
    json::Array array;
    for (const ConnectionConfig &c : m_connections) array.push_back(toJson(c));
    m_defaults.setData(QString::fromLatin1(preferenceKey), json::encode(array));
}

QList<ConnectionConfig> ConnectionStore::load(const Preferences &defaults) {
    const auto data = defaults.dataValue(QString::fromLatin1(preferenceKey));
    if (!data) return {};
    const QJsonDocument doc = QJsonDocument::fromJson(*data);
    if (!doc.isArray()) return {};
    QList<ConnectionConfig> list;
    try {
        for (const QJsonValue &v : doc.array()) {
            if (!v.isObject()) return {};
            list.append(connectionConfigFromJson(v.toObject()));
        }
    } catch (const ConnectionDecodeError &) {
        return {};
    }
    return list;
}

QString ConnectionStore::passwordAccount(const QUuid &id) { return QStringLiteral("ftp.") + json::uuidText(id); }
