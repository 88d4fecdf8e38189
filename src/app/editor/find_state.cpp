/*
 * Searches the shown document for the query, keeps the matches with one of them marked as current,
 * paints them and replaces them. A refresh builds an expression from the fields, searches, stores
 * the matches and then settles which one is current; opening, stepping and replacing all go
 * through it. After an edit, a long or slow text is searched on a worker thread while the old
 * matches are shifted as estimates. One such run is kept at a time, and a new one drops its
 * predecessor. The anchor offset links the operations: it marks where a new current match is
 * looked for.
 */
#include "app/editor/find_state.h"

#include "app/editor/code_text_view.h"
#include "app/editor/text_highlight.h"
#include "app/editor/text_overlay.h"
#include "editor/code_document.h"

#include <QElapsedTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

namespace {

std::vector<TRVTextRange> toTextRanges(const std::vector<Regex::Range> &ranges) {
    std::vector<TRVTextRange> out;
    out.reserve(ranges.size());
    for (const Regex::Range &range : ranges) out.push_back({range.location, range.length});
    return out;
}

// What a worker hands back to the main thread; the time decides whether the next edit may search
// synchronously again.
struct SearchResult {
    std::vector<Regex::Range> ranges;
    Regex::Outcome outcome = Regex::Outcome::completed;
    qint64 nanoseconds = 0;
};

} // namespace

// A search of the whole text running on a worker thread.
struct TRVFindState::PendingRun {
    // Shared with the worker, which can outlive this struct: nothing waits for a cancelled search
    // to end.
    std::shared_ptr<std::atomic_bool> cancel = std::make_shared<std::atomic_bool>(false);
    // A copy of the searched expression, which becomes m_regex only when the matches it found are
    // delivered.
    std::optional<Regex> regex;
    // Deleted later: a run may end from inside the watcher's own signal.
    QFutureWatcher<SearchResult> *watcher = new QFutureWatcher<SearchResult>;

    // Dropping the run is how it is cancelled: the flag asks the worker to stop, and the
    // disconnect keeps a late finish from reaching the find state.
    ~PendingRun() {
        cancel->store(true);
        watcher->disconnect();
        watcher->deleteLater();
    }
};

TRVFindState::TRVFindState(QObject *parent) : QObject(parent) {}

// Defaulted here because the unique_ptr needs the complete PendingRun to delete it.
TRVFindState::~TRVFindState() = default;

const QColor &TRVFindState::findMatchColor() {
    static const QColor colour = QColor::fromRgbF(0.24f, 0.36f, 0.50f, 1.0f);
    return colour;
}

const QColor &TRVFindState::findCurrentMatchColor() {
    static const QColor colour = QColor::fromRgbF(0.80f, 0.49f, 0.13f, 1.0f);
    return colour;
}

// ---- Fields ----

#define TRV_FIND_SETTER(setter, field, signal)                                                                        \
    void TRVFindState::setter(decltype(field) value) {                                                                \
        if (field == value) return;                                                                                   \
        field = std::move(value);                                                                                     \
        emit signal();                                                                                                \
    }

// None of these setters searches: a changed option reaches the matches only with the next refresh.
// The index is stored unchecked, so readers go through hasCurrentMatch before using it.
TRV_FIND_SETTER(setShowsReplace, m_showsReplace, showsReplaceChanged)
TRV_FIND_SETTER(setIsCaseSensitive, m_isCaseSensitive, isCaseSensitiveChanged)
TRV_FIND_SETTER(setIsWholeWord, m_isWholeWord, isWholeWordChanged)
TRV_FIND_SETTER(setIsRegex, m_isRegex, isRegexChanged)
TRV_FIND_SETTER(setCurrentIndex, m_currentIndex, currentIndexChanged)
TRV_FIND_SETTER(setPatternError, m_patternError, patternErrorChanged)

#undef TRV_FIND_SETTER

void TRVFindState::setIsVisible(bool value) {
    if (m_isVisible == value) return;
    // Set before the painting below, because applyHighlights paints nothing while this is false.
    m_isVisible = value;
    // Matches are painted only while the bar is shown.
    if (m_isVisible) applyHighlights();
    else removeHighlights();
    emit isVisibleChanged();
}

void TRVFindState::setQuery(const QString &value) {
    if (m_query == value) return;
    m_query = value;
    emit queryChanged();
}

void TRVFindState::setReplacement(const QString &value) {
    if (m_replacement == value) return;
    m_replacement = value;
    emit replacementChanged();
}

