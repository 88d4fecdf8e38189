#pragma once

#include "platform/observed_value.h"
#include "search/nu_checker.h"
#include "search/validation_message.h"

#include <QList>
#include <QObject>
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
// writes the list or failure text, under the title of the one that started last.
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
    // Checks that the text is well-formed XML, at once: one message.
    void checkXML(const QString &text);

    // The checker the window's W3C checks go to (tests give a local one).
    const TRVNuChecker &checker() const { return m_checker; }
    void useChecker(TRVNuChecker checker) { m_checker = std::move(checker); }

signals:
    void isPresentedChanged();
    void titleChanged();
    void isRunningChanged();
    void messagesChanged();
    void failureMessageChanged();

private:
    TRVNuChecker m_checker;
    ObservedValue<bool> m_isPresented{false, [this] { emit isPresentedChanged(); }};
    ObservedValue<QString> m_title{QString(), [this] { emit titleChanged(); }};
    ObservedValue<bool> m_isRunning{false, [this] { emit isRunningChanged(); }};
    ObservedValue<QList<TRVValidationMessage>, AlwaysChanged> m_messages{{}, [this] { emit messagesChanged(); }};
    ObservedValue<std::optional<QString>> m_failureMessage{std::nullopt, [this] { emit failureMessageChanged(); }};
};
