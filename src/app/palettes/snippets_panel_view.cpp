/*
 * Shows the snippet library as a tree with an editor for the selected snippet, and passes each
 * user action to a model that holds the state. The model answers with signals: changed runs
 * refresh, which rebuilds the rows if needed and then restores the selection, and
 * selectedSnippetChanged reloads the editor fields. Because filling the widgets raises the same
 * signals as the user does, m_syncing and m_loadingDrafts mark the view's own changes so that they
 * don't travel back. A rename happens in a line edit placed over its row, which has to be made
 * anew whenever the tree is rebuilt. Import and export wait for a file dialog in a coroutine that
 * may outlive the view.
 */
#include "app/palettes/snippets_panel_view.h"

#include "app/dialogs/dialogs.h"
#include "app/palettes/element_insertion.h"
#include "app/common/theme.h"
#include "platform/detached_task.h"
#include "app/common/icons.h"
#include "platform/plain_text.h"
#include "state/app_state.h"
#include "workspace/editor_layout.h"
#include "workspace/open_file.h"
#include "workspace/tabs.h"
#include "workspace/window_layout.h"

#include <QAction>
#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QKeyEvent>
#include <QSignalBlocker>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// One role with two uses: column 0 keeps the row's id and column 1 keeps true for a folder.
// Snippet items leave column 1 unset, which reads as false.
constexpr int kRowIDRole = Qt::UserRole;

const QColor kFolderColor(254, 188, 46);
const QColor kSnippetColor(123, 227, 168);

QFont snippetFont(qreal points, bool mono = false, bool semibold = false) {
    QFont font = mono ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QFont();
    font.setPointSizeF(points);
    if (semibold) font.setWeight(QFont::DemiBold);
    return font;
}

QLabel *snippetSecondaryLabel(const QString &text, qreal points, bool semibold) {
    auto *label = new QLabel(text);
    // Names and messages shown here may contain markup characters, which must appear as typed.
    label->setTextFormat(Qt::PlainText);
    label->setFont(snippetFont(points, false, semibold));
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, TRVTheme::secondaryText());
    label->setPalette(colours);
    return label;
}

// Rows look alike when they show the same item the same way.
bool sameRows(const QList<SnipRow> &a, const QList<SnipRow> &b) {
    if (a.size() != b.size()) return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i].kind != b[i].kind || a[i].depth != b[i].depth || a[i].id() != b[i].id() ||
            a[i].name() != b[i].name() || a[i].snippet.trigger != b[i].snippet.trigger)
            return false;
    }
    return true;
}

QToolButton *footerButton(const QString &symbol, const QString &help, QWidget *parent) {
    auto *button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIcon(TRVIcons::icon(symbol, TRVTheme::secondaryText(), 14));
    button->setToolTip(help);
    button->setAccessibleName(help);
    return button;
}

} // namespace

