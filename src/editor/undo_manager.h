#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

// One undo history: the editor keeps one per open document, and windows,
// palettes and panels keep their own.
//
// Every registered change carries both directions; a change registered outside
// a group is one undo step, and the changes registered between
// beginUndoGrouping() and the matching endUndoGrouping() are undone and redone
// together. Groups are opened only by callers: nothing opens one per event.
//
// The manager refuses, silently, to undo or redo while an undo or a redo is
// under way, to undo while two or more groups are open, and to redo while any
// group is open; canUndo() and canRedo() answer false in those states. Undo with
// exactly one group open closes that group first and then undoes it.
//
// Main thread only. create() hands out a reference that, when dropped last on
// another thread, has the manager destroyed on the main thread.
class TRVUndoManager : public QObject {
    Q_OBJECT
public:
    explicit TRVUndoManager(QObject *parent = nullptr);
    ~TRVUndoManager() override;

    static std::shared_ptr<TRVUndoManager> create();

    // Records a change that has already been made. Clears what could be redone.
    // Ignored while undoing or redoing: the steps being replayed carry their
    // own inverse.
    void registerUndo(std::function<void()> undo, std::function<void()> redo);
    // Names the open group, or else the step that would be undone next
    // ("Typing" gives the menu title "Undo Typing").
    void setActionName(const QString &name);

    void beginUndoGrouping();
    // Ending with no group open does nothing (undo may have closed it already).
    void endUndoGrouping();
    int groupingLevel() const { return m_groupingLevel; }

    bool isUndoing() const { return m_undoing; }
    bool isRedoing() const { return m_redoing; }

    bool canUndo() const;
    bool canRedo() const;
    void undo();
    void redo();

    QString undoActionName() const;
    QString redoActionName() const;
    // "Undo" or "Undo <action name>"; "Redo" or "Redo <action name>".
    QString undoMenuItemTitle() const;
    QString redoMenuItemTitle() const;

    void removeAllActions();

signals:
    // The history, the open groups or the undoing and redoing state changed.
    void changed();

private:
    struct Step {
        std::function<void()> undo;
        std::function<void()> redo;
    };
    struct Group {
        QString actionName;
        std::vector<Step> steps;
    };

    // What the history holds, whatever the guard says.
    bool hasUndoableSteps() const;
    bool hasRedoableSteps() const;
    void closeOpenGroup();

    std::vector<Group> m_undoStack;
    std::vector<Group> m_redoStack;
    // The top-level group being filled, once a change was registered in it.
    std::unique_ptr<Group> m_openGroup;
    QString m_openGroupName;
    int m_groupingLevel = 0;
    bool m_undoing = false;
    bool m_redoing = false;
};
