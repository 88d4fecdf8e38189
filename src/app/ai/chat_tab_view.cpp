#include "app/ai/chat_tab_view.h"

#include "ai/ai_service.h"
#include "ai/assistant.h"
#include "platform/detached_task.h"
#include "platform/icons.h"
#include "state/app_state.h"
#include "welcome/settings_request.h"

#include <QDateTime>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

const QString kChatGrey = QStringLiteral("#8E8E93");
const QString kChatGreen = QStringLiteral("#178440");
const QString kIntroduction = QStringLiteral(
    "Ask the assistant to build or change your site. With a project folder open it can create and update files "
    "\u2014 HTML, CSS, JavaScript and SVG \u2014 right in the folder, or it asks a question when something is "
    "unclear.");

QFont chatFont(qreal pixels, QFont::Weight weight = QFont::Normal) {
    QFont font;
    font.setPointSizeF(pixels * 0.75); // pixels at 96 dpi
    font.setWeight(weight);
    return font;
}

QWidget *chatBar(QWidget *parent, const QMargins &margins, QHBoxLayout **row) {
    auto *bar = new QWidget(parent);
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setStyleSheet(QStringLiteral("background: rgba(30, 30, 32, 153);"));
    *row = new QHBoxLayout(bar);
    (*row)->setContentsMargins(margins);
    (*row)->setSpacing(8);
    return bar;
}

QToolButton *chatCircleButton(const QString &symbol, const QString &fill, QWidget *parent) {
    auto *button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setFixedSize(28, 28);
    button->setIcon(TRVIcons::icon(symbol, Qt::white, 12));
    button->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: none; border-radius: 14px; }"
                                         "QToolButton:disabled { background: rgba(23, 132, 64, 90); }")
                              .arg(fill));
    return button;
}

// A bubble as wide as its text, at most as wide as the list allows.
class ChatBubbleLabel : public QLabel {
public:
    using QLabel::QLabel;
    QSize sizeHint() const override {
        const int widest = maximumBubbleWidth();
        int natural = widest;
        // A long text fills the row anyway; only a short one is measured.
        if (text().size() < 400) {
            natural = 0;
            const QFontMetrics metrics(font());
            for (const QString &line : text().split(QLatin1Char('\n')))
                natural = std::max(natural, metrics.horizontalAdvance(line));
            natural += 24 + 8; // padding and the frame
        }
        const int width = std::max(40, std::min(natural, widest));
        return QSize(width, heightForWidth(width));
    }
    QSize minimumSizeHint() const override { return QSize(40, QLabel::minimumSizeHint().height()); }
    // Laying out a long reply is costly and the layouts ask several times a
    // frame: the last answer is kept for its text and width.
    int heightForWidth(int width) const override {
        if (width != m_measuredWidth || text() != m_measuredText) {
            m_measuredText = text();
            m_measuredWidth = width;
            m_measuredHeight = QLabel::heightForWidth(width);
        }
        return m_measuredHeight;
    }

protected:
    void changeEvent(QEvent *event) override {
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) m_measuredWidth = -1;
        QLabel::changeEvent(event);
    }

private:
    mutable QString m_measuredText;
    mutable int m_measuredWidth = -1;
    mutable int m_measuredHeight = 0;

    int maximumBubbleWidth() const {
        // The list's viewport, which is resized before the items it holds.
        const QWidget *list = window();
        for (QWidget *up = parentWidget(); up; up = up->parentWidget())
            if (auto *area = qobject_cast<QScrollArea *>(up); area && area->objectName() == QLatin1String("ChatList")) {
                list = area->viewport();
                break;
            }
        return std::max(80, list->width() - 24 - 40 - 8);
    }
};

QLabel *bubbleLabel(QWidget *parent, const QString &color, const QString &fill) {
    auto *label = new ChatBubbleLabel(parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setFont(chatFont(12));
    label->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: 12px; padding: 8px 12px; }")
                             .arg(color, fill));
    return label;
}

QString bubbleText(const QString &text) { return text.isEmpty() ? QStringLiteral("…") : text; }

// A row with the bubble's column pushed to the right (user) or left (reply).
QWidget *bubbleRow(QWidget *parent, QWidget *column, bool right) {
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    if (right) layout->addSpacing(40), layout->addStretch(1);
    layout->addWidget(column);
    if (!right) layout->addStretch(1), layout->addSpacing(40);
    return row;
}

QWidget *bubbleColumn(QWidget *parent, QLabel *bubble, QWidget *under, Qt::Alignment alignment) {
    auto *column = new QWidget(parent);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(3);
    bubble->setParent(column);
    layout->addWidget(bubble, 0, alignment);
    if (under) {
        under->setParent(column);
        layout->addWidget(under, 0, alignment);
    }
    return column;
}

} // namespace

