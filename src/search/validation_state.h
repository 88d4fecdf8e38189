#pragma once

#include "platform/observed_value.h"
#include "search/nu_checker.h"
#include "search/validation_message.h"
#include "workspace/open_document.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

// The outcome of a window's last document check, which the validation sheet
// shows: its title, whether a W3C check is outstanding, the reported messages
// in report order and, when the check produced no list, why. Made not
// presented, with an empty title, not running, no messages and no failure
// text. Main thread only. Each field announces a change only when the assigned
// value differs, but `messages`, which announces every assignment. A check
// clears the outcome only by starting; closing the sheet only sets
// `isPresented` false. Checks are not serialised: the one that ends last
// writes the list or failure text, under the title of the one that started last;
// but an XML check's outcome is shown only while no other check has started
// since, and its document has not changed.
class TRVValidationState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isPresented READ isPresented WRITE setIsPresented NOTIFY isPresentedChanged)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    Q_PROPERTY(bool isRunning READ isRunning WRITE setIsRunning NOTIFY isRunningChanged)
    Q_PROPERTY(QList<TRVValidationMessage> messages READ messages WRITE setMessages NOTIFY messagesChanged)
    Q_PROPERTY(std::optional<QString> failureMessage READ failureMessage WRITE setFailureMessage NOTIFY failureMessageChanged)
public:
    explicit TRVValidationState(QObject *parent = nullptr, TRVNuChecker checker = TRVNuChecker());

    bool isPresented() const { return m_isPresented.get(); }
    void setIsPresented(bool value) { m_isPresented.set(value); }
    const QString &title() const { return m_title.get(); }
    void setTitle(QString value) { m_title.set(std::move(value)); }
    bool isRunning() const { return m_isRunning.get(); }
    void setIsRunning(bool value) { m_isRunning.set(value); }
    const QList<TRVValidationMessage> &messages() const { return m_messages.get(); }
    void setMessages(QList<TRVValidationMessage> value) { m_messages.set(std::move(value)); }
    const std::optional<QString> &failureMessage() const { return m_failureMessage.get(); }
    void setFailureMessage(std::optional<QString> value) { m_failureMessage.set(std::move(value)); }

    // Sends the whole text to the W3C Nu HTML Checker and waits for its answer;
    // the sheet opens at once with its progress view. Every failure ends up in
    // `failureMessage`; nothing is thrown.
    QCoro::Task<> validateWithNu(QString html);
    // Checks that the text is well-formed XML: one message. A short text is
    // checked at once; a long one off the main thread, and its outcome shown
    // when it arrives unless `document` (the text's, when given) changed
    // meanwhile or another check started: then it is dropped.
    void checkXML(const QString &text, QPointer<OpenDocument> document = nullptr);
    // Whether an XML check is under way off the main thread.
    bool isCheckingXML() const { return m_xmlCheckRunning; }

    // The checker the window's W3C checks go to (tests give a local one).
    const TRVNuChecker &checker() const { return m_checker; }
    void useChecker(TRVNuChecker checker) { m_checker = std::move(checker); }

signals:
    // An XML check that ran off the main thread ended: shown or dropped.
    void xmlCheckEnded(bool shown);
    void isPresentedChanged();
    void titleChanged();
    void isRunningChanged();
    void messagesChanged();
    void failureMessageChanged();

private:
    void showXMLOutcome(TRVValidationMessage message);
    QCoro::Task<> checkXMLAway(QString text, QPointer<OpenDocument> document, quint64 check);

    TRVNuChecker m_checker;
    // Counts the checks started; an XML outcome from an older one is dropped.
    quint64 m_checks = 0;
    bool m_xmlCheckRunning = false;
    ObservedValue<bool> m_isPresented{false, [this] { emit isPresentedChanged(); }};
    ObservedValue<QString> m_title{QString(), [this] { emit titleChanged(); }};
    ObservedValue<bool> m_isRunning{false, [this] { emit isRunningChanged(); }};
    ObservedValue<QList<TRVValidationMessage>, AlwaysChanged> m_messages{{}, [this] { emit messagesChanged(); }};
    ObservedValue<std::optional<QString>> m_failureMessage{std::nullopt, [this] { emit failureMessageChanged(); }};
};
