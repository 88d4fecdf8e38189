/*
 * Gathers what the window shows for a chat turn and hands the prompt to the service. The service
 * gets a function rather than a finished context, so the tab and folder are read when that
 * function is called, not when the prompt is sent. Tab data is read on the calling thread, and
 * only the project walk runs on a worker.
 */
#include "ai/assistant.h"

#include "ai/ai_service.h"
#include "ai/project_context_walk.h"
#include "workspace/open_file.h"
#include "workspace/tabs.h"

#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

Assistant::Assistant(Tabs &tabs, std::function<std::optional<QUrl>()> projectFolder, QObject *parent)
    : QObject(parent), m_tabs(tabs), m_projectFolder(std::move(projectFolder)), m_service(new AIService(this)) {}

Assistant::Assistant(Tabs &tabs, std::function<std::optional<QUrl>()> projectFolder, Preferences &preferences,
                     QObject *parent)
    : QObject(parent), m_tabs(tabs), m_projectFolder(std::move(projectFolder)),
      m_service(new AIService(preferences, this)) {}

std::optional<QString> Assistant::selectedLocalFilePath() const {
    const auto tab = m_tabs.selectedFile();
    if (!tab || !tab->source.isLocal()) return std::nullopt;
    return tab->source.url().toLocalFile();
}

QCoro::Task<AITurnContext> Assistant::turnContext() {
    // Turns null when this object is destroyed, which can happen while the coroutine is suspended.
    QPointer<Assistant> self(this);
    AITurnContext context;
    if (const OpenDocument *document = m_tabs.selectedDocument()) {
        context.htmlContext = document->text();
        context.fileName = document->name();
    }
    const std::optional<QUrl> folder = m_projectFolder ? m_projectFolder() : std::nullopt;
    if (!folder || !folder->isLocalFile()) co_return context;
    const QString root = folder->toLocalFile();
    const std::optional<QString> selected = selectedLocalFilePath();
    // Both strings are captured by value, so the worker uses neither this object nor the tabs.
    QFuture<std::optional<ProjectContext>> walk =
        QtConcurrent::run([root, selected] { return ProjectContextWalk::build(root, selected); });
    std::optional<ProjectContext> project = co_await walk;
    // Must come before any use of members after the wait. The context gathered so far is dropped
    // too.
    if (!self) co_return AITurnContext{};
    context.project = std::move(project);
    co_return context;
}

QCoro::Task<void> Assistant::send(QString prompt,
                                  std::function<QCoro::Task<AIFilesOutcome>(QList<AIFileEdit>)> apply) {
    QPointer<Assistant> self(this);
    auto context = [self]() -> QCoro::Task<AITurnContext> {
        // The window may be gone by the time the service asks for the context.
        if (!self) co_return AITurnContext{};
        co_return co_await self->turnContext();
    };
    co_await m_service->send(std::move(prompt), context, std::move(apply));
}