void sendChatPrompt(AppState &state, const QString &prompt) {
    startDetached([weak = QPointer<AppState>(&state), prompt]() -> QCoro::Task<> {
        if (weak) co_await weak->sendAssistantPrompt(prompt);
    });
}

ChatTabView::ChatTabView(AppState &state, QWidget *parent) : QWidget(parent), m_state(state) {
    setObjectName(QStringLiteral("ChatTabView"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#ChatTabView { background: #141416; }"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Header: the missing-key banner and the clear button.
    QHBoxLayout *header = nullptr;
    layout->addWidget(chatBar(this, QMargins(10, 6, 10, 6), &header));
    m_banner = new QWidget(this);
    auto *bannerRow = new QHBoxLayout(m_banner);
    bannerRow->setContentsMargins(0, 0, 0, 0);
    bannerRow->setSpacing(8);
    auto *warning = new QLabel(m_banner);
    warning->setPixmap(TRVIcons::icon(QStringLiteral("exclamationmark.triangle.fill"), QColor(254, 188, 46), 11)
                           .pixmap(11, 11));
    auto *missing = new QLabel(QStringLiteral("API key missing"), m_banner);
    missing->setFont(chatFont(10.5));
    missing->setStyleSheet(QStringLiteral("color: #FEBC2E; background: transparent;"));
    auto *open = new QToolButton(m_banner);
    open->setText(QStringLiteral("Open Settings"));
    open->setAutoRaise(true);
    open->setFont(chatFont(10.5, QFont::DemiBold));
    open->setStyleSheet(QStringLiteral("QToolButton { color: %1; border: none; background: transparent; }").arg(kChatGreen));
    open->setToolTip(QStringLiteral("Open Settings to add your AI API key"));
    m_openSettings = open;
    bannerRow->addWidget(warning);
    bannerRow->addWidget(missing);
    bannerRow->addWidget(open);
    header->addWidget(m_banner);
    header->addStretch(1);
    auto *clear = new QToolButton(this);
    clear->setAutoRaise(true);
    clear->setIcon(TRVIcons::icon(QStringLiteral("trash"), QColor(142, 142, 147), 10));
    clear->setToolTip(QStringLiteral("Clear conversation"));
    clear->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    m_clear = clear;
    header->addWidget(clear);

    // The conversation.
    m_list = new QScrollArea(this);
    m_list->setObjectName(QStringLiteral("ChatList"));
    m_list->setWidgetResizable(true);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setStyleSheet(QStringLiteral("QScrollArea, #ChatItems { background: #141416; }"));
    auto *items = new QWidget(m_list);
    items->setObjectName(QStringLiteral("ChatItems"));
    m_items = new QVBoxLayout(items);
    m_items->setContentsMargins(12, 12, 12, 12);
    m_items->setSpacing(10);
    m_intro = new QLabel(kIntroduction, items);
    m_intro->setWordWrap(true);
    m_intro->setFont(chatFont(11.5));
    m_intro->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(kChatGrey));
    m_items->addWidget(m_intro);
    m_error = new QLabel(items);
    m_error->setWordWrap(true);
    m_error->setFont(chatFont(11));
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_error->setStyleSheet(QStringLiteral("color: #FF5F57; background: transparent;"));
    m_items->addWidget(m_error);
    m_items->addStretch(1);
    m_list->setWidget(items);
    layout->addWidget(m_list, 1);

    // Composer: the prompt field, Stop and Send.
    QHBoxLayout *composer = nullptr;
    layout->addWidget(chatBar(this, QMargins(10, 10, 10, 10), &composer));
    m_prompt = new QPlainTextEdit(this);
    m_prompt->setObjectName(QStringLiteral("ChatPrompt"));
    m_prompt->setPlaceholderText(QStringLiteral("Ask for a change…"));
    m_prompt->setFont(chatFont(12));
    m_prompt->setFrameShape(QFrame::NoFrame);
    m_prompt->setTabChangesFocus(true);
    m_prompt->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_prompt->setStyleSheet(QStringLiteral("QPlainTextEdit { color: white; background: rgba(255, 255, 255, 20);"
                                           " border-radius: 16px; padding: 4px 8px; }"));
    m_prompt->installEventFilter(this);
    // The bubbles' widths follow the list's.
    m_list->viewport()->installEventFilter(this);
    composer->addWidget(m_prompt, 1);
    auto *stop = chatCircleButton(QStringLiteral("stop.fill"), QStringLiteral("#D0342C"), this);
    stop->setToolTip(QStringLiteral("Stop and clear the queue"));
    m_stop = stop;
    composer->addWidget(stop);
    m_send = chatCircleButton(QStringLiteral("arrow.up"), kChatGreen, this);
    composer->addWidget(m_send);

    m_frame = new QTimer(this);
    m_frame->setSingleShot(true);
    m_frame->setInterval(16);
    connect(m_frame, &QTimer::timeout, this, &ChatTabView::drawDirty);
    m_ticker = new QTimer(this);
    m_ticker->setInterval(100);
    connect(m_ticker, &QTimer::timeout, this, &ChatTabView::tickCounters);

    AIService &service = ai();
    connect(m_openSettings, &QAbstractButton::clicked, this, [] { requestSettingsPane(QStringLiteral("AI")); });
    connect(m_clear, &QAbstractButton::clicked, this, [this] { ai().clearConversation(); });
    connect(m_stop, &QAbstractButton::clicked, this, [this] { ai().stop(); });
    connect(m_send, &QAbstractButton::clicked, this, &ChatTabView::send);
    connect(m_prompt, &QPlainTextEdit::textChanged, this, [this] {
        updateComposer();
        fitPrompt();
    });
    connect(&service, &AIService::vendorChanged, this, &ChatTabView::updateBanner);
    connect(&service, &AIService::keyPresenceChanged, this, &ChatTabView::updateBanner);
    connect(&service, &AIService::isStreamingChanged, this, &ChatTabView::updateComposer);
    connect(&service, &AIService::messagesChanged, this, &ChatTabView::updateMessages);
    connect(&service, &AIService::messageChanged, this, [this](const QUuid &id) {
        m_dirty.insert(id);
        if (!m_frame->isActive()) m_frame->start();
    });
    connect(&service, &AIService::queuedChanged, this, &ChatTabView::updateQueued);
    connect(&service, &AIService::lastErrorChanged, this, &ChatTabView::updateError);
    // Following the end: the user scrolling up stops it, back at the bottom resumes it.
    QScrollBar *bar = m_list->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this, bar] {
        if (!m_scrolling) m_followsEnd = bar->value() >= bar->maximum();
    });
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar] {
        if (!m_scrollPending || !m_followsEnd) return;
        m_scrolling = true;
        bar->setValue(bar->maximum());
        m_scrolling = false;
    });

    updateBanner();
    updateMessages();
    updateQueued();
    updateError();
    updateComposer();
    fitPrompt();
    m_scrollPending = false; // a new tab shows the beginning
}

