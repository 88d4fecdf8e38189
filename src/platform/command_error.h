#pragma once

#include <QByteArray>
#include <QString>

#include <exception>
#include <utility>

class QJsonObject;

// An automation error: a lower-case snake_case code and a whole sentence for
// people. Its description is its message.
class TRVCommandError : public std::exception {
public:
    // Inline: the model's path checks throw it without linking this folder.
    TRVCommandError(QString code, QString message)
        : m_code(std::move(code)), m_message(std::move(message)), m_what(m_message.toUtf8()) {}

    const QString &code() const { return m_code; }
    const QString &message() const { return m_message; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QString m_code;
    QString m_message;
    QByteArray m_what;
};

// A caller's text as an error message quotes it: its first 200 characters,
// then "…" when there were more.
QString quotedExcerpt(const QString &text);
// The message with every long string among the arguments cut to its excerpt.
QString withArgumentExcerpts(QString message, const QJsonObject &arguments);