void TRVFindState::setResults(std::vector<TRVTextRange> results) {
    if (results == m_results) return;
    m_results = std::move(results);
    emit resultsChanged();
}

CodeTextView *TRVFindState::textView() const { return m_textView; }

void TRVFindState::setTextView(CodeTextView *view) {
    if (m_textView == view) return;
    // A running search reads the old view's text, so its matches must not be delivered for the new
    // one.
    cancelPending();
    m_textView = view;
    emit textViewChanged();
}

// Points at the document's own string, not a copy: its content changes with the next edit, so
// anything needed from it must be taken before.
const QString *TRVFindState::text() const {
    if (!m_textView || !m_textView->codeDocument()) return nullptr;
    return &m_textView->codeDocument()->exactText();
}

bool TRVFindState::isEditable() const { return m_textView && !m_textView->isReadOnly() && m_textView->codeDocument(); }

bool TRVFindState::hasCurrentMatch() const {
    return m_currentIndex && *m_currentIndex >= 0 && *m_currentIndex < qsizetype(m_results.size());
}

// An invalid pattern wins over the other states. The index counts from 0 and the display from 1:
// index 2 among 7 matches reads "3 of 7".
QString TRVFindState::statusText() const {
    if (m_patternError) return QStringLiteral("Invalid expression");
    if (m_query.isEmpty()) return QString();
    if (m_results.empty()) return QStringLiteral("No results");
    const qsizetype current = m_currentIndex ? *m_currentIndex + 1 : 1;
    return QStringLiteral("%1 of %2").arg(current).arg(qsizetype(m_results.size()));
}

// ---- Matching ----

std::optional<Regex> TRVFindState::makeRegex() {
    QString pattern = m_isRegex ? m_query : Regex::escapedPattern(m_query);
    // The group keeps an alternation between both boundaries: cat|dog without it would bind one
    // boundary to each word. It does not capture, so group numbers in the replacement stay as the
    // user wrote them.
    if (m_isWholeWord) pattern = QStringLiteral("\\b(?:") + pattern + QStringLiteral(")\\b");
    std::optional<Regex> regex =
        Regex::make(pattern, m_isCaseSensitive ? Regex::Option::none : Regex::Option::caseInsensitive);
    setPatternError(!regex);
    return regex;
}

// Does not stop a running search; callers cancel it first, or its result would bring matches back.
// Without m_regex, replaceCurrent does nothing.
void TRVFindState::clearMatches() {
    setResults({});
    setCurrentIndex(std::nullopt);
    m_regex.reset();
    removeHighlights();
}

void TRVFindState::refreshMatches(bool reveal) {
    // First of all, so that an older background search cannot overwrite what this one finds.
    cancelPending();
    const QString *content = text();
    m_lastSearchTimedOut = false;
    if (!content || m_query.isEmpty()) {
        clearMatches();
        return;
    }
    std::optional<Regex> regex = makeRegex();
    if (!regex) {
        clearMatches();
        return;
    }
    // A search that runs out of time counts as finding nothing.
    QElapsedTimer timer;
    timer.start();
    Regex::Outcome outcome = Regex::Outcome::completed;
    std::vector<TRVTextRange> found = toTextRanges(regex->matchRanges(*content, nullptr, &outcome));
    // Sends the next edit's search to the worker even for a short text. Each finished search sets
    // it anew, so a fast one leads back to the synchronous path.
    m_lastSearchSlow = outcome != Regex::Outcome::completed || timer.nsecsElapsed() > slowSearchNanoseconds;
    m_lastSearchTimedOut = outcome == Regex::Outcome::timedOut;
    m_regex = std::move(regex);
    setResults(std::move(found));
    settleMatches(reveal);
}

void TRVFindState::settleMatches(bool reveal) {
    if (m_results.empty()) {
        setCurrentIndex(std::nullopt);
        applyHighlights();
        return;
    }
    const qsizetype count = qsizetype(m_results.size());
    // Without reveal the position in the list is kept, not the text offset: index 7 becomes 4 when
    // only 5 matches are left.
    if (!reveal && m_currentIndex) {
        setCurrentIndex(std::min(*m_currentIndex, count - 1));
        applyHighlights();
        return;
    }
    // The first match at or after the anchor, wrapping to the top. With matches at 3, 10 and 20,
    // anchor 11 gives index 2 and anchor 25 gives index 0. The binary search relies on the matches
    // being in text order.
    const auto at = std::partition_point(m_results.begin(), m_results.end(),
                                         [this](const TRVTextRange &r) { return r.location < m_anchor; });
    setCurrentIndex(at == m_results.end() ? 0 : qsizetype(at - m_results.begin()));
    applyHighlights();
    if (reveal) revealCurrentMatch();
}

