#pragma once

#include "editor/html_syntax_highlighter.h"
#include "editor/text_range.h"
#include "editor/text_history.h"

#include <QObject>
#include <QString>
#include <QTextCursor>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class QAbstractTextDocumentLayout;
class QTextBlock;
class QTextDocument;
class QThread;

// The editor's engine for one text: its QTextDocument, the history of exact
// changes, the colours, and the mapping between that document and the exact
// text it shows. Each open file's document owns one; the views
// that show the file show it.
//
// A QTextDocument keeps paragraphs, not line breaks: CR LF, a lone CR, LF,
// U+2029 (and the frame marks U+FDD0 and U+FDD1) all become its one block
// separator. The exact text stays where its owner keeps it (the open document)
// and is the one record of the line breaks: this class keeps, per block
// separator, what it stands for, read from the exact text whenever the
// document shows new text, so that every change made in the document reaches
// the exact text as a change of the same size, and positions are converted
// both ways. A line longer than softBreakLength is shown as several blocks
// joined by "soft" separators that stand for nothing in the exact text,
// because the layout of one block costs its whole length on every keystroke.
//
// The history is one of exact changes: undo and redo put back exact text, so
// no sequence of edits, undos and redos can make the document and the exact
// text disagree. Listeners hear of a change (edited) only once the document
// has finished it. Main thread only.
class CodeDocument : public QObject {
    Q_OBJECT
public:
    // What a block separator stands for in the exact text.
    enum class Separator : std::uint8_t { lf, cr, crlf, paragraph, frameStart, frameEnd, soft };

    // Where the exact text lives, and how a change reaches it.
    struct TextSource {
        std::function<const QString &()> text;
        std::function<void(qsizetype position, qsizetype length, const QString &replacement)> replace;
    };

    // Lines longer than this are split into blocks at about this length.
    static constexpr int softBreakLength = 512;
    // A block that edits made longer than this is split again.
    static constexpr int softBreakLimit = 2 * softBreakLength;

    // Makes the layout the document is laid out with (the document takes it).
    using LayoutMaker = std::function<QAbstractTextDocumentLayout *(CodeDocument &document)>;
    // Without a layout maker the document has a layout that lays nothing out
    // until a view gives it its own (setLayout).
    explicit CodeDocument(TextSource source, QObject *parent = nullptr, const LayoutMaker &makeLayout = {});
    // A document of many blocks is taken apart a piece at a time on later
    // turns of the event loop, so no single turn pays for all of them.
    ~CodeDocument() override;

    // Makes the engine of `text` on any thread, for use on `thread`: its
    // document shown, then the colours of the whole text (which `highlight`
    // gives once the document is built) kept to reach each block as it is
    // laid out. The owner of the text takes the engine over with setSource.
    static std::unique_ptr<CodeDocument> prepare(const QString &text,
                                                 const std::function<HTMLSyntaxHighlighter::Highlight()> &highlight,
                                                 QThread *thread);
    // The exact text is the source's from now on; it must be the text shown.
    void setSource(TextSource source) { m_source = std::move(source); }

    QTextDocument *textDocument() const { return m_document; }
    const QString &exactText() const { return m_source.text(); }

    // Applies exact changes (in text order, not overlapping) made by code,
    // with `record` as one undo step.
    void applyExactChanges(std::vector<TRVTextChange> changes, bool record) { applyChanges(std::move(changes), record); }

    // The exact position of a document position, and the other way round (a
    // position inside a CR LF maps to the end of its line).
    qsizetype toExact(int documentPosition) const;
    int toDocument(qsizetype exactPosition) const;
    // The exact text of the document range.
    QString exactText(int documentFrom, int documentTo) const;
    // What the separator before the block stands for (block 0 has none: lf).
    Separator separatorBefore(int blockNumber) const;

    // The UTF-16 offsets at which the exact text's lines start (kept up to date
    // with every change; see computeLineStarts).
    const std::vector<qsizetype> &lineStarts() const { return m_lineStarts; }

    // The space between the text and the sides of the view (the document margin).
    static constexpr int textInsetWidth = 6;
    // Lays the document out with the layout (the document takes it): a view
    // gives it the layout it draws with. Until then it has one that lays
    // nothing out.
    void setLayout(QAbstractTextDocumentLayout *layout);
    // Gives the block the colours of the last highlight. The layout of the
    // view that shows the document calls it before it lays a block out, so
    // colours are set only on the blocks that are shown.
    void applyPendingColors(const QTextBlock &block);
    // The offsets at which the lines of `text` start, ascending, the first 0;
    // a text ending with a line break has an empty last line starting at its length.
    static std::vector<qsizetype> computeLineStarts(QStringView text);
    // Brings line starts up to date after `removed` units at `position` were
    // replaced by `inserted` units; `text` is the new text. Costs the size of
    // the change plus one shift of the later starts.
    static void updateLineStarts(std::vector<qsizetype> &starts, QStringView text, qsizetype position,
                                 qsizetype removed, qsizetype inserted);
    // The index of the last line start at or before the offset (0 when none is).
    static qsizetype lineIndex(const std::vector<qsizetype> &starts, qsizetype offset);


