#pragma once

#include <QAbstractButton>
#include <functional>
#include <QPointer>
#include <QString>
#include <QUuid>
#include <QWidget>

class AppState;
class AssetPlaceholder;
class BottomPanelView;
class CodeEditorView;
class EditorTabStrip;
class HTMLBreadcrumbBar;
class TRVFindBar;
class TRVFindState;
class TRVWelcomeView;
class QLabel;
class QStackedWidget;

// The strip between the element path and the bottom panel: dragging it
// resizes the panel. It shows the resize cursor of its own.
class BottomPanelResizeHandle : public QWidget {
    Q_OBJECT
public:
    static constexpr int height = 10;
    // A drag acts once the pointer has moved this far from the press.
    static constexpr int dragThreshold = 10;

    explicit BottomPanelResizeHandle(QWidget *parent = nullptr);

signals:
    // Asks for a panel height: the height at the press plus how far the pointer went up.
    void heightRequested(qreal height);
    // A drag ended: the height it left is the user's choice.
    void heightChosen();

public:
    // The height the next drag starts from.
    std::function<qreal()> currentHeight;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    bool m_pressed = false;
    bool m_dragging = false;
    qreal m_pressY = 0;
    qreal m_pressHeight = 0;
};

// The one-line bar that brings the bottom panel back.
class ShowPanelBar : public QAbstractButton {
    Q_OBJECT
public:
    explicit ShowPanelBar(QWidget *parent = nullptr);
    // The shortcut written at its trailing end.
    QString shortcutText() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// The editor column of a window: a strip of the open tabs, the find bar (over
// text tabs only), the selected tab's editor (or the card that stands in for
// a tab that is not text, the welcome view, or "No file open"), the element
// path and, at the bottom, the chat and log panel under its resize handle or
// the bar that brings it back. Its one CodeEditorView holds every document's
// undo history, so the window moves this pane between arrangements and never
// makes a second one. The panel's height is the one the user gave it last,
// kept in the window's layout (and so across launches).
class EditorPaneView : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal minimumBottomHeight = 90;
    static constexpr qreal maximumBottomHeight = 520;

    explicit EditorPaneView(AppState &state, QWidget *parent = nullptr);
    ~EditorPaneView() override;

    EditorTabStrip *tabStrip() const { return m_tabs; }
    // The editor of the selected text tab; none while another kind of tab or no tab is selected.
    CodeEditorView *editor() const;
    TRVFindBar *findBar() const { return m_findBar; }
    // The find and replace state of this pane's editor.
    HTMLBreadcrumbBar *breadcrumbBar() const { return m_breadcrumb; }
    AssetPlaceholder *assetPlaceholder() const { return m_asset; }
    QWidget *noFilePlaceholder() const { return m_placeholder; }
    TRVWelcomeView *welcomeView() const;
    BottomPanelResizeHandle *resizeHandle() const { return m_handle; }
    BottomPanelView *bottomPanel() const { return m_bottomPanel; }
    ShowPanelBar *showPanelBar() const { return m_showPanel; }
    // What the content area shows now.
    QWidget *currentContent() const;

    qreal bottomHeight() const { return m_bottomHeight; }
    // Sets the panel's height, kept within 90 and 520.
    void setBottomHeight(qreal height);

private:
    // Selects a range of the shown editor's text (clamped), scrolls it into
    // view and focuses the editor; nothing when no editor is shown.
    void selectEditorRange(qsizetype location, qsizetype length);
    QString paneSignature() const;
    void updatePane();
    void updateFindBar();
    void updateBottomArea();

    AppState &m_state;
    EditorTabStrip *m_tabs = nullptr;
    QStackedWidget *m_pane = nullptr;
    QWidget *m_placeholder = nullptr;
    AssetPlaceholder *m_asset = nullptr;
    QPointer<TRVWelcomeView> m_welcome;
    QPointer<CodeEditorView> m_editor;
    TRVFindState *m_find = nullptr;
    TRVFindBar *m_findBar = nullptr;
    HTMLBreadcrumbBar *m_breadcrumb = nullptr;
    BottomPanelResizeHandle *m_handle = nullptr;
    BottomPanelView *m_bottomPanel = nullptr;
    ShowPanelBar *m_showPanel = nullptr;
    qreal m_bottomHeight = 0;
    QString m_paneSignature;
};
