#pragma once

#include "editor/text_range.h"
#include "platform/regex.h"

#include <QColor>
#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

class AppState;
class CodeTextView;

// The find and replace state of one window's editor, and its handle on the
// text view the user is editing. The window's editor pane owns it; the menus
// and automation reach it through the window's model (of).
//
// The editor points `textView` at the view it shows and refreshes the matches
// after every change of the text; the find bar shows and edits the fields; the
// menus and automation call the operations. Everything that edits the shown
// document goes through the document's engine, so each change lands in the
// document's undo history. The editing and selection commands are defined in
// app/editor/find_state_commands.cpp, over the text helpers of
// editor/editor_commands.h.
//
// Positions are UTF-16 offsets of the view's exact text. An observed field
// announces a change only when the new value differs. Main thread only.
class TRVFindState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isVisible READ isVisible WRITE setIsVisible NOTIFY isVisibleChanged)
    Q_PROPERTY(bool showsReplace READ showsReplace WRITE setShowsReplace NOTIFY showsReplaceChanged)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(QString replacement READ replacement WRITE setReplacement NOTIFY replacementChanged)
    Q_PROPERTY(bool isCaseSensitive READ isCaseSensitive WRITE setIsCaseSensitive NOTIFY isCaseSensitiveChanged)
    Q_PROPERTY(bool isWholeWord READ isWholeWord WRITE setIsWholeWord NOTIFY isWholeWordChanged)
    Q_PROPERTY(bool isRegex READ isRegex WRITE setIsRegex NOTIFY isRegexChanged)
    Q_PROPERTY(bool patternError READ patternError NOTIFY patternErrorChanged)
    Q_PROPERTY(qint64 focusToken READ focusToken NOTIFY focusTokenChanged)
public:
    explicit TRVFindState(QObject *parent = nullptr);
    // The find state of the editor pane that shows the window's model; none
    // while no pane shows it.
    static TRVFindState *of(const AppState &state);
    // The pane's find state for the model (none: the pane goes).
    static void registerFor(const AppState &state, TRVFindState *find);
    ~TRVFindState() override;

    // After an edit, texts longer than this are searched off the main thread,
    // and so is any text whose last search took longer than slowSearch.
    static constexpr qsizetype backgroundRefreshLength = 256 * 1024;
    static constexpr qint64 slowSearchNanoseconds = 8'000'000;

    // ---- Fields ----
    bool isVisible() const { return m_isVisible; }
    void setIsVisible(bool value);
    bool showsReplace() const { return m_showsReplace; }
    void setShowsReplace(bool value);
    const QString &query() const { return m_query; }
    void setQuery(const QString &value);
    const QString &replacement() const { return m_replacement; }
    void setReplacement(const QString &value);
    bool isCaseSensitive() const { return m_isCaseSensitive; }
    void setIsCaseSensitive(bool value);
    bool isWholeWord() const { return m_isWholeWord; }
    void setIsWholeWord(bool value);
    bool isRegex() const { return m_isRegex; }
    void setIsRegex(bool value);
    // The matches of the last refresh, in text order.
    const std::vector<TRVTextRange> &results() const { return m_results; }
    std::optional<qsizetype> currentIndex() const { return m_currentIndex; }
    void setCurrentIndex(std::optional<qsizetype> value);
    bool patternError() const { return m_patternError; }
    // Whether the last search of the whole text, or the last replace-all, was
    // stopped at the time limit (its "no matches" means nothing).
    bool lastSearchTimedOut() const { return m_lastSearchTimedOut; }
    qint64 focusToken() const { return m_focusToken; }
    // The offset from which a new current match is chosen (not observed).
    qsizetype anchor() const { return m_anchor; }
    // The text view of the visible editor; never owned.
    CodeTextView *textView() const;
    void setTextView(CodeTextView *view);
    // The expression of the last successful refresh.
    const std::optional<Regex> &regex() const { return m_regex; }

    bool hasCurrentMatch() const;
    QString statusText() const;

    static const QColor &findMatchColor();
    static const QColor &findCurrentMatchColor();

    // ---- Find and replace ----
    void open(bool withReplace);
    void close();
    void useSelectionForFind();
    void refreshMatches(bool reveal);
    void moveToMatch(int step);
    void replaceCurrent();
    qsizetype replaceAll();
    // The editor's refresh after the shown text changed: refreshMatches(false),
    // except that a long text, or one whose last search was slow or ran out of
    // time, is searched off the main thread (the matches are moved with the edit
    // meanwhile), so typing never waits for the search.
    void refreshAfterEdit(qsizetype position, qsizetype removed, qsizetype inserted);
    // Whether a search started by refreshAfterEdit has not delivered yet.
    bool isRefreshPending() const { return m_pending != nullptr; }

    // ---- Editor commands (app/editor/find_state_commands.cpp) ----
    bool replaceText(TRVTextRange range, const QString &text);
    void select(qsizetype location, qsizetype length);
    std::optional<QString> selectedText() const;
    std::optional<QString> textInRange(TRVTextRange range) const;
    // The view's selected ranges, sorted by location (a stable sort).
    static std::vector<TRVTextRange> selectedRanges(CodeTextView *view);
    void selectAllOccurrences();
    void addNextOccurrence();
    void skipToNextOccurrence();
    void selectParentTag();
    void selectChildTag();
    void goToLine(qsizetype line);
    bool insertList(bool ordered);
    // The text over the view's selection as one undoable edit, as typing puts
    // it; false when no editable view is bound.
    bool insertAtSelection(const QString &text);
    bool wrapSelection(const QString &prefix, const QString &suffix);
    bool canUndo() const;
    bool canRedo() const;
    bool undo();
    bool redo();

