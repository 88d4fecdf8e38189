#pragma once

#include "app/common/shortcuts.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>
#include <vector>

class AppState;
class QAction;
class QMainWindow;
class QMenu;
class QMenuBar;
struct OpenFile;
struct TRVElementCategory;

// What the menus of one window's bar share: the window, its model, the
// items with their enabled rules, and the tests those rules are made of.
class TRVMenuBuilder : public QObject {
    Q_OBJECT
public:
    TRVMenuBuilder(QMainWindow &window, AppState &state, QMenuBar *bar);

    QMainWindow &window;
    AppState &state;
    QMenuBar *bar;

    // An item with the symbol's icon, the command's sequence (when given),
    // an enabled rule (none: always enabled) and an action (none: the item
    // stays disabled, its operation not being there yet).
    QAction *addItem(QMenu *menu, const QString &title, const QString &symbol, std::optional<TRVCommand> command,
                     std::function<bool()> enabled, std::function<void()> action);
    QMenu *addSubmenu(QMenu *menu, const QString &title, const QString &symbol);
    // A menu of the bar, named for tests ("fileMenu").
    QMenu *addMenu(const QString &title, const QString &objectName);
    // Gives the action an enabled rule of its own.
    void addRule(QAction *action, std::function<bool()> enabled);

    // Re-evaluates every rule (the model's signals call it).
    void refresh();

    // The selected tab, read in place; none without one.
    const OpenFile *selectedTab() const;
    bool hasTab() const { return selectedTab() != nullptr; }
    bool hasTextTab() const;
    bool hasHTMLTab() const;
    bool canReindent() const;
    bool hasLocalTab() const;
    bool hasFolder() const;
    // At least two tabs to step through.
    bool hasTabsToStep() const;
    bool isConnected() const;

    // Replaces the selection of the window's editor with the text, as one
    // undo step, and gives the editor the focus; nothing without an editable view.
    void insertText(const QString &text);
    // Wraps the selection in the element's tags.
    void wrapIn(const QString &tag);

private:
    struct Rule {
        QPointer<QAction> action;
        std::function<bool()> enabled;
    };
    std::vector<Rule> m_rules;
};

void buildFileMenu(TRVMenuBuilder &menus);
void buildEditMenu(TRVMenuBuilder &menus);
void buildFindMenu(TRVMenuBuilder &menus);
void buildInsertMenu(TRVMenuBuilder &menus, const QList<TRVElementCategory> &library);
void buildViewMenu(TRVMenuBuilder &menus);
void buildAssistantMenu(TRVMenuBuilder &menus);
void buildToolsMenu(TRVMenuBuilder &menus);
// The Window menu's palette, stepping and document items, after its own.
void addWindowMenuGroup(TRVMenuBuilder &menus, QMenu *menu);
// The Help menu's feedback and account items, above About.
void addHelpMenuGroup(TRVMenuBuilder &menus, QMenu *menu);
