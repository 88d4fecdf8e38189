// The snippet tools: what the Insert menu, the Elements palette and the
// Snippets palette can insert, listed, inserted into a window's active tab,
// and new snippets saved among the user's own.

#include "automation/command_frame.h"
#include "automation/snippet_lookup.h"
#include "automation/tool_catalog_entry.h"
#include "automation/tool_groups.h"
#include "automation/tool_table.h"
#include "palettes/element_library.h"
#include "palettes/snippet_expansion.h"
#include "palettes/snippet_store.h"
#include "platform/command_error.h"
#include "platform/plain_text.h"

#include <QJsonArray>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

using namespace ToolFrame;
using namespace Qt::StringLiterals;

namespace {

// Lists, looks up and saves snippets from three sources: the element library, generated heading
// tags and the user's snippet store. Listing checks the category first, then builds the JSON on a
// worker from values handed to it. The lookup searches one category for one name and either
// returns its text or throws. Saving changes the store and then waits for the write before
// answering. Library categories get their names by position, so the name list and the library must
// keep the same order. Category names are compared exactly when listing, but without regard to
// case in the lookup.
const QString kHeading = QStringLiteral("Heading");
const QString kSnippets = QStringLiteral("Snippets");

// Owns a copy of the snippet, so a row doesn't depend on the library it came from. No folder means
// a root snippet, which differs from a folder with an empty name.
struct UserSnippet {
    TRVSnippet snippet;
    std::optional<QString> folder;
};

struct HeadingEntry {
    QString name;
    QString body;
};

// One arg call fills both %1 marks in the body, so n = 2 gives the name "H2" and the body
// "<h2></h2>".
QList<HeadingEntry> headingEntries() {
    QList<HeadingEntry> entries;
    for (int n = 1; n <= 6; ++n)
        entries.append({QStringLiteral("H%1").arg(n), QStringLiteral("<h%1></h%1>").arg(n)});
    return entries;
}

// The most user snippets one snippets.list answer lists.
constexpr qsizetype kMaxListedSnippets = 2000;

// The root snippets, then each folder's snippets, in order.
QList<UserSnippet> allUserSnippets(const TRVSnippetLibrary &library = TRVSnippetStore::shared().library()) {
    // The default argument reads the shared store, as findSnippet does. snippetListing passes the
    // library copied for its worker instead, so the worker doesn't read the store.
    QList<UserSnippet> out;
    // The order decides between duplicates: findSnippet takes the first match, so a root snippet
    // named "box" wins over one of that name in a folder.
    for (const TRVSnippet &snippet : library.rootSnippets) out.append({snippet, std::nullopt});
    for (const TRVSnippetFolder &folder : library.folders)
        for (const TRVSnippet &snippet : folder.snippets) out.append({snippet, folder.name});
    return out;
}

// The six element categories' names, in the element library's order.
QStringList elementCategoryNames() { return TRVToolCatalog::snippetCategoryNames().mid(0, 6); }

// A category holds groups and a group holds items, even where there is just one group, as for the
// headings and the user's snippets. A client can thus walk the whole answer in one way.
QJsonObject categoryObject(const QString &name, const QJsonArray &groups) {
    return QJsonObject{{QStringLiteral("category"), name}, {QStringLiteral("groups"), groups}};
}

QJsonObject groupObject(const QString &title, const QJsonArray &items) {
    return QJsonObject{{QStringLiteral("title"), title}, {QStringLiteral("items"), items}};
}

// Keeps no data of its own. Neither handler resolves a window, since the element library and the
// user's snippets are shared by the process.
class SnippetTools : public TRVToolGroup {
public:
    using TRVToolGroup::TRVToolGroup;

    void addTools(TRVToolTable &table) override {
        table.add(u"snippets.list"_s, this, &SnippetTools::listSnippets);
        table.add(u"snippets.add"_s, this, &SnippetTools::addSnippet);
    }

private:
    // Built on a worker from the libraries as they are when asked.
    QCoro::Task<QJsonValue> listSnippets(QJsonObject arguments);
    // Appends to "My Snippets" (made when missing); answers once the
    // preferences file holds it, and fails when it couldn't be saved.
    QCoro::Task<QJsonValue> addSnippet(QJsonObject arguments);
};

} // namespace

