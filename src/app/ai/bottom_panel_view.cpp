/*
 * Shows the chat or the log inside the main window, or leaves them to their floating palettes. The
 * selected tab lives in the WindowLayout and the two detached flags live here; shownTab combines
 * them, and updateStrip and updateContent bring the buttons and the page in line with the result.
 * A click on a tab or on Hide changes the layout object, and a click on Detach asks the palettes;
 * the tab selection and the detached state come back by signal. Flags must therefore be set before
 * the selection is changed, since that signal reads them.
 */
#include "app/ai/bottom_panel_view.h"

#include "ai/ai_service.h"
#include "app/ai/chat_tab_view.h"
#include "app/ai/log_tab_view.h"
#include "app/common/main_window_tracker.h"
#include "app/common/shortcuts.h"
#include "app/common/spinner.h"
#include "palettes/palette_manager.h"
#include "app/common/icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// These names are the keys by which the palettes are looked up, so they must match the palettes'
// own; they are not the titles on the tabs.
QString paletteNameOf(BottomTab tab) { return tab == BottomTab::chat ? QStringLiteral("Chat") : QStringLiteral("Log"); }

// A point is 1/72 inch, so at 96 dpi 12 pixels make 12 × 0.75 = 9 points.
QFont panelFont(qreal pixels, QFont::Weight weight = QFont::Normal) {
    QFont font;
    font.setPointSizeF(pixels * 0.75); // pixels at 96 dpi
    font.setWeight(weight);
    return font;
}

QPushButton *makeBottomTabButton(const QString &title, QWidget *parent) {
    auto *button = new QPushButton(title, parent);
    button->setCheckable(true);
    button->setFlat(true);
    // Without a focus policy a click on the strip leaves the keyboard where it was, for instance
    // in the chat's prompt.
    button->setFocusPolicy(Qt::NoFocus);
    button->setFont(panelFont(11.5));
    button->setStyleSheet(QStringLiteral("QPushButton { color: #8E8E93; border: none; border-radius: 5px;"
                                         " padding: 4px 12px; background: transparent; }"
                                         "QPushButton:checked { color: #FFFFFF; background: #3A3A3E; }"));
    return button;
}

QToolButton *makeStripButton(const QString &symbol, int size, QWidget *parent) {
    auto *button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setIcon(TRVIcons::icon(symbol, QColor(142, 142, 147), size));
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    return button;
}

} // namespace

// The functions hold no state and look up the shared managers at each call, so a palette is shown
// with the handle of whatever main window is tracked at that moment.
BottomPanelPalettes BottomPanelPalettes::standard() {
    BottomPanelPalettes palettes;
    palettes.isVisible = [](const QString &name) { return TRVPaletteManager::shared().isVisible(name); };
    palettes.show = [](const QString &name) {
        TRVPaletteManager::shared().show(name, TRVMainWindowTracker::shared().windowHandle());
    };
    palettes.hide = [](const QString &name) { TRVPaletteManager::shared().hide(name); };
    return palettes;
}

BottomPanelView::BottomPanelView(WindowLayout &windowLayout, AIService &ai, AssistantTurns &turns, QWidget *parent)
    : BottomPanelView(windowLayout, ai, turns, BottomPanelPalettes::standard(), parent) {}

