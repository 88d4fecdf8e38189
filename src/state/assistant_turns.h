#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

class AppState;
struct AIFileEdit;
struct AIFilesOutcome;

// The window's turns with its assistant: a prompt goes out with the window as
// the turn's context, and the reply's files are written into the window.
// Made and owned by the window's model; main thread.
class AssistantTurns : public QObject {
    Q_OBJECT
public:
    explicit AssistantTurns(AppState &window);

    // Sends the prompt through the window's assistant, with the window as
    // the turn's context and the reply's files written into the project;
    // returns when the assistant's send returns (the turn and those queued
    // meanwhile). Never throws.
    QCoro::Task<void> sendAssistantPrompt(const QString &prompt);
    // Writes a reply's files into the window (applyAIFileWrites) and says how
    // it went.
    QCoro::Task<AIFilesOutcome> applyAIChanges(QList<AIFileEdit> edits);

private:
    AppState &m_window;
};
