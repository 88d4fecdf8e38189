#pragma once

#include "platform/regex.h"
#include "platform/safe_files.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QFuture>
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

class ProjectBookmarkStore;
class QThreadPool;
class TRVClock;
class ProjectFolderAccess;
class Tabs;

// The window a search runs in, as the search sees it: its project folder and
// identifier, the linked projects and the folders it holds access to, its
// tabs, and opening a match. The window's ProjectSearchWindow is one.
class TRVSearchWindow {
public:
    virtual const std::optional<QUrl> &localFolder() const = 0;
    virtual const std::optional<QUuid> &activeProjectID() const = 0;
    virtual ProjectBookmarkStore &projects() const = 0;
    virtual ProjectFolderAccess &folderAccess() const = 0;
    virtual Tabs &tabs() const = 0;
    // Selects the range of the file in this window's editor, opening the file when needed.
    virtual void openSearchMatch(const QString &path, qsizetype location, qsizetype length) = 0;
    // A match in the project of the site key, opened in that project's window.
    virtual void openSearchResult(const QString &siteKey, const QString &path, qsizetype location, qsizetype length) = 0;

protected:
    ~TRVSearchWindow() = default;
};

// Which folders a project search walks.
enum class TRVSearchScope { currentProject, allProjects };
QString rawValue(TRVSearchScope scope);
// The scope of that exact raw text, else none.
std::optional<TRVSearchScope> searchScopeFromRaw(const QString &raw);

// One folder a search walks: the window's own project (empty key) or a linked
// one ("p:" and its bookmark's identifier).
struct TRVSearchRoot {
    QString name;
    QString path;
    QString key;
    bool isCurrent = false;
    bool operator==(const TRVSearchRoot &) const = default;
};

// One match. Positions are UTF-16 units; `line` counts line feeds only.
struct TRVProjectMatch {
    QUuid id;
    qsizetype line = 1;
    qsizetype column = 1;
    Regex::Range range;
    QString lineText;
    Regex::Range matchInLine;
    bool operator==(const TRVProjectMatch &) const = default;
};

// The matches of one file, in text order, kept in bulk: a few numbers a
// match and one text buffer that holds each line's excerpt once (or each
// match's own excerpt on a long line). A match's record, with its excerpt as
// a string, is made when it is asked for; its identifier comes from the
// list's seed and the match's index, the same every time. Copies share their
// data until one is built on.
class TRVProjectMatches {
public:
    TRVProjectMatches() = default;
    // From whole records (their identifiers kept).
    TRVProjectMatches(const QList<TRVProjectMatch> &matches); // NOLINT: a list of records stands for its matches
    TRVProjectMatches &operator=(const QList<TRVProjectMatch> &matches);

    qsizetype size() const { return m_entries ? qsizetype(m_entries->size()) : 0; }
    bool isEmpty() const { return size() == 0; }
    TRVProjectMatch at(qsizetype index) const;
    TRVProjectMatch operator[](qsizetype index) const { return at(index); }
    TRVProjectMatch first() const { return at(0); }
    TRVProjectMatch last() const { return at(size() - 1); }

    // One match's fields without making its record.
    QUuid id(qsizetype index) const;
    qsizetype line(qsizetype index) const { return (*m_entries)[size_t(index)].line; }
    qsizetype column(qsizetype index) const { return (*m_entries)[size_t(index)].column; }
    Regex::Range range(qsizetype index) const {
        const Entry &e = (*m_entries)[size_t(index)];
        return {e.location, e.length};
    }
    QStringView lineText(qsizetype index) const {
        const Entry &e = (*m_entries)[size_t(index)];
        return QStringView(m_text).mid(e.textStart, e.textLength);
    }

    // Hands out records by value.
    class const_iterator {
    public:
        using value_type = TRVProjectMatch;
        using difference_type = qsizetype;
        const_iterator(const TRVProjectMatches *list, qsizetype index) : m_list(list), m_index(index) {}
        TRVProjectMatch operator*() const { return m_list->at(m_index); }
        const_iterator &operator++() {
            ++m_index;
            return *this;
        }
        bool operator==(const const_iterator &other) const { return m_index == other.m_index; }