std::unique_ptr<TRVToolGroup> makeSnippetTools(const TRVToolWindows &windows) {
    return std::make_unique<SnippetTools>(windows);
}

namespace {

// The listing of the element library's categories, the Heading entries and
// the user's snippets (at most kMaxListedSnippets), or of the one category.
QJsonObject snippetListing(const QList<TRVElementCategory> *elementLibrary, const QStringList &names,
                           const TRVSnippetLibrary &userLibrary, const std::optional<QString> &category,
                           const QString &triggerPrefix) {
    QJsonArray categories;
    // QtConcurrent::run copies its arguments, so the library arrives as a pointer. It isn't tested
    // for null and must outlive the worker.
    const QList<TRVElementCategory> &library = *elementLibrary;
    // names[i] labels library[i], so the loop ends with the shorter list. A category that isn't
    // wanted is skipped inside the loop, which keeps the two indexes in step.
    for (qsizetype i = 0; i < library.size() && i < names.size(); ++i) {
        if (category && *category != names[i]) continue;
        QJsonArray groups;
        for (const TRVElementGroup &group : library[i].groups) {
            QJsonArray items;
            for (const TRVElement &element : group.elements)
                items.append(QJsonObject{{QStringLiteral("id"), element.id},
                                         {QStringLiteral("name"), element.name},
                                         {QStringLiteral("snippet"), element.snippet}});
            groups.append(groupObject(group.title, items));
        }
        categories.append(categoryObject(names[i], groups));
    }
    if (!category || *category == kHeading) {
        QJsonArray items;
        // The id is the name in lower case, "h2" for "H2". findSnippet compares in lower case, so
        // it finds the entry by either.
        for (const HeadingEntry &entry : headingEntries())
            items.append(QJsonObject{{QStringLiteral("id"), entry.name.toLower()},
                                     {QStringLiteral("name"), entry.name},
                                     {QStringLiteral("snippet"), entry.body}});
        categories.append(categoryObject(kHeading, QJsonArray{groupObject(kHeading, items)}));
    }
    bool truncated = false;
    if (!category || *category == kSnippets) {
        QJsonArray items;
        for (const UserSnippet &user : allUserSnippets(userLibrary)) {
            // Tested before appending, so exactly 2000 snippets are listed without the flag; the
            // 2001st sets it and ends the loop.
            if (items.size() >= kMaxListedSnippets) {
                truncated = true;
                break;
            }
            QJsonObject item{{QStringLiteral("id"), identifierText(user.snippet.id)},
                             {QStringLiteral("name"), user.snippet.name},
                             {QStringLiteral("trigger"), user.snippet.trigger},
                             {QStringLiteral("snippet"), user.snippet.body}};
            // Root snippets have no "folder" field at all, so its absence tells them apart.
            if (user.folder) item.insert(QStringLiteral("folder"), *user.folder);
            items.append(item);
        }
        categories.append(
            categoryObject(kSnippets, QJsonArray{groupObject(QStringLiteral("My Snippets and folders"), items)}));
    }
    QJsonObject answer{{QStringLiteral("categories"), categories}, {QStringLiteral("triggerPrefix"), triggerPrefix}};
    // Added only when true: an answer without the field lists all the snippets it was asked for.
    if (truncated) answer.insert(QStringLiteral("truncated"), true);
    return answer;
}

} // namespace

QCoro::Task<QJsonValue> SnippetTools::listSnippets(QJsonObject arguments) {
    const std::optional<QString> category = optionalString(arguments, QStringLiteral("category"));
    // Built once and never changed: the worker reads it in place.
    const QList<TRVElementCategory> &elements = TRVElementCategory::all();
    // Names beyond the library's size are cut off, so asking for a category without content is
    // refused below instead of giving an empty list. With four library categories, only the first
    // four names would pass.
    const QStringList names = elementCategoryNames().mid(0, elements.size());
    if (category && !names.contains(*category) && *category != kHeading && *category != kSnippets)
        throw TRVCommandError(QStringLiteral("invalid_arguments"),
                              QStringLiteral("\"%1\" isn't a snippet category.").arg(*category));
    // The user's library and the prefix are read here, before the worker starts, and copied into
    // the task. Changes made to the store during the build therefore don't reach this answer.
    QFuture<QJsonObject> building =
        QtConcurrent::run(snippetListing, &elements, names, TRVSnippetStore::shared().library(), category,
                          snippetTriggerPrefix().value_or(QString()));
    co_return co_await building;
}

