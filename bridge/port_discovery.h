#pragma once

#include <QList>
#include <QString>

#include <optional>

// The fixed range the application's automation server falls back to.
inline constexpr int kFirstFallbackPort = 51700;
inline constexpr int kLastFallbackPort = 51719;

// Parses a TRV_MCP_PORT value (already trimmed): an optional sign and at
// least one digit, nothing else, from 1 to 65535.
std::optional<int> parsePortNumber(const QString &text);

// What the application's stored trv.mcpServerPort preference holds.
struct PreferencePort {
    enum class State { absent, unusable, port };
    State state = State::absent;
    int port = 0;
};

// Reads trv.mcpServerPort from the application's preferences file; usable
// when it is a number whose integer value lies from 1024 to 65535.
PreferencePort readPreferencePort(const QString &preferencesFile);

// The application's preferences file: Ferrowick/preferences.json in the
// user's configuration folder.
QString applicationPreferencesFile();

// The ports one discovery probes, in order: the preference port, then the
// fallback range without the preference port.
QList<int> candidatePorts(std::optional<int> preferencePort);
