#include "workspace/app_state.h"

// Saves every modified text tab before a window or project closes. Local tabs
// are written here; a server tab can't be saved without a connection, so it
// counts as not saved.
QCoro::Task<bool> AppState::saveAllBeforeClose() {
    if (previewEditFlush) co_await previewEditFlush();
    bool result = true;
    const OpenFileList snapshot = m_openFiles;
    for (const OpenFile &tab : snapshot) {
        if (!tab.isModified() || tab.kind != TRVFileKind::text) continue;
        if (!tab.source.isLocal()) {
            setErrorMessage(QStringLiteral("Couldn't save %1.").arg(tab.name));
            result = false;
            continue;
        }
        if (!writeLocalText(tab.source.url(), tab.text)) {
            setErrorMessage(QStringLiteral("Couldn't save %1.").arg(tab.name));
            result = false;
            continue;
        }
        OpenFileList tabs = m_openFiles;
        for (OpenFile &t : tabs)
            if (t.id == tab.id) t.savedText = tab.text;
        setOpenFiles(tabs);
    }
    co_return result;
}
