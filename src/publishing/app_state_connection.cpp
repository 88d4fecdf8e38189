#include "workspace/app_state.h"

#include "platform/json_coding.h"
#include "platform/preferences.h"

QCoro::Task<> AppState::connect(ConnectionConfig config) {
    Q_UNUSED(config);
    setErrorMessage(QStringLiteral("Connecting to servers isn't available yet in this version of Corvallo."));
    co_return;
}

std::optional<QUuid> AppState::lastConnectedConnectionID() const {
    const auto text = Preferences::standard().stringValue(QStringLiteral("trv.lastConnectedConnectionID"));
    if (!text) return std::nullopt;
    return json::readUuid(*text);
}
