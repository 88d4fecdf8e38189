#pragma once

#include <QWidget>

#include <memory>

class AppState;

// The settings window's content, made for the main window's model.
class SettingsView : public QWidget {
    Q_OBJECT
public:
    explicit SettingsView(std::shared_ptr<AppState> state, QWidget *parent = nullptr);
    AppState &state() const { return *m_state; }

private:
    std::shared_ptr<AppState> m_state;
};
