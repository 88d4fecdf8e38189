/*
 * Reads the two places that can name a port, a text value and the stored preference, and puts
 * together the list of ports to probe. The readers report bad input through their return values.
 * The preference keeps "nothing stored" apart from "stored but unusable", while a text that is not
 * a port gives nullopt.
 */
#include "port_discovery.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <cmath>

std::optional<int> parsePortNumber(const QString &text) {
    qsizetype i = 0;
    if (i < text.size() && (text.at(i) == QLatin1Char('+') || text.at(i) == QLatin1Char('-'))) ++i;
    // Empty text and a lone sign both end here, as neither has a digit.
    if (i == text.size()) return std::nullopt;
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
        value = value * 10 + (c.unicode() - '0');
        // Also keeps value from overflowing, however many digits follow.
        if (value > 1'000'000) return std::nullopt; // far outside the port range already
    }
    if (text.startsWith(QLatin1Char('-'))) value = -value;
    if (value < 1 || value > 65535) return std::nullopt;
    return static_cast<int>(value);
}

PreferencePort readPreferencePort(const QString &preferencesFile) {
    QFile file(preferencesFile);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    if (!doc.isObject()) return {};
    const QJsonValue entry = doc.object().value(QStringLiteral("values")).toObject().value(
        QStringLiteral("trv.mcpServerPort"));
    if (!entry.isObject()) return {};
    // Values are stored tagged with their type: {"type": "integer", "value": 51700}.
    const QJsonObject tagged = entry.toObject();
    const QString type = tagged.value(QStringLiteral("type")).toString();
    const QJsonValue value = tagged.value(QStringLiteral("value"));
    if (type.isEmpty() || value.isUndefined()) return {};
    // A stored string such as "51700" lands here: it is unusable, not absent.
    if (type != QLatin1String("integer") && type != QLatin1String("double")) return {PreferencePort::State::unusable, 0};
    if (!value.isDouble()) return {}; // a damaged entry, which the application ignores too
    const double number = std::trunc(value.toDouble());
    // The fraction is already cut off, so 65535.5 passes as 65535 and 1023.9 fails as 1023.
    // Checking the double first keeps huge numbers out of the cast.
    if (!(number >= 1024 && number <= 65535)) return {PreferencePort::State::unusable, 0};
    return {PreferencePort::State::port, static_cast<int>(number)};
}

QString applicationPreferencesFile() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("Ferrowick/preferences.json"));
}

QList<int> candidatePorts(std::optional<int> preferencePort) {
    QList<int> ports;
    if (preferencePort) ports.append(*preferencePort);
    // An empty preference equals no int, so all 20 ports stay. With 51710 the list is 51710, 51700
    // to 51709, then 51711 to 51719.
    for (int port = kFirstFallbackPort; port <= kLastFallbackPort; ++port)
        if (port != preferencePort) ports.append(port);
    return ports;
}
