/*
 * Builds the feedback palette and keeps it in step with the chat model. Clicks, typing, drops and
 * chosen files go to the model as calls, and the model's changed signal leads to refresh, which
 * reads the model again and alters widgets mostly where a comparison finds a difference. History
 * rows are matched to entries by timestamp and chips by attachment id. The queue's signal updates
 * only the sending indicator. The constructor makes its widgets before it connects those two
 * signals and runs the first refresh, since refresh uses the widgets without null checks.
 */
#include "app/feedback/feedback_palette_root.h"

#include "app/dialogs/dialogs.h"
#include "app/feedback/composer_text_edit.h"
#include "app/common/theme.h"
#include "feedback/feedback_queue.h"
#include "platform/detached_task.h"
#include "app/common/icons.h"
#include "platform/preferences.h"

#include <QAction>
#include <QDateTime>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QMimeData>
#include <QMimeDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

const QColor kFeedbackOrange(255, 149, 0);

// Reads the palette at the moment of the call, so a colour mixed from it stays as it was until the
// caller computes it again.
QColor feedbackAccent(const QWidget *widget) { return widget->palette().color(QPalette::Highlight); }

// Works on a copy of the widget's current font, so the family is kept. Pixel sizes are whole
// numbers: 9.5 becomes 10 and 10.5 becomes 11. Leaving out the weight resets it to normal.
void setPixelFont(QWidget *widget, qreal size, QFont::Weight weight = QFont::Normal) {
    QFont font = widget->font();
    font.setPixelSize(qRound(size));
    font.setWeight(weight);
    widget->setFont(font);
}

// Sets three roles because labels, text views and buttons draw their text with different ones; the
// rest of the palette is kept.
void setTextColour(QWidget *widget, const QColor &colour) {
    QPalette colours = widget->palette();
    colours.setColor(QPalette::WindowText, colour);
    colours.setColor(QPalette::Text, colour);
    colours.setColor(QPalette::ButtonText, colour);
    widget->setPalette(colours);
}

// The text is forced to plain, so a message or error containing something like <b> is shown as
// typed and not read as markup.
QLabel *feedbackLabel(const QString &text, qreal size, const QColor &colour, bool selectable) {
    auto *label = new QLabel(text);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    setPixelFont(label, size);
    setTextColour(label, colour);
    if (selectable) label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

// The button shows only an icon, so the help text also serves as its accessible name; a caller
// that adds a visible text may want to replace that name.
QToolButton *symbolButton(const QString &symbol, const QColor &tint, int size, const QString &help) {
    auto *button = new QToolButton;
    button->setIcon(TRVIcons::icon(symbol, tint, size));
    button->setIconSize(QSize(size, size));
    button->setToolTip(help);
    button->setAccessibleName(help);
    return button;
}

// A frame whose background is a rounded rectangle of one colour.
class RoundedFill : public QWidget {
public:
    RoundedFill(QColor fill, qreal radius, QWidget *parent = nullptr) : QWidget(parent), m_fill(fill), m_radius(radius) {}
    void setFill(const QColor &fill) {
        if (fill == m_fill) return;
        m_fill = fill;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_fill);
        painter.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
    }

private:
    QColor m_fill;
    qreal m_radius;
};

// A bubble: word-wrapped, selectable white text on a rounded accent fill.
class BubbleLabel : public QLabel {
public:
    explicit BubbleLabel(QWidget *parent = nullptr) : QLabel(parent) {
        setWordWrap(true);
        setTextFormat(Qt::PlainText);
        setTextInteractionFlags(Qt::TextSelectableByMouse);
        // The margins keep the text inside the rounded fill, which paintEvent draws over the whole
        // rect. QLabel counts them in its height for a width.
        setContentsMargins(9, 6, 9, 6);
        setPixelFont(this, 11);
        setTextColour(this, Qt::white);
    }
    void setFill(const QColor &fill) {
        if (fill == m_fill) return;
        m_fill = fill;
        update();
    }
    void setBubbleText(const QString &text) {
        if (text == this->text()) return;
        // The cached heights belong to the old text. They go before setText, so that a layout
        // query it causes measures the new text.
        m_heights.clear();
        setText(text);
    }
    // Laying out a long text is costly and the layouts ask often.
    int heightForWidth(int width) const override {
        // The cache is keyed by width alone, so whatever else changes the height has to clear it,
        // as setBubbleText and changeEvent do.
        const auto found = m_heights.constFind(width);
        if (found != m_heights.cend()) return *found;
        const int height = QLabel::heightForWidth(width);
        // Keeps the cache small while a window is being resized. The test runs before the insert,
        // so up to nine widths are held; a tenth empties the cache and starts again with one.
        if (m_heights.size() > 8) m_heights.clear();
        m_heights.insert(width, height);
        return height;
    }

protected:
    void changeEvent(QEvent *event) override {
        // A new font or style changes the wrapping, so the heights are dropped before the base
        // class reacts and asks for a new layout.
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) m_heights.clear();
        QLabel::changeEvent(event);
    }
    void paintEvent(QPaintEvent *event) override {
        {
            // The inner block ends this painter before QLabel::paintEvent opens its own, since a
            // widget may have only one active painter at a time. The fill comes first so that the
            // text lies on top.
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(m_fill);
            painter.drawRoundedRect(QRectF(rect()), 11, 11);
        }
        QLabel::paintEvent(event);
    }

