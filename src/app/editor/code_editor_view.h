#pragma once

#include "app/editor/code_text_view.h"
#include "app/editor/find_state.h"
#include "editor/code_language.h"
#include "workspace/local_preview_context.h"
#include "workspace/open_document.h"

#include <QHash>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class CodeDocument;
class OpenDocument;
class CodeTextView;
class LineNumberRulerView;
class TRVUndoManager;

// The editing surface of a window: the code text view with its line numbers,
// showing one open document at a time.
//
// The view attaches to a document and shows its engine (CodeDocument) as it
// is: the text, the history and the colours are the document's, so switching
// tabs attaches another document and copies nothing. Typing goes into the
// document's engine; every other writer changes the document, and the view
// follows its change signals: it moves the ruler, refreshes the find state's
// matches, colours the visible range 0.25 s after the last change and shows
// the selection the document asks for. It reports its own selection to the
// document, which keeps it while another document is shown. Main thread only.
class CodeEditorView : public QWidget {
    Q_OBJECT
public:
    // What the window's editor pane passes in; replaced at every update.
    struct Value {
        // The document shown; none shows nothing.
        QPointer<OpenDocument> document;
        bool isEditable = true;
        QPointer<TRVFindState> find;
        // The caret's exact offset, told on a later turn whenever it moves.
        std::function<void(qsizetype)> onSelectionChange;
        std::optional<TRVLocalPreviewContext> previewContext;
        // The snippet library and the image preview, for the text view.
        CodeTextViewHooks textHooks;
    };

    explicit CodeEditorView(Value value, QWidget *parent = nullptr);
    ~CodeEditorView() override;

    // Brings the view in line with a new value: attaches its document (the
    // one shown before is let go, its selection kept by it).
    void setValue(Value value);
    const Value &value() const { return m_value; }

    CodeTextView *textView() const { return m_textView; }
    LineNumberRulerView *ruler() const { return m_ruler; }
    // The document shown, its engine and its undo manager (none without one).
    OpenDocument *shownDocument() const { return m_document; }
    CodeDocument *activeDocument() const;
    TRVUndoManager *activeUndoManager() const;

    // Colours the visible range now (what the timer does 0.25 s after the last edit).
    void highlightVisibleRange();
    bool isVisibleHighlightPending() const { return m_pendingHighlight.isActive(); }

    // The editor's text font.
    static const QFont &editorFont();
    // The default tab interval: twice the editor font's widest advance.
    static qreal tabInterval();

private:
    void attach(OpenDocument *document);
    void detach();
    void onEdited(qsizetype position, qsizetype removed, qsizetype inserted);
    void onSelectionChanged();
    // Shows the document's selection when it differs from the view's.
    void followSelection();
    // The find state's matches, once the shown text was swapped.
    void scheduleFindRefresh();

    Value m_value;
    CodeTextView *m_textView = nullptr;
    LineNumberRulerView *m_ruler = nullptr;
    QPointer<OpenDocument> m_document;
    QList<QMetaObject::Connection> m_documentConnections;
    // Where each document was scrolled to when it was last shown.
    QHash<QUuid, int> m_scroll;
    QTimer m_pendingHighlight;
};
