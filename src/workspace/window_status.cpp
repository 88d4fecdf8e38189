#include "workspace/window_status.h"

#include "workspace/open_document.h"

std::optional<TRVErrorRecovery> WindowStatus::errorRecovery() const {
    const auto &pair = errorRecoveryPair();
    const auto &error = errorMessage();
    if (!pair || !error || pair->message != *error) return std::nullopt;
    return pair->recovery;
}

void WindowStatus::setStatusMessage(std::optional<QString> value) {
    stopWatchingStep();
    m_statusMessage.set(std::move(value));
}

void WindowStatus::setStatusMessageOfStep(const QString &message, OpenDocument *document) {
    setStatusMessage(message);
    if (!document) return;
    m_stepDocument = document;
    m_stepDepth = document->history().undoSteps.size();
    m_stepWatch = connect(document, &OpenDocument::textChanged, this, &WindowStatus::checkStep);
}

void WindowStatus::stopWatchingStep() {
    if (m_stepWatch) disconnect(m_stepWatch);
    m_stepWatch = {};
    m_stepDocument = nullptr;
}

void WindowStatus::checkStep() {
    // Undone: the step is no longer in the document's undo history.
    if (!m_stepDocument || m_stepDocument->history().undoSteps.size() >= m_stepDepth) return;
    setStatusMessage(std::nullopt);
}
