#pragma once

#include "preview/preview_load_scheduler.h"
#include "preview/preview_reports.h"
#include "workspace/local_preview_context.h"

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QMenu;
class QWebEngineProfile;
class TRVLocalResourceSchemeHandler;

// The preview's page: link clicks to web addresses go to the default browser,
// script dialogs answer at once, new windows open nothing in the preview.
class PreviewWebPage : public QWebEnginePage {
    Q_OBJECT
public:
    explicit PreviewWebPage(QWebEngineProfile *profile, QObject *parent = nullptr);

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage *createWindow(WebWindowType type) override;
    void javaScriptAlert(const QUrl &, const QString &) override {}
    bool javaScriptConfirm(const QUrl &, const QString &) override { return false; }
    bool javaScriptPrompt(const QUrl &, const QString &, const QString &, QString *) override { return false; }
    QStringList chooseFiles(FileSelectionMode, const QStringList &, const QStringList &) override { return {}; }
};

// The web view of the preview pane: its own off-the-record profile with the
// preview scheme's handler, a white background and a context menu without
// navigation, download and open-link items.
class PreviewWebView : public QWebEngineView {
    Q_OBJECT
public:
    explicit PreviewWebView(QWidget *parent = nullptr);
    ~PreviewWebView() override;

    TRVLocalResourceSchemeHandler *schemeHandler() const { return m_handler; }
    PreviewWebPage *previewPage() const { return m_page; }

    // Takes the navigation, download, open-link, save and source items of the
    // page out of a context menu, and separators from its ends.
    static void trimContextMenu(QMenu *menu, QWebEnginePage *page);

    // Shows the engine's inspector for the page in a window of its own.
    void showInspector();
    QWebEngineView *inspector() const { return m_inspector; }

public slots:
    // The page's own editing history (text typed into the page), apart from
    // the editor's: the window's Undo and Redo come here while the view has
    // the focus.
    void undo();
    void redo();

protected:
    void contextMenuEvent(QContextMenuEvent *event) override;
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWebEngineProfile *m_profile = nullptr;
    TRVLocalResourceSchemeHandler *m_handler = nullptr;
    PreviewWebPage *m_page = nullptr;
    QPointer<QWebEngineView> m_inspector;
    QPointer<QWidget> m_watchedProxy;
};

// What the preview pane hands its web view.
struct WebPreview {
    TRVPreviewPage html;
    std::optional<QUrl> baseURL;
    std::optional<TRVLocalPreviewContext> localContext;
    std::optional<QUrl> phpURL;
    int reloadToken = 0;
    int backToken = 0;
    int forwardToken = 0;
    bool isInspecting = false;
    bool isEditingText = false;
    std::function<void(bool canGoBack, bool canGoForward)> onNavStateChange;
    // Reports of the preview's own page script, checked before they come.
    std::function<void(const TRVInspectHit &)> onInspectSelect;
    std::function<void(const TRVEditCommit &)> onEditCommit;
    // Given the view's two operations once it exists; they hold the view weakly
    // and do nothing once it is gone.
    std::function<void(std::function<QCoro::Task<>()>)> registerEditFlush;
    std::function<void(std::function<QCoro::Task<std::optional<QString>>()>)> registerLiveDOM;

    // The address the text is shown at: the document's place in the preview
    // scheme with a local context, else `baseURL`.
    std::optional<QUrl> effectiveBaseURL() const;

    class Coordinator;
};

// Drives one PreviewWebView from the pane's inputs: loads the text as it is
// typed (through PreviewLoadScheduler), keeps the scroll position across
// reloads, applies the back and forward tokens and reports what is possible.
class WebPreview::Coordinator : public QObject {
    Q_OBJECT
public:
    // Pages of this size or more are served from memory rather than as data: addresses.
    static constexpr qsizetype dataURLLimit = 2 * 1024 * 1024;
    // Where a page without a local context is served from memory when too large.
    static constexpr const char *memoryDocumentPath = ".corvallo-preview/page.html";

    explicit Coordinator(const WebPreview &initial, QWidget *parent,
                         std::unique_ptr<PreviewLoadTimer> timer = makePreviewLoadTimer());
    ~Coordinator() override;

    // How long a page may take to answer a flush or a DOM request: a stopped
    // or crashed renderer never answers, and a save must not wait for it.
    static constexpr int pageAnswerTimeoutMs = 2000;
    // How long a PHP page may take to load before the load is stopped and the
    // page shown before it stays (tests shorten it).
    static inline int phpLoadTimeoutMs = 60000;

    PreviewWebView *view() const { return m_view; }
    void update(const WebPreview &value);

    // Commits an edit open in the page (only while editing text).
    QCoro::Task<> flushPendingEdit();
    // The page's document as it stands: its doctype and root element; none
    // without a page or an answer.
    QCoro::Task<std::optional<QString>> serializedDOM();
    // Selects the element at the path in the page, as a click with inspect on does.
    void selectInPage(const QList<qint64> &path);

    // Limits of what the page script may report.
    static constexpr qsizetype maxTagLength = 256;
    static constexpr qsizetype maxPathLength = 1024;
    static constexpr qsizetype maxTextLength = 8 * 1024 * 1024;
    static constexpr qsizetype maxPanelBytes = 4 * 1024 * 1024;
    // The page script's reports as the channel hands them over; none when any
    // field is malformed.
    static std::optional<TRVInspectHit> decodeInspectHit(const QVariantMap &message);
    static std::optional<TRVEditCommit> decodeEditCommit(const QVariantMap &message);
    // What the page's flush answers: a commit's JSON text, or "".
    static std::optional<TRVEditCommit> decodeFlushResult(const QString &json);
    // Takes one message of the page script from the page at `address`.
    void receiveScriptMessage(const QString &name, const QString &address, const QVariantMap &message);

signals:
    // A message came over the page's channel, taken or not.
    void scriptMessageArrived(const QString &name);

private:
    void performLoad(const QString &html, const std::optional<QUrl> &baseURL);
    void loadText(const QString &html, const std::optional<QUrl> &baseURL);
    void loadAddress(const QUrl &url);
    void applyNavigationTokens(int backToken, int forwardToken);
    void reportNavigationState();
    void applyModes(const WebPreview &value);
    void runMode(const char *object, bool on);
    // The value of a script in the page's own world; none when it gives no answer in time.
    QCoro::Task<std::optional<QVariant>> evaluate(QString script);
    void restoreScroll();

    QPointer<PreviewWebView> m_view;
    PreviewLoadScheduler m_scheduler;
    QTimer *m_phpTimeout = nullptr;
    bool m_loading = false;
    void installPageScript();

    std::function<void(bool, bool)> m_onNavStateChange;
    std::function<void(const TRVInspectHit &)> m_onInspectSelect;
    std::function<void(const TRVEditCommit &)> m_onEditCommit;
    // The address of the document loaded last; messages from any other are dropped.
    QUrl m_loadedAddress;
    bool m_takeNextAddress = false;
    int m_lastBackToken = 0;
    int m_lastForwardToken = 0;
    double m_scrollToRestore = 0;
    bool m_shouldRestoreScroll = false;
    bool m_inspecting = false;
    bool m_editing = false;
    bool m_hasLoaded = false;
};
