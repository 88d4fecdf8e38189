// The tool groups' catalogue entries, each group in its own order, and the
// groups joined in the order the listing serves them.

#include "automation/command_server.h"
#include "automation/tool_catalog_entry.h"
#include "search/nu_checker.h"

using namespace Qt::StringLiterals;
using namespace TRVToolCatalog;

// The element library's categories in order, then the Heading entries and
// the user's snippets.
const QStringList &TRVCommandServer::snippetCategoryNames() {
    // Built on the first call and handed out by reference afterwards, so callers share one list.
    // Both snippet tools below take their "category" enum from it, and the order here is the order
    // a client sees. Inside this class an unqualified snippetCategoryNames() finds this member
    // before the namespace function of the same name.
    static const QStringList names{u"HTML"_s, u"Form"_s, u"CSS"_s, u"jQuery Mobile"_s, u"PHP"_s, u"Markdown"_s,
                                   u"Heading"_s, u"Snippets"_s};
    return names;
}

// The eight editor tools all act on a window's active tab, so each takes the optional "window".
// Undo, redo and the two selection steps need nothing else and pass an empty argument list.
QJsonArray TRVCommandServer::editorToolCatalog() {
    // The tools are meant to be chained, and the descriptions are what tells a client so: a
    // selection made by editor.goToLine or editor.find is what editor.format then wraps. In
    // editor.format "color" is needed only when "kind" is "color". A list of required names cannot
    // express that condition, so the argument is listed as optional and its description states the
    // rule. Keep the two in step when a kind is added: a kind with its own parameter needs the
    // same treatment.
    return {
        entry(u"editor.undo"_s,
              u"Undo the last change in the window's active tab, as Edit ▸ Undo does. Every tab keeps its own undo history."_s,
              {}, Window::taken),
        entry(u"editor.redo"_s,
              u"Redo the last undone change in the window's active tab, as Edit ▸ Redo does."_s,
              {}, Window::taken),
        entry(u"editor.selectParent"_s,
              u"Select the HTML element that encloses the selection, from its opening to its closing tag — Edit ▸ Select Parent Tag. Calling it again climbs to the next parent."_s,
              {}, Window::taken),
        entry(u"editor.selectChild"_s,
              u"Select the first child element of the selected element — Edit ▸ Select Child."_s,
              {}, Window::taken),
        entry(u"editor.goToLine"_s,
              u"Move to a line of the active tab and select it — Edit ▸ Go to Line. Numbers past the end land on the last line."_s,
              {{u"line"_s, integerArgument(u"Line number, starting at 1."_s), Need::required}}, Window::taken),
        entry(u"editor.format"_s,
              u"Wrap the selection in an inline tag, as Edit ▸ Text does: bold <strong>, italic <em>, underline <u>, code <code>, strikethrough <s>, superscript <sup>, subscript <sub>, or color <span style=\"color: …\">. With nothing selected the empty tags land at the cursor. Select text first with editor.find or editor.goToLine."_s,
              {{u"kind"_s, stringEnumSchema(u"Formatting to apply."_s, {u"bold"_s, u"italic"_s, u"underline"_s, u"color"_s, u"code"_s, u"strikethrough"_s, u"superscript"_s, u"subscript"_s}), Need::required},
               {u"color"_s, stringArgument(u"Color as #rrggbb. Required when kind is color."_s)}}, Window::taken),
        entry(u"editor.paragraph"_s,
              u"Wrap the selection in a block tag, as Edit ▸ Paragraph Format does."_s,
              {{u"tag"_s, stringEnumSchema(u"Block to apply."_s, {u"p"_s, u"h1"_s, u"h2"_s, u"h3"_s, u"h4"_s, u"h5"_s, u"h6"_s, u"pre"_s, u"blockquote"_s, u"div"_s}), Need::required}}, Window::taken),
        entry(u"editor.list"_s,
              u"Turn the selection into a list, as Edit ▸ List does: every non-empty selected line becomes an <li> of a <ul> or <ol>; \"item\" wraps the selection in a single <li>."_s,
              {{u"type"_s, stringEnumSchema(u"List to make."_s, {u"unordered"_s, u"ordered"_s, u"item"_s}), Need::required}}, Window::taken),
    };
}

