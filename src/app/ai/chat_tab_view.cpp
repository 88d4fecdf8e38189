/*
 * Draws the assistant's conversation as bubbles and sends new prompts, made so that a long,
 * fast-growing reply stays cheap to show. Changes to a message are gathered in m_dirty and drawn
 * by a frame timer; drawMessage gives ChatBubble::showText a limited number of characters per call
 * and marks the message again if some are left. The bubble appends just the new tail and cuts long
 * paragraphs into blocks, recording the cuts in m_breaks so that copying gives back the received
 * text. The list follows its end until the user scrolls up.
 */
#include "app/ai/chat_tab_view.h"

#include "ai/ai_service.h"
#include "ai/assistant.h"
#include "platform/detached_task.h"
#include "app/common/icons.h"
#include "settings/settings_request.h"
#include "state/assistant_turns.h"

#include <QDateTime>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <QAbstractTextDocumentLayout>
#include <QTextDocument>
#include <QTextFrame>
#include <QWheelEvent>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

const QString kChatGrey = QStringLiteral("#8E8E93");
// Characters a bubble takes on per frame at most (a few milliseconds of layout).
constexpr qsizetype kFrameCharacters = 16 * 1024;
const QString kChatGreen = QStringLiteral("#178440");
const QString kIntroduction = QStringLiteral(
    "Ask the assistant to build or change your site. With a project folder open it can create and update files "
    "\u2014 HTML, CSS, JavaScript and SVG \u2014 right in the folder, or it asks a question when something is "
    "unclear.");

// 72 points and 96 pixels make an inch here: 12 pixels become 9 points.
QFont chatFont(qreal pixels, QFont::Weight weight = QFont::Normal) {
    QFont font;
    font.setPointSizeF(pixels * 0.75); // pixels at 96 dpi
    font.setWeight(weight);
    return font;
}

// Returns the bar and hands its row back through the pointer, which must not be null, so the
// caller can fill it.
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
    // Half of the 28 px side is the 14 px radius in the style below; the two must change together
    // for the button to stay round.
    button->setFixedSize(28, 28);
    button->setIcon(TRVIcons::icon(symbol, Qt::white, 12));
    button->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: none; border-radius: 14px; }"
                                         "QToolButton:disabled { background: rgba(23, 132, 64, 90); }")
                              .arg(fill));
    return button;
}

ChatBubble *bubbleView(QWidget *parent, const QString &color, const QColor &fill) {
    return new ChatBubble(color, fill, parent);
}

// A reply with no text yet shows an ellipsis. Its first real text normally differs from the first
// character on, so showText replaces the ellipsis.
QString bubbleText(const QString &text) { return text.isEmpty() ? QStringLiteral("…") : text; }

// A row with the bubble's column pushed to the right (user) or left (reply).
QWidget *bubbleRow(QWidget *parent, QWidget *column, bool right) {
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    // The 40 px are kept free on the far side even by the widest bubble; maximumBubbleWidth
    // subtracts the same number.
    if (right) layout->addSpacing(40), layout->addStretch(1);
    layout->addWidget(column);
    if (!right) layout->addStretch(1), layout->addSpacing(40);
    return row;
}

