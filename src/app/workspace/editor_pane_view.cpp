/*
 * Builds the editor column: tab strip, find bar, a stack with one content page in front,
 * breadcrumb bar and a resizable bottom panel. Signals from the tabs, session, folder and layout
 * lead to update methods that read the current state afresh, so they can run in any order and
 * repeatedly. updatePane chooses between the welcome view, the placeholder, the asset view and the
 * code editor, creating the first and last when first needed and then reusing them. Dragging the
 * handle changes only this pane's height; the layout is told on release.
 */
#include "app/workspace/editor_pane_view.h"

#include "app/ai/bottom_panel_view.h"
#include "app/workspace/asset_placeholder.h"
#include "app/workspace/close_tab.h"
#include "app/editor/code_editor_view.h"
#include "app/editor/code_text_view.h"
#include "app/editor/find_bar.h"
#include "app/editor/find_state.h"
#include "app/editor/html_breadcrumb_bar.h"
#include "app/workspace/editor_palettes.h"
#include "app/workspace/editor_tab_strip.h"
#include "app/common/shortcuts.h"
#include "app/welcome/welcome_view.h"
#include "editor/code_document.h"
#include "app/common/theme.h"
#include "app/common/icons.h"
#include "publishing/server_session.h"
#include "state/app_state.h"
#include "workspace/editor_layout.h"
#include "workspace/local_preview_context.h"
#include "workspace/open_file.h"
#include "workspace/tabs.h"
#include "workspace/window_layout.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QSet>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

QFont paneFont(qreal pixels) {
    QFont font = TRVTheme::smallFont();
    font.setPixelSize(int(pixels));
    return font;
}

QLabel *paneLabel(const QString &text, const QFont &font, const QColor &colour, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    // QLabel guesses the format by default and could read text that looks like markup as rich
    // text.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

// "No file open": what the content area shows when a project or a server is
// open but no tab is selected.
QWidget *makeNoFilePlaceholder(QWidget *parent) {
    auto *widget = new QWidget(parent);
    widget->setObjectName(QStringLiteral("NoFilePlaceholder"));
    auto *layout = new QVBoxLayout(widget);
    layout->setSpacing(10);
    layout->addStretch(1);
    auto *icon = new QLabel(widget);
    icon->setAlignment(Qt::AlignCenter);
    icon->setPixmap(TRVIcons::pixmap(QStringLiteral("chevron.left.forwardslash.chevron.right"), TRVTheme::editorMuted(), 30));
    layout->addWidget(icon);
    layout->addWidget(paneLabel(QStringLiteral("No file open"), paneFont(13), TRVTheme::secondaryText(), widget));
    layout->addWidget(paneLabel(QStringLiteral("Choose a file from the tree on the left."), TRVTheme::smallFont(),
                                TRVTheme::editorMuted(), widget));
    layout->addStretch(1);
    return widget;
}

// The dark scheme of the pane, fields and scroll bars included.
QPalette darkPanePalette(QPalette palette) {
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Window, TRVTheme::editorBackground());
        palette.setColor(group, QPalette::Base, TRVTheme::editorBackground());
        palette.setColor(group, QPalette::AlternateBase, TRVTheme::editorDivider());
        palette.setColor(group, QPalette::Button, TRVTheme::editorDivider());
        palette.setColor(group, QPalette::Mid, TRVTheme::panelEdge());
        palette.setColor(group, QPalette::Dark, Qt::black);
        palette.setColor(group, QPalette::Light, TRVTheme::panelEdge());
        palette.setColor(group, QPalette::WindowText, TRVTheme::editorText());
        palette.setColor(group, QPalette::Text, TRVTheme::editorText());
        palette.setColor(group, QPalette::ButtonText, TRVTheme::editorText());
        palette.setColor(group, QPalette::PlaceholderText, TRVTheme::secondaryText());
    }
    // Has to follow the loop, which gave the disabled group the same text colours as the others.
    palette.setColor(QPalette::Disabled, QPalette::WindowText, TRVTheme::editorMuted());
    palette.setColor(QPalette::Disabled, QPalette::Text, TRVTheme::editorMuted());
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, TRVTheme::editorMuted());
    return palette;
}

} // namespace

