#include "state/window_closing.h"

#include "publishing/publisher.h"
#include "publishing/server_session.h"
#include "state/project_lifecycle.h"
#include "workspace/local_text_files.h"
#include "workspace/open_file.h"
#include "workspace/tabs.h"
#include "workspace/window_status.h"

#include <QPointer>

WindowClosing::WindowClosing(Tabs &tabs, Publisher &publisher, WindowStatus &status, ServerSession &session,
                             ProjectLifecycle &lifecycle, PreviewEditFlush previewEditFlush, QObject *parent)
    : QObject(parent), m_tabs(tabs), m_publisher(publisher), m_status(status), m_session(session),
      m_lifecycle(lifecycle), m_previewEditFlush(std::move(previewEditFlush)) {}

// Saves every modified text tab before a window or project closes: local tabs
// are written here, server tabs go through save (which uploads them).
QCoro::Task<bool> WindowClosing::saveAllBeforeClose() {
    QPointer<WindowClosing> self(this);
    if (const auto flush = m_previewEditFlush ? m_previewEditFlush() : nullptr) {
        co_await flush();
        if (!self) co_return false;
    }
    bool result = true;
    const OpenFileList snapshot = m_tabs.openFiles();
    for (const OpenFile &tab : snapshot) {
        if (!tab.isModified() || tab.kind != TRVFileKind::text) continue;
        if (tab.source.isRemote()) {
            co_await m_publisher.saveTab(tab.id);
            if (!self) co_return false;
            for (const OpenFile &now : std::as_const(m_tabs.openFiles()))
                if (now.id == tab.id && now.isModified()) result = false;
            continue;
        }
        QPointer<OpenDocument> document = m_tabs.document(tab.id);
        if (!document) continue;
        // A file changed outside is not overwritten without the outside-change question.
        if (const auto now = fileStamp(tab.source.url()); tab.diskStamp && now && *now != *tab.diskStamp) {
            const auto disk = readLocalText(tab.source.url());
            if (!disk) {
                m_status.setErrorMessage(QStringLiteral("Couldn't save %1.").arg(tab.name));
                result = false;
                continue;
            }
            if (disk->text != document->savedText()) {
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
        // Nor does it follow a link another program made out of the project before the user agrees.
        if (document->unagreedOutsidePlace()) {
            if (const auto disk = readLocalText(tab.source.url())) {
                const TRVOutsideChange answer = co_await document->askKeepOrReload(*disk);
                if (!self) co_return false;
                if (answer == TRVOutsideChange::reloaded) continue;
            }
            if (!document || document->unagreedOutsidePlace()) {
                result = false;
                continue;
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
            m_status.setErrorMessage(QStringLiteral("Couldn't save %1.").arg(tab.name));
            result = false;
            continue;
        }
        document->markSaved(text, bytes->convertedToUTF8 ? std::optional(TRVTextEncoding::utf8) : std::nullopt,
                            fileStamp(tab.source.url()));
    }
    co_return result;
}

void WindowClosing::tearDownForClose() {
    // The project's recorded tabs stay as they were: they come back next time.
    // (A closed tab's remote-edit copy goes with it.)
    const bool restoring = m_tabs.isRestoringSession();
    m_tabs.setIsRestoringSession(true);
    QList<QUuid> ids;
    for (const OpenFile &tab : m_tabs.openFiles()) ids.append(tab.id);
    m_tabs.closeTabs(ids);
    m_tabs.setSelectedFileID(std::nullopt);
    m_tabs.setIsRestoringSession(restoring);
    m_lifecycle.detachProject();
    // The window's transfers stop with its session.
    m_session.cancelRunningTransfers();
}
