#include "account/lumora_session.h"
#include "app/windows/application_setup.h"
#include "support/lumora_session_testing.h"
#include "support/missing_icon_guard.h"
#include "support/refusing_port.h"
#include "support/test_environment.h"

#include <QApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--no-sandbox --disable-gpu");

    // Per-user folders of the whole process live in a temporary folder from the
    // start; each IsolatedTest moves them to a fresh one of its own.
    QTemporaryDir processRoot;
    isolateUserFolders(processRoot.path());

    prepareApplication();
    QApplication app(argc, argv);
    // A symbol missing from the icon table fails the test that draws it.
    installMissingIconGuard();
    // The shared account session never reaches the real service: views that
    // ask it for the sign-in configuration find a port that refuses.
    RefusingPort accountServicePort;
    TRVLumoraSessionTesting::setBaseUrl(TRVLumoraSession::shared(),
                                         QUrl(QStringLiteral("http://127.0.0.1:%1").arg(accountServicePort.port())));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
