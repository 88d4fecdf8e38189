#include "app/application_setup.h"
#include "app/main_window.h"
#include "workspace/app_state.h"

#include <QApplication>
#include <QTimer>

int main(int argc, char **argv) {
    prepareApplication();
    QApplication app(argc, argv);
    MainWindow window(AppState::create());
    window.show();
    QTimer::singleShot(0, &window, [&window] { window.launch(); });
    return app.exec();
}
