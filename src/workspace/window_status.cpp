/*
 * Keeps the status line's derived state: the combined progress of running copies, the recovery
 * that matches the current error, and a status tied to one undo step. Copy progress is polled from
 * shared controls by a timer that runs only while copies are registered, so beginCopy and endCopy
 * must be paired.
 */
#include "workspace/window_status.h"

#include "platform/fs_ops.h"
#include "workspace/open_document.h"

WindowStatus::WindowStatus(QObject *parent) : QObject(parent) {
    m_copyTicker.setInterval(100);
    connect(&m_copyTicker, &QTimer::timeout, this, &WindowStatus::showCopyProgress);
}

void WindowStatus::beginCopy(std::shared_ptr<TRVCopyControl> control) {
    m_copies.append(std::move(control));
    if (!m_copyTicker.isActive()) m_copyTicker.start();
    // Shows the text at once instead of after the first tick.
    showCopyProgress();
}

void WindowStatus::endCopy(const std::shared_ptr<TRVCopyControl> &control) {
    m_copies.removeAll(control);
    if (!m_copies.isEmpty()) {
        showCopyProgress();
        return;
    }
    m_copyTicker.stop();
    m_copyProgress.set(std::nullopt);
}

void WindowStatus::stopCopies() {
    // This only raises a flag; a copy stays listed and counted until endCopy is called for it.
    for (const std::shared_ptr<TRVCopyControl> &control : std::as_const(m_copies)) control->stop = true;
}

// Sums all running copies: two at 5 and 7 files show 12 files, and a sum of 1 takes the singular.
void WindowStatus::showCopyProgress() {
    qint64 files = 0;
    for (const std::shared_ptr<TRVCopyControl> &control : std::as_const(m_copies)) files += control->files;
    m_copyProgress.set(QStringLiteral("Copying\u2026 %1 %2").arg(files).arg(files == 1 ? QStringLiteral("file")
                                                                                     : QStringLiteral("files")));
}

std::optional<TRVErrorRecovery> WindowStatus::errorRecovery() const {
    const auto &pair = errorRecoveryPair();
    const auto &error = errorMessage();
    if (!pair || !error || pair->message != *error) return std::nullopt;
    return pair->recovery;
}

void WindowStatus::setStatusMessage(std::optional<QString> value) {
    // The old watch goes first, or undoing an earlier step would clear this newer status.
    stopWatchingStep();
    m_statusMessage.set(std::move(value));
}

void WindowStatus::setStatusMessageOfStep(const QString &message, OpenDocument *document) {
    // Must come before the fields below are set, because it drops the current watch and document.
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
