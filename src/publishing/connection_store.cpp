/*
 * Keeps the saved connections in memory and in the preferences, and their passwords in the
 * keyring. Each change to an entry edits a copy of the list, swaps it in through mutate, which
 * notifies, and then writes the whole list as JSON. Password calls take a separate path: they run
 * on a pool of one thread and hand their results back to the awaiting coroutine. fieldProblem
 * checks a connection's fields but is not called by add or update, so callers have to ask it
 * themselves.
 */
#include "publishing/connection_store.h"

#include "platform/json_coding.h"
#include "platform/keychain.h"
#include "platform/preferences.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <memory>

namespace {
std::unique_ptr<ConnectionStore> &sharedInstance() {
    static std::unique_ptr<ConnectionStore> instance;
    return instance;
}
} // namespace

namespace {

// The blocking keyring calls, one at a time on the store's own thread.
// (Futures are awaited as named values: GCC 12 destroys a lambda temporary
// twice inside a co_await expression.)
ConnectionKeyring standardKeyring(QThreadPool &thread) {
    // The three functions refer to the pool without owning it, so a copy of them must not be
    // called after the store is gone.
    ConnectionKeyring keyring;
    keyring.read = [&thread](QString account) -> QCoro::Task<std::optional<QString>> {
        auto pending = QtConcurrent::run(&thread, [account] { return keychainRead(account); });
        co_return co_await pending;
    };
    keyring.save = [&thread](QString value, QString account) -> QCoro::Task<std::optional<KeychainError>> {
        // The error crosses the thread as a value: QFuture keeps only QException.
        auto pending = QtConcurrent::run(&thread, [value, account] {
            try {
                keychainSave(value, account);
            } catch (const KeychainError &error) {
                return std::optional<KeychainError>(error);
            }
            return std::optional<KeychainError>();
        });
        co_return co_await pending;
    };
    keyring.remove = [&thread](QString account) -> QCoro::Task<bool> {
        auto pending = QtConcurrent::run(&thread, [account] { return keychainDelete(keychainQuery(account)); });
        co_return co_await pending;
    };
    return keyring;
}

} // namespace

ConnectionStore::ConnectionStore(Preferences &defaults, QObject *parent) : QObject(parent), m_defaults(defaults) {
    // With a single thread, a read asked after a save runs after it and sees the new password.
    m_keyringThread.setMaxThreadCount(1);
    m_keyringThread.setObjectName(QStringLiteral("it.ferrowick.connection-keyring"));
    m_keyring = standardKeyring(m_keyringThread);
    setConnections(load(defaults));
}

ConnectionStore &ConnectionStore::shared() {
    auto &instance = sharedInstance();
    if (!instance) instance = std::make_unique<ConnectionStore>(Preferences::standard());
    return *instance;
}

void ConnectionStore::resetShared() { sharedInstance().reset(); }

void ConnectionStore::setConnections(const QList<ConnectionConfig> &connections) {
    // Setting an equal list sends no signal. Neither this method nor mutate saves; that is left to
    // the caller.
    if (m_connections == connections) return;
    m_connections = connections;
    emit connectionsChanged();
}

void ConnectionStore::mutate(QList<ConnectionConfig> connections) {
    m_connections = std::move(connections);
    emit connectionsChanged();
}

void ConnectionStore::add(const ConnectionConfig &config) {
    // A copy is edited, so the stored list and its readers see the change in one step.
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
        // With no match, add appends the entry and does the notifying and saving, hence the early
        // return.
        add(config);
        return;
    }
    *it = config;
    mutate(std::move(list));
    save();
}

// The id is a reference, so it is used only before the first wait; the caller's object may be gone
// afterwards.
QCoro::Task<> ConnectionStore::remove(const QUuid &id) {
    QList<ConnectionConfig> list = m_connections;
    list.removeIf([&](const ConnectionConfig &c) { return c.id == id; });
    mutate(std::move(list));
    // Asked now, so it keeps its place among the keyring calls.
    QCoro::Task<bool> removing = m_keyring.remove(passwordAccount(id));
    // Saved before the wait, so a keyring that is slow or waiting to be unlocked doesn't hold back
    // the removal from the list.
    save();
    co_await std::move(removing);
}

QCoro::Task<std::optional<KeychainError>> ConnectionStore::setPassword(QString password, QUuid id) {
    const QString account = passwordAccount(id);
    if (password.isEmpty()) {
        const bool removed = co_await m_keyring.remove(account);
        if (removed) co_return std::nullopt;
        // The remove call answers only true or false, so a general error is made here to give both
        // branches the same kind of result.
        co_return KeychainError::unexpectedStatus(-1, QStringLiteral("the keyring could not be reached."));
    }
    co_return co_await m_keyring.save(std::move(password), account);
}

QCoro::Task<std::optional<QString>> ConnectionStore::password(QUuid id) {
    std::optional<QString> stored = co_await m_keyring.read(passwordAccount(id));
    // An empty stored text counts as no password, in line with setPassword, which removes the item
    // instead of storing an empty one.
    if (stored && stored->isEmpty()) stored.reset();
    co_return stored;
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
    // Loading is all or nothing: one entry that is not an object or can't be decoded gives an
    // empty list, not a partial one.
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

std::optional<QString> ConnectionStore::fieldProblem(const ConnectionConfig &config, const QString &password) {
    const struct {
        const char *label;
        // Refers to the caller's strings without copying them, which holds because the table lives
        // only for this call.
        const QString &text;
        qsizetype length; // as bounded
        qsizetype bound;
        const char *unit;
    } fields[] = {
        {"host", config.host, config.host.size(), maxNameLength, "characters"},
        {"user name", config.username, config.username.size(), maxNameLength, "characters"},
        {"remote path", config.remotePath, config.remotePath.toUtf8().size(), maxPathBytes, "bytes"},
        {"password", password, password.size(), maxPasswordLength, "characters"},
        // Last: a name left blank is the host's.
        {"name", config.name, config.name.size(), maxNameLength, "characters"},
    };
    // Fields are tried in table order and characters before length, so a host that is too long and
    // holds a line break is reported for the line break. Bounds are inclusive: 255 characters pass
    // and 256 don't. The path is measured in UTF-8, where "é" takes two bytes.
    for (const auto &field : fields) {
        const QString label = QString::fromLatin1(field.label);
        for (const QChar c : field.text) {
            if (c == u'\r' || c == u'\n' || c == QChar(0))
                return QStringLiteral("The %1 can't hold a line break or a NUL character.").arg(label);
        }
        if (field.length > field.bound)
            return QStringLiteral("The %1 can't be longer than %2 %3.")
                .arg(label)
                .arg(field.bound)
                .arg(QString::fromLatin1(field.unit));
    }
    return std::nullopt;
}
