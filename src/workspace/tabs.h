#pragma once

#include "platform/observed_value.h"
#include "transfer/file_transfer_client.h"
#include "transfer/remote_file.h"
#include "workspace/open_document.h"
#include "workspace/open_file.h"
#include "workspace/tabs_server.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <optional>

class TRVSessionStore;
class WindowServices;
class WindowProject;
class WindowStatus;
struct TRVLocalPreviewContext;
struct TRVTransfer;

using OpenFileList = QList<OpenFile>;

// What the tabs need of the window's server session (ServerSession is it):
// its client, its transfer records and its error reports.
// A window's open documents: the tabs in their order, the selected one, the
// editor's cursor, and the loading of files into tabs. Each tab is an
// OpenDocument, which owns its text and everything else the tab knows; the
// list of OpenFile records readers take (openFiles) describes the documents
// without their texts: a tab's text is read from its document. Main thread
// only.
//
// Invariants: every tab has its own identifier and one document; the list
// changes only here (tabs added, closed, reordered) and its entries only
// through their documents; the selection names a tab of the list or nothing
// (closing the selected tab moves it to a neighbour); a closed tab's mirror
// copy goes with it; no text of a tab is held here, only in its document; a local file is read for at most one tab at a time; the
// project's open local text tabs are recorded in the session store after
// every change of the list or the selection, except while a session is being
// restored. A change is announced only when the value differs; a change of a
// document's text is announced for that tab alone (tabTextEdited, and
// selectedTextEdited for the selected tab), never as a change of the list.
class Tabs : public QObject, private TRVDocumentHost {
    Q_OBJECT
    Q_PROPERTY(OpenFileList openFiles READ openFiles NOTIFY openFilesChanged)
    Q_PROPERTY(std::optional<QUuid> selectedFileID READ selectedFileID WRITE setSelectedFileID NOTIFY selectedFileIDChanged)
    Q_PROPERTY(int cursorOffset READ cursorOffset WRITE setCursorOffset NOTIFY cursorOffsetChanged)
    Q_PROPERTY(bool isRestoringSession READ isRestoringSession WRITE setIsRestoringSession NOTIFY isRestoringSessionChanged)
public:
    // `window` answers the documents' questions (none: the process-wide fallback).
    Tabs(WindowStatus &status, TabsServer &session, TRVSessionStore &sessions, const WindowProject &project,
         QObject *parent = nullptr, std::function<WindowServices &()> window = {});
    ~Tabs() override;

    // The tabs as records, in order, without their texts (their documents hold them).
    const OpenFileList &openFiles() const { return m_openFiles; }
    // Whether a tab's text differs from its saved text, whatever its kind.
    bool hasUnsavedTabs() const;
    // The document of an open tab; none for an unknown identifier.
    OpenDocument *document(const QUuid &id) const;
    // The documents in tab order.
    const QList<OpenDocument *> &documents() const { return m_documents; }
    const std::optional<QUuid> &selectedFileID() const { return m_selectedFileID.get(); }
    void setSelectedFileID(std::optional<QUuid> value) { m_selectedFileID.set(std::move(value)); }
    int cursorOffset() const { return m_cursorOffset.get(); }
    void setCursorOffset(int value) { m_cursorOffset.set(value); }
    bool isRestoringSession() const { return m_isRestoringSession.get(); }
    void setIsRestoringSession(bool value) { m_isRestoringSession.set(value); }

    std::optional<OpenFile> selectedFile() const;
    std::optional<qsizetype> selectedFileIndex() const;
    // The document of the selected tab; none without a selection.
    OpenDocument *selectedDocument() const;
    // The index of the tab with that identifier.
    std::optional<qsizetype> tabIndex(const QUuid &id) const;
    // The first local tab whose file is this one (standardized paths).
    std::optional<OpenFile> openTab(const QUrl &localURL) const;
    // Whether a local file inside the folder is being read to open as a tab.
    bool isOpeningLocalFilesIn(const QUrl &folder) const;

