/*
 * Forwards undo and redo to a manager held through a QPointer, and takes a menu item's text and
 * enabled state from the same manager. The commands and the validation go through the same two
 * guards, so an item reported as disabled is also one whose command does nothing.
 */
#include "editor/undo_target.h"

#include <QAction>
#include <QThread>

TRVUndoTarget::TRVUndoTarget(QObject *parent) : QObject(parent) {}

TRVUndoTarget::~TRVUndoTarget() = default;

std::shared_ptr<TRVUndoTarget> TRVUndoTarget::create() {
    return std::shared_ptr<TRVUndoTarget>(new TRVUndoTarget, [](TRVUndoTarget *target) {
        // deleteLater() hands the deletion to the target's own thread, which needs a running event
        // loop for it.
        if (QThread::currentThread() == target->thread()) delete target;
        else target->deleteLater();
    });
}

bool TRVUndoTarget::undoAllowed(const TRVUndoManager &manager) {
    return !manager.isUndoing() && !manager.isRedoing() && manager.groupingLevel() <= 1 && manager.canUndo();
}

bool TRVUndoTarget::redoAllowed(const TRVUndoManager &manager) {
    return !manager.isUndoing() && !manager.isRedoing() && manager.groupingLevel() <= 0 && manager.canRedo();
}

void TRVUndoTarget::undo() {
    // A destroyed manager reads as null here, and the command is dropped.
    if (TRVUndoManager *manager = m_manager.data(); manager && undoAllowed(*manager)) manager->undo();
}

void TRVUndoTarget::redo() {
    if (TRVUndoManager *manager = m_manager.data(); manager && redoAllowed(*manager)) manager->redo();
}

bool TRVUndoTarget::validateUserInterfaceItem(ItemAction action, QAction *menuItem) const {
    const TRVUndoManager *manager = m_manager.data();
    if (!manager) return false;
    switch (action) {
    case ItemAction::undo:
        if (menuItem) menuItem->setText(manager->undoMenuItemTitle());
        return undoAllowed(*manager);
    case ItemAction::redo:
        if (menuItem) menuItem->setText(manager->redoMenuItemTitle());
        return redoAllowed(*manager);
    case ItemAction::none:
    case ItemAction::other:
        return false;
    }
    return false;
}
