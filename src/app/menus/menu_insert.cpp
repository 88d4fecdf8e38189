/*
 * Builds the Insert menu from an element library: a hand-ordered list of common elements first,
 * then a submenu per library category. addElementItem() turns an element into an item that inserts
 * its snippet; the table element opens the table builder instead. The library is read only while
 * the menu is built, since the handlers copy what they need, but the builder is captured by
 * reference and must outlive the items.
 */
#include "app/menus/menu_builder.h"
#include "palettes/element_library.h"
#include "palettes/palette_manager.h"
#include "state/app_state.h"

#include <QMenu>
#include <QWidgetAction>
#include <QLabel>

namespace {

struct FixedElement {
    QString id;
    std::optional<TRVCommand> command;
};

// Asks this window for the table builder sheet.
void requestTableBuilder(TRVMenuBuilder &menus) {
    TRVPaletteManager::shared().requestInsertTable(&menus.state);
}

QAction *addElementItem(TRVMenuBuilder &menus, QMenu *menu, const TRVElement &element, std::optional<TRVCommand> command) {
    // The table element opens the table builder instead of inserting its snippet.
    if (element.id == QLatin1String("table"))
        return menus.addItem(menu, element.name, element.symbol, command, [&menus] { return menus.hasTextTab(); },
                             [&menus] { requestTableBuilder(menus); });
    // The snippet is copied into the handler, so the item doesn't depend on the library staying
    // alive.
    return menus.addItem(menu, element.name, element.symbol, command, [&menus] { return menus.hasTextTab(); },
                         [&menus, snippet = element.snippet] { menus.insertText(snippet); });
}

// Adds the items in the order given here, not in the library's. An id the library lacks is passed
// over without an error, so a misspelt one just leaves its item out.
void addFixedElements(TRVMenuBuilder &menus, QMenu *menu, const QList<TRVElementCategory> &library,
                      const QList<FixedElement> &items) {
    for (const FixedElement &item : items)
        if (const TRVElement *element = TRVElementCategory::find(library, item.id))
            addElementItem(menus, menu, *element, item.command);
}

// The switch has no default, so a compiler that checks enum switches can point out a new kind here
// and in categorySymbol(). The empty string at the end covers a value outside the enum.
QString categoryTitle(TRVElementCategory::Kind kind) {
    switch (kind) {
    case TRVElementCategory::Kind::html: return QStringLiteral("HTML");
    case TRVElementCategory::Kind::form: return QStringLiteral("Form");
    case TRVElementCategory::Kind::css: return QStringLiteral("CSS");
    case TRVElementCategory::Kind::jqueryMobile: return QStringLiteral("jQuery Mobile");
    case TRVElementCategory::Kind::php: return QStringLiteral("PHP");
    case TRVElementCategory::Kind::markdown: return QStringLiteral("Markdown");
    }
    return {};
}

QString categorySymbol(TRVElementCategory::Kind kind) {
    switch (kind) {
    case TRVElementCategory::Kind::html: return QStringLiteral("chevron.left.forwardslash.chevron.right");
    case TRVElementCategory::Kind::form: return QStringLiteral("square.and.pencil");
    case TRVElementCategory::Kind::css: return QStringLiteral("paintbrush");
    case TRVElementCategory::Kind::jqueryMobile: return QStringLiteral("iphone");
    case TRVElementCategory::Kind::php: return QStringLiteral("curlybraces");
    case TRVElementCategory::Kind::markdown: return QStringLiteral("number");
    }
    return {};
}

void addCategory(TRVMenuBuilder &menus, QMenu *insert, const TRVElementCategory &category) {
    QMenu *menu = menus.addSubmenu(insert, categoryTitle(category.kind), categorySymbol(category.kind));
    // Section headers, shown as text by every style (QMenu::addSection draws no text in Fusion).
    for (const TRVElementGroup &group : category.groups) {
        // Both objects have the menu as parent, and setDefaultWidget() then hands the label to the
        // action. The action is disabled below so that a heading can't be chosen like an item.
        auto *header = new QWidgetAction(menu);
        auto *label = new QLabel(group.title, menu);
        label->setContentsMargins(8, 4, 8, 2);
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
        header->setDefaultWidget(label);
        header->setEnabled(false);
        menu->addAction(header);
        // No commands here: an element such as div can also stand among the fixed items, and the
        // command belongs to that one.
        for (const TRVElement &element : group.elements) addElementItem(menus, menu, element, std::nullopt);
    }
    // A category without groups gives an empty submenu, which is disabled. A group without
    // elements still adds its header, so it counts as content.
    if (menu->actions().isEmpty()) menu->menuAction()->setEnabled(false);
}

} // namespace

void buildInsertMenu(TRVMenuBuilder &menus, const QList<TRVElementCategory> &library) {
    QMenu *menu = menus.addMenu(QStringLiteral("Insert"), QStringLiteral("insertMenu"));
    addFixedElements(menus, menu, library,
                     {{QStringLiteral("div"), TRVCommand::insertDiv}, {QStringLiteral("image"), TRVCommand::insertImage},
                      {QStringLiteral("paragraph"), TRVCommand::insertParagraph}});
    QMenu *headings = menus.addSubmenu(menu, QStringLiteral("Heading"), QStringLiteral("textformat.size"));
    // Level 3 gives the title H3, the icon name 3.square and an empty h3 element: a single arg()
    // fills both its tags, as it replaces each occurrence of %1.
    for (int level = 1; level <= 6; ++level)
        menus.addItem(headings, QStringLiteral("H%1").arg(level), QStringLiteral("%1.square").arg(level), std::nullopt,
                      [&menus] { return menus.hasTextTab(); },
                      [&menus, level] { menus.insertText(QStringLiteral("<h%1></h%1>").arg(level)); });
    // The one item here without an enable rule. It doesn't go through the library, so it is
    // present even if the library has no table element.
    menus.addItem(menu, QStringLiteral("Table…"), QStringLiteral("tablecells"), TRVCommand::insertTable, {},
                  [&menus] { requestTableBuilder(menus); });
    addFixedElements(menus, menu, library,
                     {{QStringLiteral("figure"), std::nullopt}, {QStringLiteral("ul"), TRVCommand::insertUnorderedList},
                      {QStringLiteral("ol"), TRVCommand::insertOrderedList}, {QStringLiteral("li"), std::nullopt},
                      {QStringLiteral("a"), TRVCommand::insertLink}});
    menu->addSeparator();
    addFixedElements(menus, menu, library,
                     {{QStringLiteral("header"), std::nullopt}, {QStringLiteral("nav"), std::nullopt},
                      {QStringLiteral("main"), std::nullopt}, {QStringLiteral("aside"), std::nullopt},
                      {QStringLiteral("article"), std::nullopt}, {QStringLiteral("section"), std::nullopt},
                      {QStringLiteral("footer"), std::nullopt}});
    menu->addSeparator();
    for (const TRVElementCategory &category : library) addCategory(menus, menu, category);
}