    private:
        const TRVProjectMatches *m_list;
        qsizetype m_index;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

    bool operator==(const TRVProjectMatches &other) const;

    // ---- Building (one thread) ----
    // The line the next matches are on; `text` must stay as it is until the
    // next line is begun.
    void beginLine(QStringView text);
    // A match on the current line: its 1-based line number, its column
    // (0-based, UTF-16 units) in the line, and its range in the whole text.
    void append(qsizetype line, qsizetype column0, Regex::Range range);
    // Room for `count` matches.
    void reserve(qsizetype count) { ownEntries().reserve(size_t(count)); }
    // Room for `units` of excerpt text.
    void reserveText(qsizetype units) { m_text.reserve(units); }

private:
    // A file's text is at most a few tens of MB: its lines, columns and
    // excerpts count in 32 bits.
    struct Entry {
        qsizetype location = 0;
        qsizetype length = 0;
        qint32 line = 1;
        qint32 column = 1;
        // The excerpt in m_text, and the match inside it.
        qint32 textStart = 0;
        qint32 textLength = 0;
        qint32 inLineLocation = 0;
        qint32 inLineLength = 0;
    };
    // The entries, shared by copies until one is built on.
    std::vector<Entry> &ownEntries();
    std::shared_ptr<std::vector<Entry>> m_entries;
    QString m_text;
    // Identifiers given with whole records; else made from the seed.
    QList<QUuid> m_ids;
    quint64 m_seed = 0;
    // While building: the current line, and where its text starts in m_text
    // when the line is short enough to be every match's excerpt (else -1).
    QStringView m_line;
    qsizetype m_lineStart = -1;
};

// The matches of one file, at most maxMatchesPerFile of them, in text order.
struct TRVProjectFileHits {
    QString id;
    QString path;
    QString displayPath;
    QString name;
    TRVProjectMatches matches;
    QString projectName;
    QString projectKey;
    bool isCurrentProject = false;
    bool operator==(const TRVProjectFileHits &) const = default;
};

// What a headless search found: every file with a match, and how many files it read.
struct TRVHeadlessResult {
    QList<TRVProjectFileHits> files;
    qint64 scanned = 0;
};

// What a project-wide replace did.
struct TRVReplaceOutcome {
    struct OpenChange {
        QString path;
        QString newText;
        // The matches replaced in it.
        qint64 replacedMatches = 0;
        bool operator==(const OpenChange &) const = default;
    };
    // Only what was done counts: the matches and files written, and the open
    // tabs' changes (until one is left alone when it is handed back).
    qint64 replacedMatches = 0;
    qint64 changedFiles = 0;
    QList<OpenChange> openChanges;
    // Paths relative to the replaced folder of the files that were left as they were.
    QStringList writeErrors;
    // Why each of writeErrors was left alone, in the same order.
    QStringList writeErrorReasons;
};

// A file Replace All left as it was, and why.
struct TRVLeftAloneFile {
    QString displayPath;
    QString reason;
    bool operator==(const TRVLeftAloneFile &) const = default;
};

// The current texts of open local text tabs, by standardized absolute path.
using TRVOpenTabTexts = QHash<QString, QString>;

// A window's find and replace across project files. Made empty: no query or
// replacement, scope the current project, nothing running. Its window model is
// set when the search bar is first shown.
//
// The engine beneath it walks a folder without following links, leaves out
// hidden names, the skipped folders, non-text extensions, files over 20 MB and
// files with a NUL in their first 1000 bytes, and reads an open tab's text in
// place of its file.
class TRVProjectSearch : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype maxMatchesPerFile = 500;
    static constexpr qint64 maxFileBytes = 20'000'000;

    static constexpr int debounceMilliseconds = 300;

    explicit TRVProjectSearch(QObject *parent = nullptr);
    ~TRVProjectSearch() override;

