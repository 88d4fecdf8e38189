// A page in a real browser engine can't use local automation.

#include "automation/command_server.h"
#include "http_exchange.h"
#include "platform/preferences.h"
#include "support/async_helpers.h"
#include "support/page_script.h"
#include "support/test_environment.h"

#include <QSignalSpy>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include <gtest/gtest.h>

namespace {

class AutomationBrowserTest : public IsolatedTest {};

TEST_F(AutomationBrowserTest, aPageFetchingTheCatalogueIsRefusedAtItsPreflight) {
    const quint16 port = freeLocalPort();
    // The port is stored before the server is built and started; the check on activePort() then
    // proves that the fetch below targets this server.
    Preferences::standard().setInteger(TRVCommandServer::portKey, port);
    TRVCommandServer server(&Preferences::standard());
    server.start();
    ASSERT_EQ(server.activePort(), port);
    QList<std::pair<QString, int>> answered;
    QObject::connect(&server, &TRVCommandServer::requestAnswered,
                     [&](const QString &method, int status) { answered.append({method, status}); });

    QWebEngineProfile profile;
    auto page = std::make_unique<QWebEnginePage>(&profile);
    // The spy exists before setHtml, so a quick loadFinished can't be missed.
    QSignalSpy loaded(page.get(), &QWebEnginePage::loadFinished);
    // A page of a local origin: nothing but our checks stands in its way.
    page->setHtml("<!doctype html><title>page</title>", QUrl(QStringLiteral("http://localhost:%1/").arg(freeLocalPort())));
    ASSERT_TRUE(loaded.wait(30000));

    // The page's host and port differ from the server's, and the custom header makes the browser
    // ask with OPTIONS first. The script turns either outcome into a string.
    const QString outcome =
        evaluateInPage(page.get(), QStringLiteral("return fetch('http://127.0.0.1:%1/mcp/tools', {headers: {'X-TRV-MCP': 'c'}})"
                                                  ".then((r) => 'status ' + r.status, (e) => 'failed: ' + e.name);")
                                       .arg(port))
            .toString();
    EXPECT_EQ(outcome, "failed: TypeError");
    // A server that can't be reached would give the same TypeError, so the recorded answers are
    // what prove a refusal.
    ASSERT_FALSE(answered.isEmpty()) << "the preflight never reached the server";
    EXPECT_EQ(answered.first(), std::make_pair(QString("OPTIONS"), 403));
    for (const auto &a : answered) EXPECT_NE(a.second, 200);
    EXPECT_TRUE(server.clientsSeen().isEmpty());
    // The page must go before its profile, which Qt WebEngine requires to outlive it.
    page.reset();
}

} // namespace
