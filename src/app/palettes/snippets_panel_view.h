#pragma once

#include "app/palettes/palette_roots.h"
#include "palettes/snippets_panel_model.h"

#include <QLineEdit>
#include <QList>
#include <QPointer>
#include <QWidget>

class AppState;
class QAction;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

// The Snippets palette's content: the library as a tree of folders and
// snippets, the selected snippet's trigger and body, the status line and the
// footer with the count and the buttons. Inserts into the window's editor
// through its find state.
class SnippetsPanelView : public QWidget, public TRVPaletteContent {
    Q_OBJECT
public:
    explicit SnippetsPanelView(QPointer<AppState> state, QWidget *parent = nullptr);

    TRVSnippetsPanelModel &model() { return *m_model; }
    // Room for a name beside the trigger column.
    QSize sizeHint() const override { return {320, 420}; }
    // The options menu's items: "Import…" and "Export…".
    QList<QAction *> paletteMenuActions() override { return {m_importAction, m_exportAction}; }

    // Import and export through the file panels; the outcome is the status.
    void startImport();
    void startExport();
    // The snippet into the window's editable editor, else onto the clipboard.
    void insert(const TRVSnippet &snippet);

    QTreeWidget *tree() const { return m_tree; }
    QLineEdit *triggerField() const { return m_trigger; }
    QPlainTextEdit *bodyField() const { return m_body; }
    QWidget *editorArea() const { return m_editorArea; }
    QLabel *statusLine() const { return m_status; }
    QLabel *countLabel() const { return m_count; }
    QLabel *emptyText() const { return m_empty; }
    // The name field of the row being renamed, or null.
    QLineEdit *renameField() const { return m_renameField; }
    // The tree item showing the folder or snippet, or null.
    QTreeWidgetItem *itemFor(const QUuid &id) const;

protected:
    // Typed edits waiting for their save are written when the palette closes.
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuildRows();
    void syncSelection();
    void refresh();
    void reloadDrafts();
    void showRenameField(bool takeKeyboard);
    void renameStarted();
    void itemSelected();
    void itemDoubleClicked(QTreeWidgetItem *item);
    void showContextMenu(const QPoint &position);
    std::optional<SnipRow> rowOf(QTreeWidgetItem *item) const;
    bool intoEditor(const QString &body);

    QPointer<AppState> m_state;
    TRVSnippetsPanelModel *m_model;
    QTreeWidget *m_tree;
    QLabel *m_empty;
    QWidget *m_editorArea;
    QLineEdit *m_trigger;
    QPlainTextEdit *m_body;
    QPushButton *m_insert;
    QLabel *m_status;
    QLabel *m_count;
    QToolButton *m_deleteButton;
    QAction *m_importAction;
    QAction *m_exportAction;
    QPointer<QLineEdit> m_renameField;
    QList<SnipRow> m_shownRows;
    bool m_syncing = false;
    bool m_loadingDrafts = false;
    bool m_panelOpen = false;
};

// The Snippets palette's root for a window.
QWidget *makeSnippetsRoot(QPointer<AppState> state);
