#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>

// Generic passwords in the user's keyring (the Secret Service: GNOME Keyring,
// KDE Wallet), one item per service and account name. The calls block, like the
// platform keychain calls they stand in for; they hold no state and may be
// called from any thread. Secrets are never logged.

inline const QString kKeychainService = QStringLiteral("com.qz.int.ferrowick");

// The base query that names one item: its service and account attributes.
struct KeychainQuery {
    QString service;
    QString account;
    bool operator==(const KeychainQuery &) const = default;
};

class KeychainError : public std::exception {
public:
    enum class Case { unexpectedStatus, encodingFailed };

    static KeychainError unexpectedStatus(int status, QString systemMessage = {});
    static KeychainError encodingFailed();

    Case kind() const { return m_case; }
    int status() const { return m_status; }
    // "System keyring error: <system message>", or "System keyring error (code <status>)."
    // when there is no message; "Couldn't encode the value to store in the system keyring."
    QString userText() const;
    const char *what() const noexcept override { return m_what.constData(); }

private:
    KeychainError(Case c, int status, QString message);
    Case m_case;
    int m_status = 0;
    QString m_message;
    QByteArray m_what;
};

KeychainQuery keychainQuery(const QString &account, const QString &service = kKeychainService);
// The stored text, or none (no item, no keyring, locked, undecodable or empty).
std::optional<QString> keychainRead(const QString &account, const QString &service = kKeychainService);
// Adds the item or replaces its value. Throws KeychainError.
void keychainSave(const QString &value, const QString &account, const QString &service = kKeychainService);
// Removes the item the query names. Returns true when no such item is left
// (it was removed or never existed); false when the keyring could not be asked.
bool keychainDelete(const KeychainQuery &query);

// The same calls run on a worker thread and awaited, so the caller's thread
// never waits on the keyring. keychainSaveAwaited throws KeychainError.
QCoro::Task<std::optional<QString>> keychainReadAwaited(QString account, QString service = kKeychainService);
QCoro::Task<void> keychainSaveAwaited(QString value, QString account, QString service = kKeychainService);
QCoro::Task<bool> keychainDeleteAwaited(KeychainQuery query);
