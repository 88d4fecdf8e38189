/*
 * Turns the assistant's vendors, models, roles and errors into their stored, JSON and user-facing
 * forms, and reads the stored forms back. Reading is strict: an unknown text or a value of the
 * wrong JSON type gives none instead of a default. The vendor functions share one raw value, which
 * serves the JSON form, the key's account name and the reverse lookup. Errors are made by named
 * factories and put into words when their text is asked for. The functions at the end check keys,
 * collect error bodies up to a limit and decode UTF-8.
 */
#include "ai/ai_vocabulary.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

#include <algorithm>

namespace AIVendors {

const QList<AIVendor> &all() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for callers that hold it.
    static const QList<AIVendor> vendors{AIVendor::anthropic, AIVendor::gemini, AIVendor::appleIntelligence};
    return vendors;
}

QString rawValue(AIVendor vendor) {
    // Without a default case a compiler can warn when a new vendor is not handled; the return
    // below the switch covers values outside the enum.
    switch (vendor) {
    case AIVendor::anthropic: return QStringLiteral("anthropic");
    case AIVendor::gemini: return QStringLiteral("gemini");
    case AIVendor::appleIntelligence: return QStringLiteral("apple-intelligence");
    }
    return {};
}

std::optional<AIVendor> fromRawValue(const QString &raw) {
    // Searches all(), so a vendor left out of that list could be written by rawValue() but not
    // read back.
    for (AIVendor vendor : all())
        if (rawValue(vendor) == raw) return vendor;
    return std::nullopt;
}

QString displayName(AIVendor vendor) {
    switch (vendor) {
    case AIVendor::anthropic: return QStringLiteral("Claude (Anthropic)");
    case AIVendor::gemini: return QStringLiteral("Gemini (Google)");
    case AIVendor::appleIntelligence: return QStringLiteral("On-device model (this computer)");
    }
    return {};
}

QJsonValue toJson(AIVendor vendor) { return rawValue(vendor); }

std::optional<AIVendor> fromJson(const QJsonValue &value) {
    if (!value.isString()) return std::nullopt;
    return fromRawValue(value.toString());
}

bool needsAPIKey(AIVendor vendor) { return vendor != AIVendor::appleIntelligence; }

// For gemini this gives "apikey.gemini". Changing a raw value changes this name too, and a key
// stored under the old name would no longer be found.
QString keychainAccount(AIVendor vendor) { return QStringLiteral("apikey.") + rawValue(vendor); }

QUrl keyPageURL(AIVendor vendor) {
    switch (vendor) {
    case AIVendor::anthropic: return QUrl(QStringLiteral("https://console.anthropic.com/settings/keys"));
    case AIVendor::gemini: return QUrl(QStringLiteral("https://aistudio.google.com/apikey"));
    case AIVendor::appleIntelligence: return QUrl(QStringLiteral("https://support.apple.com/apple-intelligence"));
    }
    return {};
}

QList<AIModel> models(AIVendor vendor) {
    switch (vendor) {
    case AIVendor::anthropic:
        return {{"claude-opus-5", "Claude Opus 5", vendor},
                {"claude-sonnet-5", "Claude Sonnet 5", vendor},
                {"claude-haiku-4-5", "Claude Haiku 4.5", vendor}};
    case AIVendor::gemini:
        return {{"gemini-2.5-pro", "Gemini 2.5 Pro", vendor},
                {"gemini-2.5-flash", "Gemini 2.5 Flash", vendor},
                {"gemini-2.5-flash-lite", "Gemini 2.5 Flash-Lite", vendor}};
    case AIVendor::appleIntelligence: return {{"on-device", "On-device model", vendor}};
    }
    return {};
}

QString defaultModelID(AIVendor vendor) {
    // The order in models() decides the default: for anthropic the first entry gives
    // "claude-opus-5", so moving entries there changes it.
    const QList<AIModel> list = models(vendor);
    return list.isEmpty() ? QString() : list.first().id;
}

} // namespace AIVendors

QJsonObject AIModel::toJson() const {
    return QJsonObject{{"id", id}, {"displayName", displayName}, {"vendor", AIVendors::rawValue(vendor)}};
}

std::optional<AIModel> AIModel::fromJson(const QJsonValue &value) {
    if (!value.isObject()) return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue id = object.value(QLatin1String("id"));
    const QJsonValue displayName = object.value(QLatin1String("displayName"));
    // A missing key gives an undefined value, which is not a string, so it ends as none just like
    // an unknown vendor.
    const std::optional<AIVendor> vendor = AIVendors::fromJson(object.value(QLatin1String("vendor")));
    if (!id.isString() || !displayName.isString() || !vendor) return std::nullopt;
    return AIModel{id.toString(), displayName.toString(), *vendor};
}