    // Replaces an exact range by exact text, as one undoable edit of the
    // document. Line breaks of the text are kept as they are.
    void replace(qsizetype position, qsizetype length, const QString &text);
    // Replaces several exact ranges (in text order, not overlapping) in one
    // pass over the document: one edit, one undo step, one change signal
    // covering them all. Gives the exact ranges the replacements now hold.
    std::vector<TRVTextRange> replaceRanges(const std::vector<TRVTextRange> &ranges,
                                            const std::vector<QString> &replacements);
    // Inserts exact text at the cursor (over its selection), keeping its line breaks.
    void insert(QTextCursor &cursor, const QString &text);

    // The history of the document. Undo and redo go through here, so the
    // separators the history brings back are read from their blocks.
    void undo();
    void redo();
    bool isUndoAvailable() const { return !m_history.undoSteps.empty(); }
    const TRVTextHistory &history() const { return m_history; }
    bool isRedoAvailable() const { return !m_history.redoSteps.empty(); }
    // Ends the typing the last undo step gathers: the next keystroke starts a step of its own.
    void breakUndoCoalescing();

    // Colours the exact range the highlight covers: colours outside it stay.
    // Blocks whose colours did not change are left alone, so their layout is kept.
    // With deferUnlaidBlocks, a block that has no lines (an edit cleared them)
    // takes its colours only when it is laid out, which only blocks shown are.
    void applyHighlight(const HTMLSyntaxHighlighter::Highlight &highlight, bool deferUnlaidBlocks = false);

    // Whether the document is inside its change signal: nothing may touch the
    // view's selections or layout until it has returned.
    bool isInsideChange() const { return m_insideChange; }

    // Whether the document still shows exactly the source's text (a check for
    // tests and debugging; costs a pass over the whole text).
    bool isInStep() const;

    static QString separatorText(Separator separator);
    // The document's usual line break (its most common one when loaded), which
    // line breaks typed into it get.
    QString lineBreak() const { return separatorText(m_defaultSeparator); }

signals:
    // The exact text changed through the document (typing, undo, paste, code):
    // the source has applied the change already.
    void edited(qsizetype position, qsizetype removedLength, qsizetype insertedLength);
    // A new step was added to the history (typing that joins the last step adds none).
    void undoStepAdded();
    // Undo or redo put text back: the caret belongs at this exact offset.
    void caretRequested(qsizetype position);

private:
    using Change = TRVTextChange;
    using Step = TRVTextStep;
    // A change of the document whose exact result is known beforehand.
    struct Expected {
        qsizetype start = 0;
        qsizetype oldEnd = 0;
        QString span; // the exact text [start, oldEnd) becomes
        int documentStart = 0;
        int documentOldEnd = 0;
        int oldDocumentLength = 0;
        int firstBlock = 0;
        int oldLastBlock = 0;
        bool handled = false;
    };

    // Shows the source's current text, keeping the history.
    void show();
    void onContentsChange(int position, int removed, int added);
    void onExpectedChange();
    void onNativeChange(int position, int added);
    void applyChanges(std::vector<Change> changes, bool record);
    void commit(qsizetype start, qsizetype oldEnd, const QString &span, int firstBlock, int oldInside,
                std::vector<Separator> kinds);
    void record(Change change, bool typed);
    void flushEdits();
    void rebuildCumulative() const;
    qsizetype deltaBefore(int blockNumber) const;
    void normalize();
    void splitLongBlock(const QTextBlock &block);
    void resync();

    TextSource m_source;
    QTextDocument *m_document = nullptr;
    // One entry per block separator: what it stands for.
    std::vector<Separator> m_separators;
    // How many separators do not stand for exactly one unit.
    qsizetype m_unevenCount = 0;
    // The document's most common line break, read at load; line breaks typed
    // into the document get it.
    Separator m_defaultSeparator = Separator::lf;
    // Per block: the exact units minus the document units of the separators before it.
    mutable std::vector<qsizetype> m_cumulative;
    mutable bool m_cumulativeValid = false;
    std::vector<qsizetype> m_lineStarts;
    bool m_ignoreChanges = false;
    bool m_insideChange = false;
    Expected *m_expected = nullptr;
    TRVTextHistory m_history;
    // Changes made, told to listeners once the document has finished the edit.
    std::vector<std::array<qsizetype, 3>> m_pendingEdits;
    // Cursors at blocks that edits made too long.
    std::vector<QTextCursor> m_pendingSplits;
    bool m_normalizeScheduled = false;
};
