#pragma once

#include "transfer/connection_config.h"

#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>

class AppState;
class EditorPaneView;
class QSplitter;
class QStackedWidget;
class TRVWelcomeView;

// The root view of a main or project window, for that window's model: the
// 50-px top bar, a divider and the workspace, which is the welcome view while
// the model is idle, else the sidebar beside the editor area arranged as the
// model's layout says (code, preview or split, side by side or stacked). The
// editor pane is made once and moved between arrangements; the preview pane
// exists only while it is shown. Hosts for parts still to come (the top bar,
// the sidebar, the preview pane, the feedback button) are empty widgets
// named for them. Presents the window's "Error" and "Check Online" alerts and
// reacts to the notifications every window observes.
class ContentView : public QWidget {
    Q_OBJECT
public:
    static constexpr int topBarHeight = 50;

    explicit ContentView(AppState &state, QWidget *parent = nullptr);

    AppState &state() const { return m_state; }
    EditorPaneView *editorPane() const { return m_editorPane; }
    TRVWelcomeView *welcomeView() const { return m_welcome; }
    // The preview pane's host; none in the code layout.
    QWidget *previewPane() const { return m_preview; }
    QWidget *sidebar() const { return m_sidebar; }
    QWidget *topBar() const { return m_topBar; }
    QSplitter *editorArea() const { return m_editorArea; }
    // What the workspace shows now: the welcome view or the split with the sidebar.
    QWidget *workspaceContent() const;

    // View state of the sheets (the sheets come with their own parts).
    bool isPresentingConnectionSheet = false;
    std::optional<ConnectionConfig> editingConnection;
    bool isPresentingTableBuilder = false;

    // Opens a site's project configuration with the base address focused
    // (installed by the project configuration window).
    std::function<void(const QString &siteKey)> openProjectConfiguration;

    // Runs the notification as every window's view does.
    void handleNotification(const QString &name, const QVariant &object);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void updateWorkspace();
    void arrangeEditorArea();
    void placeFeedbackButton();
    void presentError();
    void presentCheckOnline();

    AppState &m_state;
    QWidget *m_topBar = nullptr;
    QStackedWidget *m_workspace = nullptr;
    TRVWelcomeView *m_welcome = nullptr;
    QSplitter *m_split = nullptr;
    QWidget *m_sidebar = nullptr;
    QSplitter *m_editorArea = nullptr;
    EditorPaneView *m_editorPane = nullptr;
    QPointer<QWidget> m_preview;
    QWidget *m_feedbackButton = nullptr;
    bool m_errorPending = false;
    bool m_checkOnlinePending = false;
};
