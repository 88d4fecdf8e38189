#pragma once

#include <QDialog>
#include <QPointer>
#include <QSize>
#include <QTimer>
#include <QWidget>

#include <optional>

class AppState;
class QAbstractButton;
class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTreeView;
class QToolButton;
class TRVProjectResultsModel;
class TRVProjectSearch;

// The Find in Project window's content: scope, query, replacement, options,
// Find or Stop, Replace All, the matches by file and a status line. Every
// control shows and edits the window's project search; the view keeps only
// whether Replace All is being confirmed.
class TRVFindInProjectView : public QWidget {
    Q_OBJECT
public:
    explicit TRVFindInProjectView(TRVProjectSearch &search, QWidget *parent = nullptr);
    ~TRVFindInProjectView() override;

    // Shows and edits another window's search from now on.
    void setSearch(TRVProjectSearch &search);
    TRVProjectSearch &search() const;
    bool confirmingReplace() const { return m_confirmingReplace; }

    QToolButton *currentProjectButton() const { return m_currentProject; }
    QToolButton *allProjectsButton() const { return m_allProjects; }
    QLabel *captionIcon() const { return m_captionIcon; }
    QLabel *caption() const { return m_caption; }
    QLineEdit *queryField() const { return m_query; }
    QLineEdit *replacementField() const { return m_replacement; }
    QCheckBox *caseBox() const { return m_case; }
    QCheckBox *regexBox() const { return m_regex; }
    QPushButton *findButton() const { return m_find; }
    QPushButton *stopButton() const { return m_stop; }
    QWidget *searchProgress() const { return m_searching; }
    QPushButton *replaceAllButton() const { return m_replaceAll; }
    QWidget *replaceProgress() const { return m_replacing; }
    // While a Replace All runs: the files it has looked at, and its Stop.
    QLabel *replacedCount() const { return m_replacedCount; }
    QPushButton *stopReplacingButton() const { return m_stopReplacing; }
    QTreeView *results() const { return m_results; }
    TRVProjectResultsModel *resultsModel() const { return m_model; }
    QLabel *statusLine() const { return m_status; }
    // The files the last Replace All left alone, "<path> — <reason>" each.
    QListWidget *leftAloneList() const { return m_leftAlone; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void bind(TRVProjectSearch *search);
    void update();
    void updateCaption();
    void confirmReplace();
    void openRow(const QModelIndex &index);

    QPointer<TRVProjectSearch> m_search;
    // Stands in for a search whose window has gone: no project, nothing to run.
    TRVProjectSearch *m_orphan = nullptr;
    QMetaObject::Connection m_changed;
    QMetaObject::Connection m_destroyed;
    bool m_confirmingReplace = false;
    // Replace All searched again first: it asks once that search has ended.
    bool m_askAfterSearch = false;
    int m_shownScope = -1;

    QToolButton *m_currentProject = nullptr;
    QToolButton *m_allProjects = nullptr;
    QLabel *m_captionIcon = nullptr;
    QLabel *m_caption = nullptr;
    QLineEdit *m_query = nullptr;
    QLineEdit *m_replacement = nullptr;
    QCheckBox *m_case = nullptr;
    QCheckBox *m_word = nullptr;
    QCheckBox *m_regex = nullptr;
    QPushButton *m_find = nullptr;
    QPushButton *m_stop = nullptr;
    QWidget *m_searching = nullptr;
    QPushButton *m_replaceAll = nullptr;
    QWidget *m_replacing = nullptr;
    QLabel *m_replacedCount = nullptr;
    QPushButton *m_stopReplacing = nullptr;
    QTreeView *m_results = nullptr;
    TRVProjectResultsModel *m_model = nullptr;
    QLabel *m_status = nullptr;
    QListWidget *m_leftAlone = nullptr;
    QString m_captionSymbol;
    bool m_statusIsError = false;
};

// The floating Find in Project panel: a tool window over the window that last
// showed it, kept while hidden, closed by its close button or Escape. Its
// frame is kept in the preference frameName.
class TRVFindInProjectPanel : public QDialog {
    Q_OBJECT
public:
    TRVFindInProjectPanel(TRVProjectSearch &search, QWidget *over);

    TRVFindInProjectView *view() const { return m_view; }
    // Writes the frame to the preference now.
    void saveFrame();

signals:
    void closed();

protected:
    // Escape: the panel closes, as its close button closes it.
    void reject() override { close(); }
    void closeEvent(QCloseEvent *event) override;
    bool event(QEvent *event) override;

private:
    TRVFindInProjectView *m_view;
    QTimer m_saveTimer;
};

// The one Find in Project panel of the process: built on first use, brought
// forward and bound to the calling window's search on later uses, forgotten
// once closed.
class TRVFindInProjectController : public QObject {
    Q_OBJECT
public:
    static constexpr QSize contentSize{420, 520};
    static constexpr QSize minimumSize{360, 380};
    static const QString frameName;

    static TRVFindInProjectController &shared();

    // Shows the panel over the model's window with the model's search.
    void show(AppState &app);
    TRVFindInProjectPanel *panel() const { return m_panel; }

    // The frame kept in the preference, when it is one a screen can show.
    static std::optional<QRect> savedFrame();

private:
    using QObject::QObject;
    QPointer<TRVFindInProjectPanel> m_panel;
};
