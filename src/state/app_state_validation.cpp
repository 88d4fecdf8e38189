#include "state/app_state.h"

#include "search/validation_state.h"
#include "workspace/window_status.h"

#include <QPointer>

QCoro::Task<bool> AppState::validateLiveDocument() {
    if (!previewLiveDOM) {
        status().setErrorMessage(
            QStringLiteral("Show the live view (View ▸ Split or Preview) to validate the rendered document."));
        co_return false;
    }
    QPointer<AppState> self(this);
    // The pane may take its provider back while the page answers.
    const auto provider = previewLiveDOM;
    std::optional<QString> document;
    try {
        document = co_await provider();
    } catch (...) {
        // A provider that fails has no document to give.
        document = std::nullopt;
    }
    if (!self) co_return false;
    if (!document || document->isEmpty()) {
        status().setErrorMessage(QStringLiteral("The live view has no document to validate yet."));
        co_return false;
    }
    co_await validation().validateWithNu(std::move(*document));
    co_return true;
}
