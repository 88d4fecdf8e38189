#pragma once

#include "publishing/server_session.h"
#include "transfer/remote_file.h"
#include "workspace/open_document.h"
#include "workspace/open_file.h"
#include "workspace/window_project.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <optional>
#include <utility>

class ProjectTrees;
class SyncBadges;
class Tabs;
class WindowServices;
class WindowStatus;

// What saving needs of the window beyond the models: the owner supplies them.
class ServerTree;

struct PublisherSteps {
    // The window that answers questions (its services, else the fallback).
    std::function<WindowServices &()> window;
    // The preview's pending in-page edit, committed before a save (none: nothing pending).
    std::function<std::function<QCoro::Task<>()>()> previewEditFlush;
    // The server tree, which lists the folder a put wrote into again (none: nothing listed).
    ServerTree *serverTree = nullptr;
};

// Where saving takes a tab: a server tab always goes to its server; a
// project file goes there too only when asked (Upload and Publish) and the
// window is connected.
enum class TRVSaveTarget { disk, server };

// Saving, uploading and publishing a window's tabs, downloading a server tab
// again, and putting, getting and pulling the trees' files and folders. Main
// thread only. A tab's document saves itself (OpenDocument::save); here the
// preview's pending edit goes in first, a saved project file goes on to its
// server path, and the sync badges follow. Invariants: a tab's text is never
// lost — a failed save or upload leaves the edits in the tab and says so;
// nothing is written outside the project folder (paths resolved); every
// upload and download is a transfer record that ends done or failed. None of
// the coroutines keeps the model alive.
class Publisher : public QObject {
    Q_OBJECT
public:
    Publisher(WindowStatus &status, ServerSession &session, Tabs &tabs, SyncBadges &badges, ProjectTrees &trees,
              const WindowProject &project, PublisherSteps steps, QObject *parent = nullptr);

    // Saves the selected text tab: a local one to its file, a server one to
    // its local copy and the server. `links` says what becomes of a file with
    // more than one hard link: the user's saves write through, an agent's
    // replace it; an agent's save passes `confined` (OpenDocument::save).
    // Never throws.
    QCoro::Task<> save(TRVHardLinks links = TRVHardLinks::writeThrough, TRVConfinedWrite confined = {});
    // Saves the selected text tab and, while connected, uploads a project
    // file to its server path too. Never throws.
    QCoro::Task<> saveAndUpload();
    // One recorded, retried upload through the window's session
    // (ServerSession::upload); throws the last attempt's error.
    QCoro::Task<> upload(QString name, QString path, qint64 bytes, TRVUploadData data);
    // Saves and uploads every modified tab, then sends again the project
    // files whose upload an earlier save did not finish, one after the
    // other, without moving the selection; the count reported is of the files
    // that reached the server. Once the session is gone the rest are saved
    // and not tried; every file not sent stays pending, and the summary names
    // what was sent, what failed and what was not tried. `links` and
    // `confined` as for save().
    QCoro::Task<> publishChanges(TRVHardLinks links = TRVHardLinks::writeThrough, TRVConfinedWrite confined = {});
    // The files a publish would send now: the modified tabs and the pending
    // project files that are not among them.
    int pendingPublishCount() const;
    // Project files saved whose upload failed or was not tried, oldest first;
    // forgotten when they reach the server, a download replaces them or the
    // project changes.
    const QStringList &pendingUploads() const { return m_pendingUploads; }
    // Replaces the selected server text tab's text with the server's file.
    QCoro::Task<> downloadSelectedFileAgain();
    // Saves the tab with that identifier, wherever the selection is (the
    // preview's edits are in already). A project file saved on disk is then
    // uploaded when the target is the server and the window is connected; an
    // upload that fails leaves the file saved and its badge waiting for
    // upload. Never throws.
    QCoro::Task<TRVSaveOutcome> saveTab(QUuid id, TRVSaveTarget target = TRVSaveTarget::disk,
                                        TRVHardLinks links = TRVHardLinks::writeThrough,
                                        TRVConfinedWrite confined = {});

    // ---- Put, get and pull (publisher_put_get.cpp) ----
    // Each reports its outcome in the status line and never throws. Put
    // uploads a project file or folder to its server path; get downloads the
    // server copy of a project item over it; pull downloads a server item
    // into the project. The lists run one item after another and stop at the
    // first that fails.
    QCoro::Task<> put(RemoteFile item);
    QCoro::Task<> get(RemoteFile item);
    QCoro::Task<> pull(RemoteFile item);
    QCoro::Task<> putItems(RemoteFileList items);
    QCoro::Task<> getItems(RemoteFileList items);
    QCoro::Task<> pullItems(RemoteFileList items);
    QCoro::Task<> putProject();
    bool canPutProject() const;
    // What a run of uploads (a folder put, a publish) sent and didn't.
    struct SendOutcome {
        // One entry not sent: its path below the folder put (or its name) and the reason.
        struct Refusal {
            QString path;
            QString reason;
            // For a folder: how many files below it were not tried.
            int filesBelow = 0;
            bool isFolder = false;
        };
        // Whether the summary names the files sent and not tried (a publish
        // does; a folder put only counts them).
        bool namesFiles = false;
        int sent = 0;
        QStringList sentNames;
        QList<Refusal> refused;
        // Entries skipped for a name that can't be sent exactly, below the folder.
        QStringList skipped;
        // The failure that stopped the run, where, and how many files were not
        // sent from there on (the one that failed among them).
        std::exception_ptr stoppedBy;
        QString stoppedAt;
        QString stopReason;
        int notTried = 0;
        // The files after the stop, or every file when there was no session.
        QStringList notTriedNames;