signals:
    void isVisibleChanged();
    void showsReplaceChanged();
    void queryChanged();
    void replacementChanged();
    void isCaseSensitiveChanged();
    void isWholeWordChanged();
    void isRegexChanged();
    void resultsChanged();
    void currentIndexChanged();
    void patternErrorChanged();
    void focusTokenChanged();
    void textViewChanged();

private:
    // The next occurrence of the primary selection's text joins the
    // selections (searched after the last of them), or takes the primary
    // selection's place; with nothing selected, the word at the caret is selected.
    void takeNextOccurrence(bool keepPrimary);
    struct PendingRun;

    std::optional<Regex> makeRegex();
    void clearMatches();
    void applyHighlights();
    void removeHighlights();
    void revealCurrentMatch();
    QString replacementTemplate() const;
    void setResults(std::vector<TRVTextRange> results);
    void setPatternError(bool value);
    // Steps 5 and 6 of a refresh, once the matches are known.
    void settleMatches(bool reveal);
    void cancelPending();
    // The exact text of the bound view; none without a view showing a document.
    const QString *text() const;
    bool isEditable() const;
    // Makes the ranges the view's selection and scrolls the target (or the first) into view.
    void setSelection(std::vector<TRVTextRange> ranges, std::optional<TRVTextRange> scrollTarget);
    void selectElementRange(bool parent);
    // Puts text over the view's own selection, as typing does; the caret ends after it.
    void insertOverSelection(const QString &text);

    bool m_isVisible = false;
    bool m_showsReplace = false;
    QString m_query;
    QString m_replacement;
    bool m_isCaseSensitive = false;
    bool m_isWholeWord = false;
    bool m_isRegex = false;
    std::vector<TRVTextRange> m_results;
    std::optional<qsizetype> m_currentIndex;
    bool m_patternError = false;
    qint64 m_focusToken = 0;
    qsizetype m_anchor = 0;
    QPointer<CodeTextView> m_textView;
    std::optional<Regex> m_regex;
    std::unique_ptr<PendingRun> m_pending;
    // Whether the last search of the whole text was slow or ran out of time.
    bool m_lastSearchSlow = false;
    bool m_lastSearchTimedOut = false;
};
