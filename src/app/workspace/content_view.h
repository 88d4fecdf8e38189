#pragma once

#include "editor/html_outline.h"
#include "palettes/element_library.h"
#include "preview/preview_reports.h"
#include "transfer/connection_config.h"
#include "workspace/open_file.h"

#include <QDialog>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>

class AppState;
class EditorPaneView;
class PreviewPaneView;
class QSplitter;
class QStackedWidget;
class SidebarView;
class TRVWelcomeView;

// The two resources of the Markdown preview page.
struct TRVMarkdownResources {
    // Defines the global `marked`.
    QString script;
    QString styleSheet;
};

// The root view of a main or project window, for that window's model: the
// 50-px top bar, a divider and the workspace, which is the welcome view while
// the model is idle, else the sidebar beside the editor area arranged as the
// model's layout says (code, preview or split, side by side or stacked). The
// editor pane is made once and moved between arrangements; the preview pane
// exists only while it is shown. Hosts for parts still to come (the top bar,
// the preview pane, the feedback button) are empty widgets
// named for them. Presents the window's "Error" and "Check Online" alerts and
// reacts to the notifications every window observes.
class ContentView : public QWidget {
    Q_OBJECT
public:
    static constexpr int topBarHeight = 50;
    // The panes' minimum widths, where the window has room for them all.
    static constexpr int sidebarMinimumWidth = 180;
    static constexpr int editorMinimumWidth = 380;
    static constexpr int previewMinimumWidth = 320;

    explicit ContentView(AppState &state, QWidget *parent = nullptr);

    AppState &state() const { return m_state; }
    EditorPaneView *editorPane() const { return m_editorPane; }
    TRVWelcomeView *welcomeView() const { return m_welcome; }
    // The preview pane; none in the code layout.
    PreviewPaneView *previewPane() const;
    QWidget *sidebar() const;
    SidebarView *sidebarView() const { return m_sidebar; }
    QWidget *topBar() const { return m_topBar; }
    QSplitter *editorArea() const { return m_editorArea; }
    // What the workspace shows now: the welcome view or the split with the sidebar.
    QWidget *workspaceContent() const;

    // View state of the sheets: set while the Insert Table or the Insert
    // Element sheet is on screen (content_view_insert.cpp).
    bool isPresentingTableBuilder = false;
    // The element the insert-element sheet is for; none shows no sheet.
    std::optional<TRVElement> elementToInsert;
    // The Insert Element or Insert Table sheet on screen; none without one.
    QDialog *insertSheet() const { return m_insertSheet; }

    // Opens a site's project configuration with the base address focused
    // (installed by the project configuration window).
    std::function<void(const QString &siteKey)> openProjectConfiguration;

    // The preview of the selected tab: its page, its title, and whether it is an HTML page.
    QString previewHTML() const;
    QString previewTitle() const;
    bool isHTMLDocument() const;
    static QString previewHTML(const std::optional<OpenFile> &file, const std::optional<TRVMarkdownResources> &markdown);
    static QString previewTitle(const std::optional<OpenFile> &file, const std::optional<ConnectionConfig> &connection);
    static bool isHTMLDocument(const std::optional<OpenFile> &file);
    // "&", "<" and ">" as entities, in that order.
    static QString escapeHTML(const QString &text);
    // The Markdown parser and style sheet, read on first use and kept for the
    // process; none when either is missing.
    static const std::optional<TRVMarkdownResources> &markdownResources();

    // ---- Edit from the preview (content_view_preview_edit.cpp) ----
    // Selects the source of an element picked in the preview, or the words picked in it.
    void selectSourceForInspectHit(const TRVInspectHit &hit);
    // Writes text retyped in the preview into the source as one undoable edit,
    // or says in the status line why it can't.
    void applyPreviewEdit(const TRVEditCommit &commit);
    struct Replacement {
        TRVTextRange range;
        QString text;
        friend bool operator==(const Replacement &, const Replacement &) = default;
    };
    // What an edit does to a source: a status message, or a replacement, or neither.
    struct EditOutcome {
        std::optional<QString> status;
        std::optional<Replacement> replacement;
    };
    static EditOutcome previewEditOutcome(const QString &source, const TRVEditCommit &commit);
    // The range an inspect hit selects in the source; none when nothing matches.
    static std::optional<TRVTextRange> inspectSelection(const QString &source, const TRVInspectHit &hit);
    static const TRVDOMNode *domNodeAtPath(const QList<TRVDOMNode> &outline, const QList<qint64> &path);
    static std::optional<TRVDOMNode> domNodeForHit(const QList<TRVDOMNode> &outline, const QList<qint64> &path,
                                                   const QString &tag);
    // The same node looked up in a flat outline, made without its children.
    static std::optional<TRVDOMNode> domNodeForHit(const TRVHTMLOutlineIndex &outline, const QList<qint64> &path,
                                                   const QString &tag);
    // The outline as a browser builds it: runs of rows directly in a table get a "tbody".
    static QList<TRVDOMNode> addingImplicitTbody(const QList<TRVDOMNode> &outline);
    // The text between the element's tags when no markup comes first; none otherwise.
    static std::optional<TRVTextRange> plainTextRange(const TRVDOMNode &node, const QString &source);
    static Replacement minimalReplacement(const QString &oldText, const QString &newText, qsizetype location);


signals:
    // The window's connection sheet is asked for: the connection to edit, or
    // none for a new one (from the sidebar or the window's session).
    void connectionSheetRequested(const std::optional<ConnectionConfig> &connection);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void updateWorkspace();
    void arrangeEditorArea();
    void placeFeedbackButton();
    void fitPaneMinimums();
    void presentError();
    void presentCheckOnline();
    PreviewPaneView *makePreviewPane();
    void updatePreviewPane();
    // Keeps the PHP preview's staging following the window.
    void wirePHPPreview();
    // Presents the sheet an insert request asks for, when this window is the one to answer.
    // A request for the window's connection sheet: one for a new connection
    // only with a project folder.
    void handleConnectionRequest(const std::optional<ConnectionConfig> &connection);
    // A request for the table builder (no element) or the element's sheet:
    // for this window's model, or without a window for the main window.
    void handleInsertRequest(QObject *window, const std::optional<TRVElement> &element);

    AppState &m_state;
    QWidget *m_topBar = nullptr;
    QStackedWidget *m_workspace = nullptr;
    TRVWelcomeView *m_welcome = nullptr;
    QSplitter *m_split = nullptr;
    SidebarView *m_sidebar = nullptr;
    QSplitter *m_editorArea = nullptr;
    EditorPaneView *m_editorPane = nullptr;
    QPointer<PreviewPaneView> m_preview;
    QWidget *m_feedbackButton = nullptr;
    bool m_errorPending = false;
    bool m_presentingError = false; // an error alert is on screen
    bool m_checkOnlinePending = false;
    QPointer<QDialog> m_insertSheet;
};
