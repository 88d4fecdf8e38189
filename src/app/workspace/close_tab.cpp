#include "app/workspace/close_tab.h"

#include "app/dialogs/dialogs.h"
#include "app/common/shortcuts.h"
#include "platform/detached_task.h"
#include "publishing/publisher.h"
#include "state/app_state.h"
#include "workspace/open_file.h"
#include "workspace/tabs.h"
#include "workspace/window_status.h"

#include <QPointer>

void closeTabAsking(AppState &state, const QUuid &id) {
    const auto index = state.tabs().tabIndex(id);
    if (!index) return;
    const OpenFile &tab = state.tabs().openFiles().at(*index);
    if (tab.kind != TRVFileKind::text || !tab.isModified()) {
        state.tabs().closeFile(id);
        return;
    }
    const TRVAlert alert{QStringLiteral("Do you want to save the changes you made to %1?").arg(tab.name),
                         QStringLiteral("Your changes will be lost if you don't save them."),
                         {{QStringLiteral("Save"), {}, false},
                          {QStringLiteral("Cancel"), QKeySequence(Qt::Key_Escape), false},
                          {QStringLiteral("Don't Save"), TRVShortcuts::sequence(TRVCommand::dontSave), true}}};
    switch (TRVDialogs::runAlert(alert)) {
    case 0:
        startDetached([weak = QPointer<AppState>(&state), id]() -> QCoro::Task<> {
            if (!weak) co_return;
            weak->tabs().selectTab(id);
            co_await weak->publisher().save();
            if (!weak) co_return;
            const auto i = weak->tabs().tabIndex(id);
            if (i && !weak->tabs().openFiles().at(*i).isModified()) weak->tabs().closeFile(id);
        }, [weak = QPointer<AppState>(&state)](const QString &error) {
            if (weak) weak->status().setErrorMessage(error);
        });
        return;
    case 2:
        state.tabs().closeFile(id);
        return;
    default:
        return;
    }
}