// Search and replace share the current search, which is why "query" is optional in both: leaving
// it out means carrying on with the one already set. A client can therefore call editor.find with
// a query and then editor.replace with only a replacement.
QJsonArray TRVCommandServer::findToolCatalog() {
    // In editor.replace the replacement is required although it may be empty. An empty string
    // deletes the match, so leaving the argument out must not be mistaken for it. The three
    // matching options, "regex", "caseSensitive" and "wholeWord", are written out in both entries
    // with the same wording; a change to one belongs in the other too, or the client is told two
    // different things about the same search.
    return {
        entry(u"editor.find"_s,
              u"Search the window's active tab, as the Find menu does for the current document. The match found is selected in the editor, so editor.format, editor.paragraph or editor.replace can act on it. Actions: next and previous (Find Next / Find Previous; a new query starts from the last match), open (Find in Current Document…: also shows the find bar), selectAll (Find All and Select: one cursor per match), addNext and skipNext (Add / Skip and Add Next Match to Selection, on the selected word), useSelection (Use Selection for Find)."_s,
              {{u"query"_s, stringArgument(u"Text to look for, or a regular expression when regex is true. Leave it out to keep the current search."_s)},
               {u"action"_s, stringEnumSchema(u"What to do. Defaults to next."_s, {u"next"_s, u"previous"_s, u"open"_s, u"selectAll"_s, u"addNext"_s, u"skipNext"_s, u"useSelection"_s})},
               {u"regex"_s, booleanArgument(u"Treat the query as an ICU regular expression."_s)},
               {u"caseSensitive"_s, booleanArgument(u"Match upper and lower case exactly."_s)},
               {u"wholeWord"_s, booleanArgument(u"Match whole words only."_s)}}, Window::taken),
        entry(u"editor.replace"_s,
              u"Replace in the window's active tab, as Find ▸ Replace and Replace All do. Without \"all\" only the current match is replaced and the next one is selected. The change can be undone with editor.undo and still needs saving."_s,
              {{u"query"_s, stringArgument(u"Text to replace, or a regular expression when regex is true. Leave it out to keep the current search."_s)},
               {u"replacement"_s, stringArgument(u"Replacement text. With regex it is a template, so $1 is the first capture group; an empty string deletes the match."_s), Need::required},
               {u"all"_s, booleanArgument(u"Replace every match at once, as one undo step. Defaults to false."_s)},
               {u"regex"_s, booleanArgument(u"Treat the query as an ICU regular expression."_s)},
               {u"caseSensitive"_s, booleanArgument(u"Match upper and lower case exactly."_s)},
               {u"wholeWord"_s, booleanArgument(u"Match whole words only."_s)}}, Window::taken),
    };
}

// Listing and saving snippets do not depend on a window, so those two entries are Window::none;
// only inserting, which needs a cursor in an active tab, takes one.
QJsonArray TRVCommandServer::snippetToolCatalog() {
    // The category is a filter in snippets.list, where leaving it out means all of them, but
    // required in editor.insertSnippet, where it goes together with the id or name to pick the
    // snippet. Both enums follow snippetCategoryNames() by themselves. The description of
    // snippets.list spells the categories out by hand, so a category added to that list has to be
    // added to this text as well.
    return {
        entry(u"snippets.list"_s,
              u"List everything the Insert menu and the Snippets palette can insert: the element library by category (HTML, Form, CSS, jQuery Mobile, PHP, Markdown), the Heading submenu, and the user's own snippets with their triggers. Pass the category and the id or name to editor.insertSnippet."_s,
              {{u"category"_s, stringEnumSchema(u"Only this category. Defaults to all of them."_s, snippetCategoryNames())}}, Window::none),
        entry(u"editor.insertSnippet"_s,
              u"Insert a snippet at the cursor of the window's active tab, as the Insert menu or the Snippets palette does; a selection is replaced. Insert ▸ Table… opens a table builder in the app: here the library's table template is inserted instead."_s,
              {{u"category"_s, stringEnumSchema(u"Category from snippets.list."_s, snippetCategoryNames()), Need::required},
               {u"name"_s, stringArgument(u"The snippet's id or name from snippets.list (for user snippets the trigger works too). Case doesn't matter."_s), Need::required}}, Window::taken),
        entry(u"snippets.add"_s,
              u"Save a new snippet in the \"My Snippets\" folder of the Snippets palette, as the editor's Save as Snippet does."_s,
              {{u"name"_s, stringArgument(u"Name shown in the palette."_s), Need::required},
               {u"trigger"_s, stringArgument(u"Word that expands the snippet when typed after the trigger prefix. Optional."_s)},
               {u"body"_s, stringArgument(u"Text the snippet inserts."_s), Need::required}}, Window::none),
    };
}

