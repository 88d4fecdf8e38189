/*
 * Runs two kinds of check that write the same observed fields: a W3C check awaiting the checker's
 * reply, and an XML check done inline or, for long text, in a detached coroutine. Starting either
 * raises `m_checks`, which lets a late XML outcome find out that it was superseded.
 */
#include "search/validation_state.h"

#include "platform/detached_task.h"
#include "search/xml_check.h"
#include "workspace/open_document.h"

#include <QPointer>

#include <memory>

TRVValidationState::TRVValidationState(QObject *parent, TRVNuChecker checker)
    : QObject(parent), m_checker(std::move(checker)) {}

QCoro::Task<> TRVValidationState::validateWithNu(QString html) {
    ++m_checks;
    // An XML check still away no longer matches `m_checks` and so won't clear this flag itself.
    m_xmlCheckRunning = false;
    setTitle(QStringLiteral("Validation — W3C (Nu)"));
    setFailureMessage(std::nullopt);
    setMessages({});
    setIsRunning(true);
    setIsPresented(true);
    // This object may be destroyed during the wait, so members are touched afterwards only if the
    // pointer still holds.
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

void TRVValidationState::checkXML(const QString &text, QPointer<OpenDocument> document) {
    const quint64 check = ++m_checks;
    m_xmlCheckRunning = false;
    if (text.size() <= kXMLCheckInlineLimit) {
        showXMLOutcome(xmlWellFormednessMessage(text));
        return;
    }
    startDetached([self = QPointer<TRVValidationState>(this), text, document, check]() -> QCoro::Task<> {
        if (self) co_await self->checkXMLAway(text, document, check);
    });
}

QCoro::Task<> TRVValidationState::checkXMLAway(QString text, QPointer<OpenDocument> document, quint64 check) {
    QPointer<TRVValidationState> self(this);
    if (check == m_checks) m_xmlCheckRunning = true;
    // Any change of the document's text while it is read makes the outcome stale.
    const auto changed = std::make_shared<bool>(false);
    // Without a document this stays unconnected, and disconnecting it below does nothing.
    QMetaObject::Connection watch;
    if (document)
        watch = connect(document, &OpenDocument::textChanged, this, [changed](qsizetype, qsizetype, qsizetype) { *changed = true; });
    TRVValidationMessage message = co_await xmlWellFormednessMessageAwaited(std::move(text));
    if (!self) co_return;
    disconnect(watch);
    // A newer check runs its own course; a changed document asks for another.
    const bool shown = check == m_checks && !*changed;
    // If check 4 started while 3 was away, 3 leaves the flag alone, shows nothing and emits false.
    // Clearing comes before showing, so a slot on `messagesChanged` already sees `isCheckingXML()`
    // false.
    if (check == m_checks) m_xmlCheckRunning = false;
    if (shown) showXMLOutcome(std::move(message));
    emit xmlCheckEnded(shown);
}

void TRVValidationState::showXMLOutcome(TRVValidationMessage message) {
    setTitle(QStringLiteral("Validation — As XML"));
    setFailureMessage(std::nullopt);
    setIsRunning(false);
    setMessages({std::move(message)});
    setIsPresented(true);
}
