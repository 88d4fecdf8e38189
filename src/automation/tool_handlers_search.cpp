// The project search tools: find across the window's projects, and replace
// across its own project, with open tabs changed in the editor only.

#include "platform/command_error.h"
#include "automation/command_frame.h"
#include "publishing/sync_badges.h"
#include "automation/tool_groups.h"
#include "automation/tool_table.h"
#include "search/project_search.h"
#include "state/app_state.h"
#include "state/project_search_window.h"
#include "workspace/open_file.h"
#include "workspace/tabs.h"

#include <QJsonArray>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>

using namespace ToolFrame;
using namespace Qt::StringLiterals;

namespace {

struct SearchFlags {
    bool isRegex = false;
    bool wholeWord = false;
    bool caseSensitive = false;
};

SearchFlags searchFlags(const QJsonObject &arguments) {
    return {optionalBool(arguments, QStringLiteral("isRegex")).value_or(false),
            optionalBool(arguments, QStringLiteral("wholeWord")).value_or(false),
            optionalBool(arguments, QStringLiteral("caseSensitive")).value_or(false)};
}

// The most matches one answer lists, whatever maxFiles and maxMatchesPerFile allow.
constexpr qint64 kMaxAnswerMatches = 10'000;

TRVCommandError invalidQuery() {
    return TRVCommandError(QStringLiteral("invalid_arguments"),
                           QStringLiteral("\"query\" isn't a valid regular expression."));
}

QJsonObject fileHitObject(const TRVProjectFileHits &hits, qint64 maxMatches) {
    QJsonArray matches;
    for (qsizetype i = 0; i < hits.matches.size() && i < maxMatches; ++i) {
        const TRVProjectMatch &match = hits.matches.at(i);
        matches.append(QJsonObject{{QStringLiteral("line"), qint64(match.line)},
                                   {QStringLiteral("column"), qint64(match.column)},
                                   {QStringLiteral("text"), match.lineText}});
    }
    return {{QStringLiteral("path"), hits.path},
            {QStringLiteral("displayPath"), hits.displayPath},
            {QStringLiteral("name"), hits.name},
            {QStringLiteral("project"), hits.projectName},
            {QStringLiteral("isCurrentProject"), hits.isCurrentProject},
            {QStringLiteral("matchCount"), qint64(hits.matches.size())},
            {QStringLiteral("matches"), matches}};
}

// The answer of a search, built (and the search's records freed) on a
// worker: at most maxFiles files, maxMatches matches each and
// kMaxAnswerMatches matches in all; the counts are the whole search's.
QJsonObject searchAnswer(TRVHeadlessResult result, const QString &query, TRVSearchScope scope, qint64 maxFiles,
                         qint64 maxMatches) {
    qint64 totalMatches = 0;
    qint64 listedMatches = 0;
    bool truncated = false;
    QJsonArray files;
    for (const TRVProjectFileHits &hits : std::as_const(result.files)) {
        totalMatches += hits.matches.size();
        const qint64 room = std::min(maxMatches, kMaxAnswerMatches - listedMatches);
        if (files.size() >= maxFiles || room <= 0) {
            truncated = true;
            continue;
        }
        if (hits.matches.size() > room) truncated = true;
        files.append(fileHitObject(hits, room));
        listedMatches += std::min<qint64>(hits.matches.size(), room);
    }
    return {{QStringLiteral("query"), query},
            {QStringLiteral("scope"), rawValue(scope)},
            {QStringLiteral("filesScanned"), result.scanned},
            {QStringLiteral("filesWithMatches"), qint64(result.files.size())},
            {QStringLiteral("totalMatches"), totalMatches},
            {QStringLiteral("truncated"), truncated},
            {QStringLiteral("files"), files}};
}

class ProjectSearchTools : public TRVToolGroup {
public:
    using TRVToolGroup::TRVToolGroup;