private:
    QColor m_fill;
    // Mutable because heightForWidth is const yet stores its result.
    mutable QHash<int, int> m_heights;
};

// The drop outline over the whole palette; clicks pass through.
class DropHighlight : public QWidget {
public:
    explicit DropHighlight(QWidget *parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }
    // Separate from the widget's own visibility: the widget stays in place and paints nothing
    // while this is false. Setting it does not repaint, so the setter must call update().
    bool shown = false;

protected:
    void paintEvent(QPaintEvent *) override {
        if (!shown) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        painter.setBrush(Qt::NoBrush);
        // A 2 pixel pen is centred on its path, so the path is moved in by 1 on each side;
        // otherwise the outer half of the line would be cut off at the widget's edge.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
    }
};

// A quick test of the kind of data, used while the drag is moving. It does not look at the URLs
// themselves; the model decides that at the drop. Null data is refused.
bool feedbackDragAccepted(const QMimeData *data) { return data && (data->hasUrls() || data->hasImage()); }

// Draws a 36 by 36 thumbnail with rounded corners: the preview cropped to a square, or a symbol
// when there is no usable preview or the attachment is an archive.
QPixmap chipThumbnail(const TRVFeedbackAttachment &attachment, const QColor &accent, qreal ratio) {
    const int side = 36;
    // The canvas is sized in device pixels while painting stays in logical units: at a ratio of 2
    // it has 72 by 72 pixels, and the painter still works in 0 to 36.
    QPixmap canvas(QSize(side, side) * ratio);
    canvas.setDevicePixelRatio(ratio);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, side, side), 4, 4);
    painter.setClipPath(clip);
    if (!attachment.isArchive && attachment.preview && !attachment.preview->isNull()) {
        // Scales until the square is covered, then cuts out the middle. At a ratio of 2, a 400 by
        // 200 preview becomes 144 by 72, and the source starts at x = (144 - 72) / 2 = 36 and is
        // 72 wide, so both ends are trimmed equally.
        const QImage scaled = attachment.preview->scaled(QSize(side, side) * ratio, Qt::KeepAspectRatioByExpanding,
                                                         Qt::SmoothTransformation);
        const QRect source((scaled.width() - side * ratio) / 2, (scaled.height() - side * ratio) / 2, side * ratio,
                           side * ratio);
        painter.drawImage(QRectF(0, 0, side, side), scaled, source);
    } else {
        const QString symbol = attachment.isArchive ? QStringLiteral("doc.zipper") : QStringLiteral("doc");
        const QColor tint = attachment.isArchive ? accent : TRVTheme::secondaryText();
        // The symbol is 36 - 12 = 24 wide, so an offset of 6 centres it.
        painter.drawPixmap(QPointF(6, 6), TRVIcons::pixmap(symbol, tint, side - 12, ratio));
    }
    return canvas;
}

} // namespace

// A result in ok is looked at before queued, so an entry that has been sent reads as sent even if
// it is still marked queued. With neither a result nor the queued mark the text is the ellipsis.
QString feedbackStateText(const TRVFeedbackEntry &entry) {
    if (entry.ok == true) return QString::fromUtf8("✓ sent");
    if (entry.ok == false) return QString::fromUtf8("✗ not sent");
    if (entry.queued == true) return QString::fromUtf8("⏳ queued");
    return QString::fromUtf8("…");
}

QString feedbackStatusLine(const TRVFeedbackEntry &entry, const QLocale &locale) {
    QString line;
    if (entry.imageCount >= 1) line += QString::fromUtf8("📎") + QString::number(entry.imageCount) + QStringLiteral("  ");
    // The timestamp is in milliseconds since the epoch; the cast drops any fraction. Date and time
    // come out in local time.
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(qint64(entry.ts));
    line += locale.toString(when.date(), QLocale::ShortFormat) + QLatin1Char(' ')
            + locale.toString(when.time(), QLocale::ShortFormat);
    line += QStringLiteral("  ") + feedbackStateText(entry);
    return line;
}

