#pragma once

#include "ai/ai_vocabulary.h"

#include <QPointer>
#include <QWidget>

class AIKeyRowModel;
class AIService;
class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

// One engine's key row in the AI pane: the masked key field, Test with its
// indicator, Save or Remove, the check's result, whether a key is saved with
// the link to the engine's key page, and the error of the last Save or
// Remove. It shows an AIKeyRowModel, which holds the rules; the field is
// filled from the keyring when the row first comes into view.
class AIKeyTestRow : public QWidget {
    Q_OBJECT
public:
    AIKeyTestRow(AIService &ai, AIVendor vendor, QWidget *parent = nullptr);

    AIKeyRowModel &model() const { return *m_model; }
    QLineEdit *keyField() const { return m_field; }
    QPushButton *testButton() const { return m_test; }
    QPushButton *secondButton() const { return m_second; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void redraw();

    AIKeyRowModel *m_model = nullptr;
    QLineEdit *m_field = nullptr;
    QPushButton *m_test = nullptr;
    QLabel *m_indicator = nullptr;
    QProgressBar *m_spinner = nullptr;
    QPushButton *m_second = nullptr;
    QLabel *m_result = nullptr;
    QLabel *m_statusIcon = nullptr;
    QLabel *m_status = nullptr;
    QLabel *m_message = nullptr;
    bool m_appeared = false;
};

// The AI pane of the settings window: the engine and its model, chosen on the
// window's AIService, a warning while the chosen engine can't answer, and the
// key rows of the two engines that need a key. Keeps no settings of its own.
class AIPane : public QWidget {
    Q_OBJECT
public:
    explicit AIPane(AIService &ai, QWidget *parent = nullptr);

    AIKeyTestRow *keyRow(AIVendor vendor) const;

private:
    void redraw();

    QPointer<AIService> m_ai;
    QLabel *m_warning = nullptr;
    QWidget *m_warningLine = nullptr;
    QButtonGroup *m_engines = nullptr;
    QWidget *m_onDeviceNote = nullptr;
    QComboBox *m_models = nullptr;
    AIKeyTestRow *m_anthropicRow = nullptr;
    AIKeyTestRow *m_geminiRow = nullptr;
};
