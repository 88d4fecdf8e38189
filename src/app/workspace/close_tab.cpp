/*
 * Closes one tab, at once when there is no unsaved text to lose, otherwise after the answer to an
 * alert. Saving runs as a detached coroutine that outlasts this call, so it holds the tabs,
 * publisher and status through weak pointers and finds the tab again by its identifier once the
 * save returns.
 */
#include "app/workspace/close_tab.h"

#include "app/dialogs/dialogs.h"
#include "app/common/shortcuts.h"
#include "platform/detached_task.h"
#include "publishing/publisher.h"
#include "workspace/open_file.h"
#include "workspace/tabs.h"
#include "workspace/window_status.h"

#include <QPointer>

void closeTabAsking(Tabs &tabs, Publisher &publisher, WindowStatus &status, const QUuid &id) {
    const auto index = tabs.tabIndex(id);
    if (!index) return;
    const OpenFile &tab = tabs.openFiles().at(*index);
    if (tab.kind != TRVFileKind::text || !tab.isModified()) {
        tabs.closeFile(id);
        return;
    }
    const TRVAlert alert{QStringLiteral("Do you want to save the changes you made to %1?").arg(tab.name),
                         QStringLiteral("Your changes will be lost if you don't save them."),
                         {{QStringLiteral("Save"), {}, false},
                          {QStringLiteral("Cancel"), QKeySequence(Qt::Key_Escape), false},
                          {QStringLiteral("Don't Save"), TRVShortcuts::sequence(TRVCommand::dontSave), true}}};
    // The answer is a position in the button list above: 0 saves, 2 discards, and 1 or another
    // value keeps the tab. Reordering the buttons means renumbering the cases.
    switch (TRVDialogs::runAlert(alert)) {
    case 0:
        startDetached([tabs = QPointer<Tabs>(&tabs), publisher = QPointer<Publisher>(&publisher),
                       id]() -> QCoro::Task<> {
            if (!tabs || !publisher) co_return;
            // save() takes no identifier, so the tab is selected first.
            tabs->selectTab(id);
            co_await publisher->save();
            if (!tabs) co_return;
            // Tabs may have moved or closed during the save, so the old index no longer counts.
            const auto i = tabs->tabIndex(id);
            if (i && !tabs->openFiles().at(*i).isModified()) tabs->closeFile(id);
        }, [status = QPointer<WindowStatus>(&status)](const QString &error) {
            if (status) status->setErrorMessage(error);
        });
        return;
    case 2:
        tabs.closeFile(id);
        return;
    default:
        return;
    }
}
