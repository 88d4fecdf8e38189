#include "app/editor/code_editor_view.h"

#include "app/editor/code_text_view.h"
#include "app/editor/line_number_ruler.h"
#include "editor/code_document.h"
#include "editor/html_syntax_highlighter.h"
#include "platform/theme.h"
#include "editor/undo_manager.h"
#include "workspace/open_document.h"

#include <QAction>
#include <QPalette>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextOption>
#include <QVBoxLayout>

const QFont &CodeEditorView::editorFont() { return TRVTheme::editorFont(); }

qreal CodeEditorView::tabInterval() { return 2 * QFontMetricsF(editorFont()).maxWidth(); }

CodeEditorView::CodeEditorView(Value value, QWidget *parent) : QWidget(parent), m_value(std::move(value)) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_textView = new CodeTextView(this);
    layout->addWidget(m_textView);

    QPalette palette = m_textView->palette();
    palette.setColor(QPalette::Base, TRVTheme::editorBackground());
    palette.setColor(QPalette::Window, TRVTheme::editorBackground());
    palette.setColor(QPalette::Text, TRVTheme::editorText());
    m_textView->setPalette(palette);
    m_textView->setFrameShape(QFrame::NoFrame);
    m_textView->setAutoFillBackground(true); // the strips above and below the text
    m_textView->setFont(editorFont());
    m_textView->setTabStopDistance(tabInterval());
    m_textView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_textView->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_textView->undoManagerSource = [this] { return activeUndoManager(); };

    m_ruler = new LineNumberRulerView(m_textView);
    m_textView->setRuler(m_ruler);
    connect(m_textView->verticalScrollBar(), &QScrollBar::valueChanged, m_ruler, qOverload<>(&QWidget::update));
    connect(m_textView, &QPlainTextEdit::updateRequest, m_ruler, [this](const QRect &, int dy) {
        if (dy != 0) m_ruler->scroll(0, dy);
        m_ruler->update();
    });
    connect(m_textView, &QPlainTextEdit::cursorPositionChanged, this, &CodeEditorView::onSelectionChanged);
    connect(m_textView, &QPlainTextEdit::selectionChanged, this, &CodeEditorView::onSelectionChanged);

    m_pendingHighlight.setSingleShot(true);
    m_pendingHighlight.setInterval(250);
    connect(&m_pendingHighlight, &QTimer::timeout, this, &CodeEditorView::highlightVisibleRange);

    Value initial = m_value;
    m_value = {};
    setValue(std::move(initial));
}

CodeEditorView::~CodeEditorView() {
    m_pendingHighlight.stop();
    m_textView->undoManagerSource = nullptr;
    m_textView->setCodeDocument(nullptr);
    for (auto &[key, entry] : m_entries) dropEntry(*entry);
    m_entries.clear();
    if (m_unkeyed) dropEntry(*m_unkeyed);
}

// ---- Documents per undo key ----

CodeEditorView::Entry *CodeEditorView::findEntry(const std::optional<QUuid> &key) {
    if (!key) return m_unkeyed.get();
    auto it = m_entries.find(*key);
    return it == m_entries.end() ? nullptr : it->second.get();
}

const CodeEditorView::Entry *CodeEditorView::findEntry(const std::optional<QUuid> &key) const {
    if (!key) return m_unkeyed.get();
    auto it = m_entries.find(*key);
    return it == m_entries.end() ? nullptr : it->second.get();
}

CodeEditorView::Entry &CodeEditorView::entryFor(const std::optional<QUuid> &key) {
    if (Entry *entry = findEntry(key)) return *entry;
    return *makeEntry(key);
}

bool CodeEditorView::isActive(const Entry &entry) const {
    const Entry *active = findEntry(m_activeKey);
    return m_didActivate && active == &entry;
}

