/*
 * Maps a vendor to a newly built engine made with that engine's default arguments, and gives null
 * for a value outside the three handled.
 */
#include "ai/ai_provider.h"

#include "ai/anthropic_provider.h"
#include "ai/gemini_provider.h"
#include "ai/on_device_provider.h"

std::unique_ptr<AIProvider> makeAIProvider(AIVendor vendor) {
    switch (vendor) {
    case AIVendor::anthropic: return std::make_unique<AnthropicProvider>();
    case AIVendor::gemini: return std::make_unique<GeminiProvider>();
    case AIVendor::appleIntelligence: return std::make_unique<AppleIntelligenceProvider>();
    }
    return nullptr;
}
