#include "app/ai/bottom_panel_view.h"

#include "editor/theme.h"
#include "platform/icons.h"
#include "state/app_state.h"
#include "transfer/transfer_log.h"
#include "workspace/window_layout.h"

#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QPushButton *makeBottomTabButton(const QString &title, QWidget *parent) {
    auto *button = new QPushButton(title, parent);
    button->setCheckable(true);
    button->setFlat(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setFont(TRVTheme::smallFont());
    button->setStyleSheet(QStringLiteral("QPushButton { color: #8E8E93; border: none; padding: 4px 10px; }"
                                         "QPushButton:checked { color: #FFFFFF; background: #1E1E20; }"));
    return button;
}

QAbstractButton *makeDetachButton(const QString &toolTip, QWidget *parent) {
    auto *button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setIcon(TRVIcons::icon(QStringLiteral("macwindow.on.rectangle"), TRVTheme::secondaryText(), 12));
    button->setToolTip(toolTip);
    // Detaching into a palette comes with the palettes.
    button->setEnabled(false);
    return button;
}

} // namespace

BottomPanelView::BottomPanelView(AppState &state, QWidget *parent) : QWidget(parent), m_state(state) {
    setObjectName(QStringLiteral("BottomPanelView"));
    setAutoFillBackground(true);
    QPalette dark = palette();
    dark.setColor(QPalette::Window, TRVTheme::panelDeep());
    dark.setColor(QPalette::Base, TRVTheme::panelDeep());
    dark.setColor(QPalette::Text, TRVTheme::panelText());
    dark.setColor(QPalette::WindowText, TRVTheme::panelText());
    dark.setColor(QPalette::Button, TRVTheme::editorDivider());
    dark.setColor(QPalette::ButtonText, TRVTheme::secondaryText());
    setPalette(dark);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *strip = new QWidget(this);
    strip->setObjectName(QStringLiteral("BottomPanelTabs"));
    strip->setAutoFillBackground(true);
    QPalette stripPalette = dark;
    stripPalette.setColor(QPalette::Window, TRVTheme::editorDivider());
    strip->setPalette(stripPalette);
    auto *row = new QHBoxLayout(strip);
    row->setContentsMargins(6, 0, 6, 0);
    row->setSpacing(4);
    m_chatTab = makeBottomTabButton(QStringLiteral("AI Chat"), strip);
    m_chatDetach = makeDetachButton(QStringLiteral("Open AI Chat in a palette"), strip);
    m_logTab = makeBottomTabButton(QStringLiteral("Log"), strip);
    m_logDetach = makeDetachButton(QStringLiteral("Open Log in a palette"), strip);
    row->addWidget(m_chatTab);
    row->addWidget(m_chatDetach);
    row->addWidget(m_logTab);
    row->addWidget(m_logDetach);
    row->addStretch(1);
    strip->setFixedHeight(26);
    layout->addWidget(strip);

    m_pages = new QStackedWidget(this);
    m_chat = new QWidget(m_pages);
    m_chat->setObjectName(QStringLiteral("ChatPage"));
    m_pages->addWidget(m_chat);
    m_log = new QPlainTextEdit(m_pages);
    m_log->setObjectName(QStringLiteral("LogPage"));
    m_log->setReadOnly(true);
    m_log->setFrameShape(QFrame::NoFrame);
    m_log->setFont(TRVTheme::monoCaptionFont());
    m_log->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_log->setPalette(dark);
    m_pages->addWidget(m_log);
    layout->addWidget(m_pages, 1);

    connect(m_chatTab, &QPushButton::clicked, this, [this] { m_state.layout().setBottomTab(BottomTab::chat); });
    connect(m_logTab, &QPushButton::clicked, this, [this] { m_state.layout().setBottomTab(BottomTab::log); });
    connect(&m_state.layout(), &WindowLayout::bottomTabChanged, this, &BottomPanelView::updateTab);
    connect(&TransferLog::shared(), &TransferLog::linesChanged, this, &BottomPanelView::updateLog);
    // The log follows its end until the user scrolls up; a page laid out again
    // (shown after lines came in while hidden) keeps following.
    QScrollBar *bar = m_log->verticalScrollBar();
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar] {
        if (bar->maximum() == 0 && m_log->isVisible()) m_followsEnd = true; // all of it in view
        if (m_followsEnd) bar->setValue(bar->maximum());
    });
    connect(bar, &QScrollBar::valueChanged, this, [this, bar] {
        if (!m_updatingLog && m_log->isVisible()) m_followsEnd = bar->value() >= bar->maximum();
    });
    updateTab();
    updateLog();
}

QWidget *BottomPanelView::currentPage() const { return m_pages->currentWidget(); }

void BottomPanelView::updateTab() {
    const bool log = m_state.layout().bottomTab() == BottomTab::log;
    m_chatTab->setChecked(!log);
    m_logTab->setChecked(log);
    m_pages->setCurrentWidget(log ? static_cast<QWidget *>(m_log) : m_chat);
}

void BottomPanelView::updateLog() {
    const QStringList &lines = TransferLog::shared().lines();
    QScrollBar *bar = m_log->verticalScrollBar();
    const int kept = bar->value();
    m_updatingLog = true;
    // New lines after the ones shown are appended; anything else (the log
    // emptied, or its oldest lines dropped) shows the log anew.
    const qsizetype shown = m_shownLines.size();
    const bool extends = shown > 0 && lines.size() > shown && lines.at(shown - 1) == m_shownLines.last() &&
                         lines.first() == m_shownLines.first();
    if (extends) {
        for (qsizetype i = shown; i < lines.size(); ++i) m_log->appendPlainText(lines.at(i));
    } else {
        m_log->setPlainText(lines.join(QLatin1Char('\n')));
    }
    m_shownLines = lines;
    bar->setValue(m_followsEnd ? bar->maximum() : kept);
    m_updatingLog = false;
}
