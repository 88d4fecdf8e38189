#pragma once

#include "app/preview/web_preview.h"
#include "preview/php_preview_badge.h"
#include "workspace/local_preview_context.h"
#include "workspace/window_layout.h"

#include <QString>
#include <QUrl>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QToolButton;
class TRVChromeButton;

// The live preview of a window: a slim toolbar (reload, back, forward, the
// address, "● SYNC", the PHP badge, Edit Text and Inspect) above the preview
// web view. The owner sets its inputs whenever the window's content changes;
// the pane keeps its own tokens and modes across them.
class PreviewPaneView : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        // The page, made when the preview loads it.
        TRVPreviewPage html;
        QString title;
        std::optional<QUrl> baseURL;
        std::optional<TRVLocalPreviewContext> localContext;
        bool isSynced = false;
        bool isHTMLDocument = false;
        std::optional<QUrl> phpURL;
        TRVPHPPreviewBadge phpBadge;
        std::function<void()> onTogglePHP;
        std::function<void()> onReload;
        std::function<void(std::function<QCoro::Task<>()>)> registerEditFlush;
        std::function<void(std::function<QCoro::Task<std::optional<QString>>()>)> registerLiveDOM;
        std::function<void(const TRVInspectHit &)> onInspectSelect;
        std::function<void(const TRVEditCommit &)> onEditCommit;
    };

    static constexpr int toolbarHeight = 30;

    // `loadTimer` times the loads of typed text (tests put in one they fire by hand).
    explicit PreviewPaneView(Inputs inputs, QWidget *parent = nullptr,
                             std::unique_ptr<PreviewLoadTimer> loadTimer = makePreviewLoadTimer());

    void setInputs(Inputs inputs);
    const Inputs &inputs() const { return m_inputs; }

    // View state.
    int reloadToken() const { return m_reloadToken; }
    int backToken() const { return m_backToken; }
    int forwardToken() const { return m_forwardToken; }
    bool canGoBack() const { return m_canGoBack; }
    bool canGoForward() const { return m_canGoForward; }
    bool isInspecting() const { return m_isInspecting; }
    bool isEditingText() const { return m_isEditingText; }

    // The full address text ("<base URL> · <title>", or the title).
    QString addressText() const;

    PreviewWebView *webView() const { return m_coordinator->view(); }
    WebPreview::Coordinator *coordinator() const { return m_coordinator; }
    QToolButton *backButton() const { return m_back; }
    QToolButton *forwardButton() const { return m_forward; }
    QLabel *addressLabel() const { return m_address; }
    QLabel *syncLabel() const { return m_sync; }
    QToolButton *phpBadgeButton() const { return m_phpBadge; }
    TRVChromeButton *editTextButton() const { return m_editText; }
    TRVChromeButton *inspectButton() const { return m_inspect; }

    void reload();
    void goBack();
    void goForward();
    void toggleEditing();
    void toggleInspecting();
    // Carries out a command of the window's menus, keys or tools; inspecting
    // and editing text only for an HTML document.
    void carryOut(TRVPreviewCommand command);
    // Carries out the commands the layout's window asks for.
    void follow(WindowLayout &layout);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();
    void updateToolbar();
    void updateAddress();
    WebPreview webPreview() const;

    Inputs m_inputs;
    int m_reloadToken = 0;
    int m_backToken = 0;
    int m_forwardToken = 0;
    bool m_canGoBack = false;
    bool m_canGoForward = false;
    bool m_isInspecting = false;
    bool m_isEditingText = false;

    QToolButton *m_reload = nullptr;
    QToolButton *m_back = nullptr;
    QToolButton *m_forward = nullptr;
    QLabel *m_address = nullptr;
    QLabel *m_sync = nullptr;
    QToolButton *m_phpBadge = nullptr;
    TRVChromeButton *m_editText = nullptr;
    TRVChromeButton *m_inspect = nullptr;
    QWidget *m_modeButtons = nullptr;
    WebPreview::Coordinator *m_coordinator = nullptr;
};
