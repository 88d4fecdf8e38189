#pragma once

#include "platform/regex.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <atomic>
#include <functional>
#include <optional>

class AppState;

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

// The matches of one file, at most maxMatchesPerFile of them, in text order.
struct TRVProjectFileHits {
    QString id;
    QString path;
    QString displayPath;
    QString name;
    QList<TRVProjectMatch> matches;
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
        bool operator==(const OpenChange &) const = default;
    };
    qint64 replacedMatches = 0;
    qint64 changedFiles = 0;
    QList<OpenChange> openChanges;
    // Paths relative to the replaced folder of the files that were left as they were.
    QStringList writeErrors;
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

    explicit TRVProjectSearch(QObject *parent = nullptr);

    QString query;
    QString replacement;
    TRVSearchScope scope = TRVSearchScope::currentProject;
    bool isRunning = false;
    QPointer<AppState> state;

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
    static qint64 scanRoot(const TRVSearchRoot &root, bool severalRoots, Regex &expression,
                           const TRVOpenTabTexts &openTexts, qint64 scanned, const HitsSink &deliver,
                           const std::atomic_bool *cancel = nullptr);

    // The all-projects roots of a window: its own project first (named after
    // its bookmark, else its folder), then every other linked project whose
    // folder resolves, each folder once.
    static QList<TRVSearchRoot> projectSearchRoots(const AppState &window);
    // The current project's root for a headless search; none without a folder.
    static std::optional<TRVSearchRoot> currentProjectRoot(const AppState &window);

    // One search without window state; none when the pattern is not valid.
    static std::optional<TRVHeadlessResult> runHeadless(const AppState &window, const QString &query,
                                                        TRVSearchScope scope, bool isRegex, bool isWholeWord,
                                                        bool isCaseSensitive);

    // Replaces every match in the files of one folder. Open tabs' texts are
    // replaced in the outcome only; other files are rewritten atomically in
    // the encoding they were read in (UTF-8 when Latin-1 can't hold the new
    // text). A read-only file, or one whose replacement could not finish, is
    // left as it was and listed in writeErrors.
    static TRVReplaceOutcome performReplace(const QString &folder, const TRVOpenTabTexts &openTexts,
                                            const QString &query, const QString &replacement, bool isRegex,
                                            bool isWholeWord, bool isCaseSensitive);
    // The status text after a Replace All.
    static QString replaceSummary(qint64 replacedMatches, qint64 changedFiles, const QStringList &writeErrors);
};
