#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <exception>

// A failure on the road from the bridge to the application, with the text
// the agent reads.
class BridgeError : public std::exception {
public:
    enum class Case {
        appUnreachable,
        headerRejected,
        tokenNotFound,
        timedOut,
        unexpectedStatus,
        invalidResponse,
        connectionRefused
    };

    static BridgeError appUnreachable(const QString &detail);
    static BridgeError headerRejected(int port);
    // Refused, and the bridge had no access token to send: where it looked.
    static BridgeError tokenNotFound(int port, const QStringList &folders);
    static BridgeError timedOut(int seconds);
    static BridgeError unexpectedStatus(int code, const QString &body);
    static BridgeError invalidResponse(const QString &reason);
    static BridgeError connectionRefused(int port);

    Case errorCase() const { return m_case; }
    int number() const { return m_number; }
    const QString &text() const { return m_text; }

    // The user text of the case.
    QString description() const;
    // The case name and its payload, for debug lines: connectionRefused(port: 51700).
    QString debugForm() const;

    const char *what() const noexcept override { return m_what.constData(); }

private:
    BridgeError(Case c, int number, const QString &text);

    Case m_case;
    int m_number = 0; // port, seconds or status code
    QString m_text;   // detail, body or reason
    QStringList m_folders; // where the token was looked for
    QByteArray m_what;
};

// The short text of a response body shown with an unexpected status: the
// trimmed UTF-8 text, cut to 300 characters with "…" after a cut.
QString bodySnippet(const QByteArray &body);
