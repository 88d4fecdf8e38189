#pragma once

#include <QString>

#include <exception>
#include <string>

// An error of the network layer below the FTP channels: a POSIX error number,
// a name-resolution (getaddrinfo) error or a TLS error, each with its symbolic
// name and a text. TransferError::from classifies it.
class NetworkError : public std::exception {
public:
    enum class Kind { posix, dns, tls };

    NetworkError(Kind kind, int code, QString symbol, QString text);

    // A POSIX error number; the symbol ("ECONNRESET") and text come from the C library
    // unless a text is given.
    static NetworkError posix(int code, const QString &text = {});
    // A getaddrinfo() result code ("EAI_NONAME"), with gai_strerror's text unless one is given.
    static NetworkError dns(int code, const QString &text = {});
    // A TLS failure: code and symbol of the TLS layer's error, and its text.
    static NetworkError tls(int code, const QString &symbol, const QString &text);

    Kind kind() const { return m_kind; }
    int code() const { return m_code; }
    const QString &symbol() const { return m_symbol; }
    const QString &text() const { return m_text; }

    // "POSIX ECONNRESET: Connection reset by peer", "DNS EAI_NONAME (-2): Name or
    // service not known", "TLS HostNameMismatch (22): …".
    QString description() const;
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    Kind m_kind;
    int m_code;
    QString m_symbol;
    QString m_text;
    std::string m_what;
};

// The symbolic name of a POSIX error number ("ECONNRESET"), or "errno <n>" when unknown.
QString posixErrorSymbol(int code);