    // The clock the pause after typing is waited on (tests move one by hand).
    void setClock(std::shared_ptr<TRVClock> clock);
    // How many walks still run on workers, the runs they belonged to over or not.
    int workersRunning() const;
    // Runs on the worker before each file's hits of the searches started
    // after it are handed over (tests hold a walk there); none to clear it.
    void setBeforeDeliverHookForTesting(std::function<void()> hook) { m_beforeDeliver = std::move(hook); }

    // ---- Observed state: every change is announced by `changed` ----
    TRVSearchWindow *app() const;
    const QString &query() const { return m_query; }
    void setQuery(const QString &value) { assign(m_query, value); }
    const QString &replacement() const { return m_replacement; }
    void setReplacement(const QString &value) { assign(m_replacement, value); }
    TRVSearchScope scope() const { return m_scope; }
    void setScope(TRVSearchScope value) { assign(m_scope, value); }
    bool isCaseSensitive() const { return m_isCaseSensitive; }
    void setIsCaseSensitive(bool value) { assign(m_isCaseSensitive, value); }
    bool isWholeWord() const { return m_isWholeWord; }
    void setIsWholeWord(bool value) { assign(m_isWholeWord, value); }
    bool isRegex() const { return m_isRegex; }
    void setIsRegex(bool value) { assign(m_isRegex, value); }
    const QList<TRVProjectFileHits> &fileHits() const { return m_fileHits; }
    bool isSearching() const { return m_isSearching; }
    bool isReplacing() const { return m_isReplacing; }
    bool patternError() const { return m_patternError; }
    const QString &status() const { return m_status; }
    // The files the last Replace All left alone, until the next search or replace.
    const QList<TRVLeftAloneFile> &leftAlone() const { return m_leftAlone; }
    // What the last Replace All did, kept as long as leftAlone.
    const QString &replaceReport() const { return m_replaceReport; }
    qint64 scannedFiles() const { return m_scannedFiles; }
    // Files looked at so far by the running Replace All (progress).
    qint64 replacedFiles() const { return m_replacedFiles; }
    const QSet<QString> &collapsed() const { return m_collapsed; }
    bool isBarVisible() const { return m_isBarVisible; }
    // Grows whenever the bar's query field is to take the focus (focusRequested).
    int focusToken() const { return m_focusToken; }
    const std::optional<QUuid> &currentMatchID() const { return m_currentMatchID; }

    // ---- Operations (main thread) ----
    // Sets the window the search runs in; observers hear of it even when it is the same.
    void setApp(TRVSearchWindow &app);
    void showBar(TRVSearchWindow &app);
    void hideBar();
    // The query was edited: a search 0.3 s after the last edit, or for an
    // empty query no results at once.
    void queryChanged();
    // An option changed: searches again at once when there is a query.
    void optionsChanged();
    // Starts a new search run. The walk runs on a worker thread and hands
    // each file's hits back here, where the hand-overs of a run that was
    // stopped or replaced meanwhile are dropped.
    void search();
    void stop();
    // Stops, then empties the results, the collapsed files, the current match and the status.
    void clearResults();
    void toggleCollapsed(const QString &fileID);
    // Steps through every match (collapsed files too), wrapping at both ends.
    void stepMatch(int offset);
    void selectMatch(const TRVProjectFileHits &file, const TRVProjectMatch &match);
    // Opens a match in this window's editor, or in its own project's window.
    void openMatch(const TRVProjectFileHits &file, Regex::Range range);
    // Replaces every match in the window's own project (open tabs in the
    // editor only, left unsaved), says what it did, then searches again. The
    // files are replaced on workers while the window goes on; an open tab
    // gets its new text at the end, as one undo step, unless it was edited
    // meanwhile.
    void replaceAll();
    // Ends a running Replace All after the files it is at; what it did stays
    // done and is reported.
    void stopReplacing();

    // ---- Derived values ----
    qint64 totalMatches() const;
    bool hasLocalProject() const;
    QString projectName() const;
    qsizetype linkedProjectCount() const;
    bool canSearch() const;
    bool canReplaceAll() const;
    // The results are those of a search that ran to its end with the current
    // query, options and scope (what a Replace All now would replace).
    bool resultsAreCurrent() const;
    std::optional<qint64> currentMatchIndex() const;
    // The bar's counter: "Invalid expression", "Searching…", "No results",
    // "12 in 3 files", "3 of 12", or nothing without a query.
    QString counterText() const;

