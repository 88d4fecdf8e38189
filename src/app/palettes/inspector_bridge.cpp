#include "app/palettes/inspector_bridge.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QWebEnginePage>
#include <QWebEngineView>

TRVInspectorBridge &TRVInspectorBridge::shared() {
    static TRVInspectorBridge bridge;
    return bridge;
}

void TRVInspectorBridge::push(const QString &payload) {
    last_payload = payload;
    if (!palette_web_view) return;
    // The payload goes in as a string literal: the page parses it, nothing is evaluated.
    const QByteArray literal = QJsonDocument(QJsonArray{payload}).toJson(QJsonDocument::Compact);
    const QString argument = QString::fromUtf8(literal.mid(1, literal.size() - 2));
    palette_web_view->page()->runJavaScript(
        QStringLiteral("if (window.__trvPanel && window.__trvPanel.apply) window.__trvPanel.apply(%1);").arg(argument));
}