// The layout, the service and the turns are kept by reference and must outlive the panel. Passing
// other palette functions lets the panel ask something else than the shared manager about
// visibility.
BottomPanelView::BottomPanelView(WindowLayout &windowLayout, AIService &ai, AssistantTurns &turns,
                                 BottomPanelPalettes palettes, QWidget *parent)
    : QWidget(parent), m_layout(windowLayout), m_ai(ai), m_turns(turns), m_palettes(std::move(palettes)) {
    setObjectName(QStringLiteral("BottomPanelView"));
    // A QWidget subclass does not paint a style sheet's background by itself; this attribute makes
    // it do so. The selector by object name keeps the colour from the children.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#BottomPanelView { background: #141416; }"));
    // The flags are set directly here: setDetached would also change the selection and update
    // widgets that do not exist yet.
    m_chatDetached = m_palettes.isVisible(QStringLiteral("Chat"));
    m_logDetached = m_palettes.isVisible(QStringLiteral("Log"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *strip = new QWidget(this);
    strip->setObjectName(QStringLiteral("BottomPanelTabs"));
    strip->setAttribute(Qt::WA_StyledBackground);
    strip->setStyleSheet(QStringLiteral("#BottomPanelTabs { background: #1E1E20; }"));
    auto *row = new QHBoxLayout(strip);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(2);
    m_chatTab = makeBottomTabButton(QStringLiteral("AI Chat"), strip);
    m_spinner = new TRVSpinner(12, strip, QColor(142, 142, 147));
    m_spinner->setObjectName(QStringLiteral("BottomPanelSpinner"));
    m_logTab = makeBottomTabButton(QStringLiteral("Log"), strip);
    auto *detach = makeStripButton(QStringLiteral("macwindow.on.rectangle"), 12, strip);
    detach->setObjectName(QStringLiteral("BottomPanelDetach"));
    m_detach = detach;
    const QString shortcut = TRVShortcuts::text(TRVCommand::toggleBottomPanel);
    auto *hide = makeStripButton(QStringLiteral("chevron.down"), 9, strip);
    hide->setToolTip(QStringLiteral("Hide the panel (%1)").arg(shortcut));
    m_hide = hide;
    auto *caption = new QLabel(shortcut, strip);
    caption->setFont(panelFont(11));
    caption->setStyleSheet(QStringLiteral("color: #8E8E93; background: transparent;"));
    row->addWidget(m_chatTab);
    row->addWidget(m_spinner);
    row->addWidget(m_logTab);
    row->addStretch(1);
    row->addWidget(detach);
    row->addWidget(hide);
    row->addWidget(caption);
    layout->addWidget(strip);
    auto *divider = new QWidget(this);
    divider->setFixedHeight(1);
    divider->setAttribute(Qt::WA_StyledBackground);
    divider->setStyleSheet(QStringLiteral("background: black;"));
    layout->addWidget(divider);
    m_body = new QWidget(this);
    auto *bodyLayout = new QVBoxLayout(m_body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_body, 1);

    connect(m_chatTab, &QPushButton::clicked, this, [this] { m_layout.setBottomTab(BottomTab::chat); });
    connect(m_logTab, &QPushButton::clicked, this, [this] { m_layout.setBottomTab(BottomTab::log); });
    // The target is the tab updateStrip last showed, so the click acts on the tab named in the
    // tooltip.
    connect(m_detach, &QAbstractButton::clicked, this, [this] {
        if (m_detachTarget) toggleDetach(*m_detachTarget);
    });
    connect(m_hide, &QAbstractButton::clicked, this, &BottomPanelView::togglePanelVisible);
    connect(&m_layout, &WindowLayout::bottomTabChanged, this, [this] {
        updateStrip();
        updateContent(false);
    });
    connect(&m_ai, &AIService::isStreamingChanged, this, &BottomPanelView::updateStrip);
    // The signal tells which tab to look at; syncDetached then asks m_palettes whether it is
    // detached.
    connect(&TRVPaletteManager::shared(), &TRVPaletteManager::detachChanged, this, &BottomPanelView::syncDetached);
    updateStrip();
    updateContent(false);
}

// The order matters: the first entry is the fallback when the selected tab is detached, so chat
// comes before the log.
QList<BottomTab> BottomPanelView::attachedTabs() const {
    QList<BottomTab> tabs;
    if (!m_chatDetached) tabs.append(BottomTab::chat);
    if (!m_logDetached) tabs.append(BottomTab::log);
    return tabs;
}

// With the log selected but detached, the answer is chat; with both detached it is empty. The
// selection itself is not touched here, which is the work of keepSelectionAttached.
std::optional<BottomTab> BottomPanelView::shownTab() const {
    const QList<BottomTab> tabs = attachedTabs();
    if (tabs.isEmpty()) return std::nullopt;
    const BottomTab chosen = m_layout.bottomTab();
    return tabs.contains(chosen) ? chosen : tabs.first();
}

void BottomPanelView::keepSelectionAttached() {
    const QList<BottomTab> tabs = attachedTabs();
    if (!tabs.isEmpty() && !tabs.contains(m_layout.bottomTab())) m_layout.setBottomTab(tabs.first());
}

// The flag is written first, because setBottomTab can signal a change at once and the handler
// reads the flags. A tab that comes back is selected; when the selected chat leaves, the log takes
// its place. The updates below are still needed, as detaching a tab that was not selected changes
// no selection.
void BottomPanelView::setDetached(BottomTab tab, bool detached) {
    (tab == BottomTab::log ? m_logDetached : m_chatDetached) = detached;
    if (!detached) m_layout.setBottomTab(tab);
    else keepSelectionAttached();
    updateStrip();
    updateContent(false);
}

void BottomPanelView::syncDetached(BottomTab tab) { setDetached(tab, m_palettes.isVisible(paletteNameOf(tab))); }

// Leaves the flags alone: they follow when the manager reports the change and syncDetached runs.
void BottomPanelView::toggleDetach(BottomTab tab) {
    const QString name = paletteNameOf(tab);
    if (m_palettes.isVisible(name)) m_palettes.hide(name);
    else m_palettes.show(name);
}

void BottomPanelView::togglePanelVisible() {
    WindowLayout &layout = m_layout;
    layout.setIsBottomPanelVisible(!layout.isBottomPanelVisible());
}

ChatTabView *BottomPanelView::chatView() const { return qobject_cast<ChatTabView *>(m_content.data()); }
LogTabView *BottomPanelView::logTab() const { return qobject_cast<LogTabView *>(m_content.data()); }

QPlainTextEdit *BottomPanelView::logView() const {
    LogTabView *log = logTab();
    return log ? log->textView() : nullptr;
}

// A spontaneous event comes from the window system, such as restoring a minimised window; the
// content was kept then and nothing is to be made. Otherwise the selection may have gone stale
// while hidden, and hideEvent has deleted the page.
void BottomPanelView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    if (event->spontaneous()) return;
    keepSelectionAttached();
    updateStrip();
    updateContent(false);
}

void BottomPanelView::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    if (event->spontaneous()) return;
    // Hidden, the panel drops its content with the unsent prompt.
    delete m_content;
    // The QPointer clears itself on the delete, but the remembered tab does not.
    m_contentTab.reset();
}