    // Folder names never descended into, and extensions (lower case) never read.
    static const QSet<QString> &skippedDirectoryNames();
    static const QSet<QString> &nonTextExtensions();

    // The pattern text for a query: escaped unless it is a regular expression,
    // wrapped in word boundaries for whole words.
    static QString makePattern(const QString &query, bool isRegex, bool isWholeWord);
    // The compiled expression; none when the pattern is not valid.
    static std::optional<Regex> makeExpression(const QString &query, bool isRegex, bool isWholeWord,
                                               bool isCaseSensitive);

    // The excerpt of a line around a match at `column0` (0-based) of `length`
    // units: the whole line up to 200 units, else a window of 200 with "…" at
    // each cut end. Gives the excerpt and the match's range inside it.
    static std::pair<QString, Regex::Range> lineExcerpt(const QString &line, qsizetype column0, qsizetype length);
    // The matches of one text, at most maxMatchesPerFile, empty ones left out.
    static QList<TRVProjectMatch> collectMatches(Regex &expression, const QString &text);

    // Called for every file of a walk that has matches, with the file count so far.
    using HitsSink = std::function<void(TRVProjectFileHits hits, qint64 scanned)>;
    // Walks one root; returns the file count after it (`scanned` plus the files read).
    // `progress` hears the count at every 25th file read without matches.
    static qint64 scanRoot(const TRVSearchRoot &root, bool severalRoots, Regex &expression,
                           const TRVOpenTabTexts &openTexts, qint64 scanned, const HitsSink &deliver,
                           const std::atomic_bool *cancel = nullptr,
                           const std::function<void(qint64)> &progress = {});

    // The all-projects roots of a window: its own project first (named after
    // its bookmark, else its folder), then every other linked project whose
    // folder resolves, each folder once.
    static QList<TRVSearchRoot> projectSearchRoots(const TRVSearchWindow &window);
    // The current project's root for a headless search; none without a folder.
    static std::optional<TRVSearchRoot> currentProjectRoot(const TRVSearchWindow &window);

    // One search without window state; none when the pattern is not valid.
    // The roots and the tabs' texts are taken at once, the folders are walked
    // on worker threads; the walk ends early when the window goes.
    static QCoro::Task<std::optional<TRVHeadlessResult>> runHeadless(const TRVSearchWindow &window, QString query,
                                                                     TRVSearchScope scope, bool isRegex,
                                                                     bool isWholeWord, bool isCaseSensitive);

