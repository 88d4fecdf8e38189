#pragma once

#include <QMainWindow>

#include <memory>

class AppState;

// The main window: shows its window model's title.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(std::shared_ptr<AppState> state, QWidget *parent = nullptr);
    ~MainWindow() override;

    AppState &state() const { return *m_state; }

private:
    void updateTitle();

    std::shared_ptr<AppState> m_state;
};
