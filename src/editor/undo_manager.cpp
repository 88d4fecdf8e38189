/*
 * Keeps an undo history as two stacks of groups, each group holding steps with an undo and a redo
 * function. A registered change lands on the undo stack directly, or first gathers in m_openGroup,
 * which all nesting levels share. undo() takes the top group off, replays it backwards and pushes
 * it on the redo stack; redo() does the reverse. While either replays, its flag makes
 * registerUndo() drop calls, so a step that registers changes can't clear the redo stack halfway.
 */
#include "editor/undo_manager.h"

#include "platform/scope_exit.h"

#include <QCoreApplication>
#include <QThread>

TRVUndoManager::TRVUndoManager(QObject *parent) : QObject(parent) {}

TRVUndoManager::~TRVUndoManager() = default;

std::shared_ptr<TRVUndoManager> TRVUndoManager::create() {
    return std::shared_ptr<TRVUndoManager>(new TRVUndoManager, [](TRVUndoManager *manager) {
        if (QThread::currentThread() == manager->thread()) delete manager;
        else manager->deleteLater();
    });
}

void TRVUndoManager::registerUndo(std::function<void()> undo, std::function<void()> redo) {
    if (m_undoing || m_redoing) return;
    m_redoStack.clear();
    if (m_groupingLevel > 0) {
        // Made on the first change, so it picks up a name set earlier in the grouping. Begin, A,
        // begin, B, end, C, end gives one group of three steps.
        if (!m_openGroup) m_openGroup = std::make_unique<Group>(Group{m_openGroupName, {}});
        m_openGroup->steps.push_back(Step{std::move(undo), std::move(redo)});
    } else {
        Group group;
        group.steps.push_back(Step{std::move(undo), std::move(redo)});
        m_undoStack.push_back(std::move(group));
    }
    emit changed();
}

void TRVUndoManager::setActionName(const QString &name) {
    if (m_groupingLevel > 0) {
        m_openGroupName = name;
        if (m_openGroup) m_openGroup->actionName = name;
    } else if (!m_undoStack.empty()) {
        m_undoStack.back().actionName = name;
    } else {
        return;
    }
    emit changed();
}

void TRVUndoManager::beginUndoGrouping() {
    if (m_groupingLevel++ == 0) m_openGroupName.clear();
    emit changed();
}

void TRVUndoManager::endUndoGrouping() {
    if (m_groupingLevel == 0) return;
    if (--m_groupingLevel == 0) closeOpenGroup();
    emit changed();
}

void TRVUndoManager::closeOpenGroup() {
    // A group in which nothing was registered leaves no undo step.
    if (m_openGroup && !m_openGroup->steps.empty()) m_undoStack.push_back(std::move(*m_openGroup));
    m_openGroup.reset();
    m_openGroupName.clear();
}

bool TRVUndoManager::hasUndoableSteps() const {
    return !m_undoStack.empty() || (m_openGroup && !m_openGroup->steps.empty());
}

bool TRVUndoManager::hasRedoableSteps() const { return !m_redoStack.empty(); }

bool TRVUndoManager::canUndo() const {
    // Must refuse in the same states as undo(), or a menu would offer a command that does nothing.
    if (m_undoing || m_redoing || m_groupingLevel >= 2) return false;
    return hasUndoableSteps();
}

bool TRVUndoManager::canRedo() const {
    if (m_undoing || m_redoing || m_groupingLevel >= 1) return false;
    return hasRedoableSteps();
}

void TRVUndoManager::undo() {
    if (m_undoing || m_redoing || m_groupingLevel > 1) return;
    if (!hasUndoableSteps()) return;
    // Level 0 makes the caller's later endUndoGrouping() do nothing, and changes registered until
    // then become single steps. If the open group is empty, the group before it is undone; the
    // check above ensures that one exists.
    if (m_groupingLevel == 1) {
        m_groupingLevel = 0;
        closeOpenGroup();
    }
    Group group = std::move(m_undoStack.back());
    m_undoStack.pop_back();
    {
        FlagScope scope(m_undoing);
        // Last change first: after A then B, B's undo runs on the state B left. An empty function
        // is skipped, since calling one throws.
        for (auto step = group.steps.rbegin(); step != group.steps.rend(); ++step) {
            if (step->undo) step->undo();
        }
    }
    m_redoStack.push_back(std::move(group));
    emit changed();
}

void TRVUndoManager::redo() {
    if (m_undoing || m_redoing || m_groupingLevel > 0) return;
    if (!hasRedoableSteps()) return;
    Group group = std::move(m_redoStack.back());
    m_redoStack.pop_back();
    {
        FlagScope scope(m_redoing);
        for (const Step &step : group.steps) {
            if (step.redo) step.redo();
        }
    }
    m_undoStack.push_back(std::move(group));
    emit changed();
}

QString TRVUndoManager::undoActionName() const {
    if (m_openGroup && !m_openGroup->steps.empty()) return m_openGroup->actionName;
    return m_undoStack.empty() ? QString() : m_undoStack.back().actionName;
}

QString TRVUndoManager::redoActionName() const {
    return m_redoStack.empty() ? QString() : m_redoStack.back().actionName;
}

QString TRVUndoManager::undoMenuItemTitle() const {
    const QString name = undoActionName();
    return name.isEmpty() ? QStringLiteral("Undo") : QStringLiteral("Undo ") + name;
}

QString TRVUndoManager::redoMenuItemTitle() const {
    const QString name = redoActionName();
    return name.isEmpty() ? QStringLiteral("Redo") : QStringLiteral("Redo ") + name;
}

void TRVUndoManager::removeAllActions() {
    // m_groupingLevel stays as it is, so pending endUndoGrouping() calls still match.
    m_undoStack.clear();
    m_redoStack.clear();
    // Groups still open stay open, now empty.
    if (m_openGroup) m_openGroup->steps.clear();
    emit changed();
}
