#include "state/app_state.h"

#include "publishing/publisher.h"
#include "workspace/local_text_files.h"
#include "workspace/open_file.h"
#include "workspace/tabs.h"
#include "workspace/window_status.h"

#include <QPointer>

// Saves every modified text tab before a window or project closes: local tabs
// are written here, server tabs go through save (which uploads them).
QCoro::Task<bool> AppState::saveAllBeforeClose() {
    QPointer<AppState> self(this);
    if (previewEditFlush) {
        const auto flush = previewEditFlush;
        co_await flush();
        if (!self) co_return false;
    }
    bool result = true;
    const OpenFileList snapshot = tabs().openFiles();
    for (const OpenFile &tab : snapshot) {
        if (!tab.isModified() || tab.kind != TRVFileKind::text) continue;
        if (tab.source.isRemote()) {
            const auto remembered = tabs().selectedFileID();
            tabs().setSelectedFileID(tab.id);
            co_await publisher().save();
            if (!self) co_return false;
            tabs().setSelectedFileID(remembered);
            for (const OpenFile &now : std::as_const(tabs().openFiles()))
                if (now.id == tab.id && now.isModified()) result = false;
            continue;
        }
        // A file changed outside is not overwritten without the outside-change question.
        if (const auto now = fileStamp(tab.source.url()); tab.diskStamp && now && *now != *tab.diskStamp) {
            const auto disk = readLocalText(tab.source.url());
            if (!disk) {
                status().setErrorMessage(QStringLiteral("Couldn't save %1.").arg(tab.name));
                result = false;
                continue;
            }
            const auto index = tabs().tabIndex(tab.id);
            if (disk->text != tab.savedText && index && !askKeepOrReload(*index, *disk)) continue;
        }
        bool converted = false;
        const auto bytes = publisher().bytesToSave(tab, converted);
        if (!bytes) {
            result = false;
            continue;
        }
        if (!writeLocalBytes(tab.source.url(), *bytes)) {
            status().setErrorMessage(QStringLiteral("Couldn't save %1.").arg(tab.name));
            result = false;
            continue;
        }
        OpenFileList list = tabs().openFiles();
        for (OpenFile &t : list)
            if (t.id == tab.id) {
                t.savedText = tab.text;
                if (converted) t.encoding = TRVTextEncoding::utf8;
                t.diskStamp = fileStamp(t.source.url());
            }
        tabs().setOpenFiles(list);
    }
    co_return result;
}
