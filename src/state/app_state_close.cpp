/*
 * Saves the modified text tabs one after another and answers whether the close may go ahead. Edits
 * pending in the preview are flushed first, so that the tabs are looked at after them. A tab that
 * can't be saved makes the answer false, but the remaining tabs are still tried. The window or a
 * tab can vanish at an await, so both are held by weak pointers and checked again.
 */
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
        // A copy keeps the callback alive while it runs, even if the member is replaced meanwhile.
        const auto flush = previewEditFlush;
        co_await flush();
        if (!self) co_return false;
    }
    bool result = true;
    // A copy, so tabs closing during an await don't disturb the loop.
    const OpenFileList snapshot = tabs().openFiles();
    for (const OpenFile &tab : snapshot) {
        if (!tab.isModified() || tab.kind != TRVFileKind::text) continue;
        if (tab.source.isRemote()) {
            co_await publisher().saveTab(tab.id);
            if (!self) co_return false;
            // Success is read from the tab itself: still modified means not saved, while a tab
            // closed meanwhile is not counted as a failure.
            for (const OpenFile &now : std::as_const(tabs().openFiles()))
                if (now.id == tab.id && now.isModified()) result = false;
            continue;
        }
        QPointer<OpenDocument> document = tabs().document(tab.id);
        if (!document) continue;
        // A file changed outside is not overwritten without the outside-change question.
        if (const auto now = fileStamp(tab.source.url()); tab.diskStamp && now && *now != *tab.diskStamp) {
            const auto disk = readLocalText(tab.source.url());
            if (!disk) {
                status().setErrorMessage(QStringLiteral("Couldn't save %1.").arg(tab.name));
                result = false;
                continue;
            }
            // A new stamp over unchanged text loses nothing, so no question is asked.
            if (disk->text != tab.savedText) {
                const TRVOutsideChange answer = co_await document->askKeepOrReload(*disk);
                if (!self) co_return false;
                if (answer == TRVOutsideChange::reloaded) continue;
                if (answer != TRVOutsideChange::kept || !document) {
                    // The edit is still only in the tab.
                    result = false;
                    continue;
                }
            }
        }
        const QString text = document->text();
        const std::optional<TRVSaveBytes> bytes = co_await document->bytesToSave();
        if (!self) co_return false;
        if (!bytes || !document) {
            result = false;
            continue;
        }
        if (!writeLocalBytes(tab.source.url(), bytes->bytes)) {
            status().setErrorMessage(QStringLiteral("Couldn't save %1.").arg(tab.name));
            result = false;
            continue;
        }
        // The stamp is taken after the write, so this save isn't mistaken for an outside change
        // next time.
        document->markSaved(text, bytes->convertedToUTF8 ? std::optional(TRVTextEncoding::utf8) : std::nullopt,
                            fileStamp(tab.source.url()));
    }
    co_return result;
}
