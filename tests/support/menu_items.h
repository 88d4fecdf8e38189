#pragma once

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QStringList>

// The item of a menu bar at a path of titles ("Edit", "Text", "Bold"); none when missing.
inline QAction *menuItem(QMenuBar *bar, const QStringList &path) {
    QList<QAction *> actions = bar->actions();
    QAction *found = nullptr;
    for (const QString &title : path) {
        found = nullptr;
        for (QAction *action : actions)
            if (action->text() == title) found = action;
        if (!found) return nullptr;
        actions = found->menu() ? found->menu()->actions() : QList<QAction *>{};
    }
    return found;
}
