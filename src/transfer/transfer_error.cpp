/*
 * Sorts exceptions into TransferError cases and words them for users and for plain descriptions.
 * from() looks at the type first: a TransferError is copied, a NetworkError is judged by its kind
 * and code, and a POSIX std::system_error by its errno. What is still undecided is matched by
 * phrases in its text, and none comes back when nothing fits; classified() and userErrorText()
 * then each use a fallback of their own. The exception_ptr overloads unpack the error with
 * withException() and call the reference forms.
 */
#include "transfer/transfer_error.h"

#include "transfer/network_error.h"

#include <cerrno>
#include <system_error>

namespace {

// " (detail)" with the detail trimmed, or nothing when it is blank.
QString detailSuffix(const QString &detail) {
    const QString trimmed = detail.trimmed();
    return trimmed.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(trimmed);
}

// Puts a backslash before quotes and backslashes, so that the closing quote stays unambiguous: a"b
// becomes "a\"b". The reserve covers the two outer quotes; escapes may still make the string grow.
QString quoted(const QString &text) {
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    for (QChar c : text) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\')) out += QLatin1Char('\\');
        out += c;
    }
    out += QLatin1Char('"');
    return out;
}

// ETIMEDOUT and ECONNREFUSED are left out because from() gives them cases of their own. An errno
// added here changes both the NetworkError and the std::system_error path.
bool isLostConnectionErrno(int code) {
    switch (code) {
    case EPIPE:
    case ENETDOWN:
    case ENETUNREACH:
    case ENETRESET:
    case ECONNABORTED:
    case ECONNRESET:
    case ENOTCONN: return true;
    default: return false;
    }
}

// Only in these two categories is the value read as an errno; in another category the same number
// can mean something else.
bool isPosixCategory(const std::error_category &category) {
    return category == std::generic_category() || category == std::system_category();
}

// Joins both texts, since they can differ for one error, and lower-cases them, so the phrases
// passed to containsAny() must be lower case.
QString searchText(const std::exception &error) {
    return (errorDescription(error) + QLatin1Char(' ') + localizedDescription(error)).toLower();
}

bool containsAny(const QString &text, std::initializer_list<const char *> needles) {
    for (const char *needle : needles)
        if (text.contains(QLatin1String(needle))) return true;
    return false;
}

// The first group that matches wins, so the order matters: "Name or service not known (timeout)"
// is hostNotFound, not timeout. The detail keeps the original spelling, as only the searched copy
// is lower-cased.
std::optional<TransferError> fromText(const std::exception &error) {
    const QString text = searchText(error);
    const QString description = errorDescription(error);
    if (containsAny(text, {"nodename nor servname", "name or service not known", "unknownhost", "nosuchrecord",
                           "hostname could not be"}))
        return TransferError::hostNotFound(description);
    if (containsAny(text, {"connection refused"})) return TransferError::connectionRefused(description);
    if (containsAny(text, {"socket is not connected", "broken pipe", "connection reset", "network is down",
                           "network connection was lost"}))
        return TransferError::connectionLost(description);
    if (containsAny(text, {"timed out", "timeout"})) return TransferError::timeout();
    return std::nullopt;
}

// Calls f while the exception is still being handled, so the reference is valid only during the
// call and f must return a value that does not point into it. A null pointer, or a thrown object
// that is not a std::exception, reaches f as a runtime_error saying "unknown error".
template <typename F>
auto withException(const std::exception_ptr &error, F &&f) -> decltype(f(std::declval<const std::exception &>())) {
    if (!error) return f(std::runtime_error("unknown error"));
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return f(e);
    } catch (...) {
        return f(std::runtime_error("unknown error"));
    }
}

} // namespace

// m_what is built last because userText() reads the three members before it, so their declaration
// order in the class matters. Storing the UTF-8 text lets what() hand out a pointer without
// allocating.
TransferError::TransferError(Case c, int code, QString message)
    : m_case(c), m_code(code), m_message(std::move(message)), m_what(userText().toStdString()) {}