// An empty shownTab equals neither tab, so with both detached no button is checked and Detach
// disappears. The spinner belongs to the chat tab and is hidden with it, even while an answer is
// streaming.
void BottomPanelView::updateStrip() {
    const std::optional<BottomTab> shown = shownTab();
    m_chatTab->setVisible(!m_chatDetached);
    m_logTab->setVisible(!m_logDetached);
    m_chatTab->setChecked(shown == BottomTab::chat);
    m_logTab->setChecked(shown == BottomTab::log);
    m_spinner->setVisible(!m_chatDetached && m_ai.isStreaming());
    m_detach->setVisible(shown.has_value());
    m_detachTarget = shown;
    if (shown)
        m_detach->setToolTip(*shown == BottomTab::chat ? QStringLiteral("Detach AI Chat into a floating window")
                                                       : QStringLiteral("Detach Log into a floating window"));
}

void BottomPanelView::updateContent(bool rebuild) {
    const std::optional<BottomTab> shown = shownTab();
    // Keeps a page that already fits, and with it the unsent prompt and the scroll position;
    // without this each change of the strip's state would throw them away.
    if (!rebuild && m_content && shown == m_contentTab) return;
    // Deleting the page also takes it out of the body's layout, so the new one is alone there.
    delete m_content;
    m_contentTab = shown;
    if (!shown) return;
    if (*shown == BottomTab::chat) m_content = new ChatTabView(m_ai, m_turns, m_body);
    else m_content = new LogTabView(m_body);
    m_body->layout()->addWidget(m_content);
}
