#pragma once

#include <QColor>
#include <QWidget>

class QPlainTextEdit;

// The session log, each line in the colour of its first character, selectable
// and read-only. Follows the newest line unless the user scrolled up; a tab
// just made shows the log's beginning.
class LogTabView : public QWidget {
    Q_OBJECT
public:
    explicit LogTabView(QWidget *parent = nullptr);

    static QColor lineColor(const QString &line);
    QPlainTextEdit *textView() const { return m_text; }

private:
    void update();
    void showAll();
    void appendLine(const QString &line);

    QPlainTextEdit *m_text = nullptr;
    QStringList m_shown;
    bool m_followsEnd = true;
    bool m_updating = false;
    // Whether the number of lines changed since the tab was made.
    bool m_started = false;
};
