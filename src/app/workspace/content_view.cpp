/*
 * Builds the window's widgets in the constructor and keeps them in step with the model through the
 * signal connections made there. updateWorkspace() switches between the welcome view and the
 * split, arrangeEditorArea() makes, drops and reorders the preview pane, and fitPaneMinimums()
 * scales the minimum widths to the room there is. Error and check-online messages go from the
 * status signal through a timer to an alert, and the pending flags turn a burst of signals into
 * one scheduled call.
 */
#include "app/workspace/content_view.h"

#include "app/dialogs/dialogs.h"
#include "app/workspace/editor_pane_view.h"
#include "app/preview/preview_pane_view.h"
#include "app/search/project_find_bar.h"
#include "app/tree/sidebar_view.h"
#include "app/welcome/welcome_view.h"
#include "app/workspace/window_top_bar.h"
#include "palettes/palette_manager.h"
#include "app/common/theme.h"
#include "publishing/server_session.h"
#include "publishing/site_settings_store.h"
#include "search/project_search.h"
#include "state/app_state.h"
#include "state/project_lifecycle.h"
#include "transfer/connection_config.h"
#include "workspace/editor_layout.h"
#include "workspace/tabs.h"
#include "workspace/window_layout.h"
#include "workspace/window_status.h"

#include <QFrame>

#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

ContentView::ContentView(AppState &state, QWidget *parent) : QWidget(parent), m_state(state) {
    setObjectName(QStringLiteral("ContentView"));
    // A plain child widget paints its palette's Window colour only with auto-fill on.
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, TRVTheme::paperBright());
    setPalette(background);

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    m_topBar = new WindowTopBar(m_state, this);
    root->addWidget(m_topBar);
    auto *divider = new QFrame(this);
    divider->setObjectName(QStringLiteral("TopBarDivider"));
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: #D6D3CF; border: none;"));
    root->addWidget(divider);

    m_workspace = new QStackedWidget(this);
    root->addWidget(m_workspace, 1);
    m_welcome = new TRVWelcomeView(m_state, m_workspace);
    m_workspace->addWidget(m_welcome);
    m_split = new QSplitter(Qt::Horizontal, m_workspace);
    m_split->setObjectName(QStringLiteral("WorkspaceSplit"));
    m_split->setChildrenCollapsible(false);
    m_sidebar = new SidebarView(m_state, m_split);
    m_sidebar->setMinimumWidth(sidebarMinimumWidth);
    m_sidebar->setMaximumWidth(340);
    m_editorArea = new QSplitter(m_split);
    m_editorArea->setObjectName(QStringLiteral("EditorArea"));
    m_editorArea->setChildrenCollapsible(false);
    // These two calls fix the order, sidebar at index 0 and editor area at index 1, which the
    // stretch factors below rely on. Factor 0 lets the sidebar keep its width while the editor
    // area takes the extra room of a growing window.
    m_split->addWidget(m_sidebar);
    m_split->addWidget(m_editorArea);
    m_split->setStretchFactor(0, 0);
    m_split->setStretchFactor(1, 1);
    m_split->setSizes({216, 1000});
    m_workspace->addWidget(m_split);
    m_editorPane = new EditorPaneView(m_state, m_editorArea);
    m_editorArea->addWidget(m_editorPane);

    // A child of the stack but not one of its pages, so it can float over whichever page is
    // current. updateWorkspace() raises it again after each switch to keep it on top.
    m_feedbackButton = new FeedbackDotButton(m_workspace);
    // The find-in-project bar floats over the editor area while it is open.
    new TRVProjectFindBarHost(this, m_editorArea, m_state.projectSearch());

    connect(&m_state, &AppState::localFolderChanged, this, &ContentView::updateWorkspace);
    connect(&m_state.tabs(), &Tabs::openFilesChanged, this, &ContentView::updateWorkspace);
    connect(&m_state.session(), &ServerSession::connectionStateChanged, this, &ContentView::updateWorkspace);
    connect(&m_state.layout(), &WindowLayout::editorLayoutChanged, this, &ContentView::arrangeEditorArea);
    connect(&m_state.layout(), &WindowLayout::splitOrientationChanged, this, &ContentView::arrangeEditorArea);
    connect(&m_state.layout(), &WindowLayout::previewOnTopChanged, this, &ContentView::arrangeEditorArea);
    // The preview follows the selected tab as it is typed.
    connect(&m_state.tabs(), &Tabs::openFilesChanged, this, &ContentView::updatePreviewPane);
    // Typing in a tab that isn't selected leaves the preview alone.
    connect(&m_state.tabs(), &Tabs::tabTextEdited, this, [this](const QUuid &id) {
        if (m_state.tabs().selectedFileID() == id) updatePreviewPane();
    });
    connect(&m_state.tabs(), &Tabs::selectedFileIDChanged, this, &ContentView::updatePreviewPane);
    connect(&m_state.session(), &ServerSession::activeConnectionChanged, this, &ContentView::updatePreviewPane);
    connect(&m_state.sites(), &TRVSiteSettingsStore::sitesChanged, this, &ContentView::updatePreviewPane);
    connect(&m_state, &AppState::localFolderChanged, this, &ContentView::updatePreviewPane);
    wirePHPPreview();
    connect(&m_state.session(), &ServerSession::connectionSheetRequested, this, &ContentView::handleConnectionRequest);
    connect(&TRVPaletteManager::shared(), &TRVPaletteManager::insertTableRequested, this,
            [this](QObject *window) { handleInsertRequest(window, std::nullopt); });
    connect(&TRVPaletteManager::shared(), &TRVPaletteManager::insertElementRequested, this,
            [this](QObject *window, const TRVElement &element) { handleInsertRequest(window, element); });
    connect(m_sidebar, &SidebarView::connectionSheetRequested, this, &ContentView::connectionSheetRequested);
    // The alerts are presented from the event loop, never inside the model's change.
    connect(&m_state.status(), &WindowStatus::errorMessageChanged, this, [this] {
        // A cleared message schedules nothing. A second change before the timer fires needs no
        // timer of its own, since presentError() reads the text current at that moment.
        if (!m_state.status().errorMessage() || m_errorPending) return;
        m_errorPending = true;
        QTimer::singleShot(0, this, &ContentView::presentError);
    });
    connect(&m_state.status(), &WindowStatus::checkOnlineResultChanged, this, [this] {
        if (!m_state.status().checkOnlineResult() || m_checkOnlinePending) return;
        m_checkOnlinePending = true;
        QTimer::singleShot(0, this, &ContentView::presentCheckOnline);
    });
    // The signals report later changes only, so the starting state is applied by hand. The first
    // call also makes the preview pane, unless the layout is code.
    arrangeEditorArea();
    updateWorkspace();
}

