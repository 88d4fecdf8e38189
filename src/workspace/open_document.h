#pragma once

#include "editor/text_history.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>
#include <vector>

// Whether a writer's text becomes the saved text (the write is on disk or on
// the server) or the document's edit stays unsaved.
enum class TRVSavedText { follows, stays };

class Tabs;

// One open file's document. Its exact text and saved text live in the tab's
// entry of the window's list (Tabs), which readers take as a snapshot; the
// document holds the history of exact changes and announces what happens to
// this one file. Main thread only.
//
// Invariants: every change of the text goes through the document, as one
// undo step unless it is the editor's own typing that joins the last one; a
// writer never replaces the text wholesale, so no unsaved text goes without
// a step that brings it back. While an editor shows the document (attached),
// writers' changes go through the editor, which keeps its view in step and
// records them in this history; otherwise the document applies them itself.
class OpenDocument : public QObject {
    Q_OBJECT
public:
    // How the editor that shows the document applies changes to it.
    struct Editor {
        // Applies exact changes (in text order, not overlapping) through the
        // view; with `record`, as one step of the history.
        std::function<void(std::vector<TRVTextChange> changes, bool record)> apply;
        // Undo and redo with the view's caret.
        std::function<void()> undo;
        std::function<void()> redo;
    };

    OpenDocument(Tabs &tabs, QUuid id, QObject *parent = nullptr);

    const QUuid &id() const { return m_id; }
    const QString &text() const;
    const QString &savedText() const;
    bool isModified() const { return m_modified; }
    TRVTextHistory &history() { return m_history; }
    const TRVTextHistory &history() const { return m_history; }

    // The writers' way in: the text becomes `text` as one undo step (only
    // what differs is replaced; the same text changes no byte), then the
    // saved text follows or stays.
    void write(const QString &text, TRVSavedText saved);
    // Replaces `length` units at `position` (UTF-16 offsets, clamped) as one
    // undo step; then the saved text follows or stays.
    void edit(qsizetype position, qsizetype length, const QString &replacement, TRVSavedText saved);
    // The text reached the disk or the server as `text`.
    void markSaved(const QString &text);
    // Sets the saved text alone (the user kept their edits over the disk's version).
    void setSavedText(const QString &text);

    void undo();
    void redo();
    bool canUndo() const { return !m_history.undoSteps.empty(); }
    bool canRedo() const { return !m_history.redoSteps.empty(); }

    void attachEditor(QObject *owner, Editor editor);
    void detachEditor(QObject *owner);
    bool hasEditor() const { return m_editorOwner && m_editor.apply; }

    // The editor's (and the document's own) change of the text in place:
    // called with the history already recorded.
    void applyInPlace(qsizetype position, qsizetype length, const QString &replacement);
    // The tab list changed the text or the saved text underneath: the history
    // no longer fits when the text changed.
    void listChanged(bool textChanged);
    // The tab is closing: the document keeps its last text while it lives.
    void close(const QString &lastText);

signals:
    void textChanged(qsizetype position, qsizetype removed, qsizetype inserted);
    void modifiedChanged(bool modified);
    // The saved text is the text now (after a save).
    void saved();
    // A writer put text from disk or the server into the document.
    void reloaded();
    // Its tab closed; the document is dropped on the next turn.
    void closed();

private:
    void applyChanges(std::vector<TRVTextChange> changes, bool record);
    void setSaved(const QString &text);
    void updateModified();

    Tabs &m_tabs;
    QUuid m_id;
    TRVTextHistory m_history;
    bool m_modified = false;
    bool m_closed = false;
    QString m_closedText;
    QPointer<QObject> m_editorOwner;
    Editor m_editor;
};
