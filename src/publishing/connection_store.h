#pragma once

#include "platform/keychain.h"
#include "transfer/connection_config.h"

#include <QList>
#include <QObject>
#include <QThreadPool>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class Preferences;

// The keyring calls behind the connection passwords. Each returns a task
// that the main thread awaits; the standard ones run the blocking calls on
// one worker thread, in the order they were asked (a keyring that is
// starting or asks to unlock keeps the window responsive). Tests give their
// own, for example one that answers late.
struct ConnectionKeyring {
    // The stored text, or none (no item, no keyring, locked, empty).
    std::function<QCoro::Task<std::optional<QString>>(QString account)> read;
    // Adds or replaces the item; the keyring's refusal, or none.
    std::function<QCoro::Task<std::optional<KeychainError>>(QString value, QString account)> save;
    // Removes the item; true when none is left (removed or never there).
    std::function<QCoro::Task<bool>(QString account)> remove;
};

// The user's saved server connections, one list for the whole process, saved
// as JSON in "savedConnections" after every change. Each password lives in the
// keyring under "ftp." + the connection's upper-case identifier; it is read
// and written only through the awaited calls below, never on the main thread.
class ConnectionStore : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<ConnectionConfig> connections READ connections WRITE setConnections NOTIFY connectionsChanged)
public:
    static constexpr const char *preferenceKey = "savedConnections";

    // A store over the given preferences, with the list loaded from them.
    explicit ConnectionStore(Preferences &defaults, QObject *parent = nullptr);

    // The one process-wide store over the standard preferences, made on first use.
    static ConnectionStore &shared();
    // Tests: drops the shared store so the next call makes a new one.
    static void resetShared();

    const QList<ConnectionConfig> &connections() const { return m_connections; }
    // Stores the list; notifies only when it differs.
    void setConnections(const QList<ConnectionConfig> &connections);

    // Replaces the entry with the same id in place, or appends; then saves.
    void add(const ConnectionConfig &config);
    // Replaces the entry with the same id, or adds it; then saves.
    void update(const ConnectionConfig &config);
    // Removes every entry with that id and saves; its keyring password is
    // removed after the keyring calls asked before (the task ends then).
    QCoro::Task<> remove(const QUuid &id);
    // Stores the password in the keyring, or removes it when empty. Ends with
    // the keyring's error when it refused; none when it took the change.
    QCoro::Task<std::optional<KeychainError>> setPassword(QString password, QUuid id);
    // The connection's password, or none when none is stored (or it is empty).
    QCoro::Task<std::optional<QString>> password(QUuid id);

    // The keyring calls (tests: their own; the standard ones by default).
    void setKeyring(ConnectionKeyring keyring) { m_keyring = std::move(keyring); }
    const ConnectionKeyring &keyring() const { return m_keyring; }

    void save();
    static QList<ConnectionConfig> load(const Preferences &defaults);

    // "ftp." + the identifier in upper case.
    static QString passwordAccount(const QUuid &id);

    // The longest name, host and user name (characters), remote path (UTF-8
    // bytes) and password (characters) a connection may hold.
    static constexpr qsizetype maxNameLength = 255;
    static constexpr qsizetype maxPathBytes = 4096;
    static constexpr qsizetype maxPasswordLength = 1024;
    // A sentence naming the first field that can't be saved: one holding a
    // line break (CR or LF) or a NUL, which a server command would carry
    // along, or one longer than its bound. None when every field is fine.
    static std::optional<QString> fieldProblem(const ConnectionConfig &config, const QString &password = {});

signals:
    void connectionsChanged();

private:
    void mutate(QList<ConnectionConfig> connections);

    Preferences &m_defaults;
    QList<ConnectionConfig> m_connections;
    // One thread: the keyring calls run one at a time, in the order asked.
    QThreadPool m_keyringThread;
    ConnectionKeyring m_keyring;
};
