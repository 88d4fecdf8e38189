/*
 * Decides whether the selected tab can run as PHP on the server and drives the staging that puts
 * it there. One verdict feeds everything: it either carries the inputs of a staging run or names
 * the first thing the user lacks, which the badge then shows. A refresh starts a full sync at
 * once, while an edit starts a delayed update that the next edit replaces. The work runs detached
 * and reports back only through the staging object, whose serving path decides whether the preview
 * gets an address.
 */
#include "preview/php_preview.h"

#include "platform/detached_task.h"
#include "platform/clock.h"
#include "publishing/server_session.h"
#include "workspace/tabs.h"
#include "workspace/window_project.h"

#include <QFileInfo>
#include <QPointer>

namespace {

const QString kConnectSentence = QStringLiteral("Connect to a server to run this PHP file.");
const QString kAddressSentence = QStringLiteral("Set the project's public address in Configure Project to preview PHP.");
const QString kLocalSentence = QStringLiteral("Open the PHP file from its local project folder to preview it.");

TRVPHPPrereq missing(const QString &sentence) { return TRVPHPPrereq{TRVPHPPrereq::Missing{sentence}}; }

} // namespace

PHPPreview::PHPPreview(ServerSession &session, Tabs &tabs, TRVPHPPreviewStaging &staging, const WindowProject &project,
                       PHPPreviewWindow window, QObject *parent)
    : QObject(parent), m_session(session), m_tabs(tabs), m_staging(staging), m_project(project),
      m_window(std::move(window)) {
    // The switch's own signal drives the clean-up, so it runs whichever caller changes the
    // setting.
    connect(this, &PHPPreview::phpServerPreviewEnabledChanged, this, &PHPPreview::switchChanged);
    connect(&m_session, &ServerSession::sessionEnding, this, &PHPPreview::cancelRestage);
}

bool PHPPreview::isPHPPage(const std::optional<OpenFile> &tab) {
    return tab && tab->kind == TRVFileKind::text && QFileInfo(tab->name).suffix().toLower() == QLatin1String("php");
}

// None also when the tab's file lies outside the project folder, since the staging folder mirrors
// paths relative to it.
std::optional<QString> PHPPreview::selectedDocumentPath() const {
    const auto tab = m_tabs.selectedFile();
    const auto folder = m_project.localFolder();
    if (!tab || !folder || !tab->source.isLocal()) return std::nullopt;
    return TRVPHPPreviewStaging::relativePath(tab->source.url(), *folder);
}

std::optional<TRVPHPPrereq> PHPPreview::phpPreviewPrerequisites() const {
    const auto tab = m_tabs.selectedFile();
    if (!isPHPPage(tab)) return std::nullopt;
    // The checks run from the connection to the address to the local file, and the first gap gives
    // the sentence. A user without a connection and without an address is told only to connect.
    if (!m_session.isConnected()) return missing(kConnectSentence);
    const auto &connection = m_session.activeConnection();
    if (!connection) return missing(kConnectSentence);
    // The address is asked for only when the window has a site.
    const auto baseURL = m_window.hasSite() ? m_window.baseURL() : std::nullopt;
    if (!baseURL) return missing(kAddressSentence);
    const auto folder = m_project.localFolder();
    const auto document = selectedDocumentPath();
    if (!folder || !document) return missing(kLocalSentence);
    TRVPHPStagingInputs inputs;
    inputs.projectRoot = QUrl::fromLocalFile(standardizedPath(*folder));
    inputs.documentPath = *document;
    // The text comes from the open document, so unsaved edits are staged too.
    inputs.editedFileText = m_tabs.selectedDocument()->text();
    inputs.docRoot = connection->remotePath;
    inputs.baseURL = *baseURL;
    return TRVPHPPrereq{inputs};
}

std::optional<QUrl> PHPPreview::phpPreviewURL() const {
    if (!phpServerPreviewEnabled() || !isPHPPage(m_tabs.selectedFile())) return std::nullopt;
    const auto &serving = m_staging.servingDocumentPath();
    if (!serving) return std::nullopt;
    const auto document = selectedDocumentPath();
    // The staging may still serve the page of another tab. With "index.php" being served and
    // "inc/menu.php" selected there is no address, and the badge reports the source until the new
    // page is published.
    if (!document || *document != *serving) return std::nullopt;
    return m_staging.previewURL();
}

