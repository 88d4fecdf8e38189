/*
 * Checks JSON payloads, keeps the latest one and passes it to the palette's page as script, and
 * turns the page's click messages into integer paths for a callback. A payload may arrive before
 * the page does: push stores it, and pageLoaded delivers it later.
 */
#include "app/palettes/inspector_bridge.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <cmath>
#include <limits>

TRVInspectorBridge &TRVInspectorBridge::shared() {
    static TRVInspectorBridge bridge;
    return bridge;
}

void TRVInspectorBridge::push(const QString &payload) {
    // A UTF-8 form is never shorter than the UTF-16 one.
    if (payload.size() > maxPayloadBytes) return;
    const QByteArray bytes = payload.toUtf8();
    if (bytes.size() > maxPayloadBytes) return;
    if (!QJsonDocument::fromJson(bytes).isObject()) return;
    // Stored even when no view is there yet. A rejected payload returns earlier and leaves the
    // previous one in place.
    last_payload = payload;
    if (palette_web_view) deliver(palette_web_view, payload);
}

void TRVInspectorBridge::deliver(QWebEngineView *view, const QString &payload) {
    if (!view) return;
    // The payload goes in as a string literal: the page parses it, nothing is evaluated.
    const QByteArray literal = QJsonDocument(QJsonArray{payload}).toJson(QJsonDocument::Compact);
    // QJsonDocument takes only an array or object at the top, so the string travels in a one-entry
    // array and the brackets are cut off: ["a"] becomes "a".
    QString argument = QString::fromUtf8(literal.mid(1, literal.size() - 2));
    // JSON allows these two line separators raw, but older JavaScript ends a line at them, even
    // inside a string literal.
    argument.replace(QChar(0x2028), QLatin1String("\\u2028")).replace(QChar(0x2029), QLatin1String("\\u2029"));
    view->page()->runJavaScript(
        QStringLiteral("if (window.__trvPanel && window.__trvPanel.apply) window.__trvPanel.apply(%1);").arg(argument));
}

void TRVInspectorBridge::pageLoaded(QWebEngineView *view) {
    palette_web_view = view;
    if (last_payload) deliver(view, *last_payload);
}

void TRVInspectorBridge::viewGoing(QWebEngineView *view) {
    // A newer view may already have taken the place; a late goodbye from the old one must not
    // clear it.
    if (palette_web_view == view) palette_web_view = nullptr;
}

std::optional<QList<qint64>> TRVInspectorBridge::pathOfMessage(const QJsonValue &body) {
    if (!body.isObject()) return std::nullopt;
    const QJsonValue path = body.toObject().value(QLatin1String("path"));
    if (!path.isArray()) return std::nullopt;
    const QJsonArray entries = path.toArray();
    if (entries.size() > maxPathLength) return std::nullopt;
    QList<qint64> out;
    out.reserve(entries.size());
    for (const QJsonValue &entry : entries) {
        double number = 0;
        if (entry.isBool()) number = entry.toBool() ? 1 : 0;
        else if (entry.isDouble()) number = entry.toDouble();
        else return std::nullopt;
        if (!std::isfinite(number)) return std::nullopt;
        // Cut before the range check, so 2147483647.9 passes as 2147483647, while 2147483648 is
        // refused.
        number = std::trunc(number);
        if (number < double(std::numeric_limits<int>::min()) || number > double(std::numeric_limits<int>::max()))
            return std::nullopt;
        out << qint64(number);
    }
    return out;
}

void TRVInspectorBridge::receiveSelect(const QJsonValue &body) {
    const std::optional<QList<qint64>> path = pathOfMessage(body);
    if (!path || !forward_select_by_path) return;
    // The action may replace itself while it runs.
    const auto forward = forward_select_by_path;
    forward(*path);
}
