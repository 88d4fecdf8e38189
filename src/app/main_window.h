#pragma once

#include <QMainWindow>

// The main window: shows the window model's title.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
};
