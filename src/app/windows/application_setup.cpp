#include "app/windows/application_setup.h"

#include "app/ai/svg_web_rasteriser.h"
#include "app/windows/app_delegate.h"
#include "app/automation/tool_handlers_editor.h"
#include "app/windows/corvallo_app.h"
#include "app/windows/palette_panel.h"
#include "app/preview/local_resource_scheme_handler.h"
#include "platform/detached_task.h"
#include "platform/single_instance.h"
#include "transfer/transfer_log.h"

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QLoggingCategory>

#include <cstdio>
#include <unistd.h>

namespace {
Q_LOGGING_CATEGORY(lcSetup, "ferrowick.app")
} // namespace

const char *const kWebSandboxOffLine = "Running as root: the web engine runs without its sandbox, which can't run as root.";

bool turnOffWebSandboxForRoot(unsigned effectiveUserID) {
    if (effectiveUserID != 0) return false;
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    return true;
}

void prepareApplication() {
    // The web engine shares OpenGL contexts with the widgets that host it.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QCoreApplication::setOrganizationName(QStringLiteral("Ferrowick"));
    QCoreApplication::setApplicationName(QStringLiteral("Corvallo"));
    QCoreApplication::setApplicationVersion(QStringLiteral(CORVALLO_VERSION));
    QIcon::setFallbackThemeName(QStringLiteral("breeze"));
    // Registered schemes must be known before the web engine starts.
    TRVLocalResourceSchemeHandler::registerScheme();
    TRVWebSvgRasteriser::registerScheme();
    // A detached task's failure that nobody handles is logged as "✗ <text>".
    setDetachedFailureSink([](const QString &failure) { TransferLog::log(QStringLiteral("✗ ") + failure); });
    // The palette manager's windows are the views' tool windows.
    installPaletteWindows();
    // The command server's editor tools work on the code editor's views.
    installEditorTools();
}

int runApplication(int argc, char **argv) {
    const bool sandboxOff = turnOffWebSandboxForRoot(::geteuid());
    prepareApplication();
    QStringList arguments;
    for (int i = 1; i < argc; ++i) arguments.append(QString::fromLocal8Bit(argv[i]));

    // A later start hands its arguments over before it makes the application
    // object, which costs most of a start (the shared OpenGL context).
    SingleInstance instance;
    if (const std::optional<int> ended = instance.handOverArguments(arguments)) return *ended;

    QApplication app(argc, argv);
    if (sandboxOff) {
        TransferLog::log(QString::fromUtf8(kWebSandboxOffLine));
        qCInfo(lcSetup, "%s", kWebSandboxOffLine);
    }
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