AIService &ChatTabView::ai() const { return m_state.ai(); }

QString ChatTabView::counterText(qint64 characters, double seconds) {
    if (!(seconds > 0) || !std::isfinite(seconds)) seconds = 0;
    return QString::number(characters) + QStringLiteral(" characters \u00B7 ") + QString::number(seconds, 'f', 1) +
           QStringLiteral("s");
}

void ChatTabView::send() {
    const QString trimmed = m_prompt->toPlainText().trimmed();
    if (trimmed.isEmpty()) return;
    m_prompt->clear();
    sendChatPrompt(m_state, trimmed);
}

bool ChatTabView::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_list->viewport() && event->type() == QEvent::Resize &&
        static_cast<QResizeEvent *>(event)->size().width() != static_cast<QResizeEvent *>(event)->oldSize().width()) {
        for (const Row &row : std::as_const(m_rows)) row.bubble->updateGeometry();
        for (QLabel *bubble : std::as_const(m_queuedBubbles)) bubble->updateGeometry();
    }
    if (watched == m_prompt && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            !(key->modifiers() & (Qt::ShiftModifier | Qt::AltModifier))) {
            send();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

QLabel *ChatTabView::bubble(const QUuid &id) const { return m_rows.value(id).bubble; }
QLabel *ChatTabView::counter(const QUuid &id) const { return m_rows.value(id).counter; }
QList<QLabel *> ChatTabView::queuedBubbles() const { return m_queuedBubbles; }

void ChatTabView::updateBanner() {
    const AIService &service = ai();
    const bool takesKey = service.vendor() != AIVendor::appleIntelligence;
    m_banner->setVisible(takesKey && !service.keyPresence().value(service.vendor(), false));
}

void ChatTabView::updateComposer() {
    const bool streaming = ai().isStreaming();
    m_stop->setVisible(streaming);
    m_send->setToolTip(streaming ? QStringLiteral("Queue this message") : QStringLiteral("Send"));
    m_send->setEnabled(!m_prompt->toPlainText().trimmed().isEmpty());
}

void ChatTabView::fitPrompt() {
    // One to four lines, then it scrolls.
    const QFontMetrics metrics(m_prompt->font());
    int lines = 0;
    for (QTextBlock block = m_prompt->document()->begin(); block.isValid(); block = block.next())
        lines += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
    lines = std::clamp(lines, 1, 4);
    m_prompt->setFixedHeight(lines * metrics.lineSpacing() + 16 + 2 * int(m_prompt->document()->documentMargin()));
}

void ChatTabView::updateMessages() {
    const QList<AIMessage> &messages = ai().messages();
    QList<QUuid> order;
    for (const AIMessage &message : messages) order.append(message.id);
    const bool lastChanged = (order.isEmpty() ? QUuid() : order.last()) != (m_order.isEmpty() ? QUuid() : m_order.last());
    // Rows of messages gone go; new ones are made in place.
    for (auto it = m_rows.begin(); it != m_rows.end();) {
        if (!order.contains(it.key())) {
            delete it->row;
            it = m_rows.erase(it);
        } else {
            ++it;
        }
    }
    QWidget *items = m_list->widget();
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const AIMessage &message = messages.at(i);
        if (!m_rows.contains(message.id)) {
            Row row;
            const bool user = message.role == AIRole::user;
            row.bubble = user ? bubbleLabel(items, QStringLiteral("white"), kChatGreen)
                              : bubbleLabel(items, QStringLiteral("#C9C9CF"), QStringLiteral("rgba(255, 255, 255, 18)"));
            if (!user) {
                row.counter = new QLabel(items);
                QFont font = chatFont(9.5);
                row.counter->setFont(font);
                row.counter->setContentsMargins(4, 0, 4, 0);
                row.counter->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(kChatGrey));
            }
            QWidget *column = bubbleColumn(items, row.bubble, row.counter, Qt::AlignLeft);
            row.row = bubbleRow(items, column, user);
            m_rows.insert(message.id, row);
        }
        m_items->removeWidget(m_rows.value(message.id).row);
        m_items->insertWidget(int(1 + i), m_rows.value(message.id).row);
        drawMessage(message.id);
    }
    m_order = order;
    m_intro->setVisible(messages.isEmpty());
    if (lastChanged && !messages.isEmpty()) followEnd();
}