// Runs after the edit: the text is already new while m_results still holds offsets of the old one.
void TRVFindState::refreshAfterEdit(qsizetype position, qsizetype removed, qsizetype inserted) {
    const QString *content = text();
    if (!content || m_query.isEmpty()) return;
    if (content->size() < backgroundRefreshLength && !m_lastSearchSlow) {
        refreshMatches(false);
        return;
    }
    std::optional<Regex> regex = makeRegex();
    if (!regex) {
        cancelPending();
        clearMatches();
        return;
    }
    // Until the search delivers, the matches move with the edit; those it touched go.
    const qsizetype delta = inserted - removed;
    bool moved = false;
    const auto touched = std::remove_if(m_results.begin(), m_results.end(), [&](TRVTextRange &range) {
        // Example: 3 characters at 10 are replaced by 5. A match ending at 10 stays, one starting
        // at 12 is dropped, and one starting at 13 moves to 15.
        if (range.end() <= position) return false;
        if (range.location < position + removed) return true;
        range.location += delta;
        moved = moved || delta != 0;
        return false;
    });
    // The list was changed in place, so setResults could not see a difference; the signal is sent
    // by hand.
    if (touched != m_results.end() || moved) {
        m_results.erase(touched, m_results.end());
        emit resultsChanged();
    }
    if (m_currentIndex)
        setCurrentIndex(m_results.empty() ? std::nullopt
                                          : std::optional<qsizetype>(std::min(*m_currentIndex, qsizetype(m_results.size()) - 1)));
    applyHighlights();

    cancelPending();
    m_pending = std::make_unique<PendingRun>();
    PendingRun *run = m_pending.get();
    run->regex = regex;
    // Connected before setFuture, so that a search that ends at once is still noticed.
    connect(run->watcher, &QFutureWatcher<SearchResult>::finished, this, [this, run] {
        if (m_pending.get() != run) return;
        const SearchResult result = run->watcher->future().takeResult();
        // Result and expression are taken out first, because the reset below destroys the run.
        std::optional<Regex> searched = std::move(run->regex);
        m_pending.reset();
        if (result.outcome == Regex::Outcome::cancelled) return;
        m_lastSearchSlow = result.outcome != Regex::Outcome::completed || result.nanoseconds > slowSearchNanoseconds;
        m_lastSearchTimedOut = result.outcome == Regex::Outcome::timedOut;
        m_regex = std::move(searched);
        setResults(toTextRanges(result.ranges));
        // Without reveal, so a late result leaves the user's selection and scroll position alone.
        settleMatches(false);
    });
    // The worker gets its own expression, text and share of the flag, and touches no member of the
    // find state.
    run->watcher->setFuture(QtConcurrent::run(
        [regex = std::move(*regex), content = *content, cancel = run->cancel]() mutable {
            SearchResult result;
            QElapsedTimer timer;
            timer.start();
            result.ranges = regex.matchRanges(content, cancel.get(), &result.outcome);
            result.nanoseconds = timer.nsecsElapsed();
            return result;
        }));
}

void TRVFindState::cancelPending() { m_pending.reset(); }

// ---- Painting ----

void TRVFindState::applyHighlights() {
    if (!m_textView) return;
    if (!m_isVisible) {
        removeHighlights();
        return;
    }
    std::vector<TRVTextHighlight::Entry> entries;
    entries.reserve(m_results.size());
    for (size_t i = 0; i < m_results.size(); ++i)
        entries.push_back({m_results[i], m_currentIndex && *m_currentIndex == qsizetype(i)});
    TRVTextHighlight::apply(entries, findMatchColor(), findCurrentMatchColor(), m_textView);
}

void TRVFindState::removeHighlights() {
    // Clears the find layer only; other overlay layers stay.
    if (m_textView && m_textView->overlay()) m_textView->overlay()->clear(TRVTextOverlay::Layer::find);
}

void TRVFindState::revealCurrentMatch() {
    if (!m_textView || !hasCurrentMatch()) return;
    const TRVTextRange range = m_results[size_t(*m_currentIndex)];
    // A later refresh with reveal then starts from the match the user is looking at, not from
    // where the search began.
    m_anchor = range.location;
    m_textView->selectExactRange(range);
    m_textView->ensureCursorVisible();
}

