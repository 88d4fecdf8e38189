/*
 * Builds the editor column and keeps it in step with the app state. Changes to the tabs, the
 * selection, the folder or the connection lead to updateTabs(), updatePane() or both, which read
 * the model afresh and adjust the widgets. Clicks on the tab strip take the other way: they change
 * the model, and its signals then bring the widgets along. The text editor is created for the
 * first text tab and reused afterwards, reading and writing the text through callbacks that find
 * their tab by id.
 */
#include "app/editor_pane_view.h"

#include "app/asset_placeholder.h"
#include "app/dialogs.h"
#include "app/editor_palettes.h"
#include "app/welcome_view.h"
#include "editor/code_document.h"
#include "editor/code_editor_view.h"
#include "editor/code_text_view.h"
#include "editor/find_bar.h"
#include "editor/find_state.h"
#include "editor/html_breadcrumb_bar.h"
#include "editor/theme.h"
#include "platform/detached_task.h"
#include "publishing/publisher.h"
#include "workspace/app_state.h"

#include <QLabel>
#include <QStackedWidget>
#include <QTabBar>
#include <QVBoxLayout>

namespace {

// The editor's text getter returns a reference, so the empty text for a closed tab has to outlive
// the call. A temporary would dangle.
const QString &noText() {
    static const QString empty;
    return empty;
}

} // namespace

EditorPaneView::EditorPaneView(AppState &state, QWidget *parent) : QWidget(parent), m_state(state) {
    setObjectName(QStringLiteral("EditorPaneView"));
    setMinimumWidth(380);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_tabs = new QTabBar(this);
    m_tabs->setDocumentMode(true);
    m_tabs->setTabsClosable(true);
    m_tabs->setExpanding(false);
    m_tabs->setElideMode(Qt::ElideMiddle);
    layout->addWidget(m_tabs);
    m_findBar = new TRVFindBar(m_state.find(), this);
    m_findBar->setVisible(m_state.find().isVisible());
    connect(&m_state.find(), &TRVFindState::isVisibleChanged, m_findBar,
            [this] { m_findBar->setVisible(m_state.find().isVisible()); });
    layout->addWidget(m_findBar);
    m_pane = new QStackedWidget(this);
    m_placeholder = new QLabel(m_pane);
    m_placeholder->setAlignment(Qt::AlignCenter);
    m_placeholder->setAutoFillBackground(true);
    QPalette dark = m_placeholder->palette();
    dark.setColor(QPalette::Window, TRVTheme::editorBackground());
    dark.setColor(QPalette::WindowText, TRVTheme::secondaryText());
    m_placeholder->setPalette(dark);
    m_pane->addWidget(m_placeholder);
    m_asset = new AssetPlaceholder(m_pane);
    m_pane->addWidget(m_asset);
    layout->addWidget(m_pane, 1);
    m_breadcrumb = new HTMLBreadcrumbBar(m_state, this);
    layout->addWidget(m_breadcrumb);

    connect(m_tabs, &QTabBar::currentChanged, this, [this](int index) {
        // updateTabs() moves the current tab itself, and that must not come back as a user's
        // choice. The index is -1 when the strip has become empty.
        if (m_updatingTabs || index < 0 || index >= m_state.tabs().openFiles().size()) return;
        m_state.tabs().selectTab(m_state.tabs().openFiles().at(index).id);
    });
    connect(m_tabs, &QTabBar::tabCloseRequested, this, [this](int index) {
        // Strip positions and model positions match, because updateTabs() fills the strip in the
        // order of the open files.
        if (index >= 0 && index < m_state.tabs().openFiles().size()) closeTab(m_state.tabs().openFiles().at(index).id);
    });
    connect(&m_state.tabs(), &Tabs::openFilesChanged, this, [this] {
        updateTabs();
        // Typing changes the list on every keystroke; the pane only follows
        // which tabs exist and what the selected one is.
        if (!m_state.tabs().isApplyingTextEdit() || paneSignature() != m_paneSignature) updatePane();
    });
    connect(&m_state.tabs(), &Tabs::selectedFileIDChanged, this, [this] {
        updateTabs();
        updatePane();
    });
    connect(&m_state, &AppState::localFolderChanged, this, &EditorPaneView::updatePane);
    connect(&m_state.session(), &ServerSession::connectionStateChanged, this, &EditorPaneView::updatePane);
    connect(&m_state, &AppState::editorRangeRequested, this, &EditorPaneView::selectEditorRange);
    // The signals report only later changes, so the present state is read once here.
    updateTabs();
    updatePane();
}

