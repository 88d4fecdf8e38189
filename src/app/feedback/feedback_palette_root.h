#pragma once

#include "app/palettes/palette_roots.h"
#include "feedback/attachment_intake.h"
#include "feedback/feedback_chat_vm.h"

#include <QLocale>
#include <QPointer>
#include <QWidget>

#include <map>

class Preferences;
class QAction;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class QHBoxLayout;
class TRVComposerTextEdit;
class TRVFeedbackQueue;

// The state text of an entry: "…", "⏳ queued", "✓ sent" or "✗ not sent".
QString feedbackStateText(const TRVFeedbackEntry &entry);
// "📎<n>  " when it had images, its date and time, two spaces, its state.
QString feedbackStatusLine(const TRVFeedbackEntry &entry, const QLocale &locale = QLocale());

// One sent message: its bubble, status line and, when it failed, its error
// and the recovery buttons.
class TRVFeedbackHistoryRow : public QWidget {
    Q_OBJECT
public:
    TRVFeedbackHistoryRow(TRVFeedbackChatVM &vm, double ts, QWidget *parent = nullptr);
    void apply(const TRVFeedbackEntry &entry);

    double ts() const { return m_ts; }
    QLabel *bubble() const { return m_bubble; }
    QLabel *statusLine() const { return m_status; }
    QLabel *errorLine() const { return m_error; }
    QWidget *recoveryRow() const { return m_recovery; }
    QToolButton *retryButton() const { return m_retry; }
    QToolButton *textOnlyButton() const { return m_textOnly; }
    QToolButton *restoreButton() const { return m_restore; }
    // How many times apply changed something (benchmarks, tests).
    int updates() const { return m_updates; }

private:
    TRVFeedbackChatVM &m_vm;
    double m_ts;
    std::optional<TRVFeedbackEntry> m_shown;
    bool m_shownRetry = false;
    bool m_shownImages = false;
    int m_updates = 0;
    QLabel *m_bubble = nullptr;
    QLabel *m_status = nullptr;
    QLabel *m_error = nullptr;
    QWidget *m_recovery = nullptr;
    QToolButton *m_retry = nullptr;
    QToolButton *m_textOnly = nullptr;
    QToolButton *m_restore = nullptr;
};

// The Feedback palette's content: the introduction card, the conversation,
// the attachments waiting for the next report, the intake's notice and the
// composer with its buttons. Everything it does goes to the chat model.
class TRVFeedbackPaletteRoot : public QWidget, public TRVPaletteContent, public TRVAttachPanelHost {
    Q_OBJECT
public:
    static constexpr const char *kIntroDismissedKey = "TRVFeedbackIntroDismissed";

    TRVFeedbackPaletteRoot(TRVFeedbackChatVM &vm, TRVFeedbackQueue *queue, Preferences &preferences,
                           QWidget *parent = nullptr);

    QList<QAction *> paletteMenuActions() override { return {m_clearAction}; }
    // The file chooser on this palette, through the dialogs seam.
    QCoro::Task<std::optional<QList<QUrl>>> chooseFiles(TRVAttachPanel panel) override;
    // "Images and documents (*.png …)" for the chooser's MIME types.
    static QString attachNameFilter(const QStringList &mimeTypes);

    QSize sizeHint() const override { return {310, 440}; }

    TRVComposerTextEdit *composer() const { return m_composer; }
    QPushButton *sendButton() const { return m_send; }
    QToolButton *attachButton() const { return m_attach; }
    QAction *clearAction() const { return m_clearAction; }
    QWidget *introCard() const { return m_intro; }
    QToolButton *introCloseButton() const { return m_introClose; }
    QWidget *attachmentStrip() const { return m_strip; }
    QList<QToolButton *> chips() const { return m_chips; }
    QLabel *counter() const { return m_counter; }
    QWidget *noticeRow() const { return m_notice; }
    QLabel *noticeText() const { return m_noticeText; }
    QToolButton *noticeCloseButton() const { return m_noticeClose; }
    QProgressBar *sendingIndicator() const { return m_spinner; }
    // The rows in their order, and the row of an entry.
    QList<TRVFeedbackHistoryRow *> rows() const;
    TRVFeedbackHistoryRow *rowFor(double ts) const;

    // The whole view again from the model; `rebuildRows` makes every row anew
    // (benchmarks compare it with the diffing update).
    void refresh();
    void rebuildRows();

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *makeIntroCard();
    QWidget *makeNoticeRow();
    void refreshRows();
    void refreshChips();
    void refreshSendingIndicator();
    void setDropTargeted(bool targeted);
    void openAttachPanel();

    TRVFeedbackChatVM &m_vm;
    QPointer<TRVFeedbackQueue> m_queue;
    Preferences &m_preferences;
    bool m_dropTargeted = false;
    bool m_syncingDraft = false;
    bool m_scrollToEnd = true;
    qsizetype m_shownCount = -1;
    QStringList m_chipIds;

    QWidget *m_intro = nullptr;
    QToolButton *m_introClose = nullptr;
    QScrollArea *m_historyArea = nullptr;
    QWidget *m_historyBody = nullptr;
    QVBoxLayout *m_historyLayout = nullptr;
    std::map<double, TRVFeedbackHistoryRow *> m_rows;
    QWidget *m_strip = nullptr;
    QHBoxLayout *m_chipLayout = nullptr;
    QList<QToolButton *> m_chips;
    QLabel *m_counter = nullptr;
    QWidget *m_notice = nullptr;
    QLabel *m_noticeText = nullptr;
    QToolButton *m_noticeClose = nullptr;
    TRVComposerTextEdit *m_composer = nullptr;
    QToolButton *m_attach = nullptr;
    QToolButton *m_paste = nullptr;
    QProgressBar *m_spinner = nullptr;
    QPushButton *m_send = nullptr;
    QAction *m_clearAction = nullptr;
    QWidget *m_highlight = nullptr;
};

// The palette's content over the shared model, queue and preferences.
QWidget *makeFeedbackPaletteRoot();
