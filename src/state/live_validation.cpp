/*
 * Asks the window for its live view's provider, waits for the page's text and hands that text to
 * the validation state. With no provider, or with no text, it ends early and only the window's
 * error text changes.
 */
#include "state/live_validation.h"

#include "search/validation_state.h"
#include "workspace/window_status.h"

#include <QPointer>

LiveValidation::LiveValidation(WindowStatus &status, TRVValidationState &validation, LiveDocument liveDocument,
                               QObject *parent)
    : QObject(parent), m_status(status), m_validation(validation), m_liveDocument(std::move(liveDocument)) {}

QCoro::Task<bool> LiveValidation::validateLiveDocument() {
    // The pane may take its provider back while the page answers.
    const auto provider = m_liveDocument ? m_liveDocument() : nullptr;
    if (!provider) {
        m_status.setErrorMessage(
            QStringLiteral("Show the live view (View ▸ Split or Preview) to validate the rendered document."));
        co_return false;
    }
    // Made before the wait, during which this object may be destroyed.
    QPointer<LiveValidation> self(this);
    std::optional<QString> document;
    try {
        document = co_await provider();
    } catch (...) {
        // A provider that fails has no document to give.
        document = std::nullopt;
    }
    // Must come before the next lines, since m_status is reached through this object.
    if (!self) co_return false;
    if (!document || document->isEmpty()) {
        m_status.setErrorMessage(QStringLiteral("The live view has no document to validate yet."));
        co_return false;
    }
    // True means that the check was waited for, whatever it found.
    co_await m_validation.validateWithNu(std::move(*document));
    co_return true;
}
