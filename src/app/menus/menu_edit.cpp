/*
 * Builds the Edit menu and decides which widget or history each command reaches. Undo and Redo
 * pick their target when triggered: a focus widget with its own history, else the manager that
 * menuUndoManagerForWindow returns. The clipboard commands are sent by slot name to whatever has
 * the focus. Formatting items come from small tables and end in the builder's wrapIn, while list,
 * tag selection and line commands go through the window's TRVFindState, looked up at each use.
 */
#include "app/editor/find_state.h"
#include "app/editor/text_color_command.h"
#include "app/dialogs/file_dialogs.h"
#include "app/menus/menu_bar.h"
#include "app/menus/menu_builder.h"
#include "editor/undo_manager.h"
#include "settings/settings_request.h"
#include "state/app_state.h"
#include "workspace/reindent_selected_file.h"
#include "workspace/tabs.h"
#include "workspace/window_status.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>

namespace {

// A widget counts as keeping a history when its class, or a base class, declares a slot undo().
// CodeTextView is ruled out by name, subclasses included, so that the editor's undo goes through
// the window's manager.
bool keepsHistory(QWidget *widget) {
    return widget && widget->metaObject()->indexOfSlot("undo()") >= 0 && !widget->inherits("CodeTextView");
}

// Undo and Redo go to the focus widget's own history when it keeps one (a
// line edit, a text field), or to that of the widget it takes the focus for
// (the preview's web view); the editor and everything else use the window's.
QWidget *focusHistoryOwner(QWidget *focus) {
    // Starts at the parent and climbs to the first ancestor whose focus proxy is this widget. If
    // that one keeps no history the search ends there, and the focus widget itself is tried below.
    for (QWidget *owner = focus ? focus->parentWidget() : nullptr; owner; owner = owner->parentWidget()) {
        if (owner->focusProxy() == focus) {
            if (keepsHistory(owner)) return owner;
            break;
        }
    }
    // With no focus widget keepsHistory returns false, so the result is null and the window's
    // history is used.
    return keepsHistory(focus) ? focus : nullptr;
}

bool focusKeepsHistory(QWidget *focus) { return focusHistoryOwner(focus) != nullptr; }

void undoOrRedo(QMainWindow &window, bool redo) {
    // QWidget::focusWidget gives the window's own last focused child, so the target doesn't depend
    // on which widget has the application's focus.
    if (QWidget *owner = focusHistoryOwner(window.focusWidget())) {
        QMetaObject::invokeMethod(owner, redo ? "redo" : "undo");
        return;
    }
    TRVUndoManager *manager = menuUndoManagerForWindow(&window);
    if (!manager) return;
    redo ? manager->redo() : manager->undo();
}

// Cut, Copy, Paste and Select All act on the focus widget when it has the slot.
void sendToFocus(QMainWindow &window, const char *slot) {
    // The slot is found by name at run time. A widget without it makes invokeMethod return false
    // and nothing happens, which is why these items need no enabled rule.
    if (QWidget *focus = window.focusWidget()) QMetaObject::invokeMethod(focus, slot);
}

// One row of a formatting menu. An empty title stands for a separator, and the other fields are
// then ignored.
struct FormatItem {
    QString title;
    QString symbol;
    QString tag;
    std::optional<TRVCommand> command;
};

void addFormatItems(TRVMenuBuilder &menus, QMenu *menu, const QList<FormatItem> &items) {
    for (const FormatItem &item : items) {
        if (item.title.isEmpty()) {
            menu->addSeparator();
            continue;
        }
        // The tag is copied into the callback because the table is often a temporary that is gone
        // once the menu is built. The builder can be held by reference, since it lives as long as
        // the bar.
        menus.addItem(menu, item.title, item.symbol, item.command, [&menus] { return menus.hasTextTab(); },
                      [&menus, tag = item.tag] { menus.wrapIn(tag); });
    }
}

void buildTextSubmenu(TRVMenuBuilder &menus, QMenu *edit) {
    QMenu *menu = menus.addSubmenu(edit, QStringLiteral("Text"), QStringLiteral("textformat"));
    addFormatItems(menus, menu,
                   {{QStringLiteral("Bold"), QStringLiteral("bold"), QStringLiteral("strong"), TRVCommand::bold},
                    {QStringLiteral("Italic"), QStringLiteral("italic"), QStringLiteral("em"), TRVCommand::italic},
                    {QStringLiteral("Underline"), QStringLiteral("underline"), QStringLiteral("u"), TRVCommand::underline}});
    // Text Color starts a command of its own and doesn't wrap a fixed tag, so it can't be a table
    // row; the table is split in two around it.
    AppState &state = menus.state;
    menus.addItem(menu, QStringLiteral("Text Color…"), QStringLiteral("paintpalette"), std::nullopt,
                  [&menus] { return menus.hasTextTab(); }, [&state] { TRVTextColorCommand::shared().start(TRVFindState::of(state)); });
    menu->addSeparator();
    addFormatItems(
        menus, menu,
        {{QStringLiteral("Code"), QStringLiteral("chevron.left.forwardslash.chevron.right"), QStringLiteral("code"), TRVCommand::code},
         {QStringLiteral("Strikethrough"), QStringLiteral("strikethrough"), QStringLiteral("s"), TRVCommand::strikethrough},
         {QStringLiteral("Superscript"), QStringLiteral("textformat.superscript"), QStringLiteral("sup"), std::nullopt},
         {QStringLiteral("Subscript"), QStringLiteral("textformat.subscript"), QStringLiteral("sub"), std::nullopt}});
}

void buildParagraphSubmenu(TRVMenuBuilder &menus, QMenu *edit) {
    QMenu *menu = menus.addSubmenu(edit, QStringLiteral("Paragraph Format"), QStringLiteral("paragraphsign"));
    // The empty second row becomes the separator between Paragraph and the headings.
    QList<FormatItem> items{{QStringLiteral("Paragraph"), QStringLiteral("text.alignleft"), QStringLiteral("p"), TRVCommand::paragraph},
                            {}};
    // Level 3, for example, gives the title "Heading 3", the tag "h3" and the shortcut for heading
    // 3.
    for (int level = 1; level <= 6; ++level)
        items.append({QStringLiteral("Heading %1").arg(level), QStringLiteral("textformat.size"),
                      QStringLiteral("h%1").arg(level), TRVShortcuts::heading(level)});
    items.append(FormatItem{});
    items.append({QStringLiteral("Preformatted"), QStringLiteral("doc.plaintext"), QStringLiteral("pre"), std::nullopt});
    items.append({QStringLiteral("Blockquote"), QStringLiteral("text.quote"), QStringLiteral("blockquote"), std::nullopt});
    items.append({QStringLiteral("Div"), QStringLiteral("square.dashed"), QStringLiteral("div"), std::nullopt});
    addFormatItems(menus, menu, items);
}

void buildListSubmenu(TRVMenuBuilder &menus, QMenu *edit) {
    QMenu *menu = menus.addSubmenu(edit, QStringLiteral("List"), QStringLiteral("list.bullet"));
    AppState &state = menus.state;
    auto textTab = [&menus] { return menus.hasTextTab(); };
    // The list items call insertList, with true for an ordered list, while List Item below only
    // wraps the selection in its tag. Without a find state the command does nothing.
    menus.addItem(menu, QStringLiteral("Unordered List"), QStringLiteral("list.bullet"), TRVCommand::unorderedList, textTab,
                  [&state] { if (TRVFindState *find = TRVFindState::of(state)) find->insertList(false); });
    menus.addItem(menu, QStringLiteral("Ordered List"), QStringLiteral("list.number"), TRVCommand::orderedList, textTab,
                  [&state] { if (TRVFindState *find = TRVFindState::of(state)) find->insertList(true); });
    menu->addSeparator();
    addFormatItems(menus, menu, {{QStringLiteral("List Item"), QStringLiteral("list.bullet.indent"), QStringLiteral("li"), std::nullopt}});
}

} // namespace

