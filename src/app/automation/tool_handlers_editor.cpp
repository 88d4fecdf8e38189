// The editor and find tools: they read and write the selected tab's document
// (every change one step of its undo history, the tab left unsaved), and
// find, select and format through the find state of the window's code editor,
// which must be on screen.

#include "app/automation/tool_handlers_editor.h"
#include "app/editor/code_text_view.h"
#include "app/editor/find_state.h"
#include "platform/command_error.h"
#include "automation/command_frame.h"
#include "automation/snippet_lookup.h"
#include "automation/tool_group.h"
#include "automation/tool_table.h"
#include "editor/code_document.h"
#include "platform/plain_text.h"
#include "state/app_state.h"
#include "workspace/open_document.h"
#include "workspace/open_file.h"
#include "workspace/tabs.h"
#include "workspace/window_layout.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <algorithm>

using namespace ToolFrame;
using namespace Qt::StringLiterals;

namespace {

// The result of activeEditor() for one tool call. The tab is a copy, while the three pointers are
// borrowed and must not be deleted or kept after the call. document and find are checked for null
// before the struct is built, so the handlers use them without asking again.
struct ActiveEditor {
    AppState *window;
    OpenFile tab;
    OpenDocument *document;
    TRVFindState *find;
};

// Each tool handler here gets its editor through this function, so the conditions below hold
// before any document is read or changed. It fails by throwing, never by returning a half-filled
// struct.
ActiveEditor activeEditor(const TRVToolWindows &windows, const QJsonObject &arguments) {
    AppState *window = windows.resolve(arguments);
    const std::optional<OpenFile> tab = window->tabs().selectedFile();
    if (!tab || tab->kind != TRVFileKind::text)
        throw TRVCommandError(QStringLiteral("not_found"), QStringLiteral("No editable tab is open in this window."));
    // The document comes from the tab and the find state from the window. They are found
    // separately, so nothing yet says that both are about the same text.
    OpenDocument *document = window->tabs().document(tab->id);
    TRVFindState *find = TRVFindState::of(*window);
    // The view stays bound while the preview alone is shown, but it is not on screen then.
    const CodeTextView *view = find ? find->textView() : nullptr;
    // The view must show this very document: some tools edit through the find state's view and
    // others through the document, and editorState() reads both. If the two differed, an edit
    // could land in one text while the answer described another.
    if (!document || !view || view->isReadOnly() || view->codeDocument() != document->codeDocument() ||
        window->layout().editorLayout() == TRVEditorLayout::preview)
        throw toolFailure(QStringLiteral(
            "The code editor isn't on screen in this window. Switch View to Code or Split (view.layout) and try again."));
    return {window, *tab, document, find};
}

// The first `limit` user-perceived characters of the text, then "…" when more follow.
QString cutToCharacters(const QString &text, int limit) {
    // Sizes count UTF-16 units and a character takes at least one, so a text of at most `limit`
    // units can't hold more than `limit` characters. This spares short texts the boundary search.
    if (text.size() <= limit) return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    // The finder starts at 0, so the first boundary it reaches is the end of the first character.
    // With limit 2, "abc" stops at position 2, which is before its end at 3, and gives "ab…". A
    // base letter with a combining accent plus one more letter also has 3 units, but its second
    // character ends at 3, so it comes back whole.
    while (finder.toNextBoundary() != -1) {
        if (++count == limit) {
            const qsizetype end = finder.position();
            return end < text.size() ? text.left(end) + QChar(0x2026) : text;
        }
    }
    // Reached when the text has more units than the limit but fewer characters, as with many
    // surrogate pairs or combining marks.
    return text;
}

// Describes one selected range. `line` is the line of its start, counted by the caller, because
// counting it here would scan the text from the top for each range.
QJsonObject selectionInfo(const TRVTextRange &range, const QString &text, qint64 line) {
    // Filled in over a copy of a finished object: a select-all can answer
    // 100,000 of them, and adding the keys one by one allocates again for each.
    static const QJsonObject caret{
        {QStringLiteral("location"), 0}, {QStringLiteral("length"), 0}, {QStringLiteral("line"), 0}};
    // Built from the caret object, so that both kinds of answer share the same three number keys
    // and differ only in "text".
    static const QJsonObject span = [] {
        QJsonObject object = caret;
        object.insert(QStringLiteral("text"), QString());
        return object;
    }();
    // A caret has no text to report. A range that doesn't fit the text keeps its numbers but gets
    // no "text" key, since cutting it out would give a misleading piece.
    const bool withText = range.length > 0 && range.location >= 0 && range.end() <= text.size();
    QJsonObject info = withText ? span : caret;
    info[QStringLiteral("location")] = qint64(range.location);
    info[QStringLiteral("length")] = qint64(range.length);
    info[QStringLiteral("line")] = line;
    // Only the reported text is cut, to 2000 characters; "length" still gives the full size of the
    // selection.
    if (withText) info[QStringLiteral("text")] = cutToCharacters(text.mid(range.location, range.length), 2000);
    return info;
}

// The common part of the tools' answers. Handlers call it after their change, so the length, the
// selections and the undo flags describe the document as it is afterwards.
QJsonObject editorState(const ActiveEditor &editor) {
    CodeTextView *view = editor.find->textView();
    const QString &text = editor.document->text();
    QJsonArray selections;
    // Line feeds only: CR LF counts once, a lone CR not at all. The ranges come
    // sorted, so the count carries on from the previous one.
    qsizetype counted = 0;
    qint64 line = 1;
    for (const TRVTextRange &range : TRVFindState::selectedRanges(view)) {
        // The clamp keeps the slice below inside the text even for a range that starts outside it.
        const qsizetype before = std::clamp<qsizetype>(range.location, 0, text.size());
        if (before < counted) {
            counted = 0;
            line = 1;
        }
        line += QStringView(text).mid(counted, before - counted).count(QLatin1Char('\n'));
        counted = before;
        selections.append(selectionInfo(range, text, line));
    }
    // "length" is in UTF-16 units, the same units as the locations and lengths of the selections,
    // so a client can compare them directly.
    return QJsonObject{{QStringLiteral("name"), editor.tab.name},
                       {QStringLiteral("path"), tabPath(editor.tab)},
                       {QStringLiteral("length"), qint64(text.size())},
                       {QStringLiteral("selections"), selections},
                       {QStringLiteral("canUndo"), editor.document->canUndo()},
                       {QStringLiteral("canRedo"), editor.document->canRedo()}};
}

// Works on its own copy of the object and returns it, so a handler can add its key to a finished
// state in one expression. A key that is already there is replaced.
QJsonObject withKey(QJsonObject object, const QString &key, const QJsonValue &value) {
    object.insert(key, value);
    return object;
}

// Turns the false of an editing call into a failed tool call; without it the client would get a
// normal state and take the edit as done.
void requireEdited(bool edited) {
    if (!edited) throw toolFailure(QStringLiteral("The active tab can't be edited."));
}

// Serves both directions. The history is asked first, so an empty one is reported as a failure
// instead of answering "undone" or "redone" for a step that didn't happen.
QJsonObject undoOrRedo(const TRVToolWindows &windows, const QJsonObject &arguments, bool redo) {
    const ActiveEditor editor = activeEditor(windows, arguments);
    if (redo) {
        if (!editor.document->canRedo()) throw toolFailure(QStringLiteral("There is nothing to redo in this tab."));
        editor.document->redo();
        return withKey(editorState(editor), QStringLiteral("redone"), true);
    }
    if (!editor.document->canUndo()) throw toolFailure(QStringLiteral("There is nothing to undo in this tab."));
    editor.document->undo();
    return withKey(editorState(editor), QStringLiteral("undone"), true);
}

// Moves the selection to the enclosing or the inner tag and tells whether it moved. Finding
// nothing to select is no error: the answer then has "changed" false.
QJsonObject selectParentOrChild(const TRVToolWindows &windows, const QJsonObject &arguments, bool parent) {
    const ActiveEditor editor = activeEditor(windows, arguments);
    const QString name = editor.tab.name;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Only the part after the last dot counts, in lower case: "page.min.HTML" gives "html" and is
    // accepted, while a name without a dot gives an empty extension and is refused.
    const QString extension = dot < 0 ? QString() : name.mid(dot + 1).toLower();
    if (extension != QLatin1String("html") && extension != QLatin1String("htm"))
        throw invalidArguments(name + QStringLiteral(" isn't an HTML document."));
    // A copy taken before the move, since the selection calls' own results aren't used to learn
    // whether anything changed.
    const auto before = TRVFindState::selectedRanges(editor.find->textView());
    if (parent)
        editor.find->selectParentTag();
    else
        editor.find->selectChildTag();
    const bool changed = TRVFindState::selectedRanges(editor.find->textView()) != before;
    return withKey(editorState(editor), QStringLiteral("changed"), changed);
}

QJsonObject goToLine(const TRVToolWindows &windows, const QJsonObject &arguments) {
    const ActiveEditor editor = activeEditor(windows, arguments);
    const std::optional<qint64> line = optionalInt(arguments, QStringLiteral("line"));
    // A missing line and one below 1 get the same message. No upper bound is checked here; a
    // larger number goes to the find state as it is.
    if (!line || *line < 1) throw invalidArguments(QStringLiteral("\"line\" must be a whole number from 1 up."));
    editor.find->goToLine(qsizetype(*line));
    return editorState(editor);
}

// Maps the formatting kinds that need nothing but a plain tag pair. "color" is left out because it
// needs a value in its opening tag, so formatSelection() handles it before looking here. A kind
// added here also belongs in that function's error message.
const QHash<QString, QString> &inlineFormatTags() {
    static const QHash<QString, QString> tags{
        {QStringLiteral("bold"), QStringLiteral("strong")},      {QStringLiteral("italic"), QStringLiteral("em")},
        {QStringLiteral("underline"), QStringLiteral("u")},      {QStringLiteral("code"), QStringLiteral("code")},
        {QStringLiteral("strikethrough"), QStringLiteral("s")},  {QStringLiteral("superscript"), QStringLiteral("sup")},
        {QStringLiteral("subscript"), QStringLiteral("sub")},
    };
    return tags;
}

// Builds the opening and closing markup first and asks for the editor only then, so a wrong kind
// or colour is reported as such even when no editor is on screen.
QJsonObject formatSelection(const TRVToolWindows &windows, const QJsonObject &arguments) {
    const QString kind = requiredString(arguments, QStringLiteral("kind"));
    QString before;
    QString after;
    if (kind == QLatin1String("color")) {
        // Spaces and tabs around the colour are dropped before the check. " #FF8800 " becomes
        // "#FF8800" and is written in lower case as #ff8800; colour names and the short form #f80
        // are refused.
        const QString color = trimSpacesAndTabs(requiredString(arguments, QStringLiteral("color")));
        static const QRegularExpression hex(QStringLiteral("^#[0-9A-Fa-f]{6}$"));
        if (!hex.match(color).hasMatch()) throw invalidArguments(QStringLiteral("\"color\" must be written as #rrggbb."));
        before = QStringLiteral("<span style=\"color: ") + color.toLower() + QStringLiteral("\">");
        after = QStringLiteral("</span>");
    } else {
        const auto tag = inlineFormatTags().constFind(kind);
        // Both calls return the same static table, which is what makes the two iterators
        // comparable.
        if (tag == inlineFormatTags().constEnd())
            throw invalidArguments(QLatin1Char('"') + kind +
                                      QStringLiteral("\" isn't a formatting kind: use bold, italic, underline, color, "
                                                     "code, strikethrough, superscript or subscript."));
        before = QLatin1Char('<') + *tag + QLatin1Char('>');
        after = QStringLiteral("</") + *tag + QLatin1Char('>');
    }
    const ActiveEditor editor = activeEditor(windows, arguments);
    requireEdited(editor.find->wrapSelection(before, after));
    return editorState(editor);
}

QJsonObject applyParagraphFormat(const TRVToolWindows &windows, const QJsonObject &arguments) {
    static const QStringList formats{"p", "h1", "h2", "h3", "h4", "h5", "h6", "pre", "blockquote", "div"};
    // Lowered before the check, so "H2" is accepted and the tag written into the document is "h2".
    const QString tag = requiredString(arguments, QStringLiteral("tag")).toLower();
    if (!formats.contains(tag))
        throw invalidArguments(QLatin1Char('"') + tag + QStringLiteral("\" isn't a paragraph format: use ") +
                                  formats.join(QStringLiteral(", ")) + QLatin1Char('.'));
    const ActiveEditor editor = activeEditor(windows, arguments);
    requireEdited(editor.find->wrapSelection(QLatin1Char('<') + tag + QLatin1Char('>'), QStringLiteral("</") + tag + QLatin1Char('>')));
    return editorState(editor);
}

// The two list types build a list through insertList(), while "item" only wraps the selection. An
// unknown type throws before anything is edited.
QJsonObject applyListFormat(const TRVToolWindows &windows, const QJsonObject &arguments) {
    const QString type = requiredString(arguments, QStringLiteral("type"));
    const ActiveEditor editor = activeEditor(windows, arguments);
    bool edited = false;
    if (type == QLatin1String("unordered"))
        edited = editor.find->insertList(false);
    else if (type == QLatin1String("ordered"))
        edited = editor.find->insertList(true);
    else if (type == QLatin1String("item"))
        edited = editor.find->wrapSelection(QStringLiteral("<li>"), QStringLiteral("</li>"));
    else
        throw invalidArguments(QLatin1Char('"') + type +
                                  QStringLiteral("\" isn't a list type: use unordered, ordered or item."));
    requireEdited(edited);
    return editorState(editor);
}

// ---- Find group ----

// Copies the call's search settings into the find state; whether any changed.
bool applyFindArguments(const QJsonObject &arguments, TRVFindState &find) {
    bool changed = false;
    // Settings that a call leaves out keep the value of the find state, so a client can set a
    // query once and then step through its matches. An empty query is refused, unlike a missing
    // one.
    if (const std::optional<QString> query = optionalString(arguments, QStringLiteral("query"))) {
        if (query->isEmpty()) throw invalidArguments(QStringLiteral("\"query\" can't be empty."));
        // Compared before setting, because the result decides what editorFind() does: repeating
        // the same query must count as unchanged, or "next" would start the search over each time
        // and never advance.
        if (*query != find.query()) {
            find.setQuery(*query);
            changed = true;
        }
    }
    // Pairs each argument with its getter and setter, so that the three switches go through the
    // same compare-and-set step as the query.
    const struct {
        const char *key;
        bool (TRVFindState::*get)() const;
        void (TRVFindState::*set)(bool);
    } flags[] = {
        {"regex", &TRVFindState::isRegex, &TRVFindState::setIsRegex},
        {"caseSensitive", &TRVFindState::isCaseSensitive, &TRVFindState::setIsCaseSensitive},
        {"wholeWord", &TRVFindState::isWholeWord, &TRVFindState::setIsWholeWord},
    };
    for (const auto &flag : flags) {
        const std::optional<bool> value = optionalBool(arguments, QString::fromLatin1(flag.key));
        if (value && *value != (find.*flag.get)()) {
            (find.*flag.set)(*value);
            changed = true;
        }
    }
    if (find.query().isEmpty()) throw invalidArguments(QStringLiteral("\"query\" is required: no search is set yet."));
    return changed;
}

// Checks the outcome of the search before building an answer, since an invalid pattern or a
// stopped search would otherwise look like a search without matches.
QJsonObject findResult(const ActiveEditor &editor) {
    const TRVFindState &find = *editor.find;
    if (find.patternError()) throw invalidArguments(QStringLiteral("\"query\" isn't a valid regular expression."));
    if (find.lastSearchTimedOut()) throw toolFailure(QStringLiteral("The search took too long and was stopped."));
    QJsonObject result = editorState(editor);
    result.insert(QStringLiteral("query"), find.query());
    result.insert(QStringLiteral("matchCount"), qint64(find.results().size()));
    // Counted from 1 for the client: index 0 of three matches gives "currentMatch" 1 and
    // "matchCount" 3. The key is left out when no match is current.
    if (find.hasCurrentMatch()) result.insert(QStringLiteral("currentMatch"), qint64(*find.currentIndex() + 1));
    return result;
}

QJsonObject editorFind(const TRVToolWindows &windows, const QJsonObject &arguments) {
    const ActiveEditor editor = activeEditor(windows, arguments);
    TRVFindState &find = *editor.find;
    const QString action = optionalString(arguments, QStringLiteral("action")).value_or(QStringLiteral("next"));
    if (action == QLatin1String("next") || action == QLatin1String("previous")) {
        // A changed search is run anew instead of moved on, so with new settings "previous" does
        // the same as "next". Only a repeated search steps forward or back.
        if (applyFindArguments(arguments, find))
            find.refreshMatches(true);
        else
            find.moveToMatch(action == QLatin1String("next") ? 1 : -1);
    } else if (action == QLatin1String("open")) {
        find.open(false);
        // Opening without any query is allowed, but applyFindArguments() throws when none is given
        // and none is set, so it is skipped then.
        if (arguments.contains(QStringLiteral("query")) || !find.query().isEmpty()) {
            applyFindArguments(arguments, find);
            find.refreshMatches(true);
        }
    } else if (action == QLatin1String("selectAll")) {
        // Without a "query" the find state's settings are used as they stand, and the switches in
        // the call aren't read.
        if (arguments.contains(QStringLiteral("query"))) applyFindArguments(arguments, find);
        find.selectAllOccurrences();
    } else if (action == QLatin1String("addNext")) {
        find.addNextOccurrence();
    } else if (action == QLatin1String("skipNext")) {
        find.skipToNextOccurrence();
    } else if (action == QLatin1String("useSelection")) {
        // Asked first so that an empty selection is reported, not followed by a search with the
        // earlier query.
        if (!find.selectedText()) throw invalidArguments(QStringLiteral("Nothing is selected in the editor."));
        find.useSelectionForFind();
    } else {
        throw invalidArguments(QLatin1Char('"') + action +
                                  QStringLiteral("\" isn't a find action: use next, previous, open, selectAll, addNext, "
                                                 "skipNext or useSelection."));
    }
    return findResult(editor);
}

// Replaces the current match or all of them. Finding nothing is a normal answer with "replaced" 0.
QJsonObject editorReplace(const TRVToolWindows &windows, const QJsonObject &arguments) {
    const ActiveEditor editor = activeEditor(windows, arguments);
    TRVFindState &find = *editor.find;
    const bool changed = applyFindArguments(arguments, find);
    find.setReplacement(requiredString(arguments, QStringLiteral("replacement"), true));
    const bool all = optionalBool(arguments, QStringLiteral("all")).value_or(false);
    qint64 replaced = 0;
    if (all) {
        replaced = find.replaceAll();
    } else {
        // With changed settings the current match may belong to the earlier search, so matches are
        // refreshed before one is replaced. An unchanged search with a current match goes straight
        // to the replacement and keeps its place.
        if (changed || !find.hasCurrentMatch()) find.refreshMatches(true);
        if (find.hasCurrentMatch()) {
            find.replaceCurrent();
            replaced = 1;
        }
    }
    return withKey(findResult(editor), QStringLiteral("replaced"), replaced);
}

QJsonObject insertSnippet(const TRVToolWindows &windows, const QJsonObject &arguments) {
    const QString category = requiredString(arguments, QStringLiteral("category"));
    const QString name = requiredString(arguments, QStringLiteral("name"));
    // The snippet is looked up before the editor is asked for.
    const TRVSnippetMatch found = findSnippet(category, name);
    const ActiveEditor editor = activeEditor(windows, arguments);
    // Inserted through the document, not the find state; activeEditor() has made sure that the
    // view on screen shows this document.
    requireEdited(editor.document->insertAtSelection(found.body));
    return withKey(editorState(editor), QStringLiteral("inserted"), found.label);
}

// The editor, find and snippet-inserting tools, on the window's code editor.
class EditorTools : public TRVToolGroup {
public:
    using TRVToolGroup::TRVToolGroup;

