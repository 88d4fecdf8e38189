// The window's project search state: the delayed and running searches, the
// results as they arrive, stepping through them, and Replace All.

#include "search/project_search.h"
#include "platform/clock.h"
#include "platform/detached_task.h"

#include "tree/tree_paths.h"
#include "workspace/open_file.h"
#include "workspace/project_bookmark_store.h"
#include "workspace/tabs.h"

#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <chrono>

// What a worker and the state share of one run: its number and its stop flag.
struct TRVProjectSearch::Run {
    // Set before the worker starts and sent back with its queued calls, so that calls from an
    // older run can be told apart.
    quint64 id = 0;
    // Atomic because the state raises it while a worker is reading it.
    std::atomic_bool cancelled{false};
};

namespace {

const QChar kMiddleDot(0x00B7);

QString matchesInFiles(qint64 matches, qsizetype files) {
    return QStringLiteral("%1 matches in %2 files").arg(matches).arg(files);
}

} // namespace

// Null before setApp(), and also when the window given there isn't a QObject, because the cast
// then yields null. Callers check the result before using it.
TRVSearchWindow *TRVProjectSearch::app() const { return m_appObject ? m_app : nullptr; }

TRVProjectSearch::TRVProjectSearch(QObject *parent) : QObject(parent), m_clock(TRVClock::system()) {}

TRVProjectSearch::~TRVProjectSearch() {
    stopPause();
    // Both flags are raised before the wait below, so that the workers can break off early instead
    // of holding up the destructor for a full run.
    if (m_run) m_run->cancelled = true;
    if (m_replaceRun) m_replaceRun->cancelled = true;
    // A worker hands its results to this object: it must end first.
    for (QFuture<void> &worker : m_workers) worker.waitForFinished();
}

// A pause already under way keeps the clock it captured; the new one serves from the next pause
// on.
void TRVProjectSearch::setClock(std::shared_ptr<TRVClock> clock) { m_clock = std::move(clock); }

// Ended workers stay in the list until the next search or replacement drops them, so they have to
// be left out of the count.
int TRVProjectSearch::workersRunning() const {
    return int(std::count_if(m_workers.begin(), m_workers.end(), [](const QFuture<void> &worker) { return !worker.isFinished(); }));
}

void TRVProjectSearch::startPause() {
    m_pause.request_stop();
    // A stop source can't be used again once stopped, so each pause gets its own.
    m_pause = std::stop_source();
    startDetached([self = QPointer(this), clock = m_clock, stop = m_pause.get_token()]() -> QCoro::Task<> {
        // The state may be destroyed during the sleep, so self is tested after it and before the
        // call.
        if (!co_await clock->sleep(std::chrono::milliseconds(debounceMilliseconds), stop) || !self) co_return;
        self->search();
    });
}

void TRVProjectSearch::setApp(TRVSearchWindow &app) {
    m_app = &app;
    m_appObject = dynamic_cast<QObject *>(&app);
    emit changed();
}

void TRVProjectSearch::showBar(TRVSearchWindow &app) {
    setApp(app);
    if (!m_isBarVisible) {
        m_isBarVisible = true;
        emit isBarVisibleChanged();
        emit changed();
    }
    // Raised even when the bar is already showing, so that asking for it again still moves the
    // focus there.
    ++m_focusToken;
    emit focusRequested();
}

// The pause and the search end even if the bar is already hidden. Hits found so far are kept.
void TRVProjectSearch::hideBar() {
    stopPause();
    stop();
    if (!m_isBarVisible) return;
    m_isBarVisible = false;
    emit isBarVisibleChanged();
    emit changed();
}

// With text in the query, the old hits stay in place until the pause ends and search() replaces
// them. An emptied query starts no search, so everything is cleared here at once.
void TRVProjectSearch::queryChanged() {
    stopPause();
    stop();
    if (!m_query.isEmpty()) {
        startPause();
        return;
    }
    setResults({});
    assign(m_collapsed, {});
    assign(m_currentMatchID, {});
    setStatus({});
    assign(m_patternError, false);
}

// An option is a single change, unlike typing, so the search starts without a pause.
void TRVProjectSearch::optionsChanged() {
    stopPause();
    if (!m_query.isEmpty()) search();
}

