#pragma once

#include "ai/ai_vocabulary.h"
#include "ai/piece_stream.h"
#include "support/async_helpers.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QJsonArray>
#include <QStringList>

#include <memory>
#include <optional>

// A key that must never show up in any output of the engines.
inline const QString sentinelKey = QStringLiteral("sk-sentinel-KEY-9f2c41d7");

// Everything a stream gave: its pieces (with their arrival times) and its end.
struct StreamOutcome {
    QStringList pieces;
    QList<qint64> arrivals;
    std::optional<AIError> error;
    QString otherError;
};

inline QCoro::Task<StreamOutcome> collectStream(std::shared_ptr<PieceStream> stream,
                                                std::function<void(StreamOutcome &)> afterPiece = {}) {
    StreamOutcome outcome;
    QElapsedTimer clock;
    clock.start();
    try {
        while (std::optional<QString> piece = co_await stream->next()) {
            outcome.pieces.append(*piece);
            outcome.arrivals.append(clock.elapsed());
            if (afterPiece) afterPiece(outcome);
        }
    } catch (const AIError &error) {
        outcome.error = error;
    } catch (const std::exception &error) {
        outcome.otherError = QString::fromUtf8(error.what());
    }
    co_return outcome;
}

inline StreamOutcome drain(std::shared_ptr<PieceStream> stream) { return runTask(collectStream(std::move(stream))); }

inline QString errorText(const StreamOutcome &outcome) {
    return outcome.error ? outcome.error->description() : QString();
}

// Anthropic's server-sent events.
namespace AnthropicWire {
inline QByteArray event(const QByteArray &type, const QJsonObject &data) {
    return "event: " + type + "\ndata: " + QJsonDocument(data).toJson(QJsonDocument::Compact) + "\n\n";
}
inline QByteArray textDelta(const QString &text) {
    return event("content_block_delta",
                 {{"type", "content_block_delta"}, {"index", 0}, {"delta", QJsonObject{{"type", "text_delta"}, {"text", text}}}});
}
inline QByteArray start() {
    return event("message_start",
                 {{"type", "message_start"},
                  {"message", QJsonObject{{"id", "msg_01"}, {"type", "message"}, {"role", "assistant"},
                                          {"content", QJsonArray{}}, {"model", "claude-opus-5"},
                                          {"usage", QJsonObject{{"input_tokens", 25}, {"output_tokens", 1}}}}}}) +
           event("content_block_start", {{"type", "content_block_start"}, {"index", 0},
                                         {"content_block", QJsonObject{{"type", "text"}, {"text", ""}}}}) +
           event("ping", {{"type", "ping"}});
}
inline QByteArray stop(const QString &reason = QStringLiteral("end_turn")) {
    return event("content_block_stop", {{"type", "content_block_stop"}, {"index", 0}}) +
           event("message_delta", {{"type", "message_delta"},
                                   {"delta", QJsonObject{{"stop_reason", reason}, {"stop_sequence", QJsonValue()}}},
                                   {"usage", QJsonObject{{"output_tokens", 15}}}}) +
           event("message_stop", {{"type", "message_stop"}});
}
} // namespace AnthropicWire

// Gemini's server-sent events: one "data:" line per chunk, framed with CR LF.
namespace GeminiWire {
inline QByteArray chunk(const QJsonObject &object) {
    return "data: " + QJsonDocument(object).toJson(QJsonDocument::Compact) + "\r\n\r\n";
}
inline QJsonObject candidate(const QStringList &texts, const QString &finishReason = {}) {
    QJsonArray parts;
    for (const QString &text : texts) parts.append(QJsonObject{{"text", text}});
    QJsonObject c{{"content", QJsonObject{{"parts", parts}, {"role", "model"}}}, {"index", 0}};
    if (!finishReason.isNull()) c.insert("finishReason", finishReason);
    return c;
}
inline QByteArray texts(const QStringList &texts, const QString &finishReason = {}) {
    QJsonObject object{{"candidates", QJsonArray{candidate(texts, finishReason)}}, {"modelVersion", "gemini-2.5-pro"}};
    if (!finishReason.isNull())
        object.insert("usageMetadata", QJsonObject{{"promptTokenCount", 9}, {"candidatesTokenCount", 4},
                                                   {"totalTokenCount", 13}});
    return chunk(object);
}
} // namespace GeminiWire