void ChatTabView::drawMessage(const QUuid &id) {
    const auto message = ai().message(id);
    const Row row = m_rows.value(id);
    if (!message || !row.bubble) return;
    const QString text = bubbleText(message->text);
    if (row.bubble->text() != text) row.bubble->setText(text);
    if (row.counter) {
        const double seconds = message->responseSeconds
                                   ? *message->responseSeconds
                                   : message->date.msecsTo(QDateTime::currentDateTimeUtc()) / 1000.0;
        row.counter->setText(counterText(message->responseCharacters, seconds));
        if (!message->responseSeconds && !m_ticker->isActive()) m_ticker->start();
    }
}

void ChatTabView::drawDirty() {
    const QSet<QUuid> dirty = std::exchange(m_dirty, {});
    bool last = false;
    for (const QUuid &id : dirty) {
        drawMessage(id);
        last = last || (!m_order.isEmpty() && m_order.last() == id);
    }
    if (last) followEnd();
}

void ChatTabView::tickCounters() {
    bool live = false;
    for (const AIMessage &message : ai().messages()) {
        if (message.role != AIRole::assistant) continue;
        drawMessage(message.id);
        live = live || !message.responseSeconds;
    }
    if (!live) m_ticker->stop();
}

void ChatTabView::updateQueued() {
    qDeleteAll(m_queuedRows);
    m_queuedRows.clear();
    m_queuedBubbles.clear();
    QWidget *items = m_list->widget();
    int at = int(1 + m_rows.size());
    for (const PendingSend &pending : ai().queued()) {
        QLabel *bubble = bubbleLabel(items, QStringLiteral("white"), QStringLiteral("rgba(23, 132, 64, 140)"));
        bubble->setText(bubbleText(pending.prompt));
        auto *label = new QWidget(items);
        auto *labelRow = new QHBoxLayout(label);
        labelRow->setContentsMargins(0, 0, 0, 0);
        labelRow->setSpacing(3);
        auto *clock = new QLabel(label);
        clock->setPixmap(TRVIcons::icon(QStringLiteral("clock"), QColor(142, 142, 147), 10).pixmap(10, 10));
        auto *queued = new QLabel(QStringLiteral("Queued"), label);
        queued->setFont(chatFont(9.5));
        queued->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(kChatGrey));
        labelRow->addWidget(clock);
        labelRow->addWidget(queued);
        QWidget *row = bubbleRow(items, bubbleColumn(items, bubble, label, Qt::AlignRight), true);
        m_items->insertWidget(at++, row);
        m_queuedRows.append(row);
        m_queuedBubbles.append(bubble);
    }
    if (!m_queuedRows.isEmpty()) followEnd();
}

void ChatTabView::updateError() {
    const auto &error = ai().lastError();
    m_error->setText(error.value_or(QString()));
    m_error->setVisible(error.has_value());
}

void ChatTabView::followEnd() {
    if (!m_followsEnd) return;
    m_scrollPending = true;
    QScrollBar *bar = m_list->verticalScrollBar();
    m_scrolling = true;
    bar->setValue(bar->maximum());
    m_scrolling = false;
}
