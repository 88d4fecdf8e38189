#pragma once

#include "platform/observed_value.h"
#include "workspace/editor_layout.h"

#include <QObject>
#include <QString>

#include <optional>

// The tab shown in the bottom panel.
enum class BottomTab { chat, log };
// "AI Chat", "Log".
QString rawValue(BottomTab tab);
std::optional<BottomTab> bottomTabFromRawValue(const QString &text);

// What the window's menus, keys and tools ask of its live view: reload it,
// turn inspecting or text editing on or off, or turn inspecting on (the
// Inspector palette opened).
enum class TRVPreviewCommand { refresh, toggleInspect, toggleEditText, startInspecting };

// How a window arranges its panes: the bottom panel (its tab, shown or not,
// detached or not) and the editor layout with its split. Main thread only.
// A change is announced only when the assigned value differs. The editor
// layout, the split orientation and the preview's place are the user's
// settings: read from the preferences when the model is made ("TRVEditorLayout",
// "TRVSplitOrientation", "TRVPreviewOnTop") and written on every assignment;
// so is the height the user gave the bottom panel ("TRVBottomPanelHeight").
class WindowLayout : public QObject {
    Q_OBJECT
    Q_PROPERTY(BottomTab bottomTab READ bottomTab WRITE setBottomTab NOTIFY bottomTabChanged)
    Q_PROPERTY(bool isBottomPanelVisible READ isBottomPanelVisible WRITE setIsBottomPanelVisible NOTIFY isBottomPanelVisibleChanged)
    Q_PROPERTY(bool isBottomPanelFullyDetached READ isBottomPanelFullyDetached WRITE setIsBottomPanelFullyDetached NOTIFY isBottomPanelFullyDetachedChanged)
    Q_PROPERTY(TRVEditorLayout editorLayout READ editorLayout WRITE setEditorLayout NOTIFY editorLayoutChanged)
    Q_PROPERTY(TRVSplitOrientation splitOrientation READ splitOrientation WRITE setSplitOrientation NOTIFY splitOrientationChanged)
    Q_PROPERTY(bool previewOnTop READ previewOnTop WRITE setPreviewOnTop NOTIFY previewOnTopChanged)
    Q_PROPERTY(double bottomPanelHeight READ bottomPanelHeight WRITE setBottomPanelHeight NOTIFY bottomPanelHeightChanged)
public:
    explicit WindowLayout(QObject *parent = nullptr);

    const BottomTab &bottomTab() const { return m_bottomTab.get(); }
    void setBottomTab(BottomTab value) { m_bottomTab.set(value); }
    bool isBottomPanelVisible() const { return m_isBottomPanelVisible.get(); }
    void setIsBottomPanelVisible(bool value) { m_isBottomPanelVisible.set(value); }
    bool isBottomPanelFullyDetached() const { return m_isBottomPanelFullyDetached.get(); }
    void setIsBottomPanelFullyDetached(bool value) { m_isBottomPanelFullyDetached.set(value); }
    const TRVEditorLayout &editorLayout() const { return m_editorLayout.get(); }
    void setEditorLayout(TRVEditorLayout value) { m_editorLayout.set(value); }
    const TRVSplitOrientation &splitOrientation() const { return m_splitOrientation.get(); }
    void setSplitOrientation(TRVSplitOrientation value) { m_splitOrientation.set(value); }
    bool previewOnTop() const { return m_previewOnTop.get(); }
    void setPreviewOnTop(bool value) { m_previewOnTop.set(value); }
    // Tall enough at first for a prompt and its answer.
    static constexpr double defaultBottomPanelHeight = 320;
    double bottomPanelHeight() const { return m_bottomPanelHeight.get(); }
    void setBottomPanelHeight(double value) { m_bottomPanelHeight.set(value); }

    // Asks this window's live view, if one is on screen, to carry out the command.
    void requestPreviewCommand(TRVPreviewCommand command) { emit previewCommandRequested(command); }

signals:
    void bottomTabChanged();
    void isBottomPanelVisibleChanged();
    void isBottomPanelFullyDetachedChanged();
    void editorLayoutChanged();
    void splitOrientationChanged();
    void previewOnTopChanged();
    void bottomPanelHeightChanged();
    void previewCommandRequested(TRVPreviewCommand command);

private:
    ObservedValue<BottomTab> m_bottomTab{BottomTab::chat, [this] { emit bottomTabChanged(); }};
    ObservedValue<bool> m_isBottomPanelVisible{true, [this] { emit isBottomPanelVisibleChanged(); }};
    ObservedValue<bool> m_isBottomPanelFullyDetached{false, [this] { emit isBottomPanelFullyDetachedChanged(); }};
    PersistedValue<TRVEditorLayout> m_editorLayout;
    PersistedValue<TRVSplitOrientation> m_splitOrientation;
    PersistedValue<bool> m_previewOnTop;
    PersistedValue<double> m_bottomPanelHeight;
};