// The model is a child of the view and goes with it, while the snippet store behind it is the
// shared one.
SnippetsPanelView::SnippetsPanelView(QPointer<AppState> state, QWidget *parent)
    : QWidget(parent), m_state(std::move(state)),
      m_model(new TRVSnippetsPanelModel(TRVSnippetStore::shared(), this)) {
    setObjectName(QStringLiteral("snippetsPanel"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The tree: names, and triggers in a column of their own.
    m_tree = new QTreeWidget(this);
    m_tree->setColumnCount(2);
    m_tree->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Trigger Key")});
    // With the last section stretching, Qt would widen the trigger column and ignore its fit to
    // the contents.
    m_tree->header()->setStretchLastSection(false);
    m_tree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    // The triggers as wide as they are; the names take the rest, whole in
    // their tooltips where they are cut.
    m_tree->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    m_tree->header()->setFont(snippetFont(10.5, false, true));
    m_tree->setIndentation(14);
    // itemDoubleClicked toggles folders itself. If the tree expanded them as well, the two toggles
    // would cancel out.
    m_tree->setExpandsOnDoubleClick(false);
    m_tree->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    m_tree->setFrameShape(QFrame::NoFrame);
    m_tree->setFont(snippetFont(11.5));
    column->addWidget(m_tree, 1);

    // Takes the tree's place in the column; refresh shows one of the two, depending on whether
    // there are rows.
    m_empty = snippetSecondaryLabel(
        QStringLiteral("No snippets yet. Create a folder or a snippet, or import a library."), 11.5, false);
    m_empty->setWordWrap(true);
    m_empty->setContentsMargins(12, 10, 12, 10);
    m_empty->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    column->addWidget(m_empty, 1);

    // The editor area of the selected snippet.
    m_editorArea = new QWidget(this);
    m_editorArea->setObjectName(QStringLiteral("snippetEditorArea"));
    auto *editor = new QVBoxLayout(m_editorArea);
    editor->setContentsMargins(12, 8, 12, 8);
    editor->setSpacing(4);
    auto *triggerRow = new QHBoxLayout;
    triggerRow->setSpacing(6);
    triggerRow->addWidget(snippetSecondaryLabel(QStringLiteral("Trigger key"), 10.5, true));
    m_trigger = new QLineEdit(m_editorArea);
    m_trigger->setPlaceholderText(QStringLiteral("mailto"));
    m_trigger->setFont(snippetFont(11.5, true));
    m_trigger->setFrame(false);
    triggerRow->addWidget(m_trigger, 1);
    m_insert = new QPushButton(QStringLiteral("Insert"), m_editorArea);
    triggerRow->addWidget(m_insert);
    editor->addLayout(triggerRow);
    editor->addWidget(snippetSecondaryLabel(QStringLiteral("Body"), 10.5, true));
    m_body = new QPlainTextEdit(m_editorArea);
    m_body->setFont(snippetFont(11.5, true));
    m_body->setFixedHeight(90);
    m_body->setLineWrapMode(QPlainTextEdit::NoWrap);
    editor->addWidget(m_body);
    column->addWidget(m_editorArea);

    m_status = snippetSecondaryLabel(QString(), 10.5, false);
    m_status->setObjectName(QStringLiteral("snippetsStatus"));
    m_status->setContentsMargins(12, 3, 12, 3);
    m_status->setWordWrap(true);
    column->addWidget(m_status);

    // The footer: the count, then the buttons.
    auto *footer = new QWidget(this);
    footer->setObjectName(QStringLiteral("snippetsFooter"));
    auto *footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(8, 2, 8, 2);
    footerRow->setSpacing(2);
    m_count = snippetSecondaryLabel(QString(), 10.5, false);
    footerRow->addWidget(m_count, 1);
    QToolButton *newFolder = footerButton(QStringLiteral("folder.badge.plus"), QStringLiteral("New folder"), footer);
    QToolButton *newSnippet = footerButton(QStringLiteral("plus.rectangle"), QStringLiteral("New snippet"), footer);
    QToolButton *importButton =
        footerButton(QStringLiteral("square.and.arrow.down"), QStringLiteral("Import…"), footer);
    QToolButton *exportButton = footerButton(QStringLiteral("square.and.arrow.up"), QStringLiteral("Export…"), footer);
    m_deleteButton = footerButton(QStringLiteral("trash"), QStringLiteral("Delete"), footer);
    // Replaces only the tooltip set by footerButton; the accessible name stays the short "Delete".
    m_deleteButton->setToolTip(QStringLiteral("Delete\nCtrl+Z in the palette brings back the last deleted item."));
    newFolder->setObjectName(QStringLiteral("newFolder"));
    newSnippet->setObjectName(QStringLiteral("newSnippet"));
    importButton->setObjectName(QStringLiteral("importSnippets"));
    exportButton->setObjectName(QStringLiteral("exportSnippets"));
    m_deleteButton->setObjectName(QStringLiteral("deleteSnippet"));
    for (QToolButton *button : {newFolder, newSnippet, importButton, exportButton, m_deleteButton})
        footerRow->addWidget(button);
    column->addWidget(footer);

    // These actions run the same slots as the footer buttons, so the guard against a second file
    // dialog covers both ways in.
    m_importAction = new QAction(QStringLiteral("Import…"), this);
    m_exportAction = new QAction(QStringLiteral("Export…"), this);
    connect(m_importAction, &QAction::triggered, this, &SnippetsPanelView::startImport);
    connect(m_exportAction, &QAction::triggered, this, &SnippetsPanelView::startExport);

    connect(newFolder, &QToolButton::clicked, this, [this] { m_model->newFolder(); });
    connect(newSnippet, &QToolButton::clicked, this, [this] { m_model->newSnippet(); });
    connect(importButton, &QToolButton::clicked, this, &SnippetsPanelView::startImport);
    connect(exportButton, &QToolButton::clicked, this, &SnippetsPanelView::startExport);
    connect(m_deleteButton, &QToolButton::clicked, this, [this] { m_model->deleteSelected(); });
    // Lets eventFilter see Ctrl+Z while the tree has the focus.
    m_tree->installEventFilter(this);

    connect(m_tree, &QTreeWidget::itemSelectionChanged, this, &SnippetsPanelView::itemSelected);
    connect(m_tree, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem *item) { itemDoubleClicked(item); });
    connect(m_tree, &QTreeWidget::customContextMenuRequested, this, &SnippetsPanelView::showContextMenu);
    // Passes an expansion on only when the model disagrees with it. Opening a folder gives
    // expanded true; if the model still has it collapsed (true == true) it is toggled, and if the
    // model already has it open nothing happens. Without this test a change coming from the model
    // could be toggled straight back.
    auto toggleFromTree = [this](QTreeWidgetItem *item, bool expanded) {
        if (m_syncing) return;
        const std::optional<SnipRow> row = rowOf(item);
        if (row && row->kind == SnipRow::Kind::folder && m_model->isCollapsed(row->id()) == expanded)
            m_model->toggleFolder(row->id());
    };
    connect(m_tree, &QTreeWidget::itemExpanded, this, [toggleFromTree](QTreeWidgetItem *i) { toggleFromTree(i, true); });
    connect(m_tree, &QTreeWidget::itemCollapsed, this, [toggleFromTree](QTreeWidgetItem *i) { toggleFromTree(i, false); });

    // Only the user's edits are saved: loading the drafts blocks the signals.
    connect(m_trigger, &QLineEdit::textEdited, this, [this](const QString &text) { m_model->editTrigger(text); });
    // Unlike textEdited above, this signal also comes for changes made by the program, hence the
    // flag.
    connect(m_body, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_loadingDrafts) m_model->editBody(m_body->toPlainText());
    });
    connect(m_insert, &QPushButton::clicked, this, [this] {
        // The model gets two ways to deliver the text: the first reports whether a document took
        // it, the second puts it on the clipboard.
        m_model->insertSelected([this](const QString &body) { return intoEditor(body); },
                                [](const QString &body) { QGuiApplication::clipboard()->setText(body); });
    });

    connect(m_model, &TRVSnippetsPanelModel::changed, this, &SnippetsPanelView::refresh);
    connect(m_model, &TRVSnippetsPanelModel::selectedSnippetChanged, this, &SnippetsPanelView::reloadDrafts);
    connect(m_model, &TRVSnippetsPanelModel::renameStarted, this, &SnippetsPanelView::renameStarted);
    // The model may already have rows and a selection from before the connections were made, so
    // both parts are filled once by hand.
    refresh();
    reloadDrafts();
}

