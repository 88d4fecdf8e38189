#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// The plain records of the Lumora account: the account remembered between
// launches (stored as JSON in the preferences) and what the account service's
// replies say. The service's records are read one key at a time; a value of
// the wrong JSON type counts as missing.
namespace Lumora {

// How the user signed in; coded as its text value alone.
enum class Provider { apple, google, microsoft, email };
QString rawValue(Provider provider);
std::optional<Provider> providerFromRawValue(const QString &text);

// The account remembered on this computer.
struct Account {
    Provider provider = Provider::email;
    std::optional<QString> accountID;
    std::optional<QString> method;
    std::optional<bool> relay;
    std::optional<QString> displayName;
    std::optional<QString> email;
    std::optional<QString> appleUserID;
    std::optional<QStringList> methods;
    QDateTime signedInAt;

    bool operator==(const Account &) const = default;
};

// The service's account record.
struct ServerAccount {
    QString id;
    std::optional<QString> name;
    std::optional<QString> email;
    std::optional<bool> relay;
    std::optional<QString> method;
    QStringList methods;
    std::optional<QDateTime> createdAt;

    bool operator==(const ServerAccount &) const = default;
};

// What the service says of the signed-in account ("GET account/me").
struct Profile {
    struct App {
        QString slug;
        QString name;
        bool operator==(const App &) const = default;
    };
    struct Device {
        QString id;
        QString name;
        QString app;
        QString platform;
        QString appVersion;
        QString appBuild;
        QString osVersion;
        std::optional<QDateTime> lastSeenAt;
        bool current = false;
        bool operator==(const Device &) const = default;
    };

    std::optional<ServerAccount> account;
    QList<App> apps;
    QList<Device> devices;
    bool emailGeneral = false;
    std::optional<QUrl> accountUrl;

    bool operator==(const Profile &) const = default;
};

// The stored form: one JSON object, keys in sorted order, absent fields left
// out, "signedInAt" in UTC with whole seconds and "Z".
QByteArray encodeAccount(const Account &account);
// None when the text is no such object: a required key missing, an unknown
// provider, a date in another form, or a key of the wrong type (null counts
// as absent).
std::optional<Account> decodeAccount(const QByteArray &bytes);

// A service date: an internet date-time with or without a fraction of a
// second, zone "Z" or "+hh:mm"; none otherwise.
std::optional<QDateTime> readServiceDate(const QJsonValue &value);
// An object whose "id" is a string beginning with "acc_"; none otherwise.
std::optional<ServerAccount> readServerAccount(const QJsonValue &value);
// Never fails: unreadable parts are left empty. A device without "current"
// is current when its id is `deviceIdentifier` in any letter case.
Profile readProfile(const QJsonObject &reply, const QString &deviceIdentifier);

} // namespace Lumora