CodeEditorView::Entry *CodeEditorView::makeEntry(const std::optional<QUuid> &key) {
    Entry *entry = nullptr;
    if (key) {
        entry = (m_entries[*key] = std::make_unique<Entry>()).get();
    } else {
        m_unkeyed = std::make_unique<Entry>();
        entry = m_unkeyed.get();
    }
    OpenDocument *open = key && m_value.document && m_value.document->id() == *key ? m_value.document.data() : nullptr;
    entry->synced = open ? QString() : m_value.text.get ? m_value.text.get() : QString();
    entry->bound = open;
    entry->isBound = open != nullptr;
    entry->manager = TRVUndoManager::create();
    entry->language = m_value.language;
    // The document reads and writes the open document's text; unbound, the
    // model's text while it is shown, and the text it last showed while it is not.
    CodeDocument::TextSource source;
    source.text = [this, key]() -> const QString & {
        Entry *self = findEntry(key);
        if (self && self->bound) return self->bound->text();
        if (self && !self->isBound && isActive(*self) && m_value.text.get) return m_value.text.get();
        static const QString none;
        return self ? self->synced : none;
    };
    source.replace = [this, key](qsizetype position, qsizetype length, const QString &replacement) {
        Entry *self = findEntry(key);
        if (!self) return;
        if (self->bound) {
            m_writing = true;
            self->bound->applyInPlace(position, length, replacement);
            m_writing = false;
            return;
        }
        if (self->isBound || !isActive(*self) || !m_value.text.replace) {
            self->synced.replace(position, length, replacement);
            return;
        }
        // Dropping the shared reference first lets the model change its text in place.
        m_writing = true;
        self->synced = QString();
        m_value.text.replace(position, length, replacement);
        self->synced = m_value.text.get();
        m_writing = false;
    };
    if (open) source.history = &open->history();
    entry->document = new CodeDocument(std::move(source), this, &CodeTextView::makeLayout);
    // Font and tab interval belong to each document: the view's own settings
    // reach only the document it shows when they are made.
    QTextDocument *textDocument = entry->document->textDocument();
    textDocument->setDefaultFont(editorFont());
    QTextOption option = textDocument->defaultTextOption();
    option.setTabStopDistance(tabInterval());
    textDocument->setDefaultTextOption(option);
    CodeDocument *document = entry->document;
    TRVUndoManager *manager = entry->manager.get();
    // The document's own undo stack is its history; the undo manager replays it.
    connect(document, &CodeDocument::undoStepAdded, manager, [document, manager] {
        QPointer<CodeDocument> guard(document);
        manager->registerUndo([guard] { if (guard) guard->undo(); }, [guard] { if (guard) guard->redo(); });
    });
    connect(document, &CodeDocument::caretRequested, this, [this, document](qsizetype position) {
        if (document == activeDocument()) m_textView->selectExactRange({position, 0});
    });
    connect(document, &CodeDocument::edited, this, [this, key](qsizetype position, qsizetype removed, qsizetype inserted) {
        onEdited(key, position, removed, inserted);
    });
    if (open) bind(*entry, key, open);
    highlightWhole(*entry);
    return entry;
}

void CodeEditorView::bind(Entry &entry, const std::optional<QUuid> &key, OpenDocument *open) {
    // Steps the document took before it was shown are undone from here too.
    CodeDocument *document = entry.document;
    TRVUndoManager *manager = entry.manager.get();
    for (size_t i = 0; i < open->history().undoSteps.size(); ++i) {
        QPointer<CodeDocument> guard(document);
        manager->registerUndo([guard] { if (guard) guard->undo(); }, [guard] { if (guard) guard->redo(); });
    }
    OpenDocument::Editor editor;
    editor.apply = [this, key](std::vector<TRVTextChange> changes, bool record) {
        if (Entry *self = findEntry(key)) self->document->applyExactChanges(std::move(changes), record);
    };
    editor.undo = [this, key] {
        if (Entry *self = findEntry(key)) self->manager->undo();
    };
    editor.redo = [this, key] {
        if (Entry *self = findEntry(key)) self->manager->redo();
    };
    open->attachEditor(this, std::move(editor));
    connect(open, &OpenDocument::closed, this, [this, key] {
        if (Entry *self = findEntry(key)) unbind(*self);
    });
    // The model went before the view: the history it held goes with it.
    connect(open, &QObject::destroyed, this, [this, key] {
        Entry *self = findEntry(key);
        if (!self || !self->isBound || !self->document) return;
        self->bound = nullptr;
        self->document->useOwnHistory();
        self->manager->removeAllActions();
    });
}

