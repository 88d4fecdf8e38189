// libsecret first: GLib headers use names that Qt defines as macros.
#include <libsecret/secret.h>

#include "platform/keychain.h"

#include <QStringDecoder>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>
#include <QStringEncoder>

namespace {

// Lookup, store and clear share this one static schema and so agree on the attribute names.
// Renaming "service" or "account" would put items already stored out of reach. The entry with a
// null name ends the attribute list.
const SecretSchema *schema() {
    // Items are found by their attributes alone, so any tool (secret-tool) can
    // look them up by service and account.
    static const SecretSchema s = {
        "com.qz.int.ferrowick.GenericPassword",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &s;
}

// Owns the GError a libsecret call may set and frees it at scope end, also when an exception
// unwinds. The pointer must be null when it is handed to a call, so each call gets its own holder.
struct ErrorHolder {
    GError *error = nullptr;
    ~ErrorHolder() {
        if (error) g_error_free(error);
    }
};

// Copies the code and text before the throw unwinds the caller's ErrorHolder, which still owns
// error. A null error is accepted and reads "System keyring error (code -1)."
[[noreturn]] void throwFrom(GError *error) {
    const int code = error ? error->code : -1;
    QString message = error && error->message ? QString::fromUtf8(error->message) : QString();
    throw KeychainError::unexpectedStatus(code, message);
}

} // namespace

KeychainError::KeychainError(Case c, int status, QString message)
    : m_case(c), m_status(status), m_message(std::move(message)) {
    // Built in advance because what() is noexcept and returns a bare pointer, whose bytes must
    // live as long as the exception. userText reads the other members, so this runs after they are
    // initialised.
    m_what = userText().toUtf8();
}

KeychainError KeychainError::unexpectedStatus(int status, QString systemMessage) {
    return KeychainError(Case::unexpectedStatus, status, std::move(systemMessage));
}

KeychainError KeychainError::encodingFailed() { return KeychainError(Case::encodingFailed, 0, {}); }

QString KeychainError::userText() const {
    switch (m_case) {
    case Case::encodingFailed:
        return QStringLiteral("Couldn't encode the value to store in the system keyring.");
    case Case::unexpectedStatus:
        // A message of nothing but whitespace counts as no message, and the code is shown instead.
        if (!m_message.trimmed().isEmpty()) return QStringLiteral("System keyring error: ") + m_message.trimmed();
        return QStringLiteral("System keyring error (code %1).").arg(m_status);
    }
    return {};
}

// The parameters take the account first but the struct holds the service first. Both are QString,
// so the compiler wouldn't notice a swap.
KeychainQuery keychainQuery(const QString &account, const QString &service) { return {service, account}; }

std::optional<QString> keychainRead(const QString &account, const QString &service) {
    const QByteArray serviceUtf8 = service.toUtf8();
    const QByteArray accountUtf8 = account.toUtf8();
    ErrorHolder err;
    // The attribute names and values are variadic arguments, and the closing nullptr tells
    // libsecret where they end. When no item matches, the result is null and err.error stays
    // unset.
    gchar *secret = secret_password_lookup_sync(schema(), nullptr, &err.error, "service", serviceUtf8.constData(),
                                                "account", accountUtf8.constData(), nullptr);
    if (err.error || !secret) {
        if (secret) secret_password_free(secret);
        return std::nullopt;
    }
    const QByteArray bytes(secret);
    // Strings from libsecret go back through secret_password_free, which clears the memory before
    // releasing it.
    secret_password_free(secret);
    if (bytes.isEmpty()) return std::nullopt;
    // Only valid UTF-8 counts.
    auto decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() converts only when its result is assigned to the QString, so hasError must be asked
    // after this line. Being stateless, the decoder reports a sequence cut off at the end as an
    // error instead of holding it for a next call.
    QString text = decoder.decode(bytes);
    if (decoder.hasError() || text.isEmpty()) return std::nullopt;
    return text;
}

void keychainSave(const QString &value, const QString &account, const QString &service) {
    // QString holds UTF-16; lone surrogates can't become UTF-8 without loss.
    auto encoder = QStringEncoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
    const QByteArray utf8 = encoder.encode(value);
    // Checked before the keyring is touched, so a value that can't be encoded leaves the stored
    // item as it was.
    if (encoder.hasError()) throw KeychainError::encodingFailed();

    const QByteArray serviceUtf8 = service.toUtf8();
    const QByteArray accountUtf8 = account.toUtf8();
    {
        // Ask the keyring first, as the platform call does: a keyring that
        // can't be reached fails here with its own message.
        ErrorHolder err;
        gchar *existing = secret_password_lookup_sync(schema(), nullptr, &err.error, "service",
                                                      serviceUtf8.constData(), "account", accountUtf8.constData(),
                                                      nullptr);
        // Whether an item exists makes no difference here, since the store below adds or replaces;
        // only the error counts.
        if (existing) secret_password_free(existing);
        if (err.error) throwFrom(err.error);
    }
    // The label is for people browsing the keyring and plays no part in finding the item. Account
    // "mail" gives "Corvallo: mail", whatever the service.
    const QByteArray label = (QStringLiteral("Corvallo: ") + account).toUtf8();
    ErrorHolder err;
    const gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.constData(),
                                                   utf8.constData(), nullptr, &err.error, "service",
                                                   serviceUtf8.constData(), "account", accountUtf8.constData(),
                                                   nullptr);
    // A failure that sets no error still throws, because throwFrom accepts null.
    if (!ok || err.error) throwFrom(err.error);
}

bool keychainDelete(const KeychainQuery &query) {
    const QByteArray serviceUtf8 = query.service.toUtf8();
    const QByteArray accountUtf8 = query.account.toUtf8();
    ErrorHolder err;
    // The call's own result is ignored: it is false both when nothing matched and when the call
    // failed. Only the error separates the two.
    secret_password_clear_sync(schema(), nullptr, &err.error, "service", serviceUtf8.constData(), "account",
                               accountUtf8.constData(), nullptr);
    return err.error == nullptr;
}

// Futures are awaited as named values: GCC 12 destroys a lambda temporary
// twice inside a co_await expression.
QCoro::Task<std::optional<QString>> keychainReadAwaited(QString account, QString service) {
    // The arguments are taken by value and copied into the lambda, so neither the suspended
    // coroutine nor the worker refers to strings the caller may have destroyed.
    auto pending = QtConcurrent::run([account, service] { return keychainRead(account, service); });
    co_return co_await pending;
}

QCoro::Task<void> keychainSaveAwaited(QString value, QString account, QString service) {
    // The error crosses the thread as a value: QFuture keeps only QException.
    auto pending = QtConcurrent::run([value, account, service] {
        try {
            keychainSave(value, account, service);
        } catch (const KeychainError &error) {
            return std::optional<KeychainError>(error);
        }
        // Spells out the same type as the return in the catch block, since the lambda's return
        // type is deduced and both must match.
        return std::optional<KeychainError>();
    });
    const std::optional<KeychainError> failure = co_await pending;
    // Thrown again on the awaiting side, so callers catch the same KeychainError that keychainSave
    // throws.
    if (failure) throw *failure;
}

// Failure is already a plain false here, so unlike the save, no exception has to be carried over
// from the worker.
QCoro::Task<bool> keychainDeleteAwaited(KeychainQuery query) {
    auto pending = QtConcurrent::run([query] { return keychainDelete(query); });
    co_return co_await pending;
}
