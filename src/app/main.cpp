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
    const QStringList arguments = app.arguments().mid(1);
    QTimer::singleShot(0, &window, [&window, arguments] { window.launch(arguments); });
    return app.exec();
}
