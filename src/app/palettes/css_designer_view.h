#pragma once

#include "css/css_designer_model.h"

#include <QLineEdit>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class CSSDesignerEdits;
class CSSRuleListModel;
class QAbstractButton;
class QButtonGroup;
class QLabel;
class QListView;
class QScrollArea;
class QStackedWidget;
class QVBoxLayout;
class Tabs;

// The root of the "CSS" palette: the designer over the window's tabs, or
// "App state unavailable" without them.
QWidget *makeCSSDesignerRoot(QPointer<Tabs> tabs);

// The designer's single-line field. Return commits, even an unchanged text;
// losing the focus commits a changed draft, only without a live binding. The
// draft follows the value only while the field lacks the focus.
class CSSTextField : public QLineEdit {
    Q_OBJECT
public:
    CSSTextField(const QString &placeholder, const QString &value, std::optional<int> width,
                 std::function<void(const QString &)> onCommit, QWidget *parent = nullptr);

    // Binds the field to a string of the caller: each user edit goes to
    // `edited`; the caller sets the text back with setLiveText.
    void bindLive(std::function<void(const QString &)> edited);
    void setLiveText(const QString &text);

    const QString &value() const { return m_value; }
    void setValue(const QString &value);

protected:
    void paintEvent(QPaintEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    QString m_value;
    std::function<void(const QString &)> m_onCommit;
    std::function<void(const QString &)> m_live;
};

// The palette's content: the rule list of the selected tab above the
// selected rule's editors (Text, Decoration, Layout, All).
class CSSDesignerView : public QWidget {
    Q_OBJECT
public:
    explicit CSSDesignerView(Tabs &tabs, QWidget *parent = nullptr);
    ~CSSDesignerView() override;

    CSSDesignerModel &model() const { return *m_model; }
    QListView *ruleList() const { return m_list; }
    // How many times the editor rows were built from scratch.
    int rowBuilds() const { return m_rowBuilds; }
    // Whether the list area shows that the first rules are being read.
    bool isShowingLoading() const;

    // Tall enough for the rule list and every row of the Text tab.
    QSize sizeHint() const override { return {360, 720}; }

private:
    void rulesChanged();
    // The list, its loading state, or the empty state's message.
    void showListOrItsState();
    void tabChanged();
    // Builds the selected rule's rows when the rule, the tab or (All) the
    // number of declarations changed; else refreshes them in place.
    void updateRows();
    void buildRows();
    void refreshRows();
    void addRowChanged();
    QWidget *makeAllRows();
    QWidget *makePropertyRow(const CSSDesignerModel::PropertyRow &property);

    std::unique_ptr<CSSDesignerEdits> m_edits;
    CSSDesignerModel *m_model = nullptr;
    CSSRuleListModel *m_listModel = nullptr;
    QLabel *m_headerCount = nullptr;
    QStackedWidget *m_listStack = nullptr;
    QListView *m_list = nullptr;
    QLabel *m_emptyMessage = nullptr;
    QStackedWidget *m_editorStack = nullptr;
    QButtonGroup *m_tabButtons = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_rows = nullptr;
    QLabel *m_footerCount = nullptr;
    // The rule last brought into view, in a list of that many rows.
    std::optional<qsizetype> m_scrolledTo;
    int m_scrolledRows = -1;
    // What the rows were built for.
    std::optional<QString> m_builtKey;
    CSSDesignerModel::Tab m_builtTab = CSSDesignerModel::Tab::text;
    qsizetype m_builtDeclarations = -1;
    int m_rowBuilds = 0;
    // Refreshes each built row from the current rules.
    std::vector<std::function<void()>> m_refreshers;
    CSSTextField *m_newProperty = nullptr;
    CSSTextField *m_newValue = nullptr;
    QAbstractButton *m_addButton = nullptr;
};