// Searches the whole tree, children included. Null when the id has no item, for instance when its
// row isn't among those the model lists.
QTreeWidgetItem *SnippetsPanelView::itemFor(const QUuid &id) const {
    for (QTreeWidgetItemIterator it(m_tree); *it; ++it)
        if ((*it)->data(0, kRowIDRole).toUuid() == id) return *it;
    return nullptr;
}

// Looks in the rows the tree was last built from, not in the model's current ones, so an item
// always meets the list it came from. The folder flag has to match as well as the id. The row is
// returned as a copy and stays valid after the item is gone.
std::optional<SnipRow> SnippetsPanelView::rowOf(QTreeWidgetItem *item) const {
    if (!item) return std::nullopt;
    const QUuid id = item->data(0, kRowIDRole).toUuid();
    const bool folder = item->data(1, kRowIDRole).toBool();
    for (const SnipRow &row : m_shownRows)
        if (row.id() == id && (row.kind == SnipRow::Kind::folder) == folder) return row;
    return std::nullopt;
}

void SnippetsPanelView::rebuildRows() {
    const QList<SnipRow> rows = m_model->rows();
    // The tree is kept when it would look the same and the rename field is there exactly when a
    // rename is running. Starting a rename changes no row, but the field is missing while
    // renamingID() is set, so the rows are rebuilt and get it. The list is still stored, because
    // parts that aren't compared, such as the body, may have changed.
    if (sameRows(rows, m_shownRows) && !m_renameField == !m_model->renamingID()) {
        m_shownRows = rows;
        return;
    }
    // Clearing the tree and expanding items emit selection and expansion signals, which must not
    // be taken for the user's actions.
    m_syncing = true;
    // A field being typed in comes back with the keyboard; one left keeps it out.
    const bool renameKeyboard = m_renameField && m_renameField->window()->focusWidget() == m_renameField;
    if (m_renameField) {
        // The field goes with its row: it must not commit on the way out.
        m_renameField->blockSignals(true);
        // Losing the focus while being destroyed must not queue a commit through eventFilter
        // either.
        m_renameField->removeEventFilter(this);
        m_renameField = nullptr;
    }
    m_tree->clear();
    const QIcon folderIcon = TRVIcons::icon(QStringLiteral("folder"), kFolderColor, 12);
    const QIcon snippetIcon = TRVIcons::icon(QStringLiteral("curlybraces"), kSnippetColor, 12);
    const QFont triggerFont = snippetFont(11, true);
    const QBrush accent = palette().brush(QPalette::Highlight);
    QTreeWidgetItem *folderItem = nullptr;
    QList<QTreeWidgetItem *> expanded;
    QList<QTreeWidgetItem *> top;
    for (const SnipRow &row : rows) {
        QTreeWidgetItem *item = nullptr;
        if (row.kind == SnipRow::Kind::folder) {
            item = new QTreeWidgetItem;
            item->setIcon(0, folderIcon);
            // Keeps the arrow on a folder that has no child items, so it can still be opened.
            item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
            item->setData(1, kRowIDRole, true);
            folderItem = item;
            top.append(item);
            if (!m_model->isCollapsed(row.id())) expanded.append(item);
        } else {
            // Relies on the order of the rows: a folder comes before its snippets. Depths of
            // folder A 0, x 1, y 1, z 0 put x and y under A and z at the top level, although A is
            // still the last folder seen.
            item = row.depth > 0 && folderItem ? new QTreeWidgetItem(folderItem) : new QTreeWidgetItem;
            if (row.depth == 0) top.append(item);
            item->setIcon(0, snippetIcon);
            item->setText(1, row.snippet.trigger);
            item->setToolTip(1, plainToolTip(row.snippet.trigger));
            item->setFont(1, triggerFont);
            item->setForeground(1, accent);
        }
        item->setText(0, row.name());
        item->setToolTip(0, plainToolTip(row.name()));
        item->setData(0, kRowIDRole, row.id());
    }
    m_tree->addTopLevelItems(top);
    // An item can only be expanded once it belongs to a tree, so the open folders are collected
    // first and expanded after the insertion.
    for (QTreeWidgetItem *item : expanded) item->setExpanded(true);
    m_shownRows = rows;
    m_syncing = false;
    // Comes last because it looks up the new items; the old field was destroyed with the old ones.
    showRenameField(renameKeyboard);
}