        int notSent() const {
            int count = notTried;
            for (const Refusal &refusal : refused) count += refusal.isFolder ? refusal.filesBelow : 1;
            return count;
        }
    };
    // The outcome as the status line, the log and automation give it: `head`
    // ("Put site (3 files) to the server"), then when some were not sent, how
    // many and each with its reason; `run` names the run where it stopped.
    static QString sendSummary(const QString &head, const QString &run, const SendOutcome &outcome);

signals:
    // A server file changed: the sync badges are due again.
    void serverChanged();

private:
    struct DownloadTexts;
    // An upload of a saved project file that failed: the window's error text
    // for it and the reason as a list shows it.
    struct UploadFailure {
        QString message;
        QString reason;
    };

    // saveTab; with `failed` given, a failed upload of a saved project file
    // is told there instead of in the error text.
    QCoro::Task<TRVSaveOutcome> saveTabReporting(QUuid id, TRVSaveTarget target, TRVHardLinks links,
                                                 TRVConfinedWrite confined, std::optional<UploadFailure> *failed);
    // Uploads a pending project file from disk to its server path, making the
    // server folders above it first; throws the failure.
    QCoro::Task<> uploadPendingFile(QString localPath, QString serverPath);
    // After an upload: the server tree's nearest listed folder above the file
    // lists again when the file, or a folder made for it, is new there.
    QCoro::Task<> showNewServerEntry(QString serverPath);
    void addPendingUpload(const QString &localPath);
    // Forgets the file, or a folder with everything below it.
    void forgetPendingUploads(const QString &localPath);
    // The name a publish summary gives a tab's or a project file's path.
    QString publishLabel(const QString &path, bool isServerPath) const;

    // The selected tab's save, after the preview's pending edit.
    QCoro::Task<> saveSelected(TRVSaveTarget target, TRVHardLinks links = TRVHardLinks::writeThrough,
                               TRVConfinedWrite confined = {});
    QCoro::Task<> downloadIntoTab(QUuid id, QString name, QString path);
    // Uploads a saved project file's bytes to its server path, making the
    // server folders above it first; throws the failure.
    QCoro::Task<> uploadSavedFile(QString name, QString serverPath, QByteArray bytes);
    // Awaits the preview's pending in-page edit, when there is one.
    QCoro::Task<> flushPreviewEdit();
    // Uploads a local folder's files and tells what was sent and what not. An
    // entry whose name can't be sent exactly (bytes that aren't text, a line
    // break) is skipped with all below it, logged, and listed as skipped. A
    // file or folder the server refuses (or a file that can't be read) is
    // logged with the reason and listed, with the files below such a folder,
    // and the walk goes on; a session that is gone for good stops it, and the
    // files after it are counted as not tried. Throws when the folder itself
    // can't be made.
    QCoro::Task<SendOutcome> putFolder(QString localPath, QString serverPath, FileTransferClientPtr client);
    // Makes the server folders above a file's server path.
    QCoro::Task<> ensureRemoteFolders(QString serverPath, FileTransferClientPtr client);
    // Downloads a server file or folder to a project path, busy meanwhile,
    // then reports the outcome and refreshes what it changed.
    QCoro::Task<> downloadItem(RemoteFile item, QString serverPath, QString localPath, DownloadTexts texts);
    // Downloads a server folder's files into a local folder inside the
    // project; the number of files written. Names that could leave the folder
    // are skipped; deeper than 64 levels the walk stops with an error. An
    // entry the server can't send (a link to a folder or to nothing, a name
    // it can't carry exactly, a file it refuses) is added to `skipped` as its
    // server path and the reason, and the walk goes on; a lost session stops it.
    QCoro::Task<int> getFolder(QString serverPath, QString localPath, FileTransferClientPtr client, int depth,
                               QList<std::pair<QString, QString>> *skipped);
    // One recorded, retried download over a project file; throws its error.
    QCoro::Task<> downloadToFile(QString name, QString serverPath, QString localPath);
    // Lists the folders the download changed again; the task ends when they have arrived.
    QCoro::Task<> refreshAfterDownload(const QString &localPath, bool isFolder);
    void markInSync(const QString &localPath, const QString &serverPath);
    std::optional<QUrl> projectFolder() const {
        return m_project.localFolder();
    }
    // The active connection's name when it belongs to another project than
    // the window's: nothing of this project is uploaded through it.
    std::optional<QString> otherProjectsConnection() const;
    // Runs one operation per item, stopping at the first that leaves an error text.
    QCoro::Task<> forEachItem(RemoteFileList items, QCoro::Task<> (Publisher::*single)(RemoteFile), QString summary);

    WindowStatus &m_status;
    ServerSession &m_session;
    Tabs &m_tabs;
    SyncBadges &m_badges;
    ProjectTrees &m_trees;
    // The project folder (none: no project open), where put takes files from
    // and get and pull write them.
    const WindowProject &m_project;
    PublisherSteps m_steps;
    QStringList m_pendingUploads;
};
