#pragma once

#include "platform/observed_value.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <optional>

class ProjectTrees;
class Tabs;
class WindowProject;

// What the window does when files of its project change on disk: the
// project tree's listings follow, and each changed tab's document is told,
// which reloads itself or asks the user which version to keep. Main thread.
class OutsideChanges : public QObject {
    Q_OBJECT
public:
    OutsideChanges(WindowProject &project, Tabs &tabs, ProjectTrees &trees, QObject *parent = nullptr);

    // Tabs changed on disk meet the change through their documents. At most
    // one keep-or-reload question is open per tab: a change to its file
    // while it is open is taken in when it is answered (the disk is read
    // again then); changes that come while any is open are looked at once
    // the last is answered. A question whose file went away is closed
    // unanswered, and nothing changes.
    void handle(const QStringList &paths);
    // The keep-or-reload question open about the tab, as its message.
    std::optional<QString> keepOrReloadQuestion(const QUuid &id) const;
    // For a caller that can't wait for the user (automation): the question a
    // save of the tab needs answered first, when there is one. A
    // keep-or-reload question that is due (the file changed on disk since the
    // tab read it) is put to the user now, without waiting for the answer.
    std::optional<QString> questionBeforeSaving(const QUuid &id);
    // The project tree's listings of the paths' folders read again; folders
    // that are gone leave the tree.
    void refreshLocalListings(const QStringList &paths);
    // Whether a keep-or-reload question is open.
    bool isResolvingConflict() const { return m_isResolvingConflict.get(); }

signals:
    void isResolvingConflictChanged();

private:
    QCoro::Task<> reloadTabsChangedOnDisk(QStringList paths);
    // Closes, unanswered, the questions whose file has gone (a closed tab's
    // question goes with its document).
    void dropMootQuestions();
    // A tab's question opened or closed.
    void keepOrReloadQuestionsChanged();

    WindowProject &m_project;
    Tabs &m_tabs;
    ProjectTrees &m_trees;
    // Paths changed while a question was open, looked at once none is.
    QStringList m_pathsChangedWhileAsking;
    ObservedValue<bool> m_isResolvingConflict{false, [this] { emit isResolvingConflictChanged(); }};
};