// Puts an edit field over the name of the row being renamed. Does nothing without a rename or when
// its row isn't in the tree. With takeKeyboard false the field appears without pulling the focus
// away from where the user is.
void SnippetsPanelView::showRenameField(bool takeKeyboard) {
    const std::optional<QUuid> renaming = m_model->renamingID();
    if (!renaming) return;
    QTreeWidgetItem *item = itemFor(*renaming);
    if (!item) return;
    // Starts from the model's text, not from the row's name, so what has been typed so far
    // survives a rebuild of the tree.
    auto *field = new QLineEdit(m_model->renameText());
    field->setObjectName(QStringLiteral("snippetRenameField"));
    field->setFrame(false);
    field->setFont(snippetFont(11.5));
    // The tree takes ownership of the field and deletes it together with its item.
    m_tree->setItemWidget(item, 0, field);
    m_renameField = field;
    connect(field, &QLineEdit::textEdited, this, [this](const QString &text) { m_model->setRenameText(text); });
    // Return and the loss of focus both commit; the commit ends the rename, so it runs once.
    connect(field, &QLineEdit::editingFinished, this, [this] { m_model->commitRename(); });
    // A click elsewhere in the palette commits too, even when nothing was typed.
    field->installEventFilter(this);
    field->selectAll();
    if (takeKeyboard) field->setFocus(Qt::OtherFocusReason);
}

void SnippetsPanelView::renameStarted() {
    // The field is made by refresh, so it exists only if the rows were rebuilt for this rename
    // before the signal arrived.
    if (!m_renameField) return;
    // The palette takes the keyboard from the window behind it for the new name.
    m_renameField->window()->activateWindow();
    m_renameField->setFocus(Qt::OtherFocusReason);
    m_renameField->selectAll();
}

