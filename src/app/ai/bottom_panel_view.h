#pragma once

#include "workspace/window_layout.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class AIService;
class AssistantTurns;
class QAbstractButton;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class ChatTabView;
class LogTabView;

// What the panel asks of the floating palettes "Chat" and "Log".
struct BottomPanelPalettes {
    std::function<bool(const QString &name)> isVisible;
    std::function<void(const QString &name)> show;
    std::function<void(const QString &name)> hide;

    // The application's palette manager, placing a new palette by the main window.
    static BottomPanelPalettes standard();
};

// The window's chat and log panel: a strip with the attached tabs ("AI Chat"
// then "Log"), a spinner while the assistant answers, the detach, hide and
// shortcut controls, over the shown tab's content, made anew each time it is
// shown. A tab whose palette is visible lives there instead and comes back
// when the palette closes.
class BottomPanelView : public QWidget {
    Q_OBJECT
public:
    BottomPanelView(WindowLayout &windowLayout, AIService &ai, AssistantTurns &turns, QWidget *parent = nullptr);
    BottomPanelView(WindowLayout &windowLayout, AIService &ai, AssistantTurns &turns, BottomPanelPalettes palettes,
                    QWidget *parent = nullptr);

    QList<BottomTab> attachedTabs() const;
    std::optional<BottomTab> shownTab() const;
    void keepSelectionAttached();
    void setDetached(BottomTab tab, bool detached);
    void syncDetached(BottomTab tab);
    void toggleDetach(BottomTab tab);
    void togglePanelVisible();

    QPushButton *chatTabButton() const { return m_chatTab; }
    QPushButton *logTabButton() const { return m_logTab; }
    QAbstractButton *detachButton() const { return m_detach; }
    QAbstractButton *hideButton() const { return m_hide; }
    QWidget *spinner() const { return m_spinner; }
    // The shown tab's content; none when no tab is attached.
    QWidget *currentPage() const { return m_content; }
    ChatTabView *chatView() const;
    LogTabView *logTab() const;
    // The log's text while the log tab is shown.
    QPlainTextEdit *logView() const;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void updateStrip();
    void updateContent(bool rebuild);

    WindowLayout &m_layout;
    AIService &m_ai;
    AssistantTurns &m_turns;
    BottomPanelPalettes m_palettes;
    bool m_chatDetached = false;
    bool m_logDetached = false;
    QPushButton *m_chatTab = nullptr;
    QPushButton *m_logTab = nullptr;
    QWidget *m_spinner = nullptr;
    QAbstractButton *m_detach = nullptr;
    QAbstractButton *m_hide = nullptr;
    std::optional<BottomTab> m_detachTarget;
    std::optional<BottomTab> m_contentTab;
    QPointer<QWidget> m_content;
    QWidget *m_body = nullptr;
};
