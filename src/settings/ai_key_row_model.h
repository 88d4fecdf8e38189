#pragma once

#include "ai/ai_vocabulary.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class AIService;

// The state of one engine's key row in the AI settings: the text in the key
// field, the outcome of the last key check, the error of the last Save or
// Remove, and whether the keyring is being read or written for the row. The
// row's view only shows it. Every change of the key resets the check to idle
// and clears the message. The key lives here and in the keyring only. Main
// thread only.
class AIKeyRowModel : public QObject {
    Q_OBJECT
public:
    enum class TestState { idle, testing, ok, fail };

    AIKeyRowModel(AIService &ai, AIVendor vendor, QObject *parent = nullptr);

    AIVendor vendor() const { return m_vendor; }
    const QString &key() const { return m_key; }
    TestState state() const { return m_state; }
    // The text of a failed check.
    const QString &failureText() const { return m_failureText; }
    const std::optional<QString> &message() const { return m_message; }
    bool isReading() const { return m_reading; }
    bool isSaving() const { return m_saving; }

    // The engine has a key in the keyring, as the service last found.
    bool hasSavedKey() const;
    // A key is saved and the field holds nothing but blanks: Test checks the
    // saved key and the second button reads "Remove".
    bool usingSavedKey() const;
    bool canTest() const;
    // "Remove" while usingSavedKey holds, else "Save".
    QString secondButtonTitle() const;
    bool canUseSecondButton() const;
    // The line under the key in ok and fail; none otherwise.
    std::optional<QString> resultText() const;
    // "<name> — <how its keys begin>...".
    QString headerText() const;
    QString statusText() const;

    // The field's content changed.
    void setKey(const QString &key);

    // The row came into view: a saved key fills an empty field, unless the
    // field was typed into or the key was removed while the keyring answered.
    QCoro::Task<> fillOnAppear();
    // Checks the field's trimmed key, or the saved key when the field is
    // blank, with the engine's service.
    QCoro::Task<> test();
    // Save or Remove, as the second button reads.
    QCoro::Task<> pressSecondButton();
    QCoro::Task<> save();
    QCoro::Task<> remove();

signals:
    void changed();

private:
    void setState(TestState state, QString failureText = {});
    void setMessage(std::optional<QString> message);
    void setSaving(bool saving);

    QPointer<AIService> m_ai;
    AIVendor m_vendor;
    QString m_key;
    TestState m_state = TestState::idle;
    QString m_failureText;
    std::optional<QString> m_message;
    bool m_reading = false;
    bool m_saving = false;
};