void TRVProjectSearch::setResults(QList<TRVProjectFileHits> hits) {
    // Comes before the early return: even when both lists are empty, the results no longer belong
    // to the settings of an earlier search.
    m_resultsSettings.reset();
    if (hits.isEmpty() && m_fileHits.isEmpty()) return;
    m_fileHits = std::move(hits);
    emit changed();
}

void TRVProjectSearch::search() {
    // Ends the former run first, so that its calls still in the queue are turned away by their
    // number.
    stop();
    m_resultsSettings.reset();
    // finishReplace() fills these two in after calling search(), because they are cleared here.
    assign(m_leftAlone, QList<TRVLeftAloneFile>{});
    assign(m_replaceReport, QString());
    if (!app()) return;
    if (m_query.isEmpty()) {
        setResults({});
        setStatus({});
        assign(m_patternError, false);
        return;
    }
    // Tried here only to report a bad pattern at once; the worker builds its own expression from
    // the same values.
    if (!makeExpression(m_query, m_isRegex, m_isWholeWord, m_isCaseSensitive)) {
        assign(m_patternError, true);
        setResults({});
        setStatus(QStringLiteral("Invalid expression"));
        return;
    }
    assign(m_patternError, false);
    QList<TRVSearchRoot> roots;
    if (m_scope == TRVSearchScope::allProjects) {
        roots = projectSearchRoots(*app());
    } else if (auto own = currentProjectRoot(*app())) {
        // This search names the window's own project after its folder.
        own->name = projectName();
        roots.append(*own);
    }
    // For the current project this means no folder is open, and the status is then left blank.
    if (roots.isEmpty()) {
        setResults({});
        setStatus(m_scope == TRVSearchScope::allProjects ? QStringLiteral("No linked projects to search") : QString());
        return;
    }
    setResults({});
    assign(m_collapsed, {});
    assign(m_currentMatchID, {});
    assign(m_scannedFiles, qint64(0));
    setIsSearching(true);
    setStatus(QStringLiteral("Searching\u2026"));

    auto run = std::make_shared<Run>();
    run->id = ++m_runCounter;
    m_run = run;
    // Set before the worker starts, since its calls are accepted only while this number matches.
    m_activeRun = run->id;
    // Held back until finishSearch(), so a stopped run's partial hits never pass for current
    // results.
    m_runSettings = settings();
    // The tab texts and the options are copied now, so edits made during the run don't reach the
    // worker.
    const TRVOpenTabTexts openTexts = app()->tabs().openLocalTabTexts();
    const QString query = m_query;
    const bool isRegex = m_isRegex, isWholeWord = m_isWholeWord, isCaseSensitive = m_isCaseSensitive;
    // Ended workers are dropped; the others are waited for when this goes.
    m_workers.erase(std::remove_if(m_workers.begin(), m_workers.end(), [](const QFuture<void> &f) { return f.isFinished(); }),
                    m_workers.end());
    m_workers.append(QtConcurrent::run(&walkPool(), [this, run, roots, openTexts, query, isRegex, isWholeWord,
                                                     isCaseSensitive, beforeDeliver = m_beforeDeliver] {
        const quint64 id = run->id;
        std::optional<Regex> expression = makeExpression(query, isRegex, isWholeWord, isCaseSensitive);
        qint64 count = 0;
        if (expression) {
            const auto deliver = [this, id, &beforeDeliver](TRVProjectFileHits hits, qint64 scanned) {
                if (beforeDeliver) beforeDeliver();
                // Carries the hits from the worker to this object's thread, the one that changes
                // m_fileHits. Queued calls run in the order they were posted, so the hits arrive
                // before finishSearch().
                QMetaObject::invokeMethod(this, [this, id, hits = std::move(hits), scanned]() mutable {
                    deliverFileHits(id, std::move(hits), scanned);
                }, Qt::QueuedConnection);
            };
            const auto progress = [this, id](qint64 scanned) {
                QMetaObject::invokeMethod(this, [this, id, scanned] { reportScanned(id, scanned); }, Qt::QueuedConnection);
            };
            for (const TRVSearchRoot &root : roots) {
                if (run->cancelled) break;
                // The count goes in and comes back, so the number of scanned files carries on from
                // one root to the next.
                count = scanRoot(root, roots.size() > 1, *expression, openTexts, count, deliver, &run->cancelled, progress);
            }
        }
        // Posted after a cancelled run too, where finishSearch() ignores it because the run is no
        // longer the active one.
        QMetaObject::invokeMethod(this, [this, id, count] { finishSearch(id, count); }, Qt::QueuedConnection);
    }));
}

