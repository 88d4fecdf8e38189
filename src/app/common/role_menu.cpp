/*
 * Colours the titles of menu actions that carry a "destructive" property, by changing the palette
 * in each item's style option.
 */
#include "app/common/role_menu.h"

#include "app/common/theme.h"

#include <QAction>
#include <QStyleOptionMenuItem>

void TRVRoleMenu::markDestructive(QAction *action) { action->setProperty("destructive", true); }

bool TRVRoleMenu::isDestructive(const QAction *action) { return action->property("destructive").toBool(); }

void TRVRoleMenu::initStyleOption(QStyleOptionMenuItem *option, const QAction *action) const {
    // The base class fills the option first; the red would be overwritten if it were set before
    // this.
    QMenu::initStyleOption(option, action);
    if (!isDestructive(action) || !action->isEnabled()) return;
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
        for (const QPalette::ColorRole role : {QPalette::Text, QPalette::ButtonText, QPalette::WindowText})
            option->palette.setColor(group, role, TRVTheme::red());
}
