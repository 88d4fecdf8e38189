#pragma once

#include "editor/undo_manager.h"

#include <QObject>
#include <QPointer>

#include <memory>

class QAction;

// Carries the Undo and Redo commands to an undo manager it holds weakly; a
// floating palette routes them through one to the document of its window.
// Main thread only.
class TRVUndoTarget : public QObject {
    Q_OBJECT
public:
    // The command a user-interface item sends.
    enum class ItemAction { none, undo, redo, other };

    explicit TRVUndoTarget(QObject *parent = nullptr);
    ~TRVUndoTarget() override;

    static std::shared_ptr<TRVUndoTarget> create();

    // None until set, and none again once the manager is destroyed.
    TRVUndoManager *manager() const { return m_manager.data(); }
    void setManager(TRVUndoManager *manager) { m_manager = manager; }

    // The guard shared by everything that undoes or redoes on a manager.
    static bool undoAllowed(const TRVUndoManager &manager);
    static bool redoAllowed(const TRVUndoManager &manager);

    // Whether the item that sends `action` is enabled. For Undo and Redo the
    // menu item's text (when one is given) becomes the manager's menu title
    // first, so a disabled item still shows it. Without a manager, or for any
    // other action, false and the item is left alone.
    bool validateUserInterfaceItem(ItemAction action, QAction *menuItem = nullptr) const;

public slots:
    void undo();
    void redo();

private:
    QPointer<TRVUndoManager> m_manager;
};
