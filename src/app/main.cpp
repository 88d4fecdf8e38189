#include "app/app_delegate.h"
#include "app/application_setup.h"
#include "app/corvallo_app.h"
#include "feedback/crash_reporter.h"
#include "platform/single_instance.h"

#include <QApplication>
#include <QDir>
#include <QTimer>

#include <cstdio>

int main(int argc, char **argv) {
    // First of all, so a crash anywhere after this leaves a file.
    CrashReporter::install();
    prepareApplication();
    QStringList arguments;
    for (int i = 1; i < argc; ++i) arguments.append(QString::fromLocal8Bit(argv[i]));

    // A later start hands its arguments over before it makes the application
    // object, which costs most of a start (the shared OpenGL context).
    SingleInstance instance;
    if (const std::optional<int> ended = instance.handOverArguments(arguments)) return *ended;

    QApplication app(argc, argv);
    CorvalloApp corvallo;
    QObject::connect(&corvallo, &CorvalloApp::terminated, &app, [] { QCoreApplication::exit(0); });
    corvallo.start(&instance);
    // Everything named on the command line is one list of opened URLs; it
    // waits in the delegate until the launch sequence takes it.
    corvallo.appDelegate().openURLs(SingleInstance::urlsForArguments(arguments, QDir::currentPath()));
    corvallo.openMainWindow();
    // Listening only now, just before the event loop answers: a racing start
    // waits on the lock meanwhile, however long this start took, instead of
    // giving up on an answer the busy main thread couldn't send.
    if (!instance.listen()) {
        std::fprintf(stderr, "%s\n", qPrintable(instance.errorText()));
        return 1;
    }
    return app.exec();
}