// The category picks one source and the others aren't tried: "H1" under Snippets searches the
// user's snippets only. The name is trimmed and lowered before comparing, while the category is
// compared as passed, apart from case.
TRVSnippetMatch findSnippet(const QString &category, const QString &name) {
    const QString needle = trimSpacesAndTabs(name).toLower();
    auto sameName = [](const QString &a, const QString &b) { return a.compare(b, Qt::CaseInsensitive) == 0; };
    if (sameName(category, kHeading)) {
        for (const HeadingEntry &entry : headingEntries())
            if (entry.name.toLower() == needle) return {entry.name, entry.body};
    } else if (sameName(category, kSnippets)) {
        for (const UserSnippet &user : allUserSnippets()) {
            const TRVSnippet &s = user.snippet;
            // The id, the name or the trigger may match. An empty trigger is ruled out first, or a
            // blank name would match the first snippet that has no trigger.
            if (identifierText(s.id).toLower() != needle && s.name.toLower() != needle &&
                (s.trigger.isEmpty() || s.trigger.toLower() != needle))
                continue;
            // The search ends at the first match even when its body is empty, so the caller learns
            // that the snippet exists; a later one with the same name isn't tried.
            if (s.body.isEmpty())
                throw TRVCommandError(QStringLiteral("failed"),
                                      QStringLiteral("The snippet \"%1\" has no body yet.").arg(s.name));
            return {s.name, s.body};
        }
    } else {
        const QStringList names = elementCategoryNames();
        qsizetype index = -1;
        for (qsizetype i = 0; i < names.size() && index < 0; ++i)
            if (sameName(category, names[i])) index = i;
        // An unknown category is an invalid argument, while an unknown name in a known category
        // falls through to "not_found" at the end.
        if (index < 0)
            throw TRVCommandError(QStringLiteral("invalid_arguments"),
                                  QStringLiteral("\"%1\" isn't a snippet category: see snippets.list.").arg(category));
        const QList<TRVElementCategory> &library = TRVElementCategory::all();
        // The names may outnumber the library's categories. A name without a category skips the
        // search and ends as "not_found".
        if (index < library.size()) {
            for (const TRVElementGroup &group : library[index].groups)
                for (const TRVElement &element : group.elements)
                    if (element.id.toLower() == needle || element.name.toLower() == needle)
                        return {element.name, element.snippet};
        }
    }
    throw TRVCommandError(QStringLiteral("not_found"),
                          QStringLiteral("There is no snippet \"%1\" in %2. See snippets.list.").arg(name, category));
}

QCoro::Task<QJsonValue> SnippetTools::addSnippet(QJsonObject arguments) {
    const QString name = requiredString(arguments, QStringLiteral("name")).trimmed();
    // Not trimmed, unlike the name and trigger: indentation and line breaks at the ends are part
    // of the snippet's text.
    const QString body = requiredString(arguments, QStringLiteral("body"));
    const QString trigger =
        optionalString(arguments, QStringLiteral("trigger")).value_or(QString()).trimmed();
    const QUuid id = TRVSnippetStore::shared().addSnippet(name, trigger, body);
    // Built before the wait from the trimmed local values and the new id, so it describes this
    // snippet whatever happens to the store meanwhile.
    const QJsonObject added{{QStringLiteral("id"), identifierText(id)},
                            {QStringLiteral("name"), name},
                            {QStringLiteral("trigger"), trigger},
                            {QStringLiteral("folder"), QString::fromLatin1(TRVSnippetStore::myFolderName)}};
    // Answered once the preferences file holds it; the window goes on meanwhile.
    if (const std::optional<QString> failure = co_await TRVSnippetStore::shared().saved())
        throw TRVCommandError(QStringLiteral("failed"), *failure);
    co_return added;
}
