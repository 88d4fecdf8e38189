/*
 * Builds the Find menu. Most items act on the find state of the window's editor pane, which can be
 * missing, so nothing here keeps a pointer to it: find() wraps an action and findHas() a test, and
 * both look the state up when they run. The two project-wide items go to the project search bar
 * and the find-in-project window instead and need a local folder, not a tab.
 */
#include "app/editor/find_state.h"
#include "app/menus/menu_builder.h"
#include "app/search/find_in_project.h"
#include "search/project_search.h"
#include "state/app_state.h"
#include "state/project_search_window.h"

#include <QMenu>

void buildFindMenu(TRVMenuBuilder &menus) {
    AppState &state = menus.state;
    // The find state of the window's editor pane, looked up at each use.
    const auto find = [&state](auto &&operation) {
        // The operation is copied into the returned handler, as the wrapper's argument ends with
        // the call. Without a find state the handler does nothing.
        return [&state, operation] {
            if (TRVFindState *found = TRVFindState::of(state)) operation(*found);
        };
    };
    const auto findHas = [&state](auto &&test) {
        return [&state, test] {
            // Without a find state the test counts as failed, so the item is disabled.
            const TRVFindState *found = TRVFindState::of(state);
            return found && test(*found);
        };
    };
    QMenu *menu = menus.addMenu(QStringLiteral("Find"), QStringLiteral("findMenu"));
    auto tab = [&menus] { return menus.hasTab(); };
    auto query = findHas([](const TRVFindState &f) { return !f.query().isEmpty(); });
    menus.addItem(menu, QStringLiteral("Find in Current Document…"), QStringLiteral("magnifyingglass"),
                  TRVCommand::findInDocument, tab, find([](TRVFindState &f) { f.open(false); }));
    menus.addItem(menu, QStringLiteral("Find in Files…"), QStringLiteral("text.magnifyingglass"), TRVCommand::findInFiles,
                  [&state] { return state.hasLocalFolder(); },
                  [&state] { state.projectSearch().showBar(state.searchWindow()); });
    menus.addItem(menu, QStringLiteral("Find and Replace in Files…"), QStringLiteral("rectangle.and.text.magnifyingglass"),
                  std::nullopt, [&state] { return state.hasLocalFolder(); },
                  [&state] { TRVFindInProjectController::shared().show(state); });
    menus.addItem(menu, QStringLiteral("Replace in Current Document…"), QStringLiteral("arrow.2.squarepath"),
                  TRVCommand::replaceInDocument, tab, find([](TRVFindState &f) { f.open(true); }));
    menu->addSeparator();
    // The argument is a signed step: 1 goes on to the next match, -1 back to the previous one.
    // Both items need a query that isn't empty.
    menus.addItem(menu, QStringLiteral("Find Next"), QStringLiteral("chevron.down"), TRVCommand::findNext, query,
                  find([](TRVFindState &f) { f.moveToMatch(1); }));
    menus.addItem(menu, QStringLiteral("Find Previous"), QStringLiteral("chevron.up"), TRVCommand::findPrevious, query,
                  find([](TRVFindState &f) { f.moveToMatch(-1); }));
    menu->addSeparator();
    // This item and the next three need only a tab, so they stay enabled while the query is empty.
    menus.addItem(menu, QStringLiteral("Find All and Select"), QStringLiteral("text.line.first.and.arrowtriangle.forward"),
                  TRVCommand::findAllAndSelect, tab, find([](TRVFindState &f) { f.selectAllOccurrences(); }));
    menus.addItem(menu, QStringLiteral("Add Next Match to Selection"), QStringLiteral("plus.circle"),
                  TRVCommand::addNextMatch, tab, find([](TRVFindState &f) { f.addNextOccurrence(); }));
    menus.addItem(menu, QStringLiteral("Skip and Add Next Match to Selection"), QStringLiteral("forward"),
                  TRVCommand::skipAndAddNextMatch, tab, find([](TRVFindState &f) { f.skipToNextOccurrence(); }));
    menu->addSeparator();
    menus.addItem(menu, QStringLiteral("Use Selection for Find"), QStringLiteral("doc.text.magnifyingglass"),
                  TRVCommand::useSelectionForFind, tab, find([](TRVFindState &f) { f.useSelectionForFind(); }));
    // Replacing one match needs a current match, while Replace All below needs only a result: with
    // 3 results and none of them current, Replace is disabled and Replace All enabled.
    menus.addItem(menu, QStringLiteral("Replace"), QStringLiteral("arrow.2.squarepath"), TRVCommand::replace,
                  findHas([](const TRVFindState &f) { return f.hasCurrentMatch(); }), find([](TRVFindState &f) { f.replaceCurrent(); }));
    menus.addItem(menu, QStringLiteral("Replace All"), QStringLiteral("arrow.triangle.2.circlepath"), TRVCommand::replaceAll,
                  findHas([](const TRVFindState &f) { return !f.results().empty(); }), find([](TRVFindState &f) { f.replaceAll(); }));
}