void buildEditMenu(TRVMenuBuilder &menus) {
    AppState &state = menus.state;
    QMainWindow &window = menus.window;
    QMenu *menu = menus.addMenu(QStringLiteral("Edit"), QStringLiteral("editMenu"));
    // Undo and Redo have no enabled rule: their target depends on the focus, and no focus signal
    // triggers the builder's refresh. They stay enabled and do nothing when there is no history to
    // use.
    QAction *undo = menus.addItem(menu, QStringLiteral("Undo"), QStringLiteral("arrow.uturn.backward"), TRVCommand::undo, {},
                                  [&window] { undoOrRedo(window, false); });
    QAction *redo = menus.addItem(menu, QStringLiteral("Redo"), QStringLiteral("arrow.uturn.forward"), TRVCommand::redo,
                                  {}, [&window] { undoOrRedo(window, true); });
    // The titles name what the window's history would undo, as the menu opens.
    QObject::connect(menu, &QMenu::aboutToShow, undo, [&window, undo, redo] {
        // Makes the same choice as undoOrRedo, so the title matches what the command will act on.
        // When the focus widget keeps its own history the plain titles return, replacing any left
        // from an earlier opening.
        QWidget *focus = window.focusWidget();
        TRVUndoManager *manager = focusKeepsHistory(focus) ? nullptr : menuUndoManagerForWindow(&window);
        undo->setText(manager ? manager->undoMenuItemTitle() : QStringLiteral("Undo"));
        redo->setText(manager ? manager->redoMenuItemTitle() : QStringLiteral("Redo"));
    });
    menu->addSeparator();
    // The strings given to sendToFocus must match the widgets' slot names exactly, without
    // parentheses; a misspelt one still compiles.
    menus.addItem(menu, QStringLiteral("Cut"), QStringLiteral("scissors"), TRVCommand::cut, {},
                  [&window] { sendToFocus(window, "cut"); });
    menus.addItem(menu, QStringLiteral("Copy"), QStringLiteral("doc.on.doc"), TRVCommand::copy, {},
                  [&window] { sendToFocus(window, "copy"); });
    menus.addItem(menu, QStringLiteral("Paste"), QStringLiteral("doc.on.clipboard"), TRVCommand::paste, {},
                  [&window] { sendToFocus(window, "paste"); });
    menus.addItem(menu, QStringLiteral("Select All"), QStringLiteral("checkmark.circle"), TRVCommand::selectAll, {},
                  [&window] { sendToFocus(window, "selectAll"); });

    menu->addSeparator();
    // Limits both tag selection items to text tabs named .html or .htm.
    auto htmlTab = [&menus] { return menus.hasHTMLTab(); };
    menus.addItem(menu, QStringLiteral("Select Parent Tag"), QStringLiteral("arrow.up.to.line"), TRVCommand::selectParentTag,
                  htmlTab, [&state] { if (TRVFindState *find = TRVFindState::of(state)) find->selectParentTag(); });
    menus.addItem(menu, QStringLiteral("Select Child"), QStringLiteral("arrow.down.to.line"), TRVCommand::selectChildTag,
                  htmlTab, [&state] { if (TRVFindState *find = TRVFindState::of(state)) find->selectChildTag(); });
    menus.addItem(menu, QStringLiteral("Go to Line…"), QStringLiteral("arrow.right.to.line"), TRVCommand::goToLine,
                  [&menus] { return menus.hasTextTab(); }, [&menus, &state] {
                      // Tested again on triggering, so that the prompt never opens without a text
                      // tab.
                      if (!menus.hasTextTab()) return;
                      // No value means no jump. The find state is fetched only after the prompt
                      // returns, so a pointer isn't held while it is open.
                      if (const std::optional<qint64> line = promptForLineNumber())
                          if (TRVFindState *find = TRVFindState::of(state)) find->goToLine(*line);
                  });
    // Enabled only when the re-indenter knows a family for the file's name, which is narrower than
    // having a text tab.
    menus.addItem(menu, QStringLiteral("Re-Indent"), QStringLiteral("increase.indent"), TRVCommand::reindent,
                  [&menus] { return menus.canReindent(); }, [&state] { reindentSelectedFile(state.tabs(), state.status()); });
    menu->addSeparator();
    buildTextSubmenu(menus, menu);
    buildParagraphSubmenu(menus, menu);
    buildListSubmenu(menus, menu);
    menu->addSeparator();
    menus.addItem(menu, QStringLiteral("Settings…"), QStringLiteral("gearshape"), TRVCommand::settings, {},
                  [] { TRVSettingsRequests::shared().requestOpen(); });
}
