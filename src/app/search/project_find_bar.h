#pragma once

#include <QFrame>
#include <QPointer>

class QLabel;
class QLineEdit;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class TRVProjectSearch;

// The find-in-project bar: a dark floating bar over the editor area with the
// query, the match counter, previous and next, the three options, a close
// button and, once there are results, a short list of the matches by file.
// All its state is the window's project search; it keeps none of its own.
class TRVProjectFindBar : public QFrame {
    Q_OBJECT
public:
    static constexpr int barWidth = 520;
    static constexpr int listMaxHeight = 260;

    explicit TRVProjectFindBar(TRVProjectSearch &search, QWidget *parent = nullptr);

    QLineEdit *queryField() const { return m_query; }
    QLabel *counter() const { return m_counter; }
    QToolButton *previousButton() const { return m_previous; }
    QToolButton *nextButton() const { return m_next; }
    QToolButton *caseButton() const { return m_case; }
    QToolButton *regexButton() const { return m_regex; }
    QToolButton *closeButton() const { return m_close; }
    QTreeWidget *results() const { return m_results; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void update();
    void rebuildResults();
    void focusQuery(int delayMilliseconds);

    TRVProjectSearch &m_search;
    QLineEdit *m_query = nullptr;
    QWidget *m_busy = nullptr;
    QLabel *m_counter = nullptr;
    QToolButton *m_previous = nullptr;
    QToolButton *m_next = nullptr;
    QToolButton *m_case = nullptr;
    QToolButton *m_word = nullptr;
    QToolButton *m_regex = nullptr;
    QToolButton *m_close = nullptr;
    QFrame *m_rule = nullptr;
    QTreeWidget *m_results = nullptr;
    // What the list shows now: rebuilt only when it changed.
    QString m_shownSignature;
};

// Shows the window's find-in-project bar over the top of the editor area,
// centred and 10 px below its top edge, while the search says it is visible.
class TRVProjectFindBarHost : public QObject {
    Q_OBJECT
public:
    TRVProjectFindBarHost(QWidget *overlayParent, QWidget *editorArea, TRVProjectSearch &search);

    TRVProjectFindBar *bar() const { return m_bar; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void updateVisibility();
    void place();

    QWidget *m_parent;
    QPointer<QWidget> m_area;
    TRVProjectSearch &m_search;
    QPointer<TRVProjectFindBar> m_bar;
};
