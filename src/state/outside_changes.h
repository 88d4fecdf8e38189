#pragma once

#include "platform/observed_value.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class ProjectTrees;
class Tabs;
class WindowProject;
class WindowServices;
class WindowStatus;
struct DecodedText;

// What the window does when files of its project change on disk: the
// project tree's listings follow, and tabs are reloaded, or the user is
// asked which version to keep. Main thread.
class OutsideChanges : public QObject {
    Q_OBJECT
public:
    OutsideChanges(WindowProject &project, Tabs &tabs, WindowStatus &status, ProjectTrees &trees,
                   std::function<WindowServices &()> window, QObject *parent = nullptr);
    ~OutsideChanges() override;

    // Tabs changed on disk are reloaded, or the user is asked which version
    // to keep. At most one keep-or-reload question is open per tab: a change
    // to its file while it is open is taken in when it is answered (the disk
    // is read again then); changes that come while any is open are looked at
    // once the last is answered. A question whose tab closed or whose file
    // went away is closed unanswered, and nothing changes.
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

    // How a keep-or-reload question ended.
    enum class KeepOrReload { kept, reloaded, unanswered };
    // Asks which version to keep and applies the answer to the tab as it is
    // then, with the disk read again. A tab whose question is open already
    // gets no second one: unanswered at once. A question closed without an
    // answer (its tab or file went, the window closed it) changes nothing.
    QCoro::Task<KeepOrReload> askKeepOrReload(QUuid id, DecodedText disk);
    // The same for a save: true when the editor's changes were kept.
    QCoro::Task<bool> keepEditorChangesBeforeSaving(QUuid id, DecodedText disk);

signals:
    void isResolvingConflictChanged();

private:
    QCoro::Task<> reloadTabsChangedOnDisk(QStringList paths);
    // Closes, unanswered, the questions whose tab or file has gone.
    void dropMootQuestions();
    // Looks at what changed on disk while a question was open, once none is.
    void takeInChangesWhileAsking();

    WindowProject &m_project;
    Tabs &m_tabs;
    WindowStatus &m_status;
    ProjectTrees &m_trees;
    std::function<WindowServices &()> m_window;
    struct Question;
    QHash<QUuid, std::shared_ptr<Question>> m_questions;
    // Paths changed while a question was open, looked at once none is.
    QStringList m_pathsChangedWhileAsking;
    ObservedValue<bool> m_isResolvingConflict{false, [this] { emit isResolvingConflictChanged(); }};
};