EditorPaneView::~EditorPaneView() {
    // The editor's bindings reach into the model: it goes first.
    delete m_editor;
}

QWidget *EditorPaneView::currentContent() const { return m_pane->currentWidget(); }

CodeEditorView *EditorPaneView::editor() const {
    // The editor stays in the stack while a placeholder or an asset is shown, so its existence
    // alone does not mean that it is on screen.
    if (!m_editor || m_pane->currentWidget() != m_editor) return nullptr;
    return m_editor;
}

void EditorPaneView::updateTabs() {
    // Reads the model's list in place: copying it would make the next
    // keystroke copy the edited text.
    const OpenFileList &files = m_state.tabs().openFiles();
    // Tabs are matched by position: the strip grows or shrinks at its end, then the labels are
    // rewritten. When the first of A, B and C closes, the strip drops its last tab and the other
    // two become B and C. Adding, removing and selecting tabs emit currentChanged, which this flag
    // keeps from selecting a file in the model halfway through.
    m_updatingTabs = true;
    while (m_tabs->count() > files.size()) m_tabs->removeTab(m_tabs->count() - 1);
    while (m_tabs->count() < files.size()) m_tabs->addTab(QString());
    int selected = -1;
    for (qsizetype i = 0; i < files.size(); ++i) {
        const OpenFile &file = files.at(i);
        const QString label = file.isModified() ? QStringLiteral("● ") + file.name : file.name;
        // This runs on each keystroke, so labels that are already right are not set again.
        if (m_tabs->tabText(int(i)) != label) m_tabs->setTabText(int(i), label);
        if (m_state.tabs().selectedFileID() == file.id) selected = int(i);
    }
    if (selected >= 0 && m_tabs->currentIndex() != selected) m_tabs->setCurrentIndex(selected);
    m_updatingTabs = false;
}

// Joins the selected tab's id, kind and image data size with the ids of all open tabs in order.
// Text and the modified state are left out on purpose: typing keeps the signature equal, and the
// pane is not set up again for each key. Anything new that updatePane() shows and a text edit can
// change belongs in here.
QString EditorPaneView::paneSignature() const {
    QString signature;
    const auto index = m_state.tabs().selectedFileIndex();
    if (index) {
        const OpenFile &file = m_state.tabs().openFiles().at(*index);
        signature = file.id.toString() + QLatin1Char(int(file.kind) + '0') + QString::number(file.imageDataURI.size());
    }
    for (const OpenFile &tab : m_state.tabs().openFiles()) signature += tab.id.toString(QUuid::Id128);
    return signature;
}

void EditorPaneView::selectEditorRange(qsizetype location, qsizetype length) {
    CodeTextView *view = m_state.find().textView();
    // A view that is not on screen (another kind of tab is shown) is left alone.
    if (!view || !view->codeDocument() || !view->window() || !view->isVisibleTo(view->window())) return;
    // Both values are fitted to the text: with 100 characters, location 90 and length 50 select
    // the last 10, and location 120 gives an empty selection at the end.
    const qsizetype n = view->codeDocument()->exactText().size();
    const qsizetype start = std::clamp<qsizetype>(location, 0, n);
    view->selectExactRange({start, std::clamp<qsizetype>(length, 0, n - start)});
    view->ensureCursorVisible();
    view->setFocus(Qt::OtherFocusReason);
}

