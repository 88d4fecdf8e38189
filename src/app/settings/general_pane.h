#pragma once

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLineEdit;

// The General pane of the settings window: whether the last project reopens
// at launch ("trv.reopenLastProject"), the snippet trigger prefix
// ("TRVSnippetTriggerPrefix") and the Preview in Browser choice
// ("TRVPreviewBrowserBundleID"), all in the standard preferences. Every edit
// is stored at once; a change made elsewhere shows at once.
class GeneralPane : public QWidget {
    Q_OBJECT
public:
    explicit GeneralPane(QWidget *parent = nullptr);

    QCheckBox *reopenToggle() const { return m_reopen; }
    QLineEdit *prefixField() const { return m_prefix; }
    QComboBox *browserPicker() const { return m_browser; }

private:
    void showReopen();
    void showPrefix();
    void showBrowser();

    QCheckBox *m_reopen = nullptr;
    QLineEdit *m_prefix = nullptr;
    QComboBox *m_browser = nullptr;
};