// Carries the model's selection into the tree. itemSelected ignores what this sets off, otherwise
// it would commit a rename and write the selection back to the model.
void SnippetsPanelView::syncSelection() {
    m_syncing = true;
    const std::optional<TRVSnippetSelection> &selection = m_model->selection();
    QTreeWidgetItem *item = selection ? itemFor(selection->id) : nullptr;
    if (item) {
        m_tree->setCurrentItem(item);
    } else {
        m_tree->clearSelection();
    }
    m_syncing = false;
}

void SnippetsPanelView::refresh() {
    // A rename committed elsewhere leaves the field behind: the rows come again.
    if (m_renameField && !m_model->renamingID()) m_shownRows.clear();
    // The rows come first, since the selection is looked up among the items they create and the
    // visibility below depends on the new list.
    rebuildRows();
    syncSelection();
    const bool hasRows = !m_shownRows.isEmpty();
    m_tree->setVisible(hasRows);
    m_empty->setVisible(!hasRows);
    m_editorArea->setVisible(m_model->selectedSnippetID().has_value());
    m_status->setVisible(m_model->status().has_value());
    m_status->setText(m_model->status().value_or(QString()));
    m_count->setText(m_model->countText().value_or(QString()));
    m_deleteButton->setEnabled(m_model->selection().has_value());
}

// Loads the selected snippet into the two fields, or empties them when there is none. It is tied
// to the change of selection and not to every change of the model, because setting the text again
// would move the cursor and drop the body's undo steps while the user types.
void SnippetsPanelView::reloadDrafts() {
    const std::optional<QUuid> id = m_model->selectedSnippetID();
    const std::optional<TRVSnippet> snippet = id ? m_model->store().snippet(*id) : std::nullopt;
    m_loadingDrafts = true;
    {
        // If these signals got through, loading a snippet would count as editing it.
        const QSignalBlocker triggerQuiet(m_trigger);
        const QSignalBlocker bodyQuiet(m_body);
        m_trigger->setText(snippet ? snippet->trigger : QString());
        m_body->setPlainText(snippet ? snippet->body : QString());
    }
    m_loadingDrafts = false;
    m_editorArea->setVisible(id.has_value());
}

void SnippetsPanelView::itemSelected() {
    if (m_syncing) return;
    const QList<QTreeWidgetItem *> selected = m_tree->selectedItems();
    // The row is copied before the commit below, which can rebuild the tree and destroy the
    // selected items.
    const std::optional<SnipRow> row = selected.isEmpty() ? std::nullopt : rowOf(selected.constFirst());
    // A click on the row being renamed leaves its field open; selecting anything else, or nothing,
    // commits the name first.
    if (row && m_model->renamingID() == row->id()) return;
    m_model->commitRename();
    m_model->setSelection(row ? std::optional(row->selectionValue()) : std::nullopt);
}

// Folders open or close and snippets are inserted. The snippet is read from the store by its id,
// so the current text goes in and a deleted one does nothing.
void SnippetsPanelView::itemDoubleClicked(QTreeWidgetItem *item) {
    const std::optional<SnipRow> row = rowOf(item);
    if (!row || m_model->renamingID() == row->id()) return;
    if (row->kind == SnipRow::Kind::folder)
        m_model->toggleFolder(row->id());
    else if (const std::optional<TRVSnippet> snippet = m_model->store().snippet(row->id()))
        insert(*snippet);
}

void SnippetsPanelView::showContextMenu(const QPoint &position) {
    // Empty space has no item and therefore no row, so no menu opens there.
    const std::optional<SnipRow> row = rowOf(m_tree->itemAt(position));
    if (!row || m_model->renamingID() == row->id()) return;
    QMenu menu(this);
    if (row->kind == SnipRow::Kind::snippet) {
        // The menu entries hold ids and values instead of tree items: the menu runs its own event
        // loop, and the tree may be rebuilt before an entry is chosen.
        connect(menu.addAction(QStringLiteral("Insert")), &QAction::triggered, this, [this, id = row->id()] {
            if (const std::optional<TRVSnippet> snippet = m_model->store().snippet(id)) insert(*snippet);
        });
    }
    connect(menu.addAction(QStringLiteral("Rename")), &QAction::triggered, this,
            [this, r = *row] { m_model->startRename(r); });
    QAction *remove = menu.addAction(QStringLiteral("Delete"));
    connect(remove, &QAction::triggered, this, [this, value = row->selectionValue()] { m_model->deleteItem(value); });
    menu.exec(m_tree->viewport()->mapToGlobal(position));
}