void TRVProjectSearch::deliverFileHits(quint64 run, TRVProjectFileHits hits, qint64 scanned) {
    // stop() can't take back calls already queued. If run 3 is active and hits of run 2 arrive
    // late, they are dropped here.
    if (run != m_activeRun || !m_isSearching) return;
    m_fileHits.append(std::move(hits));
    m_scannedFiles = scanned;
    emit changed();
    setStatus(matchesInFiles(totalMatches(), m_fileHits.size()) + QChar(0x2026));
}

void TRVProjectSearch::reportScanned(quint64 run, qint64 scanned) {
    if (run != m_activeRun || !m_isSearching) return;
    assign(m_scannedFiles, scanned);
}

void TRVProjectSearch::finishSearch(quint64 run, qint64 scanned) {
    if (run != m_activeRun || !m_isSearching) return;
    assign(m_scannedFiles, scanned);
    m_run.reset();
    m_activeRun = 0;
    // Only a search that ran to its end records its settings, which resultsAreCurrent() compares
    // with those of the moment.
    m_resultsSettings = m_runSettings;
    setIsSearching(false);
    setStatus(m_fileHits.isEmpty() ? QStringLiteral("No matches") : matchesInFiles(totalMatches(), m_fileHits.size()));
}

// Doesn't wait for the worker: it raises the flag and gives up the run number, so whatever still
// arrives is ignored. The hits already delivered stay.
void TRVProjectSearch::stop() {
    if (m_run) m_run->cancelled = true;
    m_run.reset();
    m_activeRun = 0;
    // With no search running, the status keeps its text, such as the summary of a finished one.
    if (!m_isSearching) return;
    setIsSearching(false);
    setStatus(m_fileHits.isEmpty()
                  ? QStringLiteral("Search cancelled")
                  : QStringLiteral("Stopped %1 %2 matches so far").arg(kMiddleDot).arg(totalMatches()));
}

// stop() has to come first, as it may write a status of its own, which is then cleared with the
// rest.
void TRVProjectSearch::clearResults() {
    stop();
    setResults({});
    assign(m_collapsed, {});
    assign(m_currentMatchID, {});
    setStatus({});
    assign(m_patternError, false);
}

void TRVProjectSearch::toggleCollapsed(const QString &fileID) {
    QSet<QString> collapsed = m_collapsed;
    // remove() returns false when the file wasn't in the set, and it is then added.
    if (!collapsed.remove(fileID)) collapsed.insert(fileID);
    assign(m_collapsed, collapsed);
}

void TRVProjectSearch::stepMatch(int offset) {
    const qint64 total = totalMatches();
    if (total < 1) return;
    const std::optional<qint64> current = currentMatchIndex();
    qint64 target = 0;
    // With no current match, stepping back starts at the last match and stepping forward at the
    // first. Otherwise it wraps round: in C++ -1 % 5 is -1, so total is added before the second
    // remainder, and going back from 0 of 5 gives 4.
    if (!current)
        target = offset < 0 ? total - 1 : 0;
    else
        target = ((*current + offset) % total + total) % total;
    for (const TRVProjectFileHits &file : m_fileHits) {
        if (target < file.matches.size()) {
            // Copies: selecting may change the results under them.
            const TRVProjectFileHits hits = file;
            const TRVProjectMatch match = file.matches.at(target);
            selectMatch(hits, match);
            return;
        }
        // Turns the overall index into one within the next file: with files of 3 and 4 matches,
        // target 4 becomes 1, the second match of the second file.
        target -= file.matches.size();
    }
}

