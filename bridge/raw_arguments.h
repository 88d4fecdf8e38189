#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

// The bytes of params.arguments in a JSON-RPC message that has already been
// parsed as valid JSON, the member the parser kept: the last one of its name
// at each level. nullopt when there is none, when it is no object, or when a
// key on the way is escaped (it could spell either name).
std::optional<QByteArrayView> rawToolArguments(const QByteArray &message);
