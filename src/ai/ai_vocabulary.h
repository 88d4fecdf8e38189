#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <exception>
#include <optional>

// The three engines a user can choose, in the order of every list of them.
enum class AIVendor { anthropic, gemini, appleIntelligence };

struct AIModel;

namespace AIVendors {
// Every vendor, in order.
const QList<AIVendor> &all();
// "anthropic", "gemini", "apple-intelligence": the identity and stored form.
QString rawValue(AIVendor vendor);
// None for any other text.
std::optional<AIVendor> fromRawValue(const QString &raw);
QString displayName(AIVendor vendor);
bool needsAPIKey(AIVendor vendor);
// "apikey." followed by the raw value.
QString keychainAccount(AIVendor vendor);
QUrl keyPageURL(AIVendor vendor);
// The JSON form: the raw value as a string; any other value decodes to none.
QJsonValue toJson(AIVendor vendor);
std::optional<AIVendor> fromJson(const QJsonValue &value);
// The vendor's catalogue entries; the first is its default model.
QList<AIModel> models(AIVendor vendor);
// The id of the vendor's first model; empty when it has none.
QString defaultModelID(AIVendor vendor);
} // namespace AIVendors

// One catalogue entry; its identity is `id`.
struct AIModel {
    QString id;
    QString displayName;
    AIVendor vendor = AIVendor::anthropic;
    bool operator==(const AIModel &) const = default;

    // {"id", "displayName", "vendor"}, all three required when decoding.
    QJsonObject toJson() const;
    static std::optional<AIModel> fromJson(const QJsonValue &value);
};

enum class AIRole { user, assistant };

namespace AIRoles {
QString rawValue(AIRole role);
std::optional<AIRole> fromRawValue(const QString &raw);
} // namespace AIRoles

// One message of the chat; kept only in memory.
struct AIMessage {
    QUuid id = QUuid::createUuid();
    AIRole role = AIRole::user;
    QString text;
    QDateTime date = QDateTime::currentDateTimeUtc();
    // Of a reply: user-perceived characters received so far.
    qint64 responseCharacters = 0;
    // Of a reply: seconds from `date` to the end of the answer, once it ended.
    std::optional<double> responseSeconds;
    bool operator==(const AIMessage &) const = default;

    static AIMessage make(AIRole role, QString text) {
        AIMessage message;
        message.role = role;
        message.text = std::move(text);
        return message;
    }
};

// The assistant's error. Its text is built from the payload each time it is
// asked for.
class AIError : public std::exception {
public:
    enum class Kind { missingAPIKey, http, decoding, network, refusal, unavailable };

    static AIError missingAPIKey(AIVendor vendor);
    static AIError http(int status, QString body);
    static AIError decoding(QString detail);
    static AIError network(QString detail);
    static AIError refusal(QString detail);
    static AIError unavailable(QString text);

    Kind kind() const { return m_kind; }
    AIVendor vendor() const { return m_vendor; }
    int status() const { return m_status; }
    // The body, detail or text the error carries.
    const QString &detail() const { return m_detail; }
    // The user text.
    QString description() const;
    const char *what() const noexcept override;

    // Decodes the start of an error body as collected by ErrorBodyReader:
    // the empty text when it is not valid UTF-8.
    static QString readErrorBody(const QByteArray &collected);

    bool operator==(const AIError &other) const {
        return m_kind == other.m_kind && m_vendor == other.m_vendor && m_status == other.m_status &&
               m_detail == other.m_detail;
    }

private:
    AIError(Kind kind, AIVendor vendor, int status, QString detail)
        : m_kind(kind), m_vendor(vendor), m_status(status), m_detail(std::move(detail)) {}

    Kind m_kind;
    AIVendor m_vendor;
    int m_status;
    QString m_detail;
    mutable QByteArray m_what;
};

// Collects the start of an error body as it arrives: bytes are taken until
// the buffer holds more than 64,000, so at most 64,001 are kept.
class ErrorBodyReader {
public:
    static constexpr qsizetype limit = 64001;
    // Takes what fits of `bytes`; true once the buffer is full.
    bool append(QByteArrayView bytes);
    bool isFull() const { return m_bytes.size() >= limit; }
    const QByteArray &bytes() const { return m_bytes; }
    QString text() const { return AIError::readErrorBody(m_bytes); }

private:
    QByteArray m_bytes;
};

// The message a service put into a JSON error body ({"error": {"message": …}});
// none for any other body or an empty message.
std::optional<QString> serviceErrorMessage(const QByteArray &body);

// Whether a key can go into a request header as it is: visible ASCII only.
bool isSendableAPIKey(const QString &key);
// Why a key that is not sendable was not sent (the key is never named).
QString unsendableAPIKeyText();

// Decodes bytes as UTF-8; none when they are not valid UTF-8.
std::optional<QString> decodeStrictUtf8(QByteArrayView bytes);