// Only protocolError carries a code. The last three cases have neither code nor message, so any
// two timeouts, for example, compare equal.
TransferError TransferError::authenticationFailed(const QString &m) { return {Case::authenticationFailed, 0, m}; }
TransferError TransferError::protocolError(int code, const QString &m) { return {Case::protocolError, code, m}; }
TransferError TransferError::tlsFailed(const QString &m) { return {Case::tlsFailed, 0, m}; }
TransferError TransferError::connectionFailed(const QString &m) { return {Case::connectionFailed, 0, m}; }
TransferError TransferError::hostNotFound(const QString &d) { return {Case::hostNotFound, 0, d}; }
TransferError TransferError::connectionRefused(const QString &d) { return {Case::connectionRefused, 0, d}; }
TransferError TransferError::connectionLost(const QString &d) { return {Case::connectionLost, 0, d}; }
TransferError TransferError::invalidResponse(const QString &m) { return {Case::invalidResponse, 0, m}; }
TransferError TransferError::notConnected() { return {Case::notConnected, 0, {}}; }
TransferError TransferError::timeout() { return {Case::timeout, 0, {}}; }
TransferError TransferError::concurrentUse() { return {Case::concurrentUse, 0, {}}; }

// Messages are appended after arg() has run, so a "%1" inside a server's message stays as it is.
// The three cases with a detail drop it when blank; otherwise connectionLost ends in, say, "try
// again. (POSIX ECONNRESET)".
QString TransferError::userText() const {
    switch (m_case) {
    case Case::authenticationFailed: return QStringLiteral("Authentication failed: ") + m_message;
    case Case::protocolError: return QStringLiteral("Server error (%1): ").arg(m_code) + m_message;
    case Case::tlsFailed: return QStringLiteral("TLS negotiation failed: ") + m_message;
    case Case::connectionFailed: return QStringLiteral("Connection failed: ") + m_message;
    case Case::hostNotFound: return QStringLiteral("Server not found. Check the host name.") + detailSuffix(m_message);
    case Case::connectionRefused:
        return QStringLiteral("The server refused the connection. Check the port.") + detailSuffix(m_message);
    case Case::connectionLost:
        return QStringLiteral("The connection was lost. Reconnect and try again.") + detailSuffix(m_message);
    case Case::invalidResponse: return QStringLiteral("Invalid response from the server: ") + m_message;
    case Case::notConnected: return QStringLiteral("No active connection. Connect to a server before continuing.");
    case Case::timeout: return QStringLiteral("The connection timed out.");
    case Case::concurrentUse:
        return QStringLiteral(
            "Another operation is already using this connection. Wait for it to finish and try again.");
    }
    return {};
}

QString TransferError::description() const {
    switch (m_case) {
    case Case::authenticationFailed: return QStringLiteral("authenticationFailed(%1)").arg(quoted(m_message));
    case Case::protocolError:
        // The code goes in first and the message last, so that place markers within the message
        // are not filled in.
        return QStringLiteral("protocolError(code: %1, message: %2)").arg(m_code).arg(quoted(m_message));
    case Case::tlsFailed: return QStringLiteral("tlsFailed(%1)").arg(quoted(m_message));
    case Case::connectionFailed: return QStringLiteral("connectionFailed(%1)").arg(quoted(m_message));
    case Case::hostNotFound: return QStringLiteral("hostNotFound(%1)").arg(quoted(m_message));
    case Case::connectionRefused: return QStringLiteral("connectionRefused(%1)").arg(quoted(m_message));
    case Case::connectionLost: return QStringLiteral("connectionLost(%1)").arg(quoted(m_message));
    case Case::invalidResponse: return QStringLiteral("invalidResponse(%1)").arg(quoted(m_message));
    case Case::notConnected: return QStringLiteral("notConnected");
    case Case::timeout: return QStringLiteral("timeout");
    case Case::concurrentUse: return QStringLiteral("concurrentUse");
    }
    return {};
}