void CodeEditorView::unbind(Entry &entry) {
    if (!entry.bound) return;
    // The tab closed while its document is still here: it keeps the last text, without a history.
    entry.synced = entry.bound->text();
    entry.bound->detachEditor(this);
    disconnect(entry.bound, nullptr, this, nullptr);
    entry.bound = nullptr;
    entry.document->useOwnHistory();
    entry.manager->removeAllActions();
}

void CodeEditorView::dropEntry(Entry &entry) {
    unbind(entry);
    if (entry.manager) entry.manager->removeAllActions();
    if (entry.document && m_textView->codeDocument() == entry.document) m_textView->setCodeDocument(nullptr);
    delete entry.document;
    entry.document = nullptr;
    entry.manager.reset();
    entry.synced = QString();
}

void CodeEditorView::clearHistory(Entry &entry) {
    entry.document->clearHistory();
    entry.manager->removeAllActions();
}

void CodeEditorView::reload(Entry &entry) {
    clearHistory(entry);
    entry.synced = m_value.text.get();
    entry.document->load();
    highlightWhole(entry);
}

bool CodeEditorView::sameText(const QString &a, const QString &b) {
    if (a.size() != b.size()) return false;
    if (a.constData() == b.constData()) return true;
    return a == b;
}

bool CodeEditorView::activate(const std::optional<QUuid> &key) {
    if (m_didActivate && key == m_activeKey) return false;
    if (m_didActivate) {
        if (Entry *left = findEntry(m_activeKey)) {
            left->document->breakUndoCoalescing();
            const QTextCursor cursor = m_textView->textCursor();
            left->selectionStart = cursor.anchor();
            left->selectionEnd = cursor.position();
            left->scroll = m_textView->verticalScrollBar()->value();
        }
    }
    Entry *existing = findEntry(key);
    m_didActivate = true;
    m_activeKey = key;
    Entry &entry = existing ? *existing : *makeEntry(key);
    // A document changed while it was not shown (reloaded from disk, say)
    // loses its history and shows the new text.
    if (existing && !entry.isBound && m_value.text.get && !sameText(entry.synced, m_value.text.get())) reload(entry);
    m_textView->setCodeDocument(entry.document);
    if (entry.changedWhileHidden) {
        entry.changedWhileHidden = false;
        m_pendingHighlight.start();
    }
    QTextCursor cursor(entry.document->textDocument());
    const int length = entry.document->textDocument()->characterCount() - 1;
    cursor.setPosition(std::clamp(entry.selectionStart, 0, length));
    cursor.setPosition(std::clamp(entry.selectionEnd, 0, length), QTextCursor::KeepAnchor);
    m_textView->setTextCursor(cursor);
    m_textView->verticalScrollBar()->setValue(entry.scroll);
    return true;
}

void CodeEditorView::prune(const QSet<QUuid> &live) {
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (live.contains(it->first)) {
            ++it;
            continue;
        }
        if (m_activeKey == it->first) {
            // Still shown: its history goes, the document stays until another is shown.
            clearHistory(*it->second);
            ++it;
            continue;
        }
        dropEntry(*it->second);
        it = m_entries.erase(it);
    }
}

