/*
 * Shows a page preview under a toolbar and keeps the toolbar, the web view and the owner's inputs
 * in step. User actions change a counter or a mode flag and then call refresh(), which hands the
 * coordinator a fresh WebPreview value and redraws the toolbar. Navigation state comes back the
 * other way, through a callback in that value that updates the toolbar alone. The owner's inputs
 * are replaced as a whole, while the counters and modes live in the pane and outlast a
 * replacement, except that the modes end when an HTML document gives way to another kind.
 */
#include "app/preview/preview_pane_view.h"

#include "app/common/chrome_button.h"
#include "app/common/icons.h"
#include "app/common/theme.h"

#include <QEvent>
#include <QFontMetrics>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QColor kModeOn(0x11, 0x7A, 0x3C);
// The SYNC label's style sheet spells out this same green, so a change here has to be made there
// too.
const QColor kSynced(0x1C, 0x7A, 0x2E);
const QString kHTMLOnly = QStringLiteral("Available for HTML pages only");

// The button shows only an icon, so the tip doubles as its accessible name. It takes no focus, so
// a click leaves the keyboard where it was.
QToolButton *symbolButton(const QString &symbol, const QString &tip, QWidget *parent) {
    auto *button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setFixedSize(16, 16);
    button->setIconSize(QSize(11, 11));
    button->setIcon(TRVIcons::icon(symbol, TRVTheme::inkTertiary(), 11));
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setFocusPolicy(Qt::NoFocus);
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    return button;
}

// The effect stays off while the widget isn't dimmed: an effect that is on
// draws the widget through an off-screen copy at every paint.
void setDimmed(QWidget *widget, bool dimmed) {
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(widget->graphicsEffect());
    if (!effect) {
        // A widget that was never dimmed gets no effect at all. The first dimming creates one,
        // which the widget then owns, and later calls only switch it on or off.
        if (!dimmed) return;
        effect = new QGraphicsOpacityEffect(widget);
        effect->setOpacity(0.35);
        widget->setGraphicsEffect(effect);
    }
    effect->setEnabled(dimmed);
}

} // namespace

PreviewPaneView::PreviewPaneView(Inputs inputs, QWidget *parent, std::unique_ptr<PreviewLoadTimer> loadTimer)
    : QWidget(parent), m_inputs(std::move(inputs)) {
    setObjectName(QStringLiteral("PreviewPaneView"));
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, TRVTheme::paperBright());
    setPalette(background);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *toolbar = new QWidget(this);
    toolbar->setObjectName(QStringLiteral("PreviewToolbar"));
    toolbar->setFixedHeight(toolbarHeight);
    toolbar->setAttribute(Qt::WA_StyledBackground, true);
    toolbar->setStyleSheet(QStringLiteral("#PreviewToolbar { background: %1; border-bottom: 1px solid %2; }")
                               .arg(TRVTheme::previewPaper().name(), TRVTheme::previewEdge().name()));
    auto *row = new QHBoxLayout(toolbar);
    // The 1 at the bottom keeps the buttons off the toolbar's 1px border.
    row->setContentsMargins(10, 0, 10, 1);
    row->setSpacing(8);

    m_reload = symbolButton(QStringLiteral("arrow.clockwise"), QStringLiteral("Reload preview"), toolbar);
    m_back = symbolButton(QStringLiteral("chevron.backward"), QStringLiteral("Back"), toolbar);
    m_forward = symbolButton(QStringLiteral("chevron.forward"), QStringLiteral("Forward"), toolbar);
    connect(m_reload, &QToolButton::clicked, this, &PreviewPaneView::reload);
    connect(m_back, &QToolButton::clicked, this, &PreviewPaneView::goBack);
    connect(m_forward, &QToolButton::clicked, this, &PreviewPaneView::goForward);

    m_address = new QLabel(toolbar);
    // A title may contain markup, which a label would otherwise detect and render as rich text.
    m_address->setTextFormat(Qt::PlainText);
    m_address->setObjectName(QStringLiteral("PreviewAddress"));
    m_address->setFixedHeight(19);
    // With its width hint ignored, a long address can't widen the pane, and setting a new elided
    // text doesn't change the label's width.
    m_address->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    QFont addressFont = m_address->font();
    addressFont.setPixelSize(11);
    m_address->setFont(addressFont);
    // The text is elided to the label's width, so eventFilter() has to redo it after each resize.
    m_address->installEventFilter(this);
    m_address->setStyleSheet(QStringLiteral("#PreviewAddress { color: %1; background: %2; border: 1px solid %3; "
                                            "border-radius: 6px; padding: 0 8px; }")
                                 .arg(TRVTheme::inkSecondary().name(), TRVTheme::fieldBackground().name(),
                                      TRVTheme::previewEdge().name()));

    m_sync = new QLabel(QStringLiteral("● SYNC"), toolbar);
    QFont syncFont = m_sync->font();
    syncFont.setPixelSize(10);
    syncFont.setBold(true);
    m_sync->setFont(syncFont);
    m_sync->setStyleSheet(QStringLiteral("color: #1C7A2E;"));

    m_phpBadge = new QToolButton(toolbar);
    m_phpBadge->setText(QStringLiteral("● PHP"));
    m_phpBadge->setFont(syncFont);
    m_phpBadge->setAutoRaise(true);
    m_phpBadge->setAccessibleName(QStringLiteral("PHP server preview"));
    m_phpBadge->setFocusPolicy(Qt::NoFocus);
    // The callback is looked up at the click, so one that setInputs() brought in later is used
    // without connecting again.
    connect(m_phpBadge, &QToolButton::clicked, this, [this] {
        if (m_inputs.onTogglePHP) m_inputs.onTogglePHP();
    });

    m_editText = new TRVChromeButton(QStringLiteral("Edit Text"), QStringLiteral("pencil"), TRVTheme::ink(),
                                     [this] { toggleEditing(); }, toolbar);
    m_inspect = new TRVChromeButton(QStringLiteral("Inspect"), QStringLiteral("cursorarrow.rays"), TRVTheme::ink(),
                                    [this] { toggleInspecting(); }, toolbar);
    m_inspect->setAccessibleName(QStringLiteral("Inspect Element"));

    row->addWidget(m_reload);
    row->addWidget(m_back);
    row->addWidget(m_forward);
    row->addWidget(m_address, 1);
    row->addWidget(m_sync);
    row->addWidget(m_phpBadge);
    row->addWidget(m_editText);
    row->addWidget(m_inspect);
    column->addWidget(toolbar);

    // Comes after the toolbar's widgets exist, because the value passed in carries a callback that
    // ends in updateToolbar(), which uses them.
    m_coordinator = new WebPreview::Coordinator(webPreview(), this, std::move(loadTimer));
    column->addWidget(m_coordinator->view(), 1);

    updateToolbar();
}