void EditorPaneView::closeTab(const QUuid &id) {
    const auto index = m_state.tabs().tabIndex(id);
    if (!index) return;
    const OpenFile &tab = m_state.tabs().openFiles().at(*index);
    // Only text tabs with unsaved edits are asked about; other kinds close at once.
    if (tab.kind != TRVFileKind::text || !tab.isModified()) {
        m_state.tabs().closeFile(id);
        return;
    }
    // Closing a tab with unsaved edits asks first, so they are never lost silently.
    const TRVAlert alert{QStringLiteral("Do you want to save the changes you made to %1?").arg(tab.name),
                         QStringLiteral("Your changes will be lost if you don't save them."),
                         {{QStringLiteral("Save"), {}, false},
                          {QStringLiteral("Cancel"), QKeySequence(Qt::Key_Escape), false},
                          {QStringLiteral("Don't Save"), QKeySequence(Qt::CTRL | Qt::Key_D), true}}};
    // The result is the position of the button in the list above: 0 is Save, 1 Cancel and 2 Don't
    // Save.
    switch (TRVDialogs::runAlert(alert)) {
    case 0:
        // The app state may be gone and the tab may have moved or closed by the time the save
        // ends. So the task holds a weak pointer and the id, not the reference to the tab, and
        // looks both up again after the wait. The tab closes only if it is no longer modified:
        // after a failed save, or with edits still unsaved, it stays open.
        startDetached([weak = QPointer<AppState>(&m_state), id]() -> QCoro::Task<> {
            if (!weak) co_return;
            weak->tabs().selectTab(id);
            co_await weak->publisher().save();
            if (!weak) co_return;
            const auto i = weak->tabs().tabIndex(id);
            if (i && !weak->tabs().openFiles().at(*i).isModified()) weak->tabs().closeFile(id);
        }, [weak = QPointer<AppState>(&m_state)](const QString &error) {
            if (weak) weak->status().setErrorMessage(error);
        });
        return;
    case 2:
        m_state.tabs().closeFile(id);
        return;
    // Cancel ends up here, as does any other result: the tab stays open and unchanged.
    default:
        return;
    }
}

void EditorPaneView::updatePane() {
    // Stored before any of the early returns, so that the next text edit is compared with what
    // this call shows, whichever widget that is.
    m_paneSignature = paneSignature();
    const auto index = m_state.tabs().selectedFileIndex();
    if (!index) {
        // No tab, no folder and no server: the welcome view stands in.
        if (m_state.tabs().openFiles().isEmpty() && !m_state.hasLocalFolder() &&
            !m_state.session().connectionState().is(ConnectionState::Case::connected)) {
            // Made when first needed and then kept in the stack for later.
            if (!m_welcome) {
                m_welcome = new TRVWelcomeView(m_state, m_pane);
                m_pane->addWidget(m_welcome);
            }
            m_pane->setCurrentWidget(m_welcome);
            return;
        }
        // With no open files, but a folder or a server present, the area stays blank.
        m_placeholder->setText(m_state.tabs().openFiles().isEmpty() ? QString() : QStringLiteral("No file selected"));
        m_pane->setCurrentWidget(m_placeholder);
        return;
    }
    const OpenFile &file = m_state.tabs().openFiles().at(*index);
    if (file.kind != TRVFileKind::text) {
        m_asset->setFile(file);
        m_pane->setCurrentWidget(m_asset);
        return;
    }
    const QUuid id = file.id;
    CodeEditorView::Value value;
    AppState *state = &m_state;
    // The tab is looked up on each call, since closing or opening others can shift its index and a
    // stored reference could dangle. The plain state pointer is enough here, as the destructor
    // deletes the editor before the model can go.
    value.text.get = [state, id]() -> const QString & {
        const auto i = state->tabs().tabIndex(id);
        return i ? state->tabs().openFiles().at(*i).text : noText();
    };
    // Passes on just the changed stretch, not the whole text. For example, position 5, length 2
    // and an empty replacement delete two characters.
    value.text.replace = [state, id](qsizetype position, qsizetype length, const QString &replacement) {
        state->tabs().editTabText(id, position, length, replacement);
    };
    value.isEditable = true;
    value.find = &state->find();
    // The comparison keeps an unchanged offset from being set again.
    value.onSelectionChange = [guard = QPointer<AppState>(state)](qsizetype location) {
        if (guard && guard->tabs().cursorOffset() != int(location)) guard->tabs().setCursorOffset(int(location));
    };
    value.previewContext = state->previewContext();
    value.language = file.language();
    // One editor serves all text tabs, so the id tells it whose undo history applies.
    value.undoKey = id;
    // Covers the tabs in the background too, not just the one shown.
    QSet<QUuid> live;
    for (const OpenFile &tab : state->tabs().openFiles()) live.insert(tab.id);
    value.liveUndoKeys = std::move(live);
    value.textHooks = editorPaletteHooks();
    if (!m_editor) {
        m_editor = new CodeEditorView(std::move(value), m_pane);
        m_pane->addWidget(m_editor);
    } else {
        // The same editor takes over the new tab, or the same tab with fresh settings.
        m_editor->setValue(std::move(value));
    }
    m_pane->setCurrentWidget(m_editor);
}
