#pragma once

#include "app/editor/code_text_view.h"
#include "app/editor/find_state.h"
#include "editor/code_language.h"
#include "workspace/local_preview_context.h"

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class CodeDocument;
class OpenDocument;
class CodeTextView;
class LineNumberRulerView;
class TRVUndoManager;

// The editing surface of a window: the code text view with its line numbers,
// showing the selected tab's text.
//
// The view keeps one document per undo key (a tab's identifier), each with its
// own QTextDocument and undo history, and swaps them into the one text view.
// The tab's text stays where the model keeps it: typing reaches it as a change
// of the same size (never as a copy of the whole text), and the view holds a
// reference to the text it last saw, so telling whether the model changed the
// text costs a pointer comparison. The text is coloured as a whole when a
// document is loaded, the edited range at once after each change (also of a
// document not shown, which a writer changed), and the visible range 0.25 s
// after the last change or once a document changed while hidden is shown,
// always outside the history.
// Main thread only.
class CodeEditorView : public QWidget {
    Q_OBJECT
public:
    // The two-way binding to a tab's text.
    struct TextBinding {
        std::function<const QString &()> get;
        // Replaces `length` units at `position` (the model edits in place).
        std::function<void(qsizetype position, qsizetype length, const QString &replacement)> replace;
    };

    // What the window's editor pane passes in; replaced at every update.
    struct Value {
        TextBinding text;
        bool isEditable = true;
        std::function<void()> onEdit;
        QPointer<TRVFindState> find;
        std::function<void(qsizetype)> onSelectionChange;
        std::optional<TRVLocalPreviewContext> previewContext;
        TRVCodeLanguage language = TRVCodeLanguage::html;
        std::optional<QUuid> undoKey;
        // The open document of the undo key: the view shows its text, records
        // into its history and applies its writers' changes.
        QPointer<OpenDocument> document;
        std::optional<QSet<QUuid>> liveUndoKeys;
        // The snippet library and the image preview, for the text view.
        CodeTextViewHooks textHooks;
    };

    explicit CodeEditorView(Value value, QWidget *parent = nullptr);
    ~CodeEditorView() override;

    // Brings the view in line with a new value: the document of its undo key,
    // dropped histories of closed documents, and the bound text when the model
    // changed it (which empties the document's history).
    void setValue(Value value);
    const Value &value() const { return m_value; }

    CodeTextView *textView() const { return m_textView; }
    LineNumberRulerView *ruler() const { return m_ruler; }
    CodeDocument *activeDocument() const;
    TRVUndoManager *activeUndoManager() const;
    // The document kept for an undo key (none when there is none).
    CodeDocument *document(const std::optional<QUuid> &key) const;
    TRVUndoManager *undoManager(const std::optional<QUuid> &key) const;

    // Colours the visible range now (what the timer does 0.25 s after the last edit).
    void highlightVisibleRange();
    bool isVisibleHighlightPending() const { return m_pendingHighlight.isActive(); }

    // The editor's text font.
    static const QFont &editorFont();
    // The default tab interval: twice the editor font's widest advance.
    static qreal tabInterval();

private:
    struct Entry {
        CodeDocument *document = nullptr;
        std::shared_ptr<TRVUndoManager> manager;
        // The text the document shows, shared with the model's copy (for a
        // document bound to an open document: its text once that closed).
        QString synced;
        // The open document the entry shows, while it is open.
        QPointer<OpenDocument> bound;
        bool isBound = false;
        int selectionStart = 0;
        int selectionEnd = 0;
        int scroll = 0;
        // The language the document is coloured in.
        TRVCodeLanguage language = TRVCodeLanguage::html;
        // A writer changed the text while another document was shown: the
        // visible range is coloured again once this one is.
        bool changedWhileHidden = false;
    };

    Entry &entryFor(const std::optional<QUuid> &key);
    Entry *findEntry(const std::optional<QUuid> &key);
    const Entry *findEntry(const std::optional<QUuid> &key) const;
    bool isActive(const Entry &entry) const;
    Entry *makeEntry(const std::optional<QUuid> &key);
    // Binds the entry's document to the open document: its text, its history
    // and its writers' changes.
    void bind(Entry &entry, const std::optional<QUuid> &key, OpenDocument *document);
    void unbind(Entry &entry);
    void dropEntry(Entry &entry);
    void clearHistory(Entry &entry);
    // Shows the bound text in the entry's document (its history goes).
    void reload(Entry &entry);
    bool activate(const std::optional<QUuid> &key);
    void prune(const QSet<QUuid> &live);
    void onEdited(const std::optional<QUuid> &key, qsizetype position, qsizetype removed, qsizetype inserted);
    void onSelectionChanged();
    void highlightWhole(Entry &entry);
    // The find state's matches, once the shown text was replaced or swapped.
    void scheduleFindRefresh();
    static bool sameText(const QString &a, const QString &b);

    Value m_value;
    CodeTextView *m_textView = nullptr;
    LineNumberRulerView *m_ruler = nullptr;
    std::map<QUuid, std::unique_ptr<Entry>> m_entries;
    std::unique_ptr<Entry> m_unkeyed;
    std::optional<QUuid> m_activeKey;
    bool m_didActivate = false;
    bool m_writing = false;
    QTimer m_pendingHighlight;
};
