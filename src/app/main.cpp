#include "app/application_setup.h"
#include "app/main_window.h"
#include "workspace/app_state.h"

#include <QApplication>

int main(int argc, char **argv) {
    prepareApplication();
    QApplication app(argc, argv);
    MainWindow window(AppState::create());
    window.show();
    return app.exec();
}
