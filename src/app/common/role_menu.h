#pragma once

#include <QMenu>

// A menu that draws its actions marked destructive (the action's property
// "destructive" set to true) with a red title while they are enabled, as
// menus do for commands that delete or forget something.
class TRVRoleMenu : public QMenu {
    Q_OBJECT
public:
    explicit TRVRoleMenu(QWidget *parent = nullptr) : QMenu(parent) {}

    // Marks an action destructive.
    static void markDestructive(QAction *action);
    static bool isDestructive(const QAction *action);

protected:
    void initStyleOption(QStyleOptionMenuItem *option, const QAction *action) const override;
};