// Watches two widgets: the rename field for losing the focus, and the tree for the undo key. The
// focus event is always passed on, so the field still handles it itself.
bool SnippetsPanelView::eventFilter(QObject *watched, QEvent *event) {
    if (m_renameField && watched == m_renameField && event->type() == QEvent::FocusOut) {
        // Another window taking the keyboard leaves the name being edited.
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        // Switching to another window or opening the field's own context menu isn't leaving the
        // name, so the rename goes on.
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
            // After the focus change: committing rebuilds the rows and the field with them.
            QTimer::singleShot(0, this, [this, id = m_model->renamingID()] {
                // By now the rename may have been committed, dropped or replaced by another one.
                // If Return already ended it, the id is empty and no longer matches, so there is
                // no second commit. If the focus has come back to the field, editing simply
                // continues.
                if (m_model->renamingID() != id) return;
                if (m_renameField && m_renameField->window()->focusWidget() == m_renameField) return;
                m_model->commitRename();
            });
        }
        return false;
    }
    // Ctrl+Z in the tree brings back the last deleted item, before any menu shortcut takes it.
    if (watched == m_tree && (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) &&
        static_cast<QKeyEvent *>(event)->matches(QKeySequence::Undo)) {
        // Accepting the override makes Qt deliver the key as a press, and the deletion is undone
        // on that press alone, so one stroke brings back one item.
        event->accept();
        if (event->type() == QEvent::KeyPress) m_model->undoDelete();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void SnippetsPanelView::hideEvent(QHideEvent *event) {
    // Hands over edits that the model may still hold back, before the palette disappears.
    m_model->flushTypedEdits();
    QWidget::hideEvent(event);
}

// Returns false without a model or when no document took the text, so the caller can turn to the
// clipboard.
bool SnippetsPanelView::intoEditor(const QString &body) {
    // The selected text tab takes it, shown in the editor or not.
    return m_state && TRVElementInsertion::intoSelectedDocument(*m_state, body);
}

// The shared path of the double click and the context menu, for a snippet that need not be the
// selected one.
void SnippetsPanelView::insert(const TRVSnippet &snippet) {
    m_model->insert(snippet, [this](const QString &body) { return intoEditor(body); },
                    [](const QString &body) { QGuiApplication::clipboard()->setText(body); });
}

void SnippetsPanelView::startImport() {
    // The flag is shared by import and export, so only one of the two dialogs can be open at a
    // time.
    if (m_panelOpen) return;
    m_panelOpen = true;
    // The coroutine holds a guarded pointer instead of this, as the palette can be destroyed while
    // the dialog is open.
    startDetached([view = QPointer<SnippetsPanelView>(this)]() -> QCoro::Task<> {
        TRVFilePanel panel{TRVFilePanel::Kind::open, QStringLiteral("Import Snippets"), QString(),
                           QStringLiteral("JSON (*.json)")};
        const std::optional<QString> path = co_await TRVDialogs::askFile(std::move(panel), view.data());
        // Must come before anything that touches the view. The flag is then cleared whether or not
        // a file was chosen; a cancelled dialog gives no path and would otherwise block every
        // later import and export.
        if (!view) co_return;
        view->m_panelOpen = false;
        if (path) view->m_model->importLibrary(*path);
    });
}

void SnippetsPanelView::startExport() {
    if (m_panelOpen) return;
    m_panelOpen = true;
    startDetached([view = QPointer<SnippetsPanelView>(this)]() -> QCoro::Task<> {
        TRVFilePanel panel{TRVFilePanel::Kind::save, QStringLiteral("Export Snippets"),
                           QString::fromLatin1(TRVSnippetsPanelModel::exportFileName), QStringLiteral("JSON (*.json)")};
        const std::optional<QString> path = co_await TRVDialogs::askFile(std::move(panel), view.data());
        // The same order as in the import: check that the view is still there, free the flag, then
        // write only if a path was chosen.
        if (!view) co_return;
        view->m_panelOpen = false;
        if (path) view->m_model->exportLibrary(*path);
    });
}

QWidget *makeSnippetsRoot(QPointer<AppState> state) { return new SnippetsPanelView(std::move(state)); }