    // Opens a file of the project tree (isLocal) or of the server tree: a file
    // already in a tab selects that tab; any other file is loaded into a new
    // tab, which takes the selected tab's place when newTab is false and that
    // tab has no unsaved changes. Never throws: failures end in the status or
    // error text.
    QCoro::Task<> openFile(RemoteFile file, bool isLocal, bool newTab);
    // The identifier when it names a tab without unsaved changes, else none.
    std::optional<QUuid> replaceableTabID(const std::optional<QUuid> &id) const;
    // Loads a picture into a new tab (not added). Throws the read or download
    // error, or TransferError::notConnected for a server file without a client.
    QCoro::Task<OpenFile> loadImageTab(RemoteFile file, FileSource source);
    // Loads any other file and adds its tab (a placeholder for binary and
    // oversize files); throws like loadImageTab.
    QCoro::Task<> loadTextTab(RemoteFile file, FileSource source, bool isLocal);
    // Adds the tab of downloaded or read bytes, decoded (and their engine
    // made) on a worker. Never throws.
    void installTextTab(const RemoteFile &file, const FileSource &source, const QByteArray &bytes,
                        const TRVPreparedText &prepared);
    // The same, decoded here.
    void installTextTab(const RemoteFile &file, const FileSource &source, const QByteArray &bytes);
    // Adds a tab at the end, its document made from the record (text and
    // saved text included); the selection stays. A record whose identifier
    // is open already is ignored. Gives the new tab's document.
    OpenDocument *addTab(TRVNewTab tab);
    void appendAndSelectTab(TRVNewTab tab);
    // Puts the first tab not in `earlierIDs` at the place of `previousID`.
    void replaceTab(const QUuid &previousID, const QSet<QUuid> &earlierIDs);
    // Closes the tab; the selection moves to its neighbour when it was selected.
    void closeFile(const QUuid &id);
    // Closes these tabs in one change of the list; when the selected one
    // closes, the first tab left is selected.
    void closeTabs(const QList<QUuid> &ids);
    // Selects the tab (announcing tabChosen first); records the session when
    // the selection changed.
    void selectTab(const QUuid &id);
    // Remembers the project's open local text tabs and the selected one.
    void recordSession();

    // The current text of every open local text tab, by standardized path (the
    // first tab of a file when it has more than one).
    QHash<QString, QString> openLocalTabTexts() const;
    // Gives the open local text tab of that file (standardized path) a new
    // text as one undo step; its saved text stays, so the tab is left
    // modified. No such tab: nothing happens.
    void setOpenTabText(const QString &path, const QString &text);

    // Whether a keep-or-reload question is open about any tab.
    bool hasKeepOrReloadQuestion() const;

    // Where the preview serves the selected local text tab from: the project
    // folder when the file is inside it, else the file's own folder. None for
    // any other tab or without a selection.
    std::optional<TRVLocalPreviewContext> previewContext() const;

signals:
    // The list changed: tabs came, went or moved, or a field of a tab other
    // than its text changed (typing is announced by the document, and here by
    // tabTextEdited).
    void openFilesChanged();
    void selectedFileIDChanged();
    void cursorOffsetChanged();
    void isRestoringSessionChanged();
    // A tab's text changed in place (typing, a writer's edit); the list is
    // not announced as changed.
    void tabTextEdited(const QUuid &id);
    // The selected tab's text changed in place (after tabTextEdited).
    void selectedTextEdited();
    // A tab's modified state changed (its document's modifiedChanged).
    void tabModifiedChanged(const QUuid &id);
    // A keep-or-reload question about a tab opened or closed.
    void keepOrReloadQuestionsChanged();
    // A tab is being selected by the user: the trees drop their selection.
    void tabChosen();

private:
    // TRVDocumentHost
    WindowServices &windowServices() override;
    WindowStatus &windowStatus() override { return m_status; }
    TabsServer &documentServer() override { return m_session; }
    std::optional<QUrl> documentProjectFolder() override;

    OpenDocument *makeDocument(TRVNewTab tab, std::unique_ptr<CodeDocument> engine);
    // addTab with the engine made ahead for the tab's text.
    OpenDocument *addTab(TRVNewTab tab, std::unique_ptr<CodeDocument> engine);
    // Drops the documents of these tabs (their mirror copies removed) from
    // the list, without announcing it.
    void dropDocuments(const QList<QUuid> &ids);
    // The document's record taken again into the list.
    void refreshEntry(OpenDocument *document);
    void announceList();

    // One server file's bytes through the window's client.
    QCoro::Task<QByteArray> downloadForTab(QString path);

    WindowStatus &m_status;
    TabsServer &m_session;
    TRVSessionStore &m_sessions;
    // The project the tabs belong to.
    const WindowProject &m_project;
    std::function<WindowServices &()> m_window;

    QList<OpenDocument *> m_documents;
    OpenFileList m_openFiles;
    ObservedValue<std::optional<QUuid>> m_selectedFileID{std::optional<QUuid>{}, [this] { emit selectedFileIDChanged(); }};
    ObservedValue<int> m_cursorOffset{0, [this] { emit cursorOffsetChanged(); }};
    ObservedValue<bool> m_isRestoringSession{false, [this] { emit isRestoringSessionChanged(); }};
    // Local files being read for a tab by an open that has not ended yet.
    QList<QUrl> m_localFilesBeingOpened;
    // Whether a local file read while the project was `projectAtStart` may
    // still open: not when the project changed to one that doesn't hold it.
    bool stillOpens(const FileSource &source, const std::optional<QUrl> &projectAtStart) const;
};
