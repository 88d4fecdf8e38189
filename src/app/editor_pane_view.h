#pragma once

#include <QPointer>
#include <QString>
#include <QUuid>
#include <QWidget>

class AppState;
class AssetPlaceholder;
class CodeEditorView;
class HTMLBreadcrumbBar;
class TRVFindBar;
class TRVWelcomeView;
class QLabel;
class QStackedWidget;
class QTabBar;

// The editor column of a window: a strip of the open tabs, the find bar, the
// selected tab's editor (or what stands in for a tab that is not text, or the
// welcome view while nothing is open) and the element path. Its one
// CodeEditorView holds every document's undo history, so the window moves
// this pane between arrangements and never makes a second one.
class EditorPaneView : public QWidget {
    Q_OBJECT
public:
    explicit EditorPaneView(AppState &state, QWidget *parent = nullptr);
    ~EditorPaneView() override;

    QTabBar *tabBar() const { return m_tabs; }
    // The editor of the selected text tab; none while another kind of tab or no tab is selected.
    CodeEditorView *editor() const;
    TRVFindBar *findBar() const { return m_findBar; }
    HTMLBreadcrumbBar *breadcrumbBar() const { return m_breadcrumb; }
    AssetPlaceholder *assetPlaceholder() const { return m_asset; }
    // What the content area shows now.
    QWidget *currentContent() const;

private:
    // Selects a range of the shown editor's text (clamped), scrolls it into
    // view and focuses the editor; nothing when no editor is shown.
    void selectEditorRange(qsizetype location, qsizetype length);
    // Closes a tab, asking first when it has unsaved edits.
    void closeTab(const QUuid &id);
    QString paneSignature() const;
    void updateTabs();
    void updatePane();

    AppState &m_state;
    QTabBar *m_tabs = nullptr;
    QStackedWidget *m_pane = nullptr;
    QLabel *m_placeholder = nullptr;
    AssetPlaceholder *m_asset = nullptr;
    QPointer<TRVWelcomeView> m_welcome;
    QPointer<CodeEditorView> m_editor;
    TRVFindBar *m_findBar = nullptr;
    HTMLBreadcrumbBar *m_breadcrumb = nullptr;
    bool m_updatingTabs = false;
    QString m_paneSignature;
};