void PreviewPaneView::setInputs(Inputs inputs) {
    // Read before the move below overwrites the old inputs.
    const bool wasHTML = m_inputs.isHTMLDocument;
    m_inputs = std::move(inputs);
    // Going from one HTML document to another keeps both modes. Leaving HTML ends them, since
    // their buttons are then disabled and could not turn them off.
    if (wasHTML && !m_inputs.isHTMLDocument) {
        m_isInspecting = false;
        m_isEditingText = false;
    }
    refresh();
}

QString PreviewPaneView::addressText() const {
    if (m_inputs.baseURL) return m_inputs.baseURL->toString() + QStringLiteral(" · ") + m_inputs.title;
    return m_inputs.title;
}

void PreviewPaneView::reload() {
    // A counter rather than a flag: two reloads give 1 and then 2, so each value handed over
    // differs from the last.
    ++m_reloadToken;
    refresh();
    // Runs last, so the coordinator already has the new token when the owner hears of the reload.
    if (m_inputs.onReload) m_inputs.onReload();
}

// Doesn't look at m_canGoBack: the disabled button is what holds back a click, and a direct call
// still raises the token.
void PreviewPaneView::goBack() {
    ++m_backToken;
    refresh();
}

void PreviewPaneView::goForward() {
    ++m_forwardToken;
    refresh();
}

void PreviewPaneView::toggleEditing() {
    // The disabled button doesn't cover commands that arrive through carryOut(), so the check is
    // repeated here.
    if (!m_inputs.isHTMLDocument) return;
    m_isEditingText = !m_isEditingText;
    refresh();
}

void PreviewPaneView::toggleInspecting() {
    if (!m_inputs.isHTMLDocument) return;
    m_isInspecting = !m_isInspecting;
    refresh();
}

void PreviewPaneView::carryOut(TRVPreviewCommand command) {
    switch (command) {
    case TRVPreviewCommand::refresh:
        reload();
        break;
    case TRVPreviewCommand::toggleInspect:
        toggleInspecting();
        break;
    case TRVPreviewCommand::toggleEditText:
        toggleEditing();
        break;
    case TRVPreviewCommand::startInspecting:
        // Unlike the toggle, this can be asked for repeatedly: when inspecting is already on, it
        // stays on and nothing is refreshed.
        if (!m_inputs.isHTMLDocument || m_isInspecting) return;
        m_isInspecting = true;
        refresh();
        break;
    }
}

