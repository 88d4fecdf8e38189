#pragma once

#include "preview/browser.h"

#include <QAbstractButton>
#include <QHash>
#include <QToolBar>

#include <optional>

class AppState;
class QAction;
class QMenu;
class QProgressBar;
class TRVChromeButton;

// A rounded button filled with one colour and a white title (Link Folder,
// Publish), drawn at 40 % opacity while disabled.
class TopBarFilledButton : public QAbstractButton {
    Q_OBJECT
public:
    TopBarFilledButton(QString title, QString symbol, QColor fill, int horizontalPadding, QWidget *parent = nullptr);
    QString title() const { return m_title; }
    QColor fill() const { return m_fill; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_title;
    QString m_symbol;
    QColor m_fill;
    int m_padding;
};

// A white rounded button with a thin border that shows one symbol (the
// feedback button and the browser menu).
class TopBarSymbolButton : public QAbstractButton {
    Q_OBJECT
public:
    TopBarSymbolButton(QString symbol, int symbolSize, QSize size, QWidget *parent = nullptr);
    QString symbol() const { return m_symbol; }
    QSize sizeHint() const override { return m_size; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
    int m_symbolSize;
    QSize m_size;
};

// A count in a capsule laid over the top-right corner of a button.
class TopBarBadge : public QWidget {
    Q_OBJECT
public:
    TopBarBadge(QWidget *target, QColor fill, QWidget *parent);
    QString text() const { return m_text; }
    // Shows the text; an empty text hides the badge.
    void setText(const QString &text);
    // Follows the target's place.
    void place();

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_target;
    QColor m_fill;
    QString m_text;
};

// The circular feedback button laid over the bottom-left corner of the
// workspace. A click opens the Feedback palette; images and files dropped on
// it join the next report, their count shown as a badge.
class FeedbackDotButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit FeedbackDotButton(QWidget *parent = nullptr);
    static constexpr int diameter = 46;
    static constexpr int margin = 18;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    // Repaints when the badge's count changes, and only then: the conversation
    // changes with every report sent, and a repaint of the window can cost tens
    // of milliseconds.
    void conversationChanged();

    bool m_following = false;
    qsizetype m_badgeCount = 0; // the count the badge shows
};

// Shows the Feedback palette beside the widget's window.
void showFeedbackPalette(QWidget *from);

// The window's own bar at the top of its content: project and folder access
// on the left, then the busy indicator, the browser preview, the transfer
// buttons with the upload count, feedback, the online check and Publish. Its
// items follow the window's model; the conditions are recomputed on the
// signals they read, never on a keystroke.
class WindowTopBar : public QToolBar {
    Q_OBJECT
public:
    static constexpr int barHeight = 50;

    explicit WindowTopBar(AppState &state, QWidget *parent = nullptr);

    TRVChromeButton *projectsButton() const { return m_projects; }
    TopBarFilledButton *linkFolderButton() const { return m_linkFolder; }
    QProgressBar *busyIndicator() const { return m_busy; }
    TRVChromeButton *previewInBrowserButton() const { return m_previewInBrowser; }
    TopBarSymbolButton *browserMenuButton() const { return m_browserMenu; }
    TRVChromeButton *downloadButton() const { return m_download; }
    TRVChromeButton *uploadButton() const { return m_upload; }
    TRVChromeButton *transferButton() const { return m_transfer; }
    TopBarBadge *uploadBadge() const { return m_uploadBadge; }
    TopBarSymbolButton *feedbackButton() const { return m_feedback; }
    TRVChromeButton *checkOnlineButton() const { return m_checkOnline; }
    TopBarFilledButton *publishButton() const { return m_publish; }
    // Whether an item is shown in the bar (its action's visibility).
    bool isItemShown(QWidget *item) const;
    // The browser menu's popup, filled when the menu button is clicked.
    QMenu *browserMenu() const { return m_browserPopup; }
    // The installed browsers, default first, as last read.
    const QList<TRVBrowser> &browsers() const { return m_browsers; }
    // Reads the installed browsers again: when the menu opens, when the
    // application becomes active and when the chosen browser changes.
    void refreshBrowsers();

    // A server is connected and a tab is selected.
    static bool canTransferSelectedFile(const AppState &state);
    // A tab is selected and its file is local.
    static bool canPreviewInBrowser(const AppState &state);
    // The current site's public base address exists.
    static bool hasSiteAddress(const AppState &state);
    // The Transfer button's tooltip for these counts.
    static QString transferHelp(int pendingUploads, int pendingDownloads, int runningTransfers);
    // The upload badge's text: the count below 100, else "99+"; empty for none.
    static QString uploadBadgeText(int pendingUploads);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();
    QAction *addItem(QWidget *item);
    void openBrowserMenu();

    AppState &m_state;
    TRVChromeButton *m_projects = nullptr;
    TopBarFilledButton *m_linkFolder = nullptr;
    QProgressBar *m_busy = nullptr;
    TRVChromeButton *m_previewInBrowser = nullptr;
    TopBarSymbolButton *m_browserMenu = nullptr;
    TRVChromeButton *m_download = nullptr;
    TRVChromeButton *m_upload = nullptr;
    TRVChromeButton *m_transfer = nullptr;
    TopBarBadge *m_uploadBadge = nullptr;
    TopBarSymbolButton *m_feedback = nullptr;
    TRVChromeButton *m_checkOnline = nullptr;
    TopBarFilledButton *m_publish = nullptr;
    QHash<QWidget *, QAction *> m_actions;
    QMenu *m_browserPopup = nullptr;
    QList<TRVBrowser> m_browsers;
    std::optional<QString> m_defaultBrowserID;
};
