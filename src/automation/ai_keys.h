#pragma once

#include <QString>
#include <QStringList>

// The AI engines' API keys in the keyring, each under "apikey.<engine>". Keys
// are stored and removed there, never read back by the tools.
namespace ai_keys {

// The engines' identifiers, in order.
const QStringList &engineNames();
// Whether a non-empty key is stored for the engine.
bool isStored(const QString &engine);

} // namespace ai_keys
