#include "app/editor/code_editor_view.h"

#include "app/editor/code_text_view.h"
#include "app/editor/line_number_ruler.h"
#include "editor/code_document.h"
#include "editor/html_syntax_highlighter.h"
#include "app/common/theme.h"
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

    Value initial = std::move(m_value);
    m_value = {};
    setValue(std::move(initial));
}

CodeEditorView::~CodeEditorView() {
    m_pendingHighlight.stop();
    detach();
    m_textView->undoManagerSource = nullptr;
    m_textView->setCodeDocument(nullptr);
}

// ---- The document shown ----

void CodeEditorView::attach(OpenDocument *document) {
    detach();
    if (!document || !document->codeDocument() || document->isClosed()) {
        m_textView->setCodeDocument(nullptr);
        return;
    }
    CodeDocument *code = document->codeDocument();
    // Font and tab interval belong to each document: the view's own settings
    // reach only the document it shows when they are made.
    QTextDocument *textDocument = code->textDocument();
    if (textDocument->defaultFont() != editorFont()) textDocument->setDefaultFont(editorFont());
    QTextOption option = textDocument->defaultTextOption();
    if (option.tabStopDistance() != tabInterval()) {
        option.setTabStopDistance(tabInterval());
        textDocument->setDefaultTextOption(option);
    }
    m_textView->codeLanguage = document->language();
    // Shown first, then attached: the caret the new text starts with is not the document's.
    m_textView->setCodeDocument(code);
    // Coloured once the view's layout is the document's, so the colours are set as the blocks are laid out.
    document->prepareForView();
    m_document = document;
    m_documentConnections = {
        connect(document, &OpenDocument::textChanged, this, &CodeEditorView::onEdited),
        connect(document, &OpenDocument::selectionChanged, this, &CodeEditorView::followSelection),
        connect(document, &OpenDocument::recordChanged, this,
                [this] { if (m_document) m_textView->codeLanguage = m_document->language(); }),
        // The tab closed: the view lets go at once, before the document goes.
        connect(document, &OpenDocument::closed, this, [this] {
            if (m_document) m_scroll.remove(m_document->id());
            detach();
            m_textView->setCodeDocument(nullptr);
        }),
    };
    m_textView->selectExactRange(document->selection());
    m_textView->verticalScrollBar()->setValue(m_scroll.value(document->id(), 0));
    // Colours of the visible range catch up with changes made while another document was shown.
    m_pendingHighlight.start();
    scheduleFindRefresh();
}

void CodeEditorView::detach() {
    for (const QMetaObject::Connection &connection : std::as_const(m_documentConnections)) disconnect(connection);
    m_documentConnections.clear();
    if (!m_document) return;
    m_scroll.insert(m_document->id(), m_textView->verticalScrollBar()->value());
    // Leaving the document ends the typing its last undo step gathers.
    if (CodeDocument *code = m_document->codeDocument()) code->breakUndoCoalescing();
    m_document = nullptr;
}

void CodeEditorView::setValue(Value value) {
    m_value = std::move(value);
    m_textView->setReadOnly(!m_value.isEditable);
    m_textView->previewContext = m_value.previewContext;
    m_textView->hooks = m_value.textHooks;
    if (m_value.find && m_value.find->textView() != m_textView) m_value.find->setTextView(m_textView);
    if (m_value.document != m_document || (m_document && m_textView->codeDocument() != m_document->codeDocument()))
        attach(m_value.document);
}

void CodeEditorView::scheduleFindRefresh() {
    if (!m_value.find) return;
    QTimer::singleShot(0, m_value.find, [find = m_value.find] {
        if (find && !find->query().isEmpty()) find->refreshMatches(false);
    });
}

CodeDocument *CodeEditorView::activeDocument() const { return m_document ? m_document->codeDocument() : nullptr; }

TRVUndoManager *CodeEditorView::activeUndoManager() const { return m_document ? m_document->undoManager() : nullptr; }

// ---- Changes, selection and colours ----

void CodeEditorView::onEdited(qsizetype position, qsizetype removed, qsizetype inserted) {
    m_ruler->update();
    m_pendingHighlight.start();
    // The document moved its selection with the change; the caret shown is where it really is.
    onSelectionChanged();
    if (m_value.find && m_value.find->textView() == m_textView && !m_value.find->query().isEmpty())
        m_value.find->refreshAfterEdit(position, removed, inserted);
}

void CodeEditorView::onSelectionChanged() {
    m_ruler->update();
    CodeDocument *code = activeDocument();
    // Inside a change the document tells the change first, then hears the caret.
    if (!code || code->isInsideChange()) return;
    const TRVTextRange selection = m_textView->selectedExactRange();
    m_document->setSelection(selection);
    if (!m_value.onSelectionChange) return;
    // The model hears of the caret on a later turn, never while the view updates.
    QTimer::singleShot(0, this, [callback = m_value.onSelectionChange, location = selection.location] { callback(location); });
}

void CodeEditorView::followSelection() {
    if (!m_document || !activeDocument() || activeDocument()->isInsideChange()) return;
    const TRVTextRange wanted = m_document->selection();
    if (m_textView->selectedExactRange() == wanted) return;
    m_textView->selectExactRange(wanted);
    m_textView->ensureCursorVisible();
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
        HTMLSyntaxHighlighter::highlightEditedRange(document->exactText(), from, to - from, m_document->language()));
}