// Takes over the bubble and the widget under it as children, so deleting the row that holds the
// column deletes them too. The alignment lets each keep its own width instead of being stretched
// to the column's.
QWidget *bubbleColumn(QWidget *parent, QWidget *bubble, QWidget *under, Qt::Alignment alignment) {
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

ChatBubble::ChatBubble(const QString &color, const QColor &fill, QWidget *parent) : QTextEdit(parent), m_fill(fill) {
    setReadOnly(true);
    // A growing reply is a long series of edits; without this each would be kept for undoing.
    setUndoRedoEnabled(false);
    setAcceptRichText(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFont(chatFont(12));
    // The fill is painted under the text; the padding is the document's.
    setStyleSheet(QStringLiteral("QTextEdit { color: %1; background: transparent; border: none; }").arg(color));
    viewport()->setAutoFillBackground(false);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The height depends on the width through wrapping, and the layouts ask heightForWidth just
    // when the policy says so.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    QTextDocument *document = this->document();
    document->setDocumentMargin(0);
    QTextFrameFormat frame = document->rootFrame()->frameFormat();
    // These add up to 24 px across and 16 px down. sizeHint, maximumBubbleWidth and
    // minimumSizeHint count on those sums, so a change here has to be made there as well.
    frame.setLeftMargin(12);
    frame.setRightMargin(12);
    frame.setTopMargin(8);
    frame.setBottomMargin(8);
    document->rootFrame()->setFrameFormat(frame);
}

// A budget of the full length shows everything in this one call, so the result needs no check.
void ChatBubble::setText(const QString &text) { showText(text, text.size()); }

// Brings the document from m_text to the given text and returns whether all of it is shown; on
// false the caller has to call again. A new text of 40000 characters with a budget of 16384 is
// shown up to 16384, then 32768, then 40000, and the third call returns true.
bool ChatBubble::showText(const QString &text, qsizetype budget) {
    // Only what differs from the shown text is replaced: while a reply grows,
    // that is its new tail. The comparison stops at the first difference.
    const qsizetype limit = std::min(text.size(), m_text.size());
    const QChar *a = text.constData();
    const QChar *b = m_text.constData();
    qsizetype same = std::mismatch(a, a + limit, b).first - a;
    if (same == text.size() && same == m_text.size()) return true;
    // Two texts can share the first half of a surrogate pair and differ in the second. Stepping
    // back one replaces the pair as a whole.
    if (same > 0 && text.at(same - 1).isHighSurrogate()) --same;
    // At most `budget` characters more this time, never half a pair.
    qsizetype shownEnd = text.size();
    if (budget < shownEnd - same) {
        // At least one character is taken even with a budget of zero, so repeated calls get to the
        // end.
        shownEnd = same + std::max<qsizetype>(budget, 1);
        if (text.at(shownEnd - 1).isHighSurrogate()) ++shownEnd;
    }

    // No edit block: the layout follows each slice, so the last block's
    // lines are known where it is cut.
    QTextCursor cursor(document());
    if (same < m_text.size()) {
        // Breaks placed at or after the first difference go with the text there.
        const auto kept = std::lower_bound(m_breaks.begin(), m_breaks.end(), same);
        // m_breaks holds, in ascending order, the text offset of each inserted break. A document
        // position is the text offset plus the breaks before it: with breaks at 100 and 200 and
        // the first difference at 150, one break is kept and the cut starts at position 151.
        cursor.setPosition(int(same + (kept - m_breaks.begin())));
        m_breaks.erase(kept, m_breaks.end());
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        m_text.truncate(same);
    }
    // The bubble keeps a copy of its own: sharing the reply's text would make
    // the reply copy it whole when it grows.
    for (qsizetype at = same; at < shownEnd; at += kSliceLength) {
        const QStringView slice = QStringView(text).sliced(at, std::min(kSliceLength, shownEnd - at));
        m_text.append(slice.data(), slice.size());
        // One character of the document per character of the text: the
        // cursor would take CR LF as one break, so its CR shows as nothing.
        QString shown = slice.toString();
        // Looks for the LF in the whole text rather than in the slice, so a pair split between two
        // slices is found too. The zero-width character takes the CR's place and keeps the count
        // of characters equal.
        for (qsizetype i = shown.indexOf(QLatin1Char('\r')); i >= 0; i = shown.indexOf(QLatin1Char('\r'), i + 1))
            if (at + i + 1 < text.size() && text.at(at + i + 1) == QLatin1Char('\n')) shown[i] = QChar(0x200B);
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(shown);
        breakLastBlock(cursor);
    }
    const bool wasShort = m_text.size() < 400;
    // Under 400 characters the bubble's width follows its text, so its size may change though the
    // height does not. For a longer text the height is what tells.
    const int height = documentHeight();
    if (height != m_fittedHeight || wasShort || m_text.size() < 400) {
        m_fittedHeight = height;
        updateGeometry();
    }
    return shownEnd == text.size();
}

// Called after each slice, with a cursor on this document. Every round cuts off a non-empty front
// part, so the last block gets shorter until it fits kBlockLength; the length of a block includes
// its separator, hence the minus one.
void ChatBubble::breakLastBlock(QTextCursor &cursor) {
    // A paragraph is laid out whole on every change: a long one is cut into
    // blocks where its lines wrap anyway, so a growing reply lays out its
    // last line rather than all it has received.
    for (QTextBlock last = document()->lastBlock(); last.length() - 1 > kBlockLength; last = document()->lastBlock()) {
        int cut = 0;
        if (document()->textWidth() > 0) {
            // Called for its effect: asking for the rectangle has the block laid out, so the line
            // count below is current.
            document()->documentLayout()->blockBoundingRect(last);
            const QTextLayout *layout = last.layout();
            // The start of the last line is a place where the text wraps already, so the break
            // does not show at this width.
            if (layout && layout->lineCount() > 1) cut = layout->lineAt(layout->lineCount() - 1).textStart();
        }
        if (cut <= 0) {
            // Not laid out yet: after the last blank, else anywhere.
            const QString text = last.text();
            // With no blank, lastIndexOf gives -1 and the cut becomes 0; with the blank at the
            // very end the cut equals the size and would leave an empty block. Both fall back to
            // kBlockLength.
            cut = int(text.lastIndexOf(QLatin1Char(' ')) + 1);
            if (cut <= 0 || cut >= text.size()) cut = kBlockLength;
        }
        const int position = last.position() + cut;
        cursor.setPosition(position);
        cursor.insertBlock();
        // Subtracting the breaks already placed turns the document position into a text offset:
        // with one break before it, position 501 is stored as 500.
        m_breaks.append(position - m_breaks.size());
    }
}

// Counts the breaks before the position and takes them off. With a break at offset 100, positions
// 100 and 101 both give 100, as they lie on either side of a character the text does not have.
qsizetype ChatBubble::textOffset(int position) const {
    // The break before the k-th sits at document position m_breaks[k] + k.
    qsizetype before = 0;
    while (before < m_breaks.size() && m_breaks.at(before) + before < position) ++before;
    return std::clamp<qsizetype>(position - before, 0, m_text.size());
}

QMimeData *ChatBubble::createMimeDataFromSelection() const {
    // The text as received: the breaks placed for layout are not part of it.
    const QTextCursor cursor = textCursor();
    const qsizetype start = textOffset(cursor.selectionStart());
    const qsizetype end = textOffset(cursor.selectionEnd());
    auto *data = new QMimeData;
    data->setText(m_text.mid(start, end - start));
    return data;
}

int ChatBubble::maximumBubbleWidth() const {
    // The list's viewport, which is resized before the items it holds.
    const QWidget *list = window();
    for (QWidget *up = parentWidget(); up; up = up->parentWidget())
        if (auto *area = qobject_cast<QScrollArea *>(up); area && area->objectName() == QLatin1String("ChatList")) {
            list = area->viewport();
            break;
        }
    // Takes off the list's two 12 px margins, the 40 px of bubbleRow and 8 px more: a viewport of
    // 360 gives 288. The floor of 80 keeps a very narrow list from giving a useless or negative
    // width.
    return std::max(80, list->width() - 24 - 40 - 8);
}

// Rounded up, so a fraction of a pixel does not cut into the last line.
int ChatBubble::documentHeight() const { return int(std::ceil(document()->size().height())); }

// Measures the longest line of a short text without wrapping it. With 288 px available, a 100 px
// line gives a width of 128, a 500 px line gives 288 and wraps, and a 5 px line is raised to 40.
QSize ChatBubble::sizeHint() const {
    const int widest = maximumBubbleWidth();
    int natural = widest;
    // A long text fills the row anyway; only a short one is measured.
    if (m_text.size() < 400) {
        natural = 0;
        const QFontMetrics metrics(font());
        for (const QString &line : m_text.split(QLatin1Char('\n')))
            natural = std::max(natural, metrics.horizontalAdvance(line));
        natural += 24 + 4; // the padding and the cursor's room
    }
    const int width = std::max(40, std::min(natural, widest));
    return QSize(width, heightForWidth(width));
}

QSize ChatBubble::minimumSizeHint() const { return QSize(40, QFontMetrics(font()).lineSpacing() + 16); }

// Though const, this may set the document's text width and so lay it out anew.
int ChatBubble::heightForWidth(int width) const {
    // No frame and no scroll bars: the document is as wide as the bubble.
    // Laying out is costly, so the width changes only when it must.
    QTextDocument *document = this->document();
    const qreal laidOut = document->textWidth();
    // At the width already laid out the height is exact and costs no new layout.
    if (laidOut == qreal(width)) return documentHeight();
    // A long text is laid out only at the width the bubble gets (the text
    // edit does that when it is resized); the layout's questions about other
    // widths are answered by proportion, or each would lay it all out again.
    if (m_text.size() >= 400 && laidOut > 0) return int(std::ceil(documentHeight() * laidOut / std::max(width, 1)));
    // Reached by short texts, and by long ones that have no width yet.
    document->setTextWidth(width);
    return documentHeight();
}

void ChatBubble::paintEvent(QPaintEvent *event) {
    {
        // A long reply is much taller than what is repainted: only the
        // repainted band of the fill is drawn, its cut edges outside the clip.
        QRectF shape(viewport()->rect());
        const QRect exposed = event->rect();
        // The margin is larger than the 12 px radius. If rows 1000 to 1099 of a tall bubble are
        // repainted, the shape runs from 976 to 1124, and the rounded corners of both cut edges
        // lie outside the clip.
        shape.setTop(std::max(shape.top(), qreal(exposed.top() - 24)));
        shape.setBottom(std::min(shape.bottom(), qreal(exposed.bottom() + 25)));
        QPainter painter(viewport());
        painter.setClipRect(exposed);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_fill);
        painter.drawRoundedRect(shape, 12, 12);
    }
    // The block above has ended its painter by now, which it must, since the base class opens one
    // of its own on the same viewport to draw the text over the fill.
    QTextEdit::paintEvent(event);
}

// The bubble never scrolls by itself: the list does.
void ChatBubble::wheelEvent(QWheelEvent *event) { event->ignore(); }

// Starts the sending and returns without waiting for it. The prompt is copied into the task, and
// the weak pointer makes the task end without sending if the turns are gone when it is checked.
void sendChatPrompt(AssistantTurns &turns, const QString &prompt) {
    startDetached([weak = QPointer<AssistantTurns>(&turns), prompt]() -> QCoro::Task<> {
        if (weak) co_await weak->sendAssistantPrompt(prompt);
    });
}

// The service and the turns are kept by reference and must outlive the tab. Widgets come first,
// then the signals, then one call of each update method, because the signals report later changes
// and not the present state.
ChatTabView::ChatTabView(AIService &chatService, AssistantTurns &turns, QWidget *parent)
    : QWidget(parent), m_ai(chatService), m_turns(turns) {
    setObjectName(QStringLiteral("ChatTabView"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#ChatTabView { background: #141416; }"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Header: the missing-key banner and the clear button.
    QHBoxLayout *header = nullptr;
    layout->addWidget(chatBar(this, QMargins(10, 6, 10, 6), &header));
    // Warning, text and button share one widget, so updateBanner hides them in one step while the
    // stretch holds the clear button at the right.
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
    // ChatBubble::maximumBubbleWidth finds the list by this name; under another one it would
    // measure the whole window instead.
    m_list->setObjectName(QStringLiteral("ChatList"));
    m_list->setWidgetResizable(true);
    m_list->setFrameShape(QFrame::NoFrame);
    // A bar that is always there keeps the viewport's width from changing when the conversation
    // outgrows the view, which would wrap every bubble anew.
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
    // The introduction holds index 0 of this layout, also while hidden. Message rows start at
    // index 1, queued rows follow them, and the error label and the stretch are pushed to the end.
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
    // The filter sees Return before the field does and can send instead of adding a line.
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

    // Single shot, so it runs just when something is to be drawn; 16 ms is about sixty frames a
    // second.
    m_frame = new QTimer(this);
    m_frame->setSingleShot(true);
    m_frame->setInterval(16);
    connect(m_frame, &QTimer::timeout, this, &ChatTabView::drawDirty);
    m_ticker = new QTimer(this);
    // The counters show tenths of a second, so a tick each 100 ms is as fine as the display.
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
        // A message that changes many times within a frame is in the set once and drawn once. The
        // timer is not restarted while it runs: a reply arriving without pause would otherwise put
        // off its own drawing.
        m_dirty.insert(id);
        if (!m_frame->isActive()) m_frame->start();
    });
    connect(&service, &AIService::queuedChanged, this, &ChatTabView::updateQueued);
    connect(&service, &AIService::lastErrorChanged, this, &ChatTabView::updateError);
    // Following the end: the user scrolling up stops it, back at the bottom resumes it.
    QScrollBar *bar = m_list->verticalScrollBar();
    connect(bar, &QScrollBar::valueChanged, this, [this, bar] {
        // Moves made by the tab itself are marked by m_scrolling and do not count as the user's.
        if (!m_scrolling) m_followsEnd = bar->value() >= bar->maximum();
    });
    // New content raises the maximum when it is laid out, which can be after followEnd has moved
    // the bar. If the maximum goes from 500 to 620 the bar is moved to 620, unless the user has
    // scrolled up.
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar] {
        if (!m_scrollPending || !m_followsEnd) return;
        m_scrolling = true;
        bar->setValue(bar->maximum());
        m_scrolling = false;
    });

    updateBanner();
    // Comes before updateQueued, which places its rows after the message rows already made.
    updateMessages();
    updateQueued();
    updateError();
    updateComposer();
    fitPrompt();
    // A new tab opens at the newest message and follows the end as it is laid out.
    m_scrollPending = true;
}