    void addTools(TRVToolTable &table) override {
        table.add(u"find.inProject"_s, this, &ProjectSearchTools::findInProject);
        table.add(u"find.replaceInProject"_s, this, &ProjectSearchTools::replaceInProject);
    }

private:
    QCoro::Task<QJsonValue> findInProject(QJsonObject arguments);
    QCoro::Task<QJsonValue> replaceInProject(QJsonObject arguments);
};

} // namespace

std::unique_ptr<TRVToolGroup> makeProjectSearchTools(const TRVToolWindows &windows) {
    return std::make_unique<ProjectSearchTools>(windows);
}

QCoro::Task<QJsonValue> ProjectSearchTools::findInProject(QJsonObject arguments) {
    AppState *window = resolveWindow(arguments);
    const QString query = requiredString(arguments, QStringLiteral("query"));
    const SearchFlags flags = searchFlags(arguments);
    const QString scopeText = optionalString(arguments, QStringLiteral("scope")).value_or(QStringLiteral("currentProject"));
    const std::optional<TRVSearchScope> scope = searchScopeFromRaw(scopeText);
    if (!scope)
        throw TRVCommandError(QStringLiteral("invalid_arguments"),
                              QStringLiteral("\"%1\" isn't a known scope: use currentProject or allProjects.").arg(scopeText));
    if (*scope == TRVSearchScope::currentProject && !window->localFolder()) throw TRVFileOpError::noProject();
    const qint64 maxFiles = optionalInt(arguments, QStringLiteral("maxFiles")).value_or(100);
    const qint64 maxMatches = optionalInt(arguments, QStringLiteral("maxMatchesPerFile")).value_or(20);
    if (maxFiles <= 0 || maxMatches <= 0)
        throw TRVCommandError(QStringLiteral("invalid_arguments"),
                              QStringLiteral("\"maxFiles\" and \"maxMatchesPerFile\" must be greater than zero."));

    // The folders are walked off the main thread; the window may go meanwhile.
    std::optional<TRVHeadlessResult> result = co_await TRVProjectSearch::runHeadless(
        window->searchWindow(), query, *scope, flags.isRegex, flags.wholeWord, flags.caseSensitive);
    if (!result) throw invalidQuery();
    // Millions of match records are turned into the answer and freed off the main thread.
    QFuture<QJsonObject> building =
        QtConcurrent::run(searchAnswer, std::move(*result), query, *scope, maxFiles, maxMatches);
    result.reset();
    co_return co_await building;
}

QCoro::Task<QJsonValue> ProjectSearchTools::replaceInProject(QJsonObject arguments) {
    AppState *window = projectWindow(arguments);
    const QString query = requiredString(arguments, QStringLiteral("query"));
    const QString replacement = requiredString(arguments, QStringLiteral("replacement"), true);
    const SearchFlags flags = searchFlags(arguments);
    if (!TRVProjectSearch::makeExpression(query, flags.isRegex, flags.wholeWord, flags.caseSensitive))
        throw invalidQuery();

    // The files are replaced off the main thread; an open tab gets its new
    // text afterwards only when it was not edited meanwhile. A hard-linked
    // file is replaced, not written through: the link may lead outside the
    // project.
    const QString folder = standardizedPath(*window->localFolder());
    const QPointer<AppState> kept(window);
    QStringList unsavedTabs;
    const TRVReplaceOutcome outcome =
        co_await TRVProjectSearch::replaceInFolder(window->tabs(), folder, query, replacement, flags.isRegex,
                                                   flags.wholeWord, flags.caseSensitive, &unsavedTabs,
                                                   TRVHardLinks::replace);
    // The files written are compared with the server's at once.
    if (kept && outcome.changedFiles > 0) kept->badges().scheduleSyncRecompute(false);
    const QJsonArray unsaved = QJsonArray::fromStringList(unsavedTabs);
    QJsonObject answer{{QStringLiteral("replacedMatches"), outcome.replacedMatches},
                       {QStringLiteral("changedFiles"), outcome.changedFiles},
                       {QStringLiteral("unsavedTabs"), unsaved}};
    if (!outcome.writeErrors.isEmpty())
        answer.insert(QStringLiteral("writeErrors"), QJsonArray::fromStringList(outcome.writeErrors));
    co_return answer;
}