// ---- The bar's operations ----

void TRVFindState::open(bool withReplace) {
    if (withReplace) setShowsReplace(true);
    if (const QString *content = text()) {
        const TRVTextRange selection = m_textView->selectedExactRange();
        // A longer or multi-line selection leaves the old query in place.
        if (selection.length >= 1 && selection.length <= 400) {
            const QString selected = content->mid(selection.location, selection.length);
            if (!selected.contains(QLatin1Char('\n'))) setQuery(selected);
        }
        // The start of the selection, not its end, so the selected text itself can become the
        // current match.
        m_anchor = selection.location;
    }
    setIsVisible(true);
    // Counted up on every open, so that opening a bar that is already visible still announces a
    // focus request.
    ++m_focusToken;
    emit focusTokenChanged();
    refreshMatches(true);
}

void TRVFindState::close() {
    setIsVisible(false);
    // The matches are kept; only their painting ends. A hidden view does not take the focus.
    if (m_textView && m_textView->window() && m_textView->isVisible()) m_textView->setFocus(Qt::OtherFocusReason);
}

void TRVFindState::useSelectionForFind() {
    const QString *content = text();
    if (!content) return;
    const TRVTextRange selection = m_textView->selectedExactRange();
    if (selection.length < 1) return;
    // Unlike open, takes a selection of any length, line breaks included, and does not show the
    // bar.
    setQuery(content->mid(selection.location, selection.length));
    m_anchor = selection.location;
    refreshMatches(false);
}

void TRVFindState::moveToMatch(int step) {
    refreshMatches(false);
    if (m_results.empty()) return;
    const qsizetype count = qsizetype(m_results.size());
    const qsizetype current = m_currentIndex.value_or(0);
    // The second addition keeps the remainder from going negative: from index 0 of 5, step -1
    // gives 4, and from 4, step 1 gives 0.
    setCurrentIndex(((current + step) % count + count) % count);
    applyHighlights();
    revealCurrentMatch();
}

QString TRVFindState::replacementTemplate() const {
    // Both modes pass through the same template expansion, so literal text is escaped to come out
    // as typed.
    return m_isRegex ? m_replacement : Regex::escapedTemplate(m_replacement);
}

void TRVFindState::replaceCurrent() {
    if (!isEditable() || !m_regex || !hasCurrentMatch()) return;
    // Matches moved by an edit but not searched again yet are only estimates.
    if (m_pending) {
        // Searches synchronously and drops the pending run; the match may be gone afterwards,
        // hence the second check.
        refreshMatches(false);
        if (!m_regex || !hasCurrentMatch()) return;
    }
    const QString &content = *text();
    const TRVTextRange range = m_results[size_t(*m_currentIndex)];
    // The groups of the current match: it is the first match from its start.
    const std::optional<Regex::Match> match = m_regex->firstMatch(content, range.location);
    // If the expression no longer matches exactly this range, nothing is replaced.
    if (!match || match->range() != Regex::Range{range.location, range.length}) return;
    // Expanded before the edit, while the match offsets still fit the text.
    const QString replacement = Regex::expandTemplate(replacementTemplate(), *match, content);
    m_textView->codeDocument()->replace(range.location, range.length, replacement);
    // Past the inserted text, so a replacement that contains the query is not found again: 6
    // characters put at 10 move the anchor to 16.
    m_anchor = range.location + replacement.size();
    setCurrentIndex(std::nullopt);
    refreshMatches(true);
}

qsizetype TRVFindState::replaceAll() {
    if (!isEditable()) return 0;
    refreshMatches(false);
    if (!m_regex || m_results.empty()) return 0;
    // Counted now, because the refresh at the end overwrites the matches.
    const qsizetype count = qsizetype(m_results.size());
    const QString &content = *text();
    Regex::Outcome outcome = Regex::Outcome::completed;
    const std::optional<QString> replaced = m_regex->replacingMatches(content, replacementTemplate(), nullptr, &outcome);
    // The new text is built completely before the document is touched, so a stopped search changes
    // nothing.
    if (!replaced) {
        m_lastSearchTimedOut = outcome == Regex::Outcome::timedOut;
        return 0;
    }
    // One edit, one undo step; the document replaces only the span that differs,
    // without a copy of it made here first.
    m_textView->codeDocument()->replace(0, content.size(), *replaced);
    m_anchor = 0;
    // Otherwise the refresh would keep the old index; now the first match from the top is chosen.
    setCurrentIndex(std::nullopt);
    refreshMatches(false);
    return count;
}
