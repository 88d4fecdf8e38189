#pragma once

#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

class AppState;
class QListWidget;
class QScrollArea;

// The settings window's content, made for the main window's model: a sidebar
// of the five panes, the chosen pane beside it (built afresh on every switch),
// and "Done" (or Escape) to close. It starts on Account, and takes a pending
// pane request when it comes on screen and on every request while it exists.
class SettingsView : public QWidget {
    Q_OBJECT
public:
    enum class Pane { account, general, ai, projects, automation };

    explicit SettingsView(std::shared_ptr<AppState> state, QWidget *parent = nullptr);
    AppState &state() const { return *m_state; }

    // Every pane, in the sidebar's order.
    static const QList<Pane> &allPanes();
    // "Account", "General", "AI", "Projects", "Automation": the sidebar's titles.
    static QString rawName(Pane pane);
    // The pane of exactly that name (letter case counts); none for any other text.
    static std::optional<Pane> paneNamed(const QString &name);

    Pane pane() const { return m_pane; }
    void setPane(Pane pane);
    // The pane now shown in the scroll area.
    QWidget *paneWidget() const;

    // Takes and clears the pending pane; a valid name selects its pane.
    void applyPendingPane();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *makePane(Pane pane);

    std::shared_ptr<AppState> m_state;
    Pane m_pane = Pane::account;
    QListWidget *m_sidebar = nullptr;
    QScrollArea *m_scroll = nullptr;
};
