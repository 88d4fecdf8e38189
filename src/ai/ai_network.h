#pragma once

#include "ai/ai_vocabulary.h"
#include "ai/piece_stream.h"

#include <QByteArray>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace AINetwork {

// Inactivity limits: no byte for this long fails the transfer.
constexpr std::chrono::milliseconds turnTimeout{300'000};
constexpr std::chrono::milliseconds keyCheckTimeout{20'000};
// An answer's status line and headers must arrive whole within this long.
constexpr std::chrono::milliseconds headTimeout{30'000};

// The text of a transfer that saw no byte for its whole time-out.
QString timedOutText();
// The text of an answer whose head didn't end within `bound`.
QString headTimedOutText(std::chrono::milliseconds bound);

} // namespace AINetwork

// A key check's request: `GET` with the key in a header.
struct KeyCheckRequest {
    QNetworkRequest request;
    std::chrono::milliseconds timeout = AINetwork::keyCheckTimeout;
};

// Sends the request and reads the whole answer: none when the service took
// the key (2xx), else the text to show. Never throws.
QCoro::Task<std::optional<QString>> runKeyCheck(KeyCheckRequest request);

// What a web engine supplies to the streamed request.
struct StreamedRequestParameters {
    QNetworkRequest request;
    QByteArray body;
    std::chrono::milliseconds timeout = AINetwork::turnTimeout;
    // The status line and headers must arrive whole within this long.
    std::chrono::milliseconds headTimeout = AINetwork::headTimeout;
    // Used when the answer is not an HTTP response.
    QString invalidResponseText;
    // The error text of an HTTP error answer, from its decoded start.
    std::function<QString(const QString &body)> errorText;
    // Called once per decoded JSON object event, in order. It sends pieces,
    // finishes or fails the stream; it throws JsonStrict::Error when the
    // event does not fit the engine's record, and the line is skipped.
    std::function<void(const QJsonObject &event, PieceStream &stream)> onEvent;
};

// POSTs the request and feeds the server-sent events of the answer to the
// engine until the stream ends. The stream's termination aborts the transfer.
// Each request has a connection of its own, closed at once when the stream
// ends; the answer's status line and headers must come within 64 KiB and the
// head time-out.
void startStreamedRequest(const std::shared_ptr<PieceStream> &stream, StreamedRequestParameters parameters);