namespace AIRoles {

QString rawValue(AIRole role) {
    return role == AIRole::assistant ? QStringLiteral("assistant") : QStringLiteral("user");
}

std::optional<AIRole> fromRawValue(const QString &raw) {
    if (raw == QLatin1String("user")) return AIRole::user;
    if (raw == QLatin1String("assistant")) return AIRole::assistant;
    return std::nullopt;
}

} // namespace AIRoles

namespace {

// Trims white space and line breaks from both ends.
QString trimmedText(const QString &text) { return text.trimmed(); }

} // namespace

AIError AIError::missingAPIKey(AIVendor vendor) { return AIError(Kind::missingAPIKey, vendor, 0, {}); }
// Only missingAPIKey has a vendor of its own. The other factories pass the same fixed one, which
// description() does not read for them; operator== does compare it, so it has to stay the same for
// equal errors to match.
AIError AIError::http(int status, QString body) {
    return AIError(Kind::http, AIVendor::anthropic, status, std::move(body));
}
AIError AIError::decoding(QString detail) { return AIError(Kind::decoding, AIVendor::anthropic, 0, std::move(detail)); }
AIError AIError::network(QString detail) { return AIError(Kind::network, AIVendor::anthropic, 0, std::move(detail)); }
AIError AIError::refusal(QString detail) { return AIError(Kind::refusal, AIVendor::anthropic, 0, std::move(detail)); }
AIError AIError::unavailable(QString text) {
    return AIError(Kind::unavailable, AIVendor::anthropic, 0, std::move(text));
}

QString AIError::description() const {
    switch (m_kind) {
    case Kind::missingAPIKey:
        return QStringLiteral("No API key configured for ") + AIVendors::displayName(m_vendor) +
               QStringLiteral(". Add one in Settings.");
    case Kind::http: {
        const QString body = trimmedText(m_detail);
        // A body of white space alone counts as empty: status 503 with a lone line break reads
        // "The service responded with HTTP error 503."
        if (body.isEmpty())
            return QStringLiteral("The service responded with HTTP error %1.").arg(m_status);
        // The status is filled in before the body is joined on, so a "%1" inside the body is left
        // as it is.
        return QStringLiteral("HTTP error %1: ").arg(m_status) + body;
    }
    case Kind::decoding: return QStringLiteral("Couldn't interpret the service response: ") + m_detail;
    case Kind::network: return QStringLiteral("Network error: ") + m_detail;
    case Kind::refusal: {
        const QString detail = trimmedText(m_detail);
        if (detail.isEmpty()) return QStringLiteral("The model refused to answer this request.");
        return QStringLiteral("The model refused to answer: ") + detail;
    }
    case Kind::unavailable: return m_detail;
    }
    return {};
}

const char *AIError::what() const noexcept {
    // The bytes are kept in a member because the returned pointer must outlive this call. It holds
    // until the next what() on the same error or the end of that error.
    m_what = description().toUtf8();
    return m_what.constData();
}

QString AIError::readErrorBody(const QByteArray &collected) { return decodeStrictUtf8(collected).value_or(QString()); }

bool ErrorBodyReader::append(QByteArrayView bytes) {
    // With 64,000 bytes held and 10 arriving, room is 1: one byte is taken and the result is true.
    // Once full, room is 0 and later calls add nothing but still return true.
    const qsizetype room = limit - m_bytes.size();
    if (room > 0) m_bytes.append(bytes.first(std::min(room, bytes.size())));
    return isFull();
}

std::optional<QString> serviceErrorMessage(const QByteArray &body) {
    const QJsonDocument document = QJsonDocument::fromJson(body);
    // Text that does not parse gives a null document, which is not an object, so malformed JSON
    // ends here as well.
    if (!document.isObject()) return std::nullopt;
    const QJsonValue error = document.object().value(QLatin1String("error"));
    if (!error.isObject()) return std::nullopt;
    const QJsonValue message = error.toObject().value(QLatin1String("message"));
    if (!message.isString() || message.toString().isEmpty()) return std::nullopt;
    return message.toString();
}

bool isSendableAPIKey(const QString &key) {
    for (QChar c : key)
        if (c.unicode() < 0x21 || c.unicode() > 0x7e) return false;
    return true;
}

QString unsendableAPIKeyText() {
    return QStringLiteral("The API key holds characters that can't be sent in a request. Paste the key again in Settings.");
}

std::optional<QString> decodeStrictUtf8(QByteArrayView bytes) {
    // Stateless makes a sequence cut off at the end count as an error; a decoder with state would
    // hold those bytes back for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}
