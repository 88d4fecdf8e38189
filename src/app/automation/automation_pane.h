#pragma once

#include "automation/claude_code_registration.h"

#include <QDateTime>
#include <QLabel>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

class Preferences;
class QCheckBox;
class QProgressBar;
class QPushButton;
class QTimer;
class TRVClock;
class TRVCommandServer;

// A selectable value cut in the middle to at most three lines of its width.
class TRVElidedValueLabel : public QLabel {
    Q_OBJECT
public:
    explicit TRVElidedValueLabel(QWidget *parent = nullptr);
    void setFullText(const QString &text);
    QString fullText() const { return m_fullText; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void relayout();
    QString m_fullText;
};

// The Automation section of the settings window: the switch that turns the
// automation server on and off, its status, the texts an MCP client needs,
// and the Claude Code registration.
class AutomationPane : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds copiedDuration{2000};

    // A pane over `server` and `preferences` (none: the standard ones).
    explicit AutomationPane(TRVCommandServer &server, Preferences *preferences = nullptr, QWidget *parent = nullptr);
    ~AutomationPane() override;

    TRVClaudeCodeRegistration &claude() const { return *m_claude; }
    std::optional<QString> copied() const { return m_copied; }
    // The bridge the pane offers; none when the build has none.
    std::optional<QString> bridgePath() const;

    // Puts `text` on the clipboard and marks the control of `key` as copied.
    void copy(const QString &text, const QString &key);

    // Test seams.
    void setClock(std::function<QDateTime()> now) { m_now = std::move(now); }
    // The clock a copied mark's time runs on.
    void setTimerClock(std::shared_ptr<TRVClock> clock);
    void setBridgeLocator(std::function<std::optional<QString>()> locator);
    // Starts no registration query when shown.
    void setRefreshOnShow(bool refresh) { m_refreshOnShow = refresh; }

    // Redraws everything from the server, the preference and the registration.
    void redraw();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void build();
    void switchChanged(bool on);
    void registerBridge();
    void removeBridge();
    void redrawStatus();
    void redrawClaude();
    QDateTime now() const { return m_now ? m_now() : QDateTime::currentDateTimeUtc(); }

    TRVCommandServer &m_server;
    Preferences *m_preferences;
    TRVClaudeCodeRegistration *m_claude;
    std::optional<QString> m_copied;
    std::shared_ptr<TRVClock> m_timerClock;
    // Ends the wait of the last copy's mark.
    std::stop_source m_copiedWait;
    std::function<QDateTime()> m_now;
    std::function<std::optional<QString>()> m_bridgeLocator;
    bool m_refreshOnShow = true;
    QTimer *m_tick;

    QCheckBox *m_switch = nullptr;
    QLabel *m_statusIcon = nullptr;
    QLabel *m_statusLine = nullptr;
    QLabel *m_clientsLine = nullptr;
    QLabel *m_errorLine = nullptr;
    QWidget *m_bridgeSection = nullptr;
    QLabel *m_missingBridgeText = nullptr;
    TRVElidedValueLabel *m_bridgeValue = nullptr;
    TRVElidedValueLabel *m_commandValue = nullptr;
    QLabel *m_bridgeCopied = nullptr;
    QLabel *m_commandCopied = nullptr;
    QLabel *m_sandboxText = nullptr;
    QLabel *m_claudeMissingText = nullptr;
    QWidget *m_registeredRow = nullptr;
    QPushButton *m_registerButton = nullptr;
    QPushButton *m_removeButton = nullptr;
    QProgressBar *m_progress = nullptr;
    QLabel *m_registrationMessage = nullptr;
    QLabel *m_configurationCopied = nullptr;
};
