#pragma once

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QTextEdit>
#include <QUuid>
#include <QWidget>

class AssistantTurns;
class AIService;
class QAbstractButton;
class QLabel;
class QMimeData;
class QTextCursor;
class QPlainTextEdit;
class QScrollArea;
class QTimer;
class QVBoxLayout;

// A message's bubble: selectable plain text on a rounded fill, as wide as its
// text up to the list's width and as high as its text. A new text that extends
// the shown one only adds its tail, and a long paragraph is held in blocks cut
// where its lines wrap, so a growing reply lays out its last line rather than
// the whole reply. Copying gives the text as it is, without those cuts.
class ChatBubble : public QTextEdit {
public:
    ChatBubble(const QString &color, const QColor &fill, QWidget *parent = nullptr);

    // The text shown.
    QString text() const { return m_text; }
    void setText(const QString &text);
    // Shows the text, or of a text that differs in its last `budget` and more
    // characters, as much as takes `budget` more; true once all of it is shown.
    bool showText(const QString &text, qsizetype budget);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    QMimeData *createMimeDataFromSelection() const override;

private:
    // Text is inserted in slices, and a block longer than this is cut.
    static constexpr qsizetype kSliceLength = 4096;
    static constexpr int kBlockLength = 4096;

    int maximumBubbleWidth() const;
    int documentHeight() const;
    void breakLastBlock(QTextCursor &cursor);
    // The offset in the text of a document position.
    qsizetype textOffset(int position) const;

    QString m_text;
    // Offsets in the text before which a block was cut for layout, ascending.
    QList<qsizetype> m_breaks;
    QColor m_fill;
    int m_fittedHeight = -1;
};

// Hands a prompt of the chat to the window's assistant without waiting for
// the answer. The one place the chat sends from.
void sendChatPrompt(AssistantTurns &turns, const QString &prompt);

// The window's conversation with its assistant: a header with the missing-key
// banner and the clear button, the messages as bubbles (the user's at the
// right, replies at the left with their counters), the waiting prompts, the
// error line, and the prompt field with Stop and Send. Keeps only the prompt
// being typed; everything else is read from the assistant. A streaming reply
// redraws its own bubble at most once a frame.
class ChatTabView : public QWidget {
    Q_OBJECT
public:
    ChatTabView(AIService &chatService, AssistantTurns &turns, QWidget *parent = nullptr);

    // "1532 characters · 12.0s"; a negative or undefined time reads 0.0s.
    static QString counterText(qint64 characters, double seconds);

    // Sends the trimmed prompt and empties the field; a blank one does nothing.
    void send();

    QPlainTextEdit *promptField() const { return m_prompt; }
    QAbstractButton *sendButton() const { return m_send; }
    QAbstractButton *stopButton() const { return m_stop; }
    QAbstractButton *clearButton() const { return m_clear; }
    QAbstractButton *openSettingsButton() const { return m_openSettings; }
    QWidget *keyBanner() const { return m_banner; }
    QLabel *introduction() const { return m_intro; }
    QLabel *errorLine() const { return m_error; }
    QScrollArea *list() const { return m_list; }
    // The bubble text of a message; none when it has no bubble.
    ChatBubble *bubble(const QUuid &id) const;
    QLabel *counter(const QUuid &id) const;
    // Whether the counters are redrawn each tick: only while a reply is live.
    bool countersTick() const;
    // The queued prompts' bubbles, in queue order.
    QList<ChatBubble *> queuedBubbles() const;

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Row {
        QWidget *row = nullptr;
        ChatBubble *bubble = nullptr;
        QLabel *counter = nullptr;
    };
    AIService &ai() const;
    void updateBanner();
    void updateComposer();
    void updateMessages();
    void updateQueued();
    void updateError();
    void drawMessage(const QUuid &id);
    void drawDirty();
    void tickCounters();
    void followEnd();
    void fitPrompt();

    AIService &m_ai;
    AssistantTurns &m_turns;
    QWidget *m_banner = nullptr;
    QAbstractButton *m_openSettings = nullptr;
    QAbstractButton *m_clear = nullptr;
    QScrollArea *m_list = nullptr;
    QVBoxLayout *m_items = nullptr;
    QLabel *m_intro = nullptr;
    QLabel *m_error = nullptr;
    QPlainTextEdit *m_prompt = nullptr;
    QAbstractButton *m_stop = nullptr;
    QAbstractButton *m_send = nullptr;
    QHash<QUuid, Row> m_rows;
    QList<QUuid> m_order;
    QList<QWidget *> m_queuedRows;
    QList<ChatBubble *> m_queuedBubbles;
    QSet<QUuid> m_dirty;
    QTimer *m_frame = nullptr;
    QTimer *m_ticker = nullptr;
    bool m_followsEnd = true;
    bool m_scrollPending = false;
    bool m_scrolling = false;
};