BottomPanelResizeHandle::BottomPanelResizeHandle(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("BottomPanelResizeHandle"));
    setFixedHeight(height);
    // Its own cursor, so nothing stays pushed when the pane is rebuilt under the pointer.
    setCursor(Qt::SizeVerCursor);
}

void BottomPanelResizeHandle::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    // The class has a `height` of its own that hides QWidget's function, hence the qualified call.
    // The line is drawn in the strip's last pixel row.
    painter.fillRect(QRect(0, QWidget::height() - 1, width(), 1), Qt::black);
}

void BottomPanelResizeHandle::mousePressEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    m_pressed = true;
    m_dragging = false;
    // Global coordinates: the layout moves the strip as the panel grows.
    m_pressY = event->globalPosition().y();
    // The height is taken once per press, and each move is measured from there, so limits or
    // rounding applied along the way do not add up. Without a callback it starts from 0.
    m_pressHeight = currentHeight ? currentHeight() : 0;
    event->accept();
}

void BottomPanelResizeHandle::mouseMoveEvent(QMouseEvent *event) {
    if (!m_pressed) return QWidget::mouseMoveEvent(event);
    const qreal moved = event->globalPosition().y() - m_pressY;
    // The threshold counts only until the drag begins; afterwards small distances are followed
    // too, so the panel can be dragged back to where it started.
    if (!m_dragging && std::abs(moved) < dragThreshold) return;
    m_dragging = true;
    // Moving up makes y smaller and the panel taller: pressed at y 600 with height 200, a pointer
    // at 550 asks for 250.
    emit heightRequested(m_pressHeight - moved);
    event->accept();
}

void BottomPanelResizeHandle::mouseReleaseEvent(QMouseEvent *event) {
    // Saved before the flags are cleared, so a slot of heightChosen finds the drag already over. A
    // press without a drag emits nothing.
    const bool dragged = m_dragging;
    m_pressed = false;
    m_dragging = false;
    event->accept();
    if (dragged) emit heightChosen();
}

ShowPanelBar::ShowPanelBar(QWidget *parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("ShowPanelBar"));
    setFont(TRVTheme::smallFont());
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(QStringLiteral("Show Panel"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QString ShowPanelBar::shortcutText() const { return TRVShortcuts::text(TRVCommand::toggleBottomPanel); }

// The padding is 6 above and below a line of at least 12 pixels: a font height of 16 gives 28, and
// the least is 24. The width is only a hint, as the bar expands.
QSize ShowPanelBar::sizeHint() const { return {200, 6 + std::max(12, QFontMetrics(font()).height()) + 6}; }

void ShowPanelBar::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), TRVTheme::editorBackground());
    // Set after the background is filled, so that only the icon and the text fade while the button
    // is pressed.
    if (isDown()) painter.setOpacity(0.7);
    const QColor &colour = TRVTheme::secondaryText();
    int x = 12;
    painter.drawPixmap(QPoint(x, (height() - 11) / 2),
                       TRVIcons::pixmap(QStringLiteral("chevron.up"), colour, 11, devicePixelRatioF()));
    x += 11 + 6;
    painter.setFont(font());
    painter.setPen(colour);
    // Both texts share this rectangle and are aligned to opposite ends. It starts at 29, after the
    // margin, icon and gap, and leaves 12 on the right.
    const QRect line(x, 0, width() - x - 12, height());
    painter.drawText(line, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Show Panel"));
    painter.drawText(line, Qt::AlignRight | Qt::AlignVCenter, shortcutText());
}

