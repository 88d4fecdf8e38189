#pragma once

#include "editor/code_language.h"
#include "editor/text_range.h"
#include "transfer/remote_file.h"
#include "workspace/local_preview_context.h"

#include <QImage>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QPointer>
#include <QTimer>
#include <QUuid>

#include <functional>
#include <optional>

class CodeDocument;
class QAbstractTextDocumentLayout;
class LineNumberRulerView;
class TRVMultiSelection;
class TRVTextOverlay;
class TRVUndoManager;

// What a code text view asks of the snippet library and of the floating image
// preview. The window installs them (app/workspace/editor_palettes.h); any left empty is
// done without: no expansion, no saving, no preview.
struct CodeTextViewHooks {
    // A snippet trigger ending at the caret: the range it takes and the body.
    struct Expansion {
        TRVTextRange range;
        QString body;
    };
    std::function<std::optional<Expansion>(const QString &text, qsizetype caret, TRVCodeLanguage language)>
        expandSnippet;
    // The name proposed for a new snippet of that body.
    std::function<QString(const QString &body)> defaultSnippetName;
    std::function<void(const QString &name, const QString &trigger, const QString &body)> saveSnippet;

    // One card of the image preview: the file, its picture once loaded, and
    // whether it is still loading or why it can't be shown.
    struct ImagePreview {
        RemoteFile file;
        std::optional<QImage> image;
        bool isLoading = false;
        std::optional<QString> unavailableReason;
    };
    // Show a card for the owner, move the owner's preview to the mouse, hide
    // the owner's preview.
    std::function<void(const ImagePreview &card, const QUuid &owner)> showImagePreview;
    std::function<void(const QUuid &owner)> followImagePreview;
    std::function<void(const QUuid &owner)> hideImagePreview;
};

// The text view of the code editor: a plain-text edit that shows one
// CodeDocument at a time. Beyond the standard behaviour it expands snippet
// triggers or inserts two spaces on Tab and removes up to two spaces on
// Backtab, offers "Save as Snippet" in its context menu, previews the image a
// reference in the text names while the mouse rests on it, and routes Undo and
// Redo to the undo manager of its document. Every position it reports is an
// offset into the document's exact text. Main thread only.
class CodeTextView : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit CodeTextView(QWidget *parent = nullptr);
    ~CodeTextView() override;

    // The document shown; the view never owns it.
    CodeDocument *codeDocument() const;
    void setCodeDocument(CodeDocument *document);
    // The layout a document shown by the view is made with (CodeDocument::LayoutMaker).
    static QAbstractTextDocumentLayout *makeLayout(CodeDocument &document);

    std::optional<TRVLocalPreviewContext> previewContext;
    TRVCodeLanguage codeLanguage = TRVCodeLanguage::html;
    // This view's identity towards the image preview window.
    const QUuid hoverOwner = QUuid::createUuid();
    // The snippet library and the image preview (set by the editor).
    CodeTextViewHooks hooks;

    // The undo manager of the shown document (set by the editor).
    std::function<TRVUndoManager *()> undoManagerSource;
    TRVUndoManager *undoManager() const { return undoManagerSource ? undoManagerSource() : nullptr; }

    // Ranges painted over the text (find matches, further selections).
    TRVTextOverlay *overlay() const { return m_overlay; }
    // The further ranges of a multiple selection.
    TRVMultiSelection *multiSelection() const { return m_multiSelection; }

    // The ruler shown at the left of the text.
    void setRuler(LineNumberRulerView *ruler);
    LineNumberRulerView *ruler() const;

    // The selection as exact offsets (location, length).
    TRVTextRange selectedExactRange() const;
    // Selects an exact range.
    void selectExactRange(TRVTextRange range);

    // Tab and Backtab, as the keys do.
    void insertTab();
    void insertBacktab();
    // Asks for a name and a trigger and saves the selection as a snippet.
    void saveSelectionAsSnippet();
    // The context menu for a point, with "Save as Snippet" on top when text is selected.
    QMenu *contextMenuFor(const QPoint &position);

    // The undo manager of the editor in that window: the focused code text view's,
    // else the first editable one registered in the window; none without one.
    static TRVUndoManager *activeUndoManager(QWidget *window);

    // The first block drawn and a block's rectangle in viewport coordinates (for the ruler).
    QTextBlock topBlock() const { return firstVisibleBlock(); }
    QRectF blockGeometry(const QTextBlock &block) const;

    // The image reference around an exact index of the text: its text (query and
    // fragment included) and range, when its path part ends in an image extension.
    struct ImageReference {
        QString text;
        TRVTextRange range;
    };
    static std::optional<ImageReference> imageReference(const QString &text, qsizetype index);
    // The file a reference names inside the preview context's root folder (links
    // resolved), or none: references never reach outside the root.
    static std::optional<QString> resolveImageReference(const QString &reference, const TRVLocalPreviewContext &context);
    // Shows the preview for a reference text (what resting the mouse on it does).
    void showImagePreview(const QString &reference);
    // Evaluates the point in viewport coordinates as a resting mouse does.
    void evaluateHover(const QPoint &point);
    void cancelHoverPreview();
    std::optional<TRVTextRange> shownTokenRange() const { return m_shownTokenRange; }

    // What the Save as Snippet dialog answers: none for Cancel. Tests replace it.
    struct SnippetAnswer {
        QString name;
        QString trigger;
    };
    static std::function<std::optional<SnippetAnswer>(QWidget *parent, const QString &defaultName)> snippetPrompt;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool canInsertFromMimeData(const QMimeData *source) const override;
    void insertFromMimeData(const QMimeData *source) override;
    QMimeData *createMimeDataFromSelection() const override;

private:
    // The exact index of the character drawn under a viewport point.
    std::optional<qsizetype> characterAt(const QPoint &point) const;
    void placeRuler();
    void undoInDocument();
    void redoInDocument();
    void hideImagePreview();
    void showImagePreviewCard(const CodeTextViewHooks::ImagePreview &card);

    QPointer<CodeDocument> m_codeDocument;
    QPointer<LineNumberRulerView> m_ruler;
    TRVTextOverlay *m_overlay = nullptr;
    TRVMultiSelection *m_multiSelection = nullptr;
    QTimer m_hoverDebounce;
    QPoint m_hoverPoint;
    std::optional<TRVTextRange> m_shownTokenRange;
    bool m_isSelectingWithMouse = false;
};