AIService &ChatTabView::ai() const { return m_ai; }

// 1234 characters in 2.34 seconds read "1234 characters · 2.3s". The negated comparison also
// catches NaN, so negative, undefined and infinite times all show as 0.0s.
QString ChatTabView::counterText(qint64 characters, double seconds) {
    if (!(seconds > 0) || !std::isfinite(seconds)) seconds = 0;
    return QString::number(characters) + QStringLiteral(" characters \u00B7 ") + QString::number(seconds, 'f', 1) +
           QStringLiteral("s");
}

// The trimmed copy is taken before the field is cleared. A blank prompt leaves the field as it is.
// The same path serves while an answer is streaming, when the button offers to queue the message.
void ChatTabView::send() {
    const QString trimmed = m_prompt->toPlainText().trimmed();
    if (trimmed.isEmpty()) return;
    m_prompt->clear();
    sendChatPrompt(m_turns, trimmed);
}

bool ChatTabView::eventFilter(QObject *watched, QEvent *event) {
    // Wrapping depends on the width alone, so a change of height is ignored. updateGeometry makes
    // the layouts ask each bubble for its size again, and it then reads the viewport's new width.
    if (watched == m_list->viewport() && event->type() == QEvent::Resize &&
        static_cast<QResizeEvent *>(event)->size().width() != static_cast<QResizeEvent *>(event)->oldSize().width()) {
        for (const Row &row : std::as_const(m_rows)) row.bubble->updateGeometry();
        for (ChatBubble *bubble : std::as_const(m_queuedBubbles)) bubble->updateGeometry();
    }
    if (watched == m_prompt && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        // Return and Enter send; with Shift or Alt held the key goes on to the field. Returning
        // true keeps the field from adding a line break of its own.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
            !(key->modifiers() & (Qt::ShiftModifier | Qt::AltModifier))) {
            send();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

ChatBubble *ChatTabView::bubble(const QUuid &id) const { return m_rows.value(id).bubble; }
QLabel *ChatTabView::counter(const QUuid &id) const { return m_rows.value(id).counter; }

bool ChatTabView::countersTick() const { return m_ticker->isActive(); }
QList<ChatBubble *> ChatTabView::queuedBubbles() const { return m_queuedBubbles; }

// A vendor with no entry in keyPresence counts as lacking its key. Apple Intelligence takes none,
// so the banner stays hidden for it.
void ChatTabView::updateBanner() {
    const AIService &service = ai();
    const bool takesKey = service.vendor() != AIVendor::appleIntelligence;
    m_banner->setVisible(takesKey && !service.keyPresence().value(service.vendor(), false));
}

void ChatTabView::updateComposer() {
    const bool streaming = ai().isStreaming();
    m_stop->setVisible(streaming);
    m_send->setToolTip(streaming ? QStringLiteral("Queue this message") : QStringLiteral("Send"));
    // Depends on the text and not on streaming, since a message can still be queued then.
    m_send->setEnabled(!m_prompt->toPlainText().trimmed().isEmpty());
}

// Counts lines as wrapped, not paragraphs. A block not laid out yet reports no lines and counts as
// one, and a prompt of six lines gets the height of four.
void ChatTabView::fitPrompt() {
    // One to four lines, then it scrolls.
    const QFontMetrics metrics(m_prompt->font());
    int lines = 0;
    for (QTextBlock block = m_prompt->document()->begin(); block.isValid(); block = block.next())
        lines += std::max(1, block.layout() ? block.layout()->lineCount() : 1);
    lines = std::clamp(lines, 1, 4);
    m_prompt->setFixedHeight(lines * metrics.lineSpacing() + 16 + 2 * int(m_prompt->document()->documentMargin()));
}

// Matches the rows to the messages by id, so a bubble that stays keeps its layout and selection.
// Rows of removed messages go first; that leaves m_rows as large as the message list at the end,
// which updateQueued uses as its position.
void ChatTabView::updateMessages() {
    const QList<AIMessage> &messages = ai().messages();
    QList<QUuid> order;
    for (const AIMessage &message : messages) order.append(message.id);
    // An empty list stands as a null id. Removing an earlier message leaves the last id equal, and
    // the list is then not scrolled.
    const bool lastChanged = (order.isEmpty() ? QUuid() : order.last()) != (m_order.isEmpty() ? QUuid() : m_order.last());
    // Rows of messages gone go; new ones are made in place.
    for (auto it = m_rows.begin(); it != m_rows.end();) {
        if (!order.contains(it.key())) {
            // Takes the bubble and the counter along, as they are children of the row.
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
            row.bubble = user ? bubbleView(items, QStringLiteral("white"), QColor(kChatGreen))
                              : bubbleView(items, QStringLiteral("#C9C9CF"), QColor(255, 255, 255, 18));
            // The user's own messages have no counter, which is why drawMessage tests for one.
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
        // Every row is taken out and put back at its index, which also sorts rows whose order has
        // changed. removeWidget does not delete the row.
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
    // A message can be removed between being marked and being drawn; its id is then skipped.
    if (!message || !row.bubble) return;
    // A reply that arrives faster than it can be laid out is shown a part
    // each frame, so no frame lays out more than its share.
    if (!row.bubble->showText(bubbleText(message->text), kFrameCharacters)) {
        m_dirty.insert(id);
        if (!m_frame->isActive()) m_frame->start();
    }
    if (row.counter) {
        // A finished reply shows its stored time. One still running shows the time since the
        // message's date, and has the ticker started to keep that moving.
        const double seconds = message->responseSeconds
                                   ? *message->responseSeconds
                                   : message->date.msecsTo(QDateTime::currentDateTimeUtc()) / 1000.0;
        row.counter->setText(counterText(message->responseCharacters, seconds));
        if (!message->responseSeconds && !m_ticker->isActive()) m_ticker->start();
    }
}

void ChatTabView::drawDirty() {
    // The set is emptied before drawing, because drawMessage puts an id back when its text is not
    // finished. That id must survive for the next frame and must not alter the set being walked.
    const QSet<QUuid> dirty = std::exchange(m_dirty, {});
    bool last = false;
    for (const QUuid &id : dirty) {
        drawMessage(id);
        // Growth of an earlier message does not scroll the list.
        last = last || (!m_order.isEmpty() && m_order.last() == id);
    }
    if (last) followEnd();
}

// Redraws every reply and stops the ticker once none lacks its final time. The next unfinished
// reply starts it again through drawMessage.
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
    // The queued rows are remade from scratch on each change. The bubbles are deleted with their
    // rows, so the list of bubbles has to be cleared too, as eventFilter walks it.
    qDeleteAll(m_queuedRows);
    m_queuedRows.clear();
    m_queuedBubbles.clear();
    QWidget *items = m_list->widget();
    // After the introduction and the message rows: with three messages the first queued row goes
    // to index 4.
    int at = int(1 + m_rows.size());
    for (const PendingSend &pending : ai().queued()) {
        ChatBubble *bubble = bubbleView(items, QStringLiteral("white"), QColor(23, 132, 64, 140));
        // Shown whole at once, unlike a message, which drawMessage spreads over frames.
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

// Does nothing while the user has scrolled up. Otherwise it moves to the present end, and the
// rangeChanged handler makes up for what is laid out later. The flag around setValue keeps the
// valueChanged handler from taking this for a move by the user.
void ChatTabView::followEnd() {
    if (!m_followsEnd) return;
    m_scrollPending = true;
    QScrollBar *bar = m_list->verticalScrollBar();
    m_scrolling = true;
    bar->setValue(bar->maximum());
    m_scrolling = false;
}