EditorPaneView::EditorPaneView(AppState &state, QWidget *parent) : QWidget(parent), m_state(state) {
    setObjectName(QStringLiteral("EditorPaneView"));
    setMinimumWidth(380);
    // A child widget does not fill its own background by default, so without this the palette's
    // Window colour would not show on the pane itself.
    setAutoFillBackground(true);
    setPalette(darkPanePalette(palette()));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_tabs = new EditorTabStrip(m_state, this);
    layout->addWidget(m_tabs);
    // The find state drives this pane's editor; the window's menus and palettes reach it through the model.
    m_find = new TRVFindState(this);
    TRVFindState::registerFor(m_state, m_find);
    m_findBar = new TRVFindBar(*m_find, this);
    layout->addWidget(m_findBar);
    m_pane = new QStackedWidget(this);
    m_placeholder = makeNoFilePlaceholder(m_pane);
    m_pane->addWidget(m_placeholder);
    m_asset = new AssetPlaceholder(m_pane);
    m_pane->addWidget(m_asset);
    layout->addWidget(m_pane, 1);
    m_breadcrumb = new HTMLBreadcrumbBar(m_state, this);
    layout->addWidget(m_breadcrumb);
    m_handle = new BottomPanelResizeHandle(this);
    // Read at each press rather than copied, so a drag starts from the height then in force. The
    // handle is a child of the pane, so the captured pointer stays valid for its lifetime.
    m_handle->currentHeight = [this] { return m_bottomHeight; };
    layout->addWidget(m_handle);
    m_bottomPanel = new BottomPanelView(m_state.layout(), m_state.ai(), m_state.assistantTurns(), this);
    layout->addWidget(m_bottomPanel);
    m_showPanel = new ShowPanelBar(this);
    layout->addWidget(m_showPanel);
    // Needs m_bottomPanel to exist already, since it sets that widget's height at once.
    setBottomHeight(m_state.layout().bottomPanelHeight());

    connect(m_tabs, &EditorTabStrip::closeRequested, this, [this](const QUuid &id) {
        closeTabAsking(m_state.tabs(), m_state.publisher(), m_state.status(), id);
    });
    connect(m_handle, &BottomPanelResizeHandle::heightRequested, this, &EditorPaneView::setBottomHeight);
    // Stores the limited m_bottomHeight, not the height last asked for, which may lie outside the
    // limits.
    connect(m_handle, &BottomPanelResizeHandle::heightChosen, this,
            [this] { m_state.layout().setBottomPanelHeight(m_bottomHeight); });
    connect(m_showPanel, &QAbstractButton::clicked, this, [this] { m_state.layout().setIsBottomPanelVisible(true); });
    connect(m_find, &TRVFindState::isVisibleChanged, this, &EditorPaneView::updateFindBar);
    connect(&m_state.tabs(), &Tabs::openFilesChanged, this, &EditorPaneView::updatePane);
    connect(&m_state.tabs(), &Tabs::selectedFileIDChanged, this, &EditorPaneView::updatePane);
    connect(&m_state, &AppState::localFolderChanged, this, &EditorPaneView::updatePane);
    connect(&m_state.session(), &ServerSession::connectionStateChanged, this, &EditorPaneView::updatePane);
    connect(&m_state, &AppState::editorRangeRequested, this, &EditorPaneView::selectEditorRange);
    connect(&m_state.layout(), &WindowLayout::isBottomPanelVisibleChanged, this, &EditorPaneView::updateBottomArea);
    connect(&m_state.layout(), &WindowLayout::isBottomPanelFullyDetachedChanged, this,
            &EditorPaneView::updateBottomArea);
    connect(&m_state.layout(), &WindowLayout::bottomPanelHeightChanged, this,
            [this] { setBottomHeight(m_state.layout().bottomPanelHeight()); });
    // The signals report only later changes, so the state at construction has to be read once
    // here.
    updatePane();
    updateBottomArea();
}

EditorPaneView::~EditorPaneView() {
    // The find state is this pane's child and goes with it. Withdrawing it first keeps
    // TRVFindState::of from handing out a pointer to a deleted object.
    TRVFindState::registerFor(m_state, nullptr);
    // The editor lets go of its document first.
    delete m_editor;
}

TRVWelcomeView *EditorPaneView::welcomeView() const { return m_welcome; }

QWidget *EditorPaneView::currentContent() const { return m_pane->currentWidget(); }

// Null while another page is in front, even though the editor itself lives on behind it.
CodeEditorView *EditorPaneView::editor() const {
    if (!m_editor || m_pane->currentWidget() != m_editor) return nullptr;
    return m_editor;
}