// The match becomes current before it is opened, and the focus is asked for last, after the window
// has dealt with the opening.
void TRVProjectSearch::selectMatch(const TRVProjectFileHits &file, const TRVProjectMatch &match) {
    assign(m_currentMatchID, std::optional<QUuid>(match.id));
    openMatch(file, match.range);
    ++m_focusToken;
    emit focusRequested();
}

// A file of the window's own project is found by its path alone; one of another project also needs
// that project's key.
void TRVProjectSearch::openMatch(const TRVProjectFileHits &file, Regex::Range range) {
    if (!app()) return;
    if (file.isCurrentProject) {
        app()->openSearchMatch(file.path, range.location, range.length);
        return;
    }
    app()->openSearchResult(file.projectKey, file.path, range.location, range.length);
}

void TRVProjectSearch::replaceAll() {
    if (m_scope == TRVSearchScope::allProjects) return;
    // The folder is dereferenced further down, so it has to be there.
    if (!app() || !app()->localFolder()) return;
    if (m_query.isEmpty() || m_isSearching || m_isReplacing) return;
    if (!makeExpression(m_query, m_isRegex, m_isWholeWord, m_isCaseSensitive)) {
        assign(m_patternError, true);
        setStatus(QStringLiteral("Invalid expression"));
        return;
    }
    stop();
    assign(m_replacedFiles, qint64(0));
    assign(m_isReplacing, true);
    setStatus(QStringLiteral("Replacing\u2026"));

    // The files are read, replaced and written on workers; the open tabs'
    // texts taken now are replaced there too and handed back at the end, to
    // tabs that still hold them.
    auto run = std::make_shared<Run>();
    // Searches and replacements draw from one counter, so a number is never shared between the two
    // kinds of run.
    run->id = ++m_runCounter;
    m_replaceRun = run;
    const QString folder = standardizedPath(*app()->localFolder());
    const TRVOpenTabTexts captured = app()->tabs().openLocalTabTexts();
    const QString query = m_query, replacement = m_replacement;
    const bool isRegex = m_isRegex, isWholeWord = m_isWholeWord, isCaseSensitive = m_isCaseSensitive;
    m_workers.erase(std::remove_if(m_workers.begin(), m_workers.end(), [](const QFuture<void> &f) { return f.isFinished(); }),
                    m_workers.end());
    m_workers.append(QtConcurrent::run(&walkPool(), [this, run, folder, captured, query, replacement, isRegex,
                                                     isWholeWord, isCaseSensitive] {
        const quint64 id = run->id;
        // The count of files looked at reaches the window ten times a second.
        auto lastReport = std::chrono::steady_clock::now();
        qint64 looked = 0;
        // Keeps the latest count even when no report is sent. It refers to locals of the worker,
        // which outlive it because performReplace() is called in the same scope.
        const auto progress = [this, id, &lastReport, &looked](qint64 files) {
            looked = files;
            const auto now = std::chrono::steady_clock::now();
            if (now - lastReport < std::chrono::milliseconds(100)) return;
            lastReport = now;
            QMetaObject::invokeMethod(this, [this, id, files] { reportReplaced(id, files); }, Qt::QueuedConnection);
        };
        TRVReplaceOutcome outcome = performReplace(folder, captured, query, replacement, isRegex, isWholeWord,
                                                   isCaseSensitive, &run->cancelled, progress);
        const bool stopped = run->cancelled;
        // The last count may have fallen within 100 ms of a report and been held back, so it is
        // sent once more before the end.
        QMetaObject::invokeMethod(this, [this, id, looked] { reportReplaced(id, looked); }, Qt::QueuedConnection);
        QMetaObject::invokeMethod(this, [this, id, outcome = std::move(outcome), captured, folder, stopped]() mutable {
            finishReplace(id, std::move(outcome), captured, folder, stopped);
        }, Qt::QueuedConnection);
    }));
}

// Only asks the worker to end. m_isReplacing stays set until finishReplace() runs, which still
// hands over whatever was replaced by then.
void TRVProjectSearch::stopReplacing() {
    if (m_replaceRun) m_replaceRun->cancelled = true;
}

void TRVProjectSearch::reportReplaced(quint64 run, qint64 files) {
    if (!m_replaceRun || m_replaceRun->id != run) return;
    assign(m_replacedFiles, files);
}