// Builds the row empty; apply fills it. The timestamp is the row's only key to its entry, and each
// button passes it to the model, which finds the message itself.
TRVFeedbackHistoryRow::TRVFeedbackHistoryRow(TRVFeedbackChatVM &vm, double ts, QWidget *parent)
    : QWidget(parent), m_vm(vm), m_ts(ts) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    m_bubble = new BubbleLabel;
    m_bubble->setObjectName(QStringLiteral("feedbackBubble"));
    // Wrapped texts stand right beside a stretch (not aligned), so the height
    // is measured at the width they get.
    const auto rightAligned = [layout](QWidget *widget) {
        auto *line = new QHBoxLayout;
        line->setContentsMargins(0, 0, 0, 0);
        line->addStretch(1);
        line->addWidget(widget);
        layout->addLayout(line);
    };
    rightAligned(m_bubble);
    m_status = feedbackLabel({}, 9, TRVTheme::secondaryText(), true);
    // An aligned item is sized from its hint, so wrapping is turned off to keep the status on one
    // line.
    m_status->setWordWrap(false);
    layout->addWidget(m_status, 0, Qt::AlignRight);
    m_error = feedbackLabel({}, 9.5, TRVTheme::red(), true);
    m_error->setAlignment(Qt::AlignRight);
    m_error->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_error->hide();
    layout->addWidget(m_error); // the full width, its lines aligned right
    m_recovery = new QWidget;
    auto *buttons = new QHBoxLayout(m_recovery);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(4);
    m_retry = symbolButton(QStringLiteral("arrow.clockwise"), palette().color(QPalette::ButtonText), 10,
                           QString::fromUtf8("Sending failed — retry with the same text and the same attachments"));
    m_retry->setText(QStringLiteral("Retry"));
    // Replaces the long help sentence that symbolButton set as the accessible name with the
    // visible text.
    m_retry->setAccessibleName(QStringLiteral("Retry"));
    m_retry->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_textOnly = new QToolButton;
    m_textOnly->setText(QStringLiteral("Text Only"));
    m_textOnly->setToolTip(QStringLiteral("Resend just the message, without the attachments"));
    m_restore = symbolButton(QStringLiteral("arrow.uturn.left"), palette().color(QPalette::ButtonText), 10,
                             QStringLiteral("Put this message back in the composer so nothing is lost"));
    for (QToolButton *button : {m_retry, m_textOnly, m_restore}) {
        setPixelFont(button, 10);
        buttons->addWidget(button);
    }
    connect(m_retry, &QToolButton::clicked, this, [this] { m_vm.retry(m_ts); });
    connect(m_textOnly, &QToolButton::clicked, this, [this] { m_vm.sendTextOnly(m_ts); });
    connect(m_restore, &QToolButton::clicked, this, [this] { m_vm.restoreToComposer(m_ts); });
    m_recovery->hide();
    layout->addWidget(m_recovery, 0, Qt::AlignRight);
}

// Brings the row to the entry's current state. It asks the model about retrying only for a failed
// entry, and about images only when a retry is possible, so the other rows cost little on each
// refresh.
void TRVFeedbackHistoryRow::apply(const TRVFeedbackEntry &entry) {
    const bool failed = entry.ok == false;
    const bool canRetry = failed && m_vm.canRetry(m_ts);
    const bool images = canRetry && m_vm.hasImages(m_ts);
    // The model's two answers can change while the entry stays equal, so they are compared too. On
    // the first call m_shown is empty and equals no entry, so the row is always filled once.
    if (m_shown == entry && canRetry == m_shownRetry && images == m_shownImages) return;
    m_shown = entry;
    m_shownRetry = canRetry;
    m_shownImages = images;
    ++m_updates;
    // An entry can have no text, for example when only attachments were sent; the placeholder
    // keeps the bubble from being blank.
    static_cast<BubbleLabel *>(m_bubble)->setBubbleText(entry.text.isEmpty() ? QStringLiteral("(no text)") : entry.text);
    QColor fill = feedbackAccent(this);
    // A failed message is drawn paler than the others.
    fill.setAlphaF(failed ? 0.45 : 0.9);
    static_cast<BubbleLabel *>(m_bubble)->setFill(fill);
    m_status->setText(feedbackStatusLine(entry));
    m_error->setText(entry.err.value_or(QString()));
    m_error->setVisible(failed && entry.err.has_value());
    // A failed entry that can no longer be retried still shows its error but none of the buttons,
    // as Restore sits in the same row.
    m_recovery->setVisible(canRetry);
    m_textOnly->setVisible(images);
}

