/*
 * Converts the account records to and from JSON under two policies. The stored account is strict:
 * decodeAccount gives up the whole record when one of its keys is bad, and dates are written and
 * read in a single form. Service replies are read leniently: readProfile skips or empties what it
 * cannot use and goes on, with readServerAccount and readServiceDate doing the nested parts. The
 * lenient side rests on small typed readers that turn a wrong type into a missing value.
 */
#include "account/lumora_records.h"

#include "platform/json_coding.h"
#include "platform/json_strict.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTimeZone>

namespace Lumora {

namespace {

// A missing key yields an undefined value, which is no string either, so absent, null and wrongly
// typed all give nullopt. An empty string is kept as a value.
std::optional<QString> stringOf(const QJsonObject &object, const QString &key) {
    const QJsonValue value = object.value(key);
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}

QString textOf(const QJsonObject &object, const QString &key) { return stringOf(object, key).value_or(QString()); }

std::optional<bool> boolOf(const QJsonObject &object, const QString &key) {
    const QJsonValue value = object.value(key);
    return value.isBool() ? std::optional<bool>(value.toBool()) : std::nullopt;
}

// A signedInAt as stored: "yyyy-MM-ddTHH:mm:ssZ" and nothing else.
std::optional<QDateTime> readStoredDate(const QString &text) {
    // The pattern runs first because Qt::ISODate alone takes looser forms too, such as a text
    // without a zone, which it reads as local time.
    static const QRegularExpression form(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}Z$"));
    if (!form.match(text).hasMatch()) return std::nullopt;
    QDateTime date = QDateTime::fromString(text, Qt::ISODate);
    // The pattern checks digits, not ranges: a month of 13 passes it and is turned down here.
    if (!date.isValid()) return std::nullopt;
    return date.toUTC();
}

// Fractions of a second are cut off, so an Account signed in at 12:00:00.750 no longer compares
// equal after a round trip: it comes back as 12:00:00.
QString storedDate(const QDateTime &date) {
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

} // namespace

QString rawValue(Provider provider) {
    switch (provider) {
    case Provider::apple:
        return QStringLiteral("apple");
    case Provider::google:
        return QStringLiteral("google");
    case Provider::microsoft:
        return QStringLiteral("microsoft");
    case Provider::email:
        return QStringLiteral("email");
    }
    return {};
}

std::optional<Provider> providerFromRawValue(const QString &text) {
    // Searching through rawValue keeps one table for both directions. A new provider must join
    // this list as well, or accounts stored with it will not decode. The match is case-sensitive.
    for (Provider p : {Provider::apple, Provider::google, Provider::microsoft, Provider::email})
        if (rawValue(p) == text) return p;
    return std::nullopt;
}

// The keys are added here already in alphabetical order; put a new one at its sorted place.
QByteArray encodeAccount(const Account &account) {
    json::Object object;
    const auto add = [&object](const char *key, const auto &value) {
        // Leaves out unset optionals only: a set but empty string, or a relay of false, is still
        // written.
        if (value) object.push_back({QString::fromLatin1(key), json::Value(*value)});
    };
    add("accountID", account.accountID);
    add("appleUserID", account.appleUserID);
    add("displayName", account.displayName);
    add("email", account.email);
    add("method", account.method);
    if (account.methods) {
        json::Array methods;
        for (const QString &m : *account.methods) methods.emplace_back(m);
        object.push_back({QStringLiteral("methods"), json::Value(std::move(methods))});
    }
    object.push_back({QStringLiteral("provider"), json::Value(rawValue(account.provider))});
    add("relay", account.relay);
    object.push_back({QStringLiteral("signedInAt"), json::Value(storedDate(account.signedInAt))});
    return json::encode(json::Value(std::move(object)));
}

std::optional<Account> decodeAccount(const QByteArray &bytes) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonObject object = document.object();
    // A JsonStrict reader reports a bad key by throwing; the catch below turns that into nullopt,
    // so a half-filled Account does not leave this function.
    try {
        Account account;
        const std::optional<Provider> provider = providerFromRawValue(JsonStrict::requiredString(object, "provider"));
        if (!provider) return std::nullopt;
        account.provider = *provider;
        const std::optional<QDateTime> signedInAt = readStoredDate(JsonStrict::requiredString(object, "signedInAt"));
        if (!signedInAt) return std::nullopt;
        account.signedInAt = *signedInAt;
        account.accountID = JsonStrict::optionalString(object, "accountID");
        account.method = JsonStrict::optionalString(object, "method");
        account.relay = JsonStrict::optionalBool(object, "relay");
        account.displayName = JsonStrict::optionalString(object, "displayName");
        account.email = JsonStrict::optionalString(object, "email");
        account.appleUserID = JsonStrict::optionalString(object, "appleUserID");
        if (const std::optional<QJsonArray> methods = JsonStrict::optionalArray(object, "methods")) {
            QStringList list;
            for (const QJsonValue &m : *methods) {
                // One element that is not text discards the whole account, whereas
                // readServerAccount drops just the list.
                if (!m.isString()) return std::nullopt;
                list.append(m.toString());
            }
            // An empty array becomes a set, empty list, distinct from a missing key, and
            // encodeAccount writes it back as an array.
            account.methods = list;
        }
        return account;
    } catch (const JsonStrict::Error &) {
        return std::nullopt;
    }
}

std::optional<QDateTime> readServiceDate(const QJsonValue &value) {
    if (!value.isString()) return std::nullopt;
    static const QRegularExpression form(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(\\.\\d+)?(Z|[+-]\\d{2}:\\d{2})$"));
    const QString text = value.toString();
    if (!form.match(text).hasMatch()) return std::nullopt;
    const QDateTime date = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!date.isValid()) return std::nullopt;
    // The parse honours the offset, so a time of 10:00:00+02:00 comes out as 08:00:00 UTC.
    return date.toUTC();
}

std::optional<ServerAccount> readServerAccount(const QJsonValue &value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject object = value.toObject();
    const std::optional<QString> id = stringOf(object, QStringLiteral("id"));
    // The id is the one part an account cannot do without; the fields below may each be missing.
    if (!id || !id->startsWith(QLatin1String("acc_"))) return std::nullopt;
    ServerAccount account;
    account.id = *id;
    account.name = stringOf(object, QStringLiteral("name"));
    account.email = stringOf(object, QStringLiteral("email"));
    account.relay = boolOf(object, QStringLiteral("relay"));
    account.method = stringOf(object, QStringLiteral("method"));
    const QJsonValue methods = object.value(QStringLiteral("methods"));
    if (methods.isArray()) {
        QStringList list;
        // The list is taken whole or not at all: ["apple", 3] leaves methods empty instead of
        // holding just "apple".
        bool allText = true;
        for (const QJsonValue &m : methods.toArray()) {
            if (!m.isString()) {
                allText = false;
                break;
            }
            list.append(m.toString());
        }
        if (allText) account.methods = list;
    }
    account.createdAt = readServiceDate(object.value(QStringLiteral("createdAt")));
    return account;
}

Profile readProfile(const QJsonObject &reply, const QString &deviceIdentifier) {
    Profile profile;
    profile.account = readServerAccount(reply.value(QStringLiteral("account")));
    // toArray and toObject return an empty container for a missing or wrongly typed value, so such
    // a key simply gives no entries. Elements without a text "slug" here, or "id" below, are
    // skipped one by one.
    for (const QJsonValue &element : reply.value(QStringLiteral("apps")).toArray()) {
        if (!element.isObject()) continue;
        const QJsonObject app = element.toObject();
        const std::optional<QString> slug = stringOf(app, QStringLiteral("slug"));
        if (!slug) continue;
        // The slug stands in when the name is missing or not text; an empty name stays empty.
        profile.apps.append({*slug, stringOf(app, QStringLiteral("name")).value_or(*slug)});
    }
    for (const QJsonValue &element : reply.value(QStringLiteral("devices")).toArray()) {
        if (!element.isObject()) continue;
        const QJsonObject object = element.toObject();
        const std::optional<QString> id = stringOf(object, QStringLiteral("id"));
        if (!id) continue;
        Profile::Device device;
        device.id = *id;
        device.name = textOf(object, QStringLiteral("name"));
        device.app = textOf(object, QStringLiteral("app"));
        device.platform = textOf(object, QStringLiteral("platform"));
        device.appVersion = textOf(object, QStringLiteral("appVersion"));
        device.appBuild = textOf(object, QStringLiteral("appBuild"));
        device.osVersion = textOf(object, QStringLiteral("osVersion"));
        device.lastSeenAt = readServiceDate(object.value(QStringLiteral("lastSeenAt")));
        // The service's own flag wins, even when it is false; the comparison only fills in for a
        // missing one. The isEmpty test keeps an empty device id from matching an empty
        // deviceIdentifier.
        device.current = boolOf(object, QStringLiteral("current"))
                             .value_or(!deviceIdentifier.isEmpty() &&
                                       id->compare(deviceIdentifier, Qt::CaseInsensitive) == 0);
        profile.devices.append(device);
    }
    profile.emailGeneral = boolOf(reply.value(QStringLiteral("email")).toObject(), QStringLiteral("general")).value_or(false);
    if (const std::optional<QString> url = stringOf(reply, QStringLiteral("accountUrl"))) {
        const QUrl parsed(*url, QUrl::StrictMode);
        if (parsed.isValid() && !url->isEmpty()) profile.accountUrl = parsed;
    }
    return profile;
}

} // namespace Lumora
