#pragma once

#include <QString>

#include <exception>
#include <optional>
#include <string>

// Every failure of a server session, as the rest of the application sees it.
// Thrown as a C++ exception by every FileTransferClient operation.
class TransferError : public std::exception {
public:
    enum class Case {
        authenticationFailed,
        protocolError,
        tlsFailed,
        connectionFailed,
        hostNotFound,
        connectionRefused,
        connectionLost,
        invalidResponse,
        notConnected,
        timeout,
        concurrentUse,
    };

    static TransferError authenticationFailed(const QString &message);
    static TransferError protocolError(int code, const QString &message);
    static TransferError tlsFailed(const QString &message);
    static TransferError connectionFailed(const QString &message);
    static TransferError hostNotFound(const QString &detail);
    static TransferError connectionRefused(const QString &detail);
    static TransferError connectionLost(const QString &detail);
    static TransferError invalidResponse(const QString &message);
    static TransferError notConnected();
    static TransferError timeout();
    static TransferError concurrentUse();

    Case errorCase() const { return m_case; }
    // The reply code of protocolError; 0 for the other cases.
    int code() const { return m_code; }
    // The message or detail the case carries; empty for the cases without one.
    const QString &message() const { return m_message; }

    // The whole sentence the user reads (also the error's localized description).
    QString userText() const;
    // The plain description: the case name with its values, as in
    // connectionLost("POSIX ECONNRESET") or protocolError(code: 550, message: "No such file").
    QString description() const;
    // The user text, UTF-8.
    const char *what() const noexcept override { return m_what.c_str(); }

    // Set on the failure of an upload that the server had already accepted (a
    // positive reply to STOR, an opened SFTP file): the file on the server may
    // be truncated or partly written. Not part of equality.
    bool serverFileTouched() const { return m_serverFileTouched; }
    TransferError &markServerFileTouched() {
        m_serverFileTouched = true;
        return *this;
    }

    bool operator==(const TransferError &other) const {
        return m_case == other.m_case && m_code == other.m_code && m_message == other.m_message;
    }

    // Turns an error raised below the clients into a case; none when it is not
    // recognised (the clients then use connectionFailed with its localized description).
    static std::optional<TransferError> from(const std::exception &error);
    static std::optional<TransferError> from(const std::exception_ptr &error);
    // from(), falling back to connectionFailed with the error's localized description.
    static TransferError classified(const std::exception &error);
    static TransferError classified(const std::exception_ptr &error);

private:
    TransferError(Case c, int code, QString message);

    Case m_case;
    int m_code = 0;
    QString m_message;
    std::string m_what;
    bool m_serverFileTouched = false;
};

// The text an error prints for itself (its plain description).
QString errorDescription(const std::exception &error);
// The text shown to a user for an error: a TransferError's user text, else its own text.
QString localizedDescription(const std::exception &error);
QString localizedDescription(const std::exception_ptr &error);
// The sentence logs and messages show for any error: the user text of the
// TransferError it classifies as, else its localized description.
QString userErrorText(const std::exception_ptr &error);

// Whether the error says that a remote file or folder does not exist.
bool isNoSuchFileError(const std::exception &error);
bool isNoSuchFileError(const std::exception_ptr &error);