TRVFeedbackPaletteRoot::TRVFeedbackPaletteRoot(TRVFeedbackChatVM &vm, TRVFeedbackQueue *queue, Preferences &preferences,
                                               QWidget *parent)
    : QWidget(parent), m_vm(vm), m_queue(queue), m_preferences(preferences) {
    setObjectName(QStringLiteral("feedbackPaletteRoot"));
    setMinimumSize(280, 360);
    // Lets drags over the parts of the palette that take no drops themselves reach the handlers
    // below.
    setAcceptDrops(true);
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(10, 10, 10, 10);
    stack->setSpacing(8);

    // A missing preference counts as not dismissed. Once dismissed, the card is not built at all,
    // so m_intro and m_introClose stay null.
    if (!m_preferences.boolValue(QString::fromLatin1(kIntroDismissedKey)).value_or(false)) {
        m_intro = makeIntroCard();
        stack->addWidget(m_intro);
    }

    m_historyArea = new QScrollArea;
    m_historyArea->setObjectName(QStringLiteral("feedbackHistory"));
    m_historyArea->setWidgetResizable(true);
    m_historyArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_historyArea->setFrameShape(QFrame::NoFrame);
    m_historyBody = new QWidget;
    m_historyLayout = new QVBoxLayout(m_historyBody);
    m_historyLayout->setContentsMargins(2, 2, 2, 2);
    m_historyLayout->setSpacing(4);
    // The stretch at index 0 pushes a short conversation to the bottom. It must stay the first
    // item, since refreshRows places history entry i at layout index i + 1.
    m_historyLayout->addStretch(1);
    m_historyArea->setWidget(m_historyBody);
    // New rows get their height only when the layout runs, after refreshRows has returned. This
    // handler sees the final maximum and completes the scroll, but only while m_scrollToEnd is
    // set, so other growth does not pull the reader down.
    connect(m_historyArea->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int, int maximum) {
        if (!m_scrollToEnd) return;
        m_historyArea->verticalScrollBar()->setValue(maximum);
    });
    stack->addWidget(m_historyArea, 1);

    m_strip = new QScrollArea;
    auto *stripArea = static_cast<QScrollArea *>(m_strip);
    stripArea->setObjectName(QStringLiteral("feedbackAttachments"));
    stripArea->setFixedHeight(40);
    stripArea->setFrameShape(QFrame::NoFrame);
    stripArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    stripArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    stripArea->setWidgetResizable(true);
    auto *chipsBody = new QWidget;
    m_chipLayout = new QHBoxLayout(chipsBody);
    m_chipLayout->setContentsMargins(0, 0, 0, 0);
    m_chipLayout->setSpacing(4);
    m_counter = new QLabel;
    m_counter->setObjectName(QStringLiteral("feedbackAttachmentCounter"));
    m_counter->setContentsMargins(2, 0, 0, 0);
    setPixelFont(m_counter, 10);
    // The counter and the stretch are the fixed tail of this layout; refreshChips inserts the
    // chips in front of them.
    m_chipLayout->addWidget(m_counter);
    m_chipLayout->addStretch(1);
    stripArea->setWidget(chipsBody);
    stack->addWidget(m_strip);

    m_notice = makeNoticeRow();
    stack->addWidget(m_notice);

    auto *composerBox = new QVBoxLayout;
    composerBox->setSpacing(5);
    m_composer = new TRVComposerTextEdit;
    m_composer->setPlaceholderText(QString::fromUtf8("Describe a bug or an idea… (Return to send)"));
    m_composer->onSend = [this] { m_vm.send(); };
    // The task holds the model's pointer and its own copy of the list, not this, so it does not
    // depend on the palette still existing. The model has to outlive the task.
    m_composer->onFiles = [this](const QList<QUrl> &files) {
        TRVFeedbackChatVM *vm = &m_vm;
        startDetached([vm, files]() -> QCoro::Task<> { co_await vm->addFiles(files); });
    };
    // The result tells the composer whether pictures were taken from the clipboard.
    m_composer->onPasteImages = [this] { return m_vm.pasteImages(); };
    connect(m_composer, &QPlainTextEdit::textChanged, this, [this] {
        // Text that refresh writes into the field came from the model, so it must not be sent back
        // as if the user had typed it.
        if (m_syncingDraft) return;
        m_vm.setDraft(m_composer->toPlainText());
    });
    composerBox->addWidget(m_composer);

    auto *bar = new QHBoxLayout;
    bar->setSpacing(6);
    m_attach = symbolButton(QStringLiteral("paperclip"), palette().color(QPalette::ButtonText), 16,
                            QString::fromUtf8("Attach files…"));
    m_attach->setObjectName(QStringLiteral("feedbackAttach"));
    connect(m_attach, &QToolButton::clicked, this, [this] { openAttachPanel(); });
    m_paste = symbolButton(QStringLiteral("doc.on.clipboard"), palette().color(QPalette::ButtonText), 16,
                           QString::fromUtf8("Paste image (Ctrl+V)"));
    m_paste->setObjectName(QStringLiteral("feedbackPasteImage"));
    connect(m_paste, &QToolButton::clicked, this, [this] { m_vm.pasteImages(); });
    m_spinner = new QProgressBar;
    m_spinner->setObjectName(QStringLiteral("feedbackSending"));
    // Equal bounds of zero make the bar show a busy animation instead of a percentage.
    m_spinner->setRange(0, 0);
    m_spinner->setTextVisible(false);
    m_spinner->setFixedSize(24, 8);
    m_spinner->setContentsMargins(0, 0, 2, 0);
    m_send = new QPushButton(QStringLiteral("Send"));
    m_send->setObjectName(QStringLiteral("feedbackSend"));
    // With default and auto-default off, the button is not pressed by a plain Return elsewhere in
    // a dialog; sending goes through the composer, a click or the shortcut below.
    m_send->setDefault(false);
    m_send->setAutoDefault(false);
    m_send->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));
    connect(m_send, &QPushButton::clicked, this, [this] { m_vm.send(); });
    bar->addWidget(m_attach);
    bar->addWidget(m_paste);
    bar->addStretch(1);
    bar->addWidget(m_spinner);
    bar->addWidget(m_send);
    composerBox->addLayout(bar);
    stack->addLayout(composerBox);

    // Not placed in the layout: paletteMenuActions hands it out for the palette's menu.
    m_clearAction = new QAction(QStringLiteral("Clear Conversation"), this);
    m_clearAction->setObjectName(QStringLiteral("feedbackClearConversation"));
    connect(m_clearAction, &QAction::triggered, this, [this] { m_vm.clearHistory(); });

    // Kept out of the layout so that it can cover everything else; resizeEvent gives it its size.
    m_highlight = new DropHighlight(this);
    m_highlight->raise();

    connect(&m_vm, &TRVFeedbackChatVM::changed, this, &TRVFeedbackPaletteRoot::refresh);
    // The queue may be null, in which case the sending indicator stays hidden.
    if (m_queue) connect(m_queue, &TRVFeedbackQueue::pendingCountChanged, this, [this] { refreshSendingIndicator(); });
    // The model may already hold a conversation, a draft or attachments, so the first state is
    // read here without waiting for a signal.
    refresh();
}