QWidget *ContentView::sidebar() const { return m_sidebar; }

QWidget *ContentView::workspaceContent() const { return m_workspace->currentWidget(); }

void ContentView::updateWorkspace() {
    // The cast gives both branches one pointer type; two sibling widget classes have no common one
    // the compiler would pick by itself.
    m_workspace->setCurrentWidget(m_state.isIdle() ? static_cast<QWidget *>(m_welcome) : m_split);
    m_feedbackButton->raise();
}

void ContentView::arrangeEditorArea() {
    const WindowLayout &layout = m_state.layout();
    const TRVEditorLayout mode = layout.editorLayout();
    // A horizontal split puts the panes one above the other. Qt names the direction in which the
    // splitter lays out its children instead, hence Qt::Vertical for it below.
    const bool stacked = mode == TRVEditorLayout::split && layout.splitOrientation() == TRVSplitOrientation::horizontal;
    m_editorArea->setOrientation(stacked ? Qt::Vertical : Qt::Horizontal);
    if (mode == TRVEditorLayout::code) {
        // No preview pane: what it registered with the model goes with it.
        delete m_preview;
        // The delete has turned the QPointer null, so the steps below see no preview. The
        // callbacks belonged to that pane and must not be called after it.
        m_state.previewEditFlush = nullptr;
        m_state.previewLiveDOM = nullptr;
    } else if (!m_preview) {
        // Reached when no pane exists yet, as on leaving the code layout. Going between split and
        // preview keeps the pane there is.
        m_preview = makePreviewPane();
        m_preview->setMinimumWidth(previewMinimumWidth);
        m_editorArea->addWidget(m_preview);
    }
    // The same editor pane in every arrangement: moved, never made anew.
    const bool previewFirst = stacked && layout.previewOnTop();
    // insertWidget() moves a widget the splitter already holds. With the preview on top, the
    // preview goes to 0 and the editor to 1; otherwise the preview goes to 1 and the editor to 0.
    // previewFirst implies the split layout, so without a preview the editor lands at 0.
    if (m_preview) m_editorArea->insertWidget(previewFirst ? 0 : 1, m_preview);
    m_editorArea->insertWidget(previewFirst ? 1 : 0, m_editorPane);
    m_editorPane->setVisible(mode != TRVEditorLayout::preview);
    if (m_preview) m_preview->setVisible(true);
    fitPaneMinimums();
}

