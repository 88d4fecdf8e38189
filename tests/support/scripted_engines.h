#pragma once

// The AI engines' services played by a scripted HTTP server, and the test
// keyring's engine keys.

#include "ai/ai_service.h"
#include "ai/ai_vocabulary.h"
#include "platform/keychain.h"
#include "support/scripted_http_server.h"

#include <deque>

// Removes every engine's key from the test keyring.
inline void clearEngineKeysInKeyring() {
    for (AIVendor vendor : AIVendors::all()) keychainDelete(keychainQuery(AIVendors::keychainAccount(vendor)));
}

// Each request takes the next of `answers`, once; a 500 when none is left.
inline void answerInTurn(ScriptedHttpServer &server, std::deque<ScriptedHttpAnswer> &answers) {
    server.setFallback([&answers](const ScriptedHttpRequest &) {
        if (answers.empty()) return ScriptedHttpAnswer::text(500, "No answer is left.\n");
        ScriptedHttpAnswer next = answers.front();
        answers.pop_front();
        return next;
    });
}

// Points the Anthropic engine (and Gemini's, when asked) at `base`; returns
// the setup to put back.
inline AIEngineSetup pointEnginesAt(const QString &base, bool gemini) {
    const AIEngineSetup saved = AIService::engineSetup();
    AIEngineSetup setup = saved;
    setup.anthropicHost = base;
    if (gemini) setup.geminiHost = base;
    AIService::setEngineSetupForTesting(setup);
    return saved;
}
