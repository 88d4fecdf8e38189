#pragma once

#include "ai/ai_vocabulary.h"

#include <QString>

#include <optional>

class AIService;

// Why an engine can't answer now, or none when it can: the on-device model's
// reason, or "No key configured" for an engine without a saved key.
std::optional<QString> missingKeyMessage(AIVendor vendor, const AIService &ai);

// The warning over the AI settings while the chosen engine can't answer; none
// when it can.
std::optional<QString> engineWarning(const AIService &ai);