// The four chat tools form one cycle: send starts a reply, status reads how it is going, stop ends
// it and drops the queued prompts, and clear empties the conversation. All of them take a window,
// so a client that named one when sending should name the same one when asking for the status.
QJsonArray TRVCommandServer::assistantToolCatalog() {
    // A reply may outlast the call. With waitSeconds at 0 the call returns straight away;
    // otherwise it waits up to that time, and a longer answer comes back as "pending" for
    // assistant.status to follow. The default of 45 and the ceiling of 50 stand only in the
    // description, because an integer argument's schema holds just a type and a description.
    // Changing either number in the handler means changing this sentence too.
    return {
        entry(u"assistant.send"_s,
              u"Send a prompt to the app's AI chat, exactly as typing it in the AI Chat panel: the open file and the project go along as context, and files the assistant writes land in the project. It waits for the reply up to waitSeconds; a longer answer returns status \"pending\" and its outcome is read with assistant.status. API keys are never exposed."_s,
              {{u"prompt"_s, stringArgument(u"Message for the assistant."_s), Need::required},
               {u"waitSeconds"_s, integerArgument(u"How long to wait for the reply, 0 to return straight away. Defaults to 45, at most 50."_s)}}, Window::taken),
        entry(u"assistant.status"_s,
              u"Read the AI chat: whether a reply is streaming, how many prompts are queued, the engine and model, the last error, and the latest messages."_s,
              {{u"limit"_s, integerArgument(u"Return only the last N messages. Defaults to 10."_s)}}, Window::taken),
        entry(u"assistant.stop"_s,
              u"Stop the reply being written and drop the queued prompts — Assistant ▸ Stop Response."_s,
              {}, Window::taken),
        entry(u"assistant.clear"_s,
              u"Clear the AI chat conversation — Assistant ▸ Clear Conversation."_s,
              {}, Window::taken),
    };
}

// In this group a missing boolean means something other than false. In windows.panel, true shows,
// false hides and no value toggles; in view.layout a field left out keeps its present setting.
// Code that reads these arguments has to tell absent from false, and the descriptions must keep
// saying so.
QJsonArray TRVCommandServer::viewToolCatalog() {
    // All four fields of view.layout are optional, so a call with none of them simply returns the
    // current layout. The orientation matters for "liveViewOnTop", which applies to a horizontal
    // split only. The validator's description is joined at run time with TRVNuChecker::host, so
    // the host a client reads about follows the checker's own constant. With "live" true that tool
    // needs the live view on screen, which view.layout can arrange first with mode split or
    // preview.
    return {
        entry(u"windows.panel"_s,
              u"Show or hide a panel, as the Window menu does: aiChat is the AI Chat tab of the bottom panel; the others are floating palettes (projects is the Projects palette). Leave out \"visible\" to toggle."_s,
              {{u"name"_s, stringEnumSchema(u"Panel to act on."_s, {u"chat"_s, u"css"_s, u"dom"_s, u"elements"_s, u"inspector"_s, u"log"_s, u"projects"_s, u"snippets"_s, u"transfer"_s, u"aiChat"_s}), Need::required},
               {u"visible"_s, booleanArgument(u"True to show, false to hide. Leave it out to toggle."_s)}}, Window::taken),
        entry(u"view.layout"_s,
              u"Change how the window shows the active file, as the View menu does: Code, Split or Preview; the split direction; Live View on Top (horizontal split only); and Show/Hide Panel. Only the fields you pass change; the current layout comes back."_s,
              {{u"mode"_s, stringEnumSchema(u"Editor, editor and live view, or live view only."_s, {u"code"_s, u"split"_s, u"preview"_s})},
               {u"orientation"_s, stringEnumSchema(u"Split direction: vertical puts the live view beside the code, horizontal under it."_s, {u"vertical"_s, u"horizontal"_s})},
               {u"liveViewOnTop"_s, booleanArgument(u"Put the live view above the code in a horizontal split."_s)},
               {u"bottomPanel"_s, booleanArgument(u"Show or hide the bottom panel."_s)}}, Window::taken),
        entry(u"view.livePreview"_s,
              u"Act on the live view of an HTML document, as the View menu does: refresh reloads it; inspect turns Inspect Element on or off; editText turns Edit Text in Preview on or off."_s,
              {{u"action"_s, stringEnumSchema(u"What to do."_s, {u"refresh"_s, u"inspect"_s, u"editText"_s}), Need::required}}, Window::taken),
        entry(u"editor.validateW3C"_s,
              u"Validate a document with the W3C Nu validator, as Tools ▸ Validate does — the only validation that goes over the network ("_s + TRVNuChecker::host + u"). By default the active tab's source is checked (Current Document); with live true the live view's rendered DOM, after scripts ran (Live Document). The results sheet opens in the app too."_s,
              {{u"live"_s, booleanArgument(u"Validate the rendered live view instead of the source. Needs the live view on screen (view.layout mode split or preview)."_s)}}, Window::taken),
        entry(u"editor.extractInlineSVGs"_s,
              u"Move every inline <svg> of the active HTML tab into its own .svg file under assets/ and replace it with an <img>, as Tools ▸ Extract Inline SVGs to Files does. One undoable change in the editor; the files are written to the project."_s,
              {}, Window::taken),
        entry(u"project.openSample"_s,
              u"Open the bundled sample site in the window with its home page selected — Open Sample Site on the welcome window."_s,
              {}, Window::taken),
    };
}