std::optional<TransferError> TransferError::from(const std::exception &error) {
    // The copy keeps the serverFileTouched mark along with the case, which building a new error
    // from the message would lose.
    if (const auto *transfer = dynamic_cast<const TransferError *>(&error)) return *transfer;

    // A NetworkError is settled in this block and never reaches the phrase matching below, even
    // when its kind or errno has no case.
    if (const auto *network = dynamic_cast<const NetworkError *>(&error)) {
        switch (network->kind()) {
        case NetworkError::Kind::posix: {
            const int code = network->code();
            if (isLostConnectionErrno(code)) return connectionLost(QStringLiteral("POSIX ") + network->symbol());
            if (code == ETIMEDOUT) return timeout();
            if (code == ECONNREFUSED) return connectionRefused(QStringLiteral("POSIX ") + network->symbol());
            return std::nullopt;
        }
        case NetworkError::Kind::dns: return hostNotFound(QStringLiteral("DNS error %1").arg(network->code()));
        case NetworkError::Kind::tls: {
            // The number alone tells the user nothing; its text says what was wrong
            // (an untrusted certificate, a host name that does not match).
            QString message = QStringLiteral("TLS error %1").arg(network->code());
            if (!network->text().isEmpty()) message += QStringLiteral(": ") + network->text();
            return tlsFailed(message);
        }
        }
        return std::nullopt;
    }

    // Unlike a NetworkError, a system_error with an unlisted errno goes on to the phrase matching.
    // With EPIPE, which is 32 on Linux, the result is connectionLost with the detail "POSIX errno
    // 32".
    if (const auto *system = dynamic_cast<const std::system_error *>(&error)) {
        if (isPosixCategory(system->code().category())) {
            const int code = system->code().value();
            if (isLostConnectionErrno(code)) return connectionLost(QStringLiteral("POSIX errno %1").arg(code));
            if (code == ETIMEDOUT) return timeout();
            if (code == ECONNREFUSED) return connectionRefused(QStringLiteral("POSIX errno %1").arg(code));
        }
    }

    return fromText(error);
}

// A null pointer gives none, since "unknown error" matches no phrase.
std::optional<TransferError> TransferError::from(const std::exception_ptr &error) {
    return withException(error, [](const std::exception &e) { return from(e); });
}

// Always yields a case, so an unrecognised failure is reported as a connection failure: a
// runtime_error "disk full" reads "Connection failed: disk full".
TransferError TransferError::classified(const std::exception &error) {
    if (auto result = from(error)) return *result;
    return connectionFailed(localizedDescription(error));
}

TransferError TransferError::classified(const std::exception_ptr &error) {
    return withException(error, [](const std::exception &e) { return classified(e); });
}

QString errorDescription(const std::exception &error) {
    if (const auto *transfer = dynamic_cast<const TransferError *>(&error)) return transfer->description();
    if (const auto *network = dynamic_cast<const NetworkError *>(&error)) return network->description();
    return QString::fromUtf8(error.what());
}

// Must stay free of calls to classified(), which uses this text for its own fallback.
QString localizedDescription(const std::exception &error) {
    if (const auto *transfer = dynamic_cast<const TransferError *>(&error)) return transfer->userText();
    if (const auto *network = dynamic_cast<const NetworkError *>(&error)) return network->text();
    return QString::fromUtf8(error.what());
}

QString localizedDescription(const std::exception_ptr &error) {
    return withException(error, [](const std::exception &e) { return localizedDescription(e); });
}

// Uses from() rather than classified(), so an unrecognised error keeps its own words: "disk full"
// stays "disk full", without the "Connection failed: " prefix.
QString userErrorText(const std::exception_ptr &error) {
    if (const auto classified = TransferError::from(error)) return classified->userText();
    return localizedDescription(error);
}

bool isNoSuchFileError(const std::exception &error) {
    const auto classified = TransferError::from(error);
    // For a protocolError the code alone decides: 550 counts whatever its message says, and any
    // code but 450 and 550 gives false even if the message says "No such file".
    if (classified && classified->errorCase() == TransferError::Case::protocolError)
        return classified->code() == 450 || classified->code() == 550;
    // Reached by unrecognised errors and by the other cases, whose message is part of the searched
    // text: invalidResponse("No such file") gives true.
    return containsAny(searchText(error), {"no such file", "nosuchfile", "no such directory", "does not exist"});
}

bool isNoSuchFileError(const std::exception_ptr &error) {
    return withException(error, [](const std::exception &e) { return isNoSuchFileError(e); });
}