// Call once for a layout. A second connection would carry out each command twice, and a toggle
// would then cancel itself.
void PreviewPaneView::follow(WindowLayout &layout) {
    connect(&layout, &WindowLayout::previewCommandRequested, this, &PreviewPaneView::carryOut);
}

// Builds the whole state for the coordinator from the inputs and the pane's own tokens and modes.
// The title, sync state and PHP badge are left out, as only the toolbar shows them.
WebPreview PreviewPaneView::webPreview() const {
    WebPreview value;
    value.html = m_inputs.html;
    value.baseURL = m_inputs.baseURL;
    value.localContext = m_inputs.localContext;
    value.phpURL = m_inputs.phpURL;
    value.reloadToken = m_reloadToken;
    value.backToken = m_backToken;
    value.forwardToken = m_forwardToken;
    value.isInspecting = m_isInspecting;
    value.isEditingText = m_isEditingText;
    value.registerEditFlush = m_inputs.registerEditFlush;
    value.registerLiveDOM = m_inputs.registerLiveDOM;
    value.onInspectSelect = m_inputs.onInspectSelect;
    value.onEditCommit = m_inputs.onEditCommit;
    // The callback is stored outside the pane and may be called after the pane is gone; the
    // guarded pointer then reads null.
    QPointer<const PreviewPaneView> self(this);
    value.onNavStateChange = [self](bool back, bool forward) {
        if (!self) return;
        auto *pane = const_cast<PreviewPaneView *>(self.data());
        pane->m_canGoBack = back;
        pane->m_canGoForward = forward;
        // Updates only the toolbar: the value for the coordinator doesn't contain the navigation
        // state, so there is nothing to hand back.
        pane->updateToolbar();
    };
    return value;
}

void PreviewPaneView::refresh() {
    // Goes first, so that a navigation change reported during the update is already in the toolbar
    // drawn next.
    m_coordinator->update(webPreview());
    updateToolbar();
}

// Derives the toolbar purely from the inputs, modes and navigation state and never touches the
// coordinator, so the constructor and the navigation callback can both call it.
void PreviewPaneView::updateToolbar() {
    m_back->setEnabled(m_canGoBack);
    m_forward->setEnabled(m_canGoForward);
    setDimmed(m_back, !m_canGoBack);
    setDimmed(m_forward, !m_canGoForward);
    m_sync->setVisible(m_inputs.isSynced);

    const TRVPHPPreviewBadge &badge = m_inputs.phpBadge;
    m_phpBadge->setVisible(badge.mode != TRVPHPPreviewBadge::Mode::none);
    m_phpBadge->setToolTip(badge.hint.value_or(QStringLiteral("PHP server preview")));
    // A style sheet is parsed and the button polished again whenever one is set.
    const QString badgeStyle =
        QStringLiteral("QToolButton { border: none; background: transparent; color: %1; }")
            .arg(badge.mode == TRVPHPPreviewBadge::Mode::serving ? kSynced.name() : TRVTheme::inkTertiary().name());
    if (m_phpBadge->styleSheet() != badgeStyle) m_phpBadge->setStyleSheet(badgeStyle);

    const bool html = m_inputs.isHTMLDocument;
    m_editText->setEnabled(html);
    m_inspect->setEnabled(html);
    m_editText->setToolTip(html ? QStringLiteral("Edit Text") : kHTMLOnly);
    m_inspect->setToolTip(html ? QStringLiteral("Inspect Element") : kHTMLOnly);
    // The mode colour needs both an HTML document and the mode itself.
    m_editText->setTint(html && m_isEditingText ? kModeOn : TRVTheme::ink());
    m_inspect->setTint(html && m_isInspecting ? kModeOn : TRVTheme::ink());
    setDimmed(m_editText, !html);
    setDimmed(m_inspect, !html);
    updateAddress();
}

void PreviewPaneView::updateAddress() {
    const QString text = addressText();
    // The tip keeps the full address, since the label may show it shortened.
    m_address->setToolTip(text);
    // The 16 stands for the style sheet's 8px padding on the left and right. A width of 200 leaves
    // 184 for text, and a width of 10 gives 0 instead of -6.
    const int width = std::max(0, m_address->contentsRect().width() - 16);
    m_address->setText(QFontMetrics(m_address->font()).elidedText(text, Qt::ElideMiddle, width));
}

bool PreviewPaneView::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_address && event->type() == QEvent::Resize) updateAddress();
    // The resize is only observed, not consumed, so the label still handles it.
    return QWidget::eventFilter(watched, event);
}
