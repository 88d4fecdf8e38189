#include "app/application_setup.h"

#include "app/ai/svg_web_rasteriser.h"
#include "app/palettes/palette_panel.h"
#include "app/preview/local_resource_scheme_handler.h"
#include "platform/detached_task.h"
#include "transfer/transfer_log.h"

#include <QCoreApplication>
#include <QIcon>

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
}
