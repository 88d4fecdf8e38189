#pragma once

#include "ai/ai_reply.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class AIService;
class Preferences;
class Tabs;

// A window's assistant: its service (engine, keys, conversation, queue) and
// what each turn is told of the window: the selected tab's text and name,
// taken on the main thread when the turn starts, and the project folder,
// walked on a worker thread. Knows the window only through its tabs and a
// getter of the project folder.
class Assistant : public QObject {
    Q_OBJECT
public:
    Assistant(Tabs &tabs, std::function<std::optional<QUrl>()> projectFolder, QObject *parent = nullptr);
    Assistant(Tabs &tabs, std::function<std::optional<QUrl>()> projectFolder, Preferences &preferences,
              QObject *parent = nullptr);

    AIService &service() const { return *m_service; }

    // The selected tab's file when it is a local one.
    std::optional<QString> selectedLocalFilePath() const;
    // The window now: the tab's text and name, and the project walked off
    // this thread. Without the model (gone meanwhile) an empty context.
    QCoro::Task<AITurnContext> turnContext();
    // Sends the prompt with this window's context; `apply` writes the
    // reply's files (the window's owner supplies it).
    QCoro::Task<void> send(QString prompt, std::function<QCoro::Task<AIFilesOutcome>(QList<AIFileEdit>)> apply);

private:
    Tabs &m_tabs;
    std::function<std::optional<QUrl>()> m_projectFolder;
    AIService *m_service = nullptr;
};
