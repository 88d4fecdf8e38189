#include "app/application_setup.h"
#include "app/main_window.h"
#include "app/startup_document.h"
#include "platform/detached_task.h"
#include "workspace/app_state.h"

#include <QApplication>

int main(int argc, char **argv) {
    prepareApplication();
    QApplication app(argc, argv);
    const std::shared_ptr<AppState> state = AppState::create();
    MainWindow window(state);
    window.show();
    const QStringList arguments = app.arguments().mid(1);
    startDetached([state, arguments]() { return openStartupDocument(*state, arguments); });
    return app.exec();
}