    void addTools(TRVToolTable &table) override {
        // The lambdas capture nothing, so they convert to plain function pointers and fit in one
        // table with the handlers that need no extra argument.
        const struct {
            QString name;
            QJsonObject (*handler)(const TRVToolWindows &, const QJsonObject &);
        } tools[] = {
            {u"editor.undo"_s, [](const TRVToolWindows &w, const QJsonObject &a) { return undoOrRedo(w, a, false); }},
            {u"editor.redo"_s, [](const TRVToolWindows &w, const QJsonObject &a) { return undoOrRedo(w, a, true); }},
            {u"editor.selectParent"_s,
             [](const TRVToolWindows &w, const QJsonObject &a) { return selectParentOrChild(w, a, true); }},
            {u"editor.selectChild"_s,
             [](const TRVToolWindows &w, const QJsonObject &a) { return selectParentOrChild(w, a, false); }},
            {u"editor.goToLine"_s, goToLine},
            {u"editor.format"_s, formatSelection},
            {u"editor.paragraph"_s, applyParagraphFormat},
            {u"editor.list"_s, applyListFormat},
            {u"editor.find"_s, editorFind},
            {u"editor.replace"_s, editorReplace},
            {u"editor.insertSnippet"_s, insertSnippet},
        };
        for (const auto &tool : tools) {
            // The function pointer is copied into the closure, as the local table is gone when a
            // tool is called. The closure also holds `this`, so the group must live as long as its
            // tools can be called; windows() is asked at each call.
            table.addImmediate(tool.name, [this, handler = tool.handler](const QJsonObject &arguments) {
                return handler(windows(), arguments);
            });
        }
    }
};

std::unique_ptr<TRVToolGroup> makeEditorTools(const TRVToolWindows &windows) {
    return std::make_unique<EditorTools>(windows);
}

} // namespace

// Hands over the factory instead of a group, because a group needs its TRVToolWindows, which isn't
// known here.
void installEditorTools() { installToolGroup(makeEditorTools); }
