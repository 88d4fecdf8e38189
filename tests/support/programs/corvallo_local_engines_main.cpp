// corvallo-local-engines: the application program, with its Anthropic and
// Gemini engines talking to a local stand-in for the vendors' services (the
// scripted HTTP server) instead of the real ones. CORVALLO_TEST_ENGINES_HOST
// names it: scheme, host and port, without a trailing slash.

#include "ai/ai_service.h"
#include "app/windows/application_setup.h"

#include <cstdio>

int main(int argc, char **argv) {
    const QString host = qEnvironmentVariable("CORVALLO_TEST_ENGINES_HOST");
    if (host.isEmpty()) {
        std::fputs("CORVALLO_TEST_ENGINES_HOST must name the local stand-in, as http://127.0.0.1:<port>.\n", stderr);
        return 2;
    }
    AIEngineSetup setup = AIEngineSetup::standard();
    setup.anthropicHost = host;
    setup.geminiHost = host;
    AIService::setEngineSetupForTesting(setup);
    return runApplication(argc, argv);
}