QWidget *TRVFeedbackPaletteRoot::makeIntroCard() {
    QColor fill = feedbackAccent(this);
    fill.setAlphaF(0.09);
    auto *card = new RoundedFill(fill, 8);
    card->setObjectName(QStringLiteral("feedbackIntro"));
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(9, 9, 9, 9);
    row->setSpacing(8);
    auto *symbol = new QLabel;
    symbol->setPixmap(TRVIcons::pixmap(QStringLiteral("bubble.left.and.exclamationmark.bubble.right.fill"),
                                       feedbackAccent(this), 17, devicePixelRatioF()));
    symbol->setContentsMargins(0, 1, 0, 0);
    row->addWidget(symbol, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *title = feedbackLabel(QStringLiteral("Send us your feedback"), 12, palette().color(QPalette::WindowText), false);
    // feedbackLabel gives the normal weight, so the title's size and weight are set again.
    setPixelFont(title, 12, QFont::DemiBold);
    texts->addWidget(title);
    // The number of attachments is taken from the model's constant, so the text follows the limit
    // that the counter shows.
    const QString intro =
        QString::fromUtf8("Found a bug or have an idea? Write it here — every report is recorded and read. Drag or paste "
                          "screenshots and files (PNG, JPEG, SVG; TIFF/HEIC become PNG). A non-image file (.html, .css, "
                          ".pdf, .zip…) is sent BOTH as a PNG preview, when possible, AND as the zipped original, so the "
                          "real file reaches us — up to ")
        + QString::number(TRVFeedbackChatVM::kMaxAttachments) + QStringLiteral(" attachments, 5 MB each at most.");
    auto *text = feedbackLabel(intro, 10.5, TRVTheme::secondaryText(), false);
    text->setObjectName(QStringLiteral("feedbackIntroText"));
    texts->addWidget(text);
    row->addLayout(texts, 1);
    m_introClose = symbolButton(QStringLiteral("xmark"), TRVTheme::secondaryText(), 10, QStringLiteral("Dismiss"));
    m_introClose->setAutoRaise(true);
    connect(m_introClose, &QToolButton::clicked, this, [this] {
        // Stored first, then hidden: the constructor reads this key, so the card stays away the
        // next time a palette is built.
        m_preferences.setBool(QString::fromLatin1(kIntroDismissedKey), true);
        if (m_intro) m_intro->hide();
    });
    row->addWidget(m_introClose, 0, Qt::AlignTop);
    return card;
}

// Makes the row with an empty text; refresh fills and shows it while the model has a notice.
QWidget *TRVFeedbackPaletteRoot::makeNoticeRow() {
    QColor fill = kFeedbackOrange;
    fill.setAlphaF(0.14);
    auto *notice = new RoundedFill(fill, 6);
    notice->setObjectName(QStringLiteral("feedbackNotice"));
    auto *row = new QHBoxLayout(notice);
    row->setContentsMargins(6, 6, 6, 6);
    row->setSpacing(6);
    auto *symbol = new QLabel;
    symbol->setPixmap(TRVIcons::pixmap(QStringLiteral("exclamationmark.triangle.fill"), kFeedbackOrange, 10,
                                       devicePixelRatioF()));
    row->addWidget(symbol, 0, Qt::AlignTop);
    m_noticeText = feedbackLabel({}, 10, palette().color(QPalette::WindowText), true);
    row->addWidget(m_noticeText, 1);
    m_noticeClose = symbolButton(QStringLiteral("xmark"), TRVTheme::secondaryText(), 9, QStringLiteral("Dismiss"));
    m_noticeClose->setAutoRaise(true);
    // Only tells the model. The row's visibility is left to refresh, which reads the notice again.
    connect(m_noticeClose, &QToolButton::clicked, this, [this] { m_vm.dismissAttachNotice(); });
    row->addWidget(m_noticeClose, 0, Qt::AlignTop);
    return notice;
}

// Reads the order from the layout, because m_rows is sorted by timestamp and not by the history's
// order. The stretch has no widget and is skipped.
QList<TRVFeedbackHistoryRow *> TRVFeedbackPaletteRoot::rows() const {
    QList<TRVFeedbackHistoryRow *> ordered;
    for (int i = 0; i < m_historyLayout->count(); ++i)
        if (auto *row = qobject_cast<TRVFeedbackHistoryRow *>(m_historyLayout->itemAt(i)->widget())) ordered.append(row);
    return ordered;
}

// The lookup compares doubles exactly, which works for a value taken unchanged from an entry. An
// unknown timestamp gives null.
TRVFeedbackHistoryRow *TRVFeedbackPaletteRoot::rowFor(double ts) const {
    const auto found = m_rows.find(ts);
    return found == m_rows.end() ? nullptr : found->second;
}

// Runs on each change of the model, so the steps are built to be cheap when little is new: rows
// and chips compare before they redraw, and the composer leaves equal text alone.
void TRVFeedbackPaletteRoot::refresh() {
    refreshRows();
    refreshChips();
    const std::optional<QString> &notice = m_vm.attachNotice();
    if (notice) m_noticeText->setText(*notice);
    m_notice->setVisible(notice.has_value());
    // Raised only around this call, so the textChanged handler can tell the model's text from
    // typing.
    m_syncingDraft = true;
    m_composer->setTextFromModel(m_vm.draft());
    m_syncingDraft = false;
    // Either text or an attachment is enough: a draft of two spaces with one attachment enables
    // the button, the same draft without one disables it. This governs the button only; Return in
    // the composer calls the model directly.
    m_send->setEnabled(!(m_vm.draft().trimmed().isEmpty() && m_vm.pending().isEmpty()));
    m_clearAction->setEnabled(!m_vm.history().isEmpty());
    refreshSendingIndicator();
}

// Updates the rows in three steps: delete those whose entry is gone, create or move the rest into
// place, then settle the scrolling. Timestamps must be unique within the history, since m_rows
// keeps one row for each.
void TRVFeedbackPaletteRoot::refreshRows() {
    const QList<TRVFeedbackEntry> &history = m_vm.history();
    // Rows of entries no longer in the history go.
    std::set<double> kept;
    for (const TRVFeedbackEntry &entry : history) kept.insert(entry.ts);
    for (auto it = m_rows.begin(); it != m_rows.end();) {
        if (kept.count(it->first)) {
            ++it;
            continue;
        }
        // Deleting the widget also takes it out of the layout, so the indexes below already count
        // without it. erase returns the next iterator, which keeps the loop valid.
        delete it->second;
        it = m_rows.erase(it);
    }
    // The rest in the history's order, after the stretch at the top.
    for (qsizetype i = 0; i < history.size(); ++i) {
        const TRVFeedbackEntry &entry = history.at(i);
        // The lookup adds a null pointer for a new timestamp, and the reference lets the next line
        // store the new row straight into the map.
        TRVFeedbackHistoryRow *&row = m_rows[entry.ts];
        if (!row) row = new TRVFeedbackHistoryRow(m_vm, entry.ts, m_historyBody);
        const int position = int(i) + 1;
        // Rows before this position are already right, so only a misplaced one moves. When C is
        // added to A and B, those two are found at 1 and 2 and stay, while C is not in the layout
        // yet (index -1) and goes in at 3. If A is deleted, B and C have already slid to 1 and 2.
        if (m_historyLayout->indexOf(row) != position) {
            m_historyLayout->removeWidget(row);
            m_historyLayout->insertWidget(position, row);
        }
        row->apply(entry);
    }
    // Only a changed number of entries scrolls to the end. A new status or error in an existing
    // row leaves the count alone and switches the following off, so the reader's position is kept.
    if (history.size() != m_shownCount) {
        m_shownCount = history.size();
        if (!history.isEmpty()) {
            m_scrollToEnd = true;
            // This maximum may still be the one from before the layout; the rangeChanged handler
            // does the rest.
            m_historyArea->verticalScrollBar()->setValue(m_historyArea->verticalScrollBar()->maximum());
        }
    } else {
        m_scrollToEnd = false;
    }
}

void TRVFeedbackPaletteRoot::rebuildRows() {
    for (auto &[ts, row] : m_rows) delete row;
    m_rows.clear();
    // No history has this size, so refreshRows treats the count as changed and scrolls to the end
    // again.
    m_shownCount = -1;
    refreshRows();
}

// Makes the chips anew only when the ids or their order change, as drawing thumbnails is costly.
// The counter and the strip's visibility are set each time.
void TRVFeedbackPaletteRoot::refreshChips() {
    const QList<TRVFeedbackAttachment> &pending = m_vm.pending();
    QStringList ids;
    for (const TRVFeedbackAttachment &attachment : pending) ids.append(attachment.id.toString());
    m_strip->setVisible(!pending.isEmpty());
    if (ids != m_chipIds) {
        m_chipIds = ids;
        // Deleting the chips empties the front of the layout, so the new ones can be inserted from
        // index 0.
        qDeleteAll(m_chips);
        m_chips.clear();
        const QLocale locale;
        for (qsizetype i = 0; i < pending.size(); ++i) {
            const TRVFeedbackAttachment &attachment = pending.at(i);
            auto *chip = new QToolButton;
            chip->setObjectName(QStringLiteral("feedbackChip"));
            chip->setFixedSize(36, 36);
            chip->setAutoRaise(true);
            chip->setIconSize(QSize(36, 36));
            chip->setIcon(QIcon(chipThumbnail(attachment, feedbackAccent(this), devicePixelRatioF())));
            // Sizes use decimal units with one digit: 1500000 bytes reads as 1.5 MB.
            QString help = attachment.name + QStringLiteral(" (")
                           + locale.formattedDataSize(attachment.data.size(), 1, QLocale::DataSizeSIFormat)
                           + QLatin1Char(')');
            if (attachment.note) help += QString::fromUtf8(" — ") + *attachment.note;
            help += QString::fromUtf8(" — click to remove");
            chip->setToolTip(help);
            // The position when drawn; a stale one is ignored by the model.
            connect(chip, &QToolButton::clicked, this, [this, i] { m_vm.removeAttachment(i); });
            // Index i puts the chip after the earlier ones and before the counter and stretch.
            m_chipLayout->insertWidget(int(i), chip);
            m_chips.append(chip);
        }
    }
    const qsizetype count = pending.size();
    const int limit = TRVFeedbackChatVM::kMaxAttachments;
    m_counter->setText(QStringLiteral("%1/%2").arg(count).arg(limit));
    m_counter->setToolTip(QStringLiteral("%1 of %2 attachments").arg(count).arg(limit));
    // Turns orange as soon as the limit is reached, not only beyond it.
    setTextColour(m_counter, count >= limit ? kFeedbackOrange : TRVTheme::secondaryText());
}

void TRVFeedbackPaletteRoot::refreshSendingIndicator() {
    // m_queue is a QPointer, so a queue that was never given or has been destroyed counts as
    // nothing pending.
    const int pending = m_queue ? m_queue->pendingCount() : 0;
    m_spinner->setVisible(pending >= 1);
    m_spinner->setToolTip(QStringLiteral("%1 reports sending in the background").arg(pending));
}

// Turns MIME type names into one filter of file patterns, without repeats and in the order found.
// A list with only application/pdf gives "Images and documents (*.pdf)".
QString TRVFeedbackPaletteRoot::attachNameFilter(const QStringList &mimeTypes) {
    const QMimeDatabase database;
    QStringList patterns;
    for (const QString &name : mimeTypes) {
        // The wildcard is not looked up as a type of its own; it is expanded into the patterns of
        // the image types the database knows.
        if (name == QLatin1String("image/*")) {
            for (const QMimeType &type : database.allMimeTypes())
                if (type.name().startsWith(QLatin1String("image/")) || type.inherits(QStringLiteral("image/*")))
                    for (const QString &glob : type.globPatterns())
                        if (!patterns.contains(glob)) patterns.append(glob);
            continue;
        }
        const QMimeType type = database.mimeTypeForName(name);
        // A name the database does not know adds no pattern and is passed over.
        if (!type.isValid()) continue;
        for (const QString &glob : type.globPatterns())
            if (!patterns.contains(glob)) patterns.append(glob);
    }
    return QStringLiteral("Images and documents (%1)").arg(patterns.join(QLatin1Char(' ')));
}

// The panel is taken by value so that it lives in the coroutine's own frame. A cancelled dialog
// gives nullopt, which is not the same as an empty list.
QCoro::Task<std::optional<QList<QUrl>>> TRVFeedbackPaletteRoot::chooseFiles(TRVAttachPanel panel) {
    TRVFilePanel files;
    files.kind = TRVFilePanel::Kind::open;
    files.title = QString::fromUtf8("Attach files…");
    files.nameFilter = attachNameFilter(panel.mimeTypes);
    // The coroutine pauses here while the dialog is open and the palette may be closed meanwhile,
    // so nothing after this line touches a member.
    const std::optional<QStringList> chosen = co_await TRVDialogs::askFiles(files, QPointer<QWidget>(this));
    if (!chosen) co_return std::nullopt;
    QList<QUrl> urls;
    for (const QString &path : *chosen) urls.append(QUrl::fromLocalFile(path));
    co_return urls;
}

void TRVFeedbackPaletteRoot::openAttachPanel() {
    QPointer<TRVFeedbackPaletteRoot> self(this);
    TRVFeedbackChatVM *vm = &m_vm;
    // The palette is held by a QPointer and checked before it is dereferenced. A lambda coroutine
    // reads its captures from the lambda object, so that object has to live until the task ends.
    startDetached([self, vm]() -> QCoro::Task<> {
        if (!self) co_return;
        co_await presentAttachPanel(*self, *vm);
    });
}

void TRVFeedbackPaletteRoot::setDropTargeted(bool targeted) {
    if (m_dropTargeted == targeted) return;
    m_dropTargeted = targeted;
    // The flag does not repaint by itself, hence the update() after it.
    static_cast<DropHighlight *>(m_highlight)->shown = targeted;
    m_highlight->update();
}

void TRVFeedbackPaletteRoot::dragEnterEvent(QDragEnterEvent *event) {
    if (!feedbackDragAccepted(event->mimeData())) {
        event->ignore();
        return;
    }
    // Copy is chosen so that the source keeps its files. accept() is used because
    // acceptProposedAction() would put back the action the source proposed.
    event->setDropAction(Qt::CopyAction);
    event->accept();
    setDropTargeted(true);
}

void TRVFeedbackPaletteRoot::dragMoveEvent(QDragMoveEvent *event) {
    if (!feedbackDragAccepted(event->mimeData())) {
        event->ignore();
        return;
    }
    // Each move event brings its own proposed action, so the check and the choice of copy are
    // repeated here.
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void TRVFeedbackPaletteRoot::dragLeaveEvent(QDragLeaveEvent *) { setDropTargeted(false); }

void TRVFeedbackPaletteRoot::dropEvent(QDropEvent *event) {
    // A drop is not followed by a leave event, so the outline is cleared here, before the data is
    // judged, and disappears for a refused drop too.
    setDropTargeted(false);
    // The earlier drag checks were only rough; the model has the final word, and its refusal is
    // passed on to the source as an ignored drop.
    if (!event->mimeData() || !m_vm.acceptItemProviders(*event->mimeData())) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void TRVFeedbackPaletteRoot::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // No layout manages the highlight, so it is fitted by hand, and raised above siblings added
    // since.
    m_highlight->setGeometry(rect());
    m_highlight->raise();
}

// The widget is made without a parent, so the caller has to take ownership. Draft, attachments and
// history live in the shared model and not in the widget, so a newly made palette shows them
// again.
QWidget *makeFeedbackPaletteRoot() {
    return new TRVFeedbackPaletteRoot(TRVFeedbackChatVM::shared(), &TRVFeedbackQueue::shared(), Preferences::standard());
}
