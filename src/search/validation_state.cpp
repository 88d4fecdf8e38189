#include "search/validation_state.h"

#include "search/xml_check.h"

#include <QPointer>

TRVValidationState::TRVValidationState(QObject *parent, TRVNuChecker checker)
    : QObject(parent), m_checker(std::move(checker)) {}

QCoro::Task<> TRVValidationState::validateWithNu(QString html) {
    setTitle(QStringLiteral("Validation — W3C (Nu)"));
    setFailureMessage(std::nullopt);
    setMessages({});
    setIsRunning(true);
    setIsPresented(true);
    QPointer<TRVValidationState> self(this);
    // A copy: the exchange keeps the checker it started with.
    const TRVNuChecker checker = m_checker;
    TRVNuOutcome outcome = co_await checker.check(std::move(html));
    if (!self) co_return;
    if (outcome.failureMessage) {
        setIsRunning(false);
        setFailureMessage(std::move(outcome.failureMessage));
    } else {
        setMessages(std::move(outcome.messages));
        setIsRunning(false);
    }
}

void TRVValidationState::checkXML(const QString &text) {
    setTitle(QStringLiteral("Validation — As XML"));
    setFailureMessage(std::nullopt);
    setIsRunning(false);
    setMessages({xmlWellFormednessMessage(text)});
    setIsPresented(true);
}