TRVPHPPreviewBadge PHPPreview::phpPreviewBadge() const {
    TRVPHPPreviewBadge badge;
    badge.enabled = phpServerPreviewEnabled();
    if (!isPHPPage(m_tabs.selectedFile())) return badge;
    badge.mode = TRVPHPPreviewBadge::Mode::source;
    // Checked before the prerequisites, so a switched-off preview never asks the user to connect.
    if (!badge.enabled) {
        badge.hint = QStringLiteral("PHP server preview is off — showing source. Click to run it on your server.");
        return badge;
    }
    if (phpPreviewURL()) {
        badge.mode = TRVPHPPreviewBadge::Mode::serving;
        const auto baseURL = m_window.hasSite() ? m_window.baseURL() : std::nullopt;
        const QString host = baseURL ? baseURL->host() : QString();
        badge.hint = QStringLiteral("Running on %1 from a temporary staging folder.")
                         .arg(host.isEmpty() ? QStringLiteral("your server") : host);
        return badge;
    }
    const auto verdict = phpPreviewPrerequisites();
    const auto *gap = verdict ? verdict->missing() : nullptr;
    // A verdict that is ready but has no address yet means a run has still to publish the page,
    // hence the waiting text.
    badge.hint = gap && !gap->sentence.isEmpty() ? gap->sentence : QStringLiteral("Preparing PHP preview…");
    return badge;
}

void PHPPreview::stopServing() {
    // A field already none is left alone (the setters tell only of a change).
    m_staging.setServingDocumentPath(std::nullopt);
    // Clearing the desired path as well keeps a run that is still uploading from publishing its
    // page when it ends.
    m_staging.setDesiredDocumentPath(std::nullopt);
}

void PHPPreview::cancelRestage() {
    // The copied pointer keeps the handle alive while the field is cleared.
    if (const TaskHandlePtr pending = phpDebounceTask()) {
        pending->cancel();
        setPhpDebounceTask(nullptr);
    }
}

void PHPPreview::refreshPHPPreview() {
    // A full sync uploads the page's text anyway, so a waiting update would only repeat it.
    cancelRestage();
    if (!phpServerPreviewEnabled()) {
        stopServing();
        return;
    }
    const auto verdict = phpPreviewPrerequisites();
    if (!verdict || !verdict->isReady()) {
        stopServing();
        return;
    }
    // The detached run can outlast the window, so it holds a guarded pointer to the staging and
    // its own copies of the inputs and the client.
    QPointer<TRVPHPPreviewStaging> staging(&m_staging);
    const TRVPHPStagingInputs inputs = *verdict->inputs();
    const FileTransferClientPtr client = m_session.client();
    startDetached([staging, inputs, client]() -> QCoro::Task<> {
        if (staging) co_await staging->sync(inputs, client);
    });
}

void PHPPreview::restagePHPPreview() {
    if (!phpServerPreviewEnabled()) return;
    const auto verdict = phpPreviewPrerequisites();
    if (!verdict || !verdict->isReady()) return;
    // Calls at 0, 400 and 800 ms lead to one upload, at about 1800 ms. Each call makes a new
    // handle, so cancelling the old one can't stop the new wait.
    if (const TaskHandlePtr pending = phpDebounceTask()) pending->cancel();
    const auto handle = std::make_shared<TaskHandle>();
    setPhpDebounceTask(handle);
    QPointer<PHPPreview> self(this);
    QPointer<TRVPHPPreviewStaging> staging(&m_staging);
    // The text is taken now, not when the delay ends, so every edit has to call this again to be
    // included.
    const TRVPHPStagingInputs inputs = *verdict->inputs();
    const FileTransferClientPtr client = m_session.client();
    const std::shared_ptr<TRVClock> clock = m_session.clock();
    startDetached([self, staging, handle, inputs, client, clock]() -> QCoro::Task<> {
        const std::stop_token stop = handle->token();
        const bool slept = co_await clock->sleep(restageDelay, stop);
        // Both the sleep's result and the handle are checked, and either object may have been
        // destroyed during the wait.
        if (!slept || handle->isCancelled() || !self || !staging) co_return;
        co_await staging->update(inputs, client);
    });
}

void PHPPreview::switchChanged() {
    // Switching on starts nothing here; a refresh or restage call has to do that.
    if (phpServerPreviewEnabled()) return;
    stopServing();
    QPointer<TRVPHPPreviewStaging> staging(&m_staging);
    const FileTransferClientPtr client = m_session.client();
    startDetached([staging, client]() -> QCoro::Task<> {
        if (staging) co_await staging->teardown(client);
    });
}