    // Replaces every match in the files of one folder. Open tabs' texts are
    // replaced in the outcome only; other files are rewritten atomically in
    // the encoding they were read in. A file that can't be written that way
    // (read-only, not permitted, changed since it was read, Latin-1 that
    // can't hold the new text, a replacement that could not finish, a failed
    // write) is left as it was and listed in writeErrors with its reason.
    // Runs on any thread (the files on several); `progress` hears the count
    // of files looked at, in walk order; a set `cancel` ends the walk, and
    // what was done until then stays done.
    static TRVReplaceOutcome performReplace(const QString &folder, const TRVOpenTabTexts &openTexts,
                                            const QString &query, const QString &replacement, bool isRegex,
                                            bool isWholeWord, bool isCaseSensitive,
                                            const std::atomic_bool *cancel = nullptr,
                                            const std::function<void(qint64)> &progress = {},
                                            TRVHardLinks links = TRVHardLinks::writeThrough);
    // performReplace on a worker thread, then the open tabs' new texts handed
    // to them (applyOpenChanges). The tabs' texts are taken now.
    static QCoro::Task<TRVReplaceOutcome> replaceInFolder(Tabs &tabs, QString folder, QString query,
                                                          QString replacement, bool isRegex, bool isWholeWord,
                                                          bool isCaseSensitive, QStringList *unsavedTabs = nullptr,
                                                          TRVHardLinks links = TRVHardLinks::writeThrough);
    // Gives each open change to its tab, through its document as one undo
    // step with the saved text kept, when the tab still holds the text that
    // was `captured`; a tab edited or closed meanwhile is left as it is,
    // listed in writeErrors with its reason and not counted. Gives the paths
    // of the tabs that changed. Main thread.
    static QStringList applyOpenChanges(Tabs &tabs, const TRVOpenTabTexts &captured, const QString &folder,
                                        TRVReplaceOutcome &outcome);
    // Runs between the read and the write of every file the replace pass
    // writes (tests change files there); none to clear it.
    static void setBeforeWriteHookForTesting(std::function<void(const QString &path)> hook);
    // The status text after a Replace All.
    static QString replaceSummary(qint64 replacedMatches, qint64 changedFiles, const QStringList &writeErrors);

signals:
    void changed();
    // A Replace All has ended having changed files on disk.
    void filesReplaced();
    void isBarVisibleChanged();
    void focusRequested();

private:
    struct Run;
    // What a search looked for.
    struct Settings {
        QString query;
        TRVSearchScope scope = TRVSearchScope::currentProject;
        bool isCaseSensitive = false;
        bool isWholeWord = false;
        bool isRegex = false;
        bool operator==(const Settings &) const = default;
    };
    Settings settings() const { return {m_query, m_scope, m_isCaseSensitive, m_isWholeWord, m_isRegex}; }
    // The threads the walks run on, apart from the shared pool: a walk waits
    // on its own readers most of the time, and must not hold the threads
    // other work (file reads, the keyring) needs.
    static QThreadPool &walkPool();
    template <typename T>
    void assign(T &field, const T &value) {
        if (field == value) return;
        field = value;
        emit changed();
    }
    void deliverFileHits(quint64 run, TRVProjectFileHits hits, qint64 scanned);
    void reportScanned(quint64 run, qint64 scanned);
    // Also gives the final count, which the last hand-over may not have had.
    void finishSearch(quint64 run, qint64 scanned);
    void reportReplaced(quint64 run, qint64 files);
    void finishReplace(quint64 run, TRVReplaceOutcome outcome, const TRVOpenTabTexts &captured, const QString &folder,
                       bool stopped);
    void setResults(QList<TRVProjectFileHits> hits);
    void setIsSearching(bool value) { assign(m_isSearching, value); }
    // Searches once the query has rested for the pause, replacing a pause under way.
    void startPause();
    void stopPause() { m_pause.request_stop(); }
    void setStatus(const QString &value) { assign(m_status, value); }

    // The window of the bar, while it is there.
    TRVSearchWindow *m_app = nullptr;
    QPointer<QObject> m_appObject;
    QString m_query;
    QString m_replacement;
    TRVSearchScope m_scope = TRVSearchScope::currentProject;
    bool m_isCaseSensitive = false;
    bool m_isWholeWord = false;
    bool m_isRegex = false;
    QList<TRVProjectFileHits> m_fileHits;
    bool m_isSearching = false;
    bool m_isReplacing = false;
    bool m_patternError = false;
    QString m_status;
    QList<TRVLeftAloneFile> m_leftAlone;
    QString m_replaceReport;
    qint64 m_scannedFiles = 0;
    qint64 m_replacedFiles = 0;
    QSet<QString> m_collapsed;
    bool m_isBarVisible = false;
    int m_focusToken = 0;
    std::optional<QUuid> m_currentMatchID;
    std::shared_ptr<TRVClock> m_clock;
    // Ends the pause after typing under way.
    std::stop_source m_pause;
    // The running search, and the workers not known to have ended (each is
    // waited for when this object goes, since it hands its results here).
    quint64 m_runCounter = 0;
    // What the running search looks for, and what the results were found
    // with when their search ran to its end.
    Settings m_runSettings;
    std::optional<Settings> m_resultsSettings;
    quint64 m_activeRun = 0;
    std::shared_ptr<Run> m_run;
    std::shared_ptr<Run> m_replaceRun;
    QList<QFuture<void>> m_workers;
    std::function<void()> m_beforeDeliver;
};
