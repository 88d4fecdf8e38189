#include "app/main_window.h"

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("Corvallo Pro"));
    resize(1200, 760);
}