void CodeEditorView::setValue(Value value) {
    if (m_writing) return; // the model is taking our own change
    m_value = std::move(value);
    m_textView->setReadOnly(!m_value.isEditable);
    m_textView->previewContext = m_value.previewContext;
    m_textView->codeLanguage = m_value.language;
    m_textView->hooks = m_value.textHooks;
    if (m_value.find && m_value.find->textView() != m_textView) m_value.find->setTextView(m_textView);
    const bool switched = activate(m_value.undoKey);
    if (m_value.liveUndoKeys) prune(*m_value.liveUndoKeys);
    Entry *entry = findEntry(m_activeKey);
    if (entry) entry->language = m_value.language;
    if (entry && entry->isBound) {
        // Every change of an open document reaches the view through the document.
        if (switched) scheduleFindRefresh();
        return;
    }
    if (!entry || !m_value.text.get) return;
    const QString &bound = m_value.text.get();
    if (sameText(entry->synced, bound)) {
        entry->synced = bound;
        if (switched) scheduleFindRefresh();
        return;
    }
    // The model replaced the text (a reload, a re-indent): show it, keep the
    // selection where it can stay.
    const TRVTextRange selection = m_textView->selectedExactRange();
    if (!switched) clearHistory(*entry);
    entry->synced = bound;
    entry->document->load();
    highlightWhole(*entry);
    const qsizetype length = bound.size();
    const qsizetype start = std::clamp<qsizetype>(selection.location, 0, length);
    m_textView->selectExactRange({start, std::min(length - start, selection.length)});
    m_ruler->update();
    m_textView->refit();
    scheduleFindRefresh();
}

void CodeEditorView::scheduleFindRefresh() {
    if (!m_value.find) return;
    QTimer::singleShot(0, m_value.find, [find = m_value.find] {
        if (find && !find->query().isEmpty()) find->refreshMatches(false);
    });
}

CodeDocument *CodeEditorView::activeDocument() const {
    const Entry *entry = findEntry(m_activeKey);
    return entry ? entry->document : nullptr;
}

TRVUndoManager *CodeEditorView::activeUndoManager() const {
    const Entry *entry = findEntry(m_activeKey);
    return entry ? entry->manager.get() : nullptr;
}

CodeDocument *CodeEditorView::document(const std::optional<QUuid> &key) const {
    const Entry *entry = findEntry(key);
    return entry ? entry->document : nullptr;
}

TRVUndoManager *CodeEditorView::undoManager(const std::optional<QUuid> &key) const {
    const Entry *entry = findEntry(key);
    return entry ? entry->manager.get() : nullptr;
}

// ---- Changes and colours ----

void CodeEditorView::onEdited(const std::optional<QUuid> &key, qsizetype position, qsizetype removed,
                              qsizetype inserted) {
    Entry *entry = findEntry(key);
    if (!entry || !entry->document) return;
    CodeDocument *document = entry->document;
    // Shown or not, the changed text is coloured now: a writer (the
    // assistant, an agent, a reload) may change a document in the background.
    document->applyHighlight(
        HTMLSyntaxHighlighter::highlightEditedRange(document->exactText(), position, inserted, entry->language), true);
    if (document != activeDocument()) {
        entry->changedWhileHidden = true;
        return;
    }
    if (m_value.onEdit) m_value.onEdit();
    m_ruler->update();
    m_pendingHighlight.start();
    if (m_value.find && m_value.find->textView() == m_textView && !m_value.find->query().isEmpty())
        m_value.find->refreshAfterEdit(position, removed, inserted);
}

void CodeEditorView::onSelectionChanged() {
    m_ruler->update();
    if (!m_value.onSelectionChange || !activeDocument()) return;
    const qsizetype location = m_textView->selectedExactRange().location;
    // The model hears of the caret on a later turn, never while the view updates.
    QTimer::singleShot(0, this, [callback = m_value.onSelectionChange, location] { callback(location); });
}

void CodeEditorView::highlightWhole(Entry &entry) {
    entry.document->applyHighlight(HTMLSyntaxHighlighter::highlightDocument(entry.document->exactText(), entry.language));
}

void CodeEditorView::highlightVisibleRange() {
    m_pendingHighlight.stop();
    CodeDocument *document = activeDocument();
    if (!document) return;
    const QTextBlock first = m_textView->topBlock();
    if (!first.isValid()) return;
    QTextBlock last = first;
    const int height = m_textView->viewport()->height();
    for (QTextBlock block = first; block.isValid(); block = block.next()) {
        if (m_textView->blockGeometry(block).top() > height) break;
        last = block;
    }
    const qsizetype from = document->toExact(first.position());
    const qsizetype to = document->toExact(last.position() + last.length() - 1);
    if (to <= from) return;
    document->applyHighlight(
        HTMLSyntaxHighlighter::highlightEditedRange(document->exactText(), from, to - from, m_value.language));
}