// The order matters. The open tabs get their new texts before search() takes a copy of them, and
// the report and the files left alone are set after it, because search() clears both.
void TRVProjectSearch::finishReplace(quint64 run, TRVReplaceOutcome outcome, const TRVOpenTabTexts &captured,
                                     const QString &folder, bool stopped) {
    if (!m_replaceRun || m_replaceRun->id != run) return;
    m_replaceRun.reset();
    if (app()) applyOpenChanges(app()->tabs(), captured, folder, outcome);
    assign(m_isReplacing, false);
    QString summary = replaceSummary(outcome.replacedMatches, outcome.changedFiles, outcome.writeErrors);
    if (stopped) summary = QStringLiteral("Stopped %1 ").arg(kMiddleDot) + summary;
    setStatus(summary);
    search();
    QList<TRVLeftAloneFile> leftAlone;
    // value() gives an empty reason if there are fewer reasons than errors, where an index would
    // be out of range.
    for (qsizetype i = 0; i < outcome.writeErrors.size(); ++i)
        leftAlone.append({outcome.writeErrors[i], outcome.writeErrorReasons.value(i)});
    assign(m_leftAlone, leftAlone);
    assign(m_replaceReport, summary);
    if (outcome.changedFiles > 0) emit filesReplaced();
}

qint64 TRVProjectSearch::totalMatches() const {
    qint64 total = 0;
    for (const TRVProjectFileHits &file : m_fileHits) total += file.matches.size();
    return total;
}

bool TRVProjectSearch::hasLocalProject() const { return app() && app()->localFolder(); }

// For a project in /home/me/notes this is "notes".
QString TRVProjectSearch::projectName() const {
    if (!hasLocalProject()) return {};
    return lastPathComponent(standardizedPath(*app()->localFolder()));
}

qsizetype TRVProjectSearch::linkedProjectCount() const {
    return app() ? app()->projects().projects().size() : 0;
}

// All projects can be searched without a local folder as long as one project is linked.
bool TRVProjectSearch::canSearch() const {
    if (m_query.isEmpty() || m_isSearching || m_isReplacing) return false;
    if (m_scope == TRVSearchScope::currentProject) return hasLocalProject();
    return hasLocalProject() || linkedProjectCount() > 0;
}

// Asks for hits, which replaceAll() itself doesn't require: that one checks the query and the
// folder instead.
bool TRVProjectSearch::canReplaceAll() const {
    return !m_fileHits.isEmpty() && !m_isSearching && !m_isReplacing && m_scope == TRVSearchScope::currentProject;
}

// Turns false as soon as the query or an option covered by settings() differs from the finished
// search.
bool TRVProjectSearch::resultsAreCurrent() const {
    return !m_isSearching && m_resultsSettings && *m_resultsSettings == settings();
}

// Counts from 0 across the files in the order of the results, the same numbering stepMatch() uses.
// It asks for identifiers only, so no excerpt is copied. An identifier from replaced results isn't
// found and gives nothing.
std::optional<qint64> TRVProjectSearch::currentMatchIndex() const {
    if (!m_currentMatchID) return std::nullopt;
    qint64 index = 0;
    for (const TRVProjectFileHits &file : m_fileHits) {
        for (qsizetype m = 0; m < file.matches.size(); ++m, ++index)
            if (file.matches.id(m) == *m_currentMatchID) return index;
    }
    return std::nullopt;
}

// The order decides what shows: a bad pattern hides everything else, and a running search hides
// the counts. With 12 matches in 3 files it reads "12 in 3 files", and "1 of 12" once the match at
// index 0 is current.
QString TRVProjectSearch::counterText() const {
    if (m_patternError) return QStringLiteral("Invalid expression");
    if (m_isSearching) return QStringLiteral("Searching\u2026");
    if (m_query.isEmpty()) return {};
    const qint64 total = totalMatches();
    if (total < 1) return QStringLiteral("No results");
    if (const auto index = currentMatchIndex()) return QStringLiteral("%1 of %2").arg(*index + 1).arg(total);
    const qsizetype files = m_fileHits.size();
    return QStringLiteral("%1 in %2 %3").arg(total).arg(files).arg(files == 1 ? QStringLiteral("file") : QStringLiteral("files"));
}
