#pragma once

#include "search/validation_message.h"

#include <QByteArray>
#include <QLatin1StringView>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

// What one exchange with the checker gave: the messages, or why there are none.
struct TRVNuOutcome {
    QList<TRVValidationMessage> messages;
    std::optional<QString> failureMessage;
};

// The client of the W3C Nu HTML Checker: posts a document's UTF-8 bytes to
// the checker's JSON endpoint and reads its answer into messages. The
// address is the program's constant; a test points a client at a local
// checker (and trusts a test authority) through the constructor only.
class TRVNuChecker {
public:
    static constexpr QLatin1StringView host{"validator.w3.org"};
    // The checker's JSON endpoint: https, path "/nu/", query "out=json".
    static QUrl endpoint();

    // Longest wait without any progress of the exchange.
    static constexpr std::chrono::milliseconds stallLimit{30000};
    // Largest answer read; a longer one is unreadable.
    static constexpr qsizetype maximumAnswerBytes = 16 * 1024 * 1024;

    TRVNuChecker() : TRVNuChecker(endpoint()) {}
    explicit TRVNuChecker(QUrl url, QList<QSslCertificate> extraAuthorities = {},
                          std::chrono::milliseconds stall = stallLimit);

    const QUrl &url() const { return m_url; }

    // Sends the text and waits for the answer; every failure is a failure text.
    QCoro::Task<TRVNuOutcome> check(QString html) const;

    // The messages of a checker's JSON answer, or "Could not read the validator response.".
    static TRVNuOutcome readAnswer(const QByteArray &body);

private:
    QUrl m_url;
    QList<QSslCertificate> m_extraAuthorities;
    std::chrono::milliseconds m_stall;
};