void EditorPaneView::setBottomHeight(qreal height) {
    m_bottomHeight = std::max(minimumBottomHeight, std::min(maximumBottomHeight, height));
    // The widget takes whole pixels, while m_bottomHeight keeps the fraction for the next drag and
    // for the layout.
    m_bottomPanel->setFixedHeight(int(std::lround(m_bottomHeight)));
}

// Fully detached hides all three widgets. Otherwise either the handle and the panel are shown, or
// the bar that brings them back.
void EditorPaneView::updateBottomArea() {
    const WindowLayout &layout = m_state.layout();
    const bool detached = layout.isBottomPanelFullyDetached();
    const bool visible = !detached && layout.isBottomPanelVisible();
    m_handle->setVisible(visible);
    m_bottomPanel->setVisible(visible);
    m_showPanel->setVisible(!detached && !visible);
}

void EditorPaneView::updateFindBar() {
    const auto index = m_state.tabs().selectedFileIndex();
    // The index is tested first because it is empty without a selected tab. On other kinds of tab
    // the bar hides but the find state keeps its flag, so the bar returns with the next text tab.
    const bool textTab = index && m_state.tabs().openFiles().at(*index).kind == TRVFileKind::text;
    m_findBar->setVisible(m_find->isVisible() && textTab);
}

void EditorPaneView::selectEditorRange(qsizetype location, qsizetype length) {
    CodeTextView *view = m_find->textView();
    // A view that is not on screen (another kind of tab is shown) is left alone.
    if (!view || !view->codeDocument() || !view->window() || !view->isVisibleTo(view->window())) return;
    const qsizetype n = view->codeDocument()->exactText().size();
    // Both values are fitted to the text: with 100 units, a request for 95 and 20 selects 95 to
    // 100, and one starting at 300 leaves an empty selection at the end.
    const qsizetype start = std::clamp<qsizetype>(location, 0, n);
    view->selectExactRange({start, std::clamp<qsizetype>(length, 0, n - start)});
    view->ensureCursorVisible();
    view->setFocus(Qt::OtherFocusReason);
}

void EditorPaneView::updatePane() {
    updateFindBar();
    const auto index = m_state.tabs().selectedFileIndex();
    if (!index) {
        // No tab selected, no folder and no server: the welcome view stands in.
        if (!m_state.hasLocalFolder() && !m_state.session().connectionState().is(ConnectionState::Case::connected)) {
            // Made when first needed and kept in the stack, so coming back to it shows the same
            // view.
            if (!m_welcome) {
                m_welcome = new TRVWelcomeView(m_state, m_pane);
                m_pane->addWidget(m_welcome);
            }
            m_pane->setCurrentWidget(m_welcome);
            return;
        }
        m_pane->setCurrentWidget(m_placeholder);
        return;
    }
    const OpenFile &file = m_state.tabs().openFiles().at(*index);
    if (file.kind != TRVFileKind::text) {
        m_asset->setFile(file);
        m_pane->setCurrentWidget(m_asset);
        return;
    }
    AppState *state = &m_state;
    CodeEditorView::Value value;
    value.document = state->tabs().document(file.id);
    value.isEditable = true;
    value.find = m_find;
    // The callback holds a guarded pointer to the state instead of the pane, and does nothing once
    // the state is gone. Comparing first avoids setting an offset that is already current.
    value.onSelectionChange = [guard = QPointer<AppState>(state)](qsizetype location) {
        if (guard && guard->tabs().cursorOffset() != int(location)) guard->tabs().setCursorOffset(int(location));
    };
    value.previewContext = state->tabs().previewContext();
    value.textHooks = editorPaletteHooks();
    // One editor serves all text tabs: the first creates it, and later calls only hand it a new
    // value with the selected tab's document.
    if (!m_editor) {
        m_editor = new CodeEditorView(std::move(value), m_pane);
        m_pane->addWidget(m_editor);
    } else {
        m_editor->setValue(std::move(value));
    }
    m_pane->setCurrentWidget(m_editor);
}