void ContentView::fitPaneMinimums() {
    // The panes keep their minimum widths where the window has room for them
    // all; a narrower window (a small screen) shrinks them in proportion.
    const bool preview = m_preview && m_preview->isVisibleTo(this);
    // isHidden() tells of the pane's own flag, so the editor counts even before the window is on
    // screen.
    const bool editor = !m_editorPane->isHidden();
    const int handles = m_split->handleWidth() + (preview && editor ? m_editorArea->handleWidth() : 0);
    const int wanted = sidebarMinimumWidth + (editor ? editorMinimumWidth : 0) + (preview ? previewMinimumWidth : 0);
    // With both panes shown, wanted is 180 + 380 + 320 = 880. If 440 px remain beside the handles,
    // the share is 0.5 and the minimums become 90, 190 and 160. The cap of 1.0 keeps a wide window
    // at the full minimums, and the floor of 0.25 keeps them positive even when the width is less
    // than the handles. The sidebar's part keeps the divisor above zero.
    const double share = std::clamp(double(width() - handles) / wanted, 0.25, 1.0);
    m_sidebar->setMinimumWidth(int(sidebarMinimumWidth * share));
    m_editorPane->setMinimumWidth(int(editorMinimumWidth * share));
    if (m_preview) m_preview->setMinimumWidth(int(previewMinimumWidth * share));
}

void ContentView::resizeEvent(QResizeEvent *event) {
    fitPaneMinimums();
    QWidget::resizeEvent(event);
    placeFeedbackButton();
}

void ContentView::placeFeedbackButton() {
    // The circle stands 18 px from the workspace's left and bottom edges.
    const int inset = FeedbackDotButton::margin - (m_feedbackButton->width() - FeedbackDotButton::diameter) / 2;
    m_feedbackButton->move(inset, m_workspace->height() - m_feedbackButton->height() - inset);
    m_feedbackButton->raise();
}

void ContentView::handleConnectionRequest(const std::optional<ConnectionConfig> &connection) {
    if (!connection && !m_state.hasLocalFolder()) return;
    emit connectionSheetRequested(connection);
}

void ContentView::presentError() {
    // Reset first, so an error set while the alert's own event loop runs can schedule another
    // call. That call finds m_presentingError set and tries again every 50 ms until the alert is
    // gone.
    m_errorPending = false;
    WindowStatus &status = m_state.status();
    // A copy, because the status may change during the alert and the text that was shown is
    // compared with it afterwards.
    const std::optional<QString> message = status.errorMessage();
    if (!message) return;
    // An automation call answers with the text, or an alert is already on
    // screen (one at a time, never one inside another): look again later.
    if (status.errorsReportedElsewhere() || m_presentingError) {
        m_errorPending = true;
        QTimer::singleShot(50, this, &ContentView::presentError);
        return;
    }
    const bool recovers = status.errorRecovery() == TRVErrorRecovery::chooseProjectFolder;
    TRVAlert alert{QStringLiteral("Error"), *message, {}};
    if (recovers) {
        alert.buttons = {{QStringLiteral("Open Local Folder…"), QKeySequence(Qt::Key_Return), false},
                         {QStringLiteral("Cancel"), QKeySequence(Qt::Key_Escape), false}};
    } else {
        alert.buttons = {{QStringLiteral("OK"), QKeySequence(Qt::Key_Escape), false}};
    }
    m_presentingError = true;
    const int answer = TRVDialogs::runAlert(alert);
    m_presentingError = false;
    // Button 0 opens a folder only in the recovery alert; in the plain one it is OK, so both
    // conditions are needed.
    if (recovers && answer == 0) {
        m_state.lifecycle().performErrorRecovery();
        return;
    }
    // A newer error set meanwhile stays for its own alert.
    if (status.errorMessage() != message) return;
    status.setErrorMessage(std::nullopt);
    status.setErrorRecoveryPair(std::nullopt);
}

void ContentView::presentCheckOnline() {
    m_checkOnlinePending = false;
    WindowStatus &status = m_state.status();
    const std::optional<QString> result = status.checkOnlineResult();
    if (!result) return;
    // Copied before the alert, because the status loses the site below, before it is handed on.
    const std::optional<QString> site = status.checkOnlineMissingBaseURLSite();
    TRVAlert alert{QStringLiteral("Check Online"), *result, {}};
    if (site) {
        alert.buttons = {{QStringLiteral("Open Project Configuration"), QKeySequence(Qt::Key_Return), false},
                         {QStringLiteral("Cancel"), QKeySequence(Qt::Key_Escape), false}};
    } else {
        alert.buttons = {{QStringLiteral("OK"), QKeySequence(Qt::Key_Escape), false}};
    }
    const int answer = TRVDialogs::runAlert(alert);
    status.setCheckOnlineResult(std::nullopt);
    status.setCheckOnlineMissingBaseURLSite(std::nullopt);
    // Calling an empty std::function throws, so the hook is tested for the case that none is
    // installed.
    if (site && answer == 0 && openProjectConfiguration) openProjectConfiguration(*site);
}