// The direction of each transfer decides what gets overwritten: uploadProject and put replace
// files on the server, while get replaces the local copy and pull writes into the project.
QJsonArray TRVCommandServer::remoteToolCatalog() {
    // "path" has two meanings here. For remote.put and remote.get it is relative to the project
    // root; for remote.pull it is an absolute path on the server. The argument has the same name
    // and type in all three, so only the description tells them apart. Only remote.pull has
    // "isDirectory", and it is optional.
    return {
        entry(u"remote.uploadProject"_s,
              u"Upload the whole project folder to the connection's remote root, replacing files with the same name — File ▸ Put Project on Server…. It needs a connection whose remote root mirrors the project."_s,
              {}, Window::taken),
        entry(u"remote.put"_s,
              u"Upload a project file or folder to its mirrored place on the server — Put in the project tree's context menu."_s,
              {{u"path"_s, stringArgument(u"File or folder, relative to the project root."_s), Need::required}}, Window::taken),
        entry(u"remote.get"_s,
              u"Download the server's copy of a project file or folder over the local one — Get in the project tree's context menu."_s,
              {{u"path"_s, stringArgument(u"File or folder, relative to the project root."_s), Need::required}}, Window::taken),
        entry(u"remote.pull"_s,
              u"Copy a remote file or folder into its mirrored place in the project — Pull in the remote tree's context menu."_s,
              {{u"path"_s, stringArgument(u"Absolute remote path."_s), Need::required},
               {u"isDirectory"_s, booleanArgument(u"True when the item is a folder."_s)}}, Window::taken),
        entry(u"preview.clearPHPStaging"_s,
              u"Delete the staging folder that the server-side PHP preview uses on the server — File ▸ Clear PHP Preview Staging."_s,
              {}, Window::taken),
    };
}

// The account belongs to the app and not to a window, so none of these entries takes one. They
// read or show things only: signing in, signing out and deleting are left to the person in
// Settings.
QJsonArray TRVCommandServer::accountToolCatalog() {
    // A refresh runs in the background, so a client needs two calls to see it: the first, with
    // "refresh" true, starts the read, and a later one carries the new profile. Until some profile
    // has been read, "emailUpdates" and "devices" are null, which means unknown and not off or
    // empty.
    return {
        entry(u"account.status"_s,
              u"The Lumora account on this computer, read-only: signedIn (account and session), needsSignInAgain (an account remembered without a session), sessionEnded, provider (apple, google, microsoft or email), name, email, methods (the sign-in methods linked to the account), emailUpdates and devices from the last profile read (null until Settings ▸ Account or a sign-in read it). Never a token, a code or the personal account link. refresh true asks the service for the profile again; the answer shows on the next call. Signing in, signing out and deleting the account are the person's own gestures in Settings ▸ Account."_s,
              {{u"refresh"_s, booleanArgument(u"Read the profile again (GET /account/me) in the background."_s)}}, Window::none),
        entry(u"account.showAccountCard"_s,
              u"Show the welcome window with the Lumora account card in view, as Help ▸ Lumora Account… does — also when the card had been closed. The window waits for the app to be in front."_s,
              {}, Window::none),
        entry(u"account.openSettings"_s,
              u"Open Settings on the Account pane, where the person signs in, manages «Email me updates», the devices, Sign Out and Delete Account."_s,
              {}, Window::none),
    };
}

QJsonArray TRVCommandServer::extraToolCatalogs() const {
    QJsonArray entries;
    // Each entry is appended by itself, because appending a whole group would nest an array inside
    // the array. A new group has to be named in this list to appear.
    for (const QJsonArray &group : {editorToolCatalog(), findToolCatalog(), snippetToolCatalog(), assistantToolCatalog(),
                                    viewToolCatalog(), remoteToolCatalog(), accountToolCatalog()})
        for (const QJsonValue &entry : group) entries.append(entry);
    return entries;
}
