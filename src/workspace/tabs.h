#pragma once

#include "platform/observed_value.h"
#include "transfer/file_transfer_client.h"
#include "transfer/remote_file.h"
#include "workspace/open_document.h"
#include "workspace/open_file.h"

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
class WindowProject;
class WindowStatus;
struct TRVLocalPreviewContext;
struct TRVTransfer;

using OpenFileList = QList<OpenFile>;

// What the tabs need of the window's server session (ServerSession is it):
// its client, its transfer records and its error reports.
class TabsServer {
public:
    virtual const FileTransferClientPtr &client() const = 0;
    // Logs the error, ends the session when the error means it dropped, and
    // returns "<title>. <text>".
    virtual QString reportTransferError(const QString &title, const std::exception_ptr &error, bool refusedMeansLost) = 0;
    // Enters a transfer the window starts in the process-wide registry.
    virtual void beginTransfer(TRVTransfer record) = 0;

protected:
    ~TabsServer() = default;
};


// A window's open documents: the tabs in their order, the selected one, the
// editor's cursor, and the loading of files into tabs. Main thread only.
//
// Invariants: every tab has its own identifier; the selection names a tab of
// the list or nothing (closing or dropping the selected tab moves it to a
// neighbour); a local file is read for at most one tab at a time; the
// project's open local text tabs are recorded in the session store after
// every change of the list or the selection, except while a session is being
// restored. A change is announced only when the assigned value differs; an
// edit through editTabText is announced in place, with isApplyingTextEdit set.
class Tabs : public QObject {
    Q_OBJECT
    Q_PROPERTY(OpenFileList openFiles READ openFiles WRITE setOpenFiles NOTIFY openFilesChanged)
    Q_PROPERTY(std::optional<QUuid> selectedFileID READ selectedFileID WRITE setSelectedFileID NOTIFY selectedFileIDChanged)
    Q_PROPERTY(int cursorOffset READ cursorOffset WRITE setCursorOffset NOTIFY cursorOffsetChanged)
    Q_PROPERTY(bool isRestoringSession READ isRestoringSession WRITE setIsRestoringSession NOTIFY isRestoringSessionChanged)
public:
    Tabs(WindowStatus &status, TabsServer &session, TRVSessionStore &sessions, const WindowProject &project,
         QObject *parent = nullptr);

    const OpenFileList &openFiles() const { return m_openFiles.get(); }
    // Whether a tab's text differs from its saved text, whatever its kind.
    bool hasUnsavedTabs() const;
    // A tab whose text the new list changes takes the change through its
    // document, as one undo step, so no text goes without a way back.
    void setOpenFiles(OpenFileList value);
    // The document of an open tab; none for an unknown identifier.
    OpenDocument *document(const QUuid &id) const;
    // A writer's text for an open text tab: one undo step of its document,
    // after which the saved text follows (the text is on disk or the server)
    // or stays; the encoding and disk stamp, when given, describe the file
    // now. Other tabs and unknown identifiers are left alone.
    void writeTabText(const QUuid &id, const QString &text, TRVSavedText saved,
                      std::optional<TRVTextEncoding> encoding = std::nullopt,
                      std::optional<std::optional<TRVFileStamp>> stamp = std::nullopt);
    // The tab's text reached its file as `text` (a save): its saved text and
    // the file's encoding and stamp now.
    void markTabSaved(const QUuid &id, const QString &text, std::optional<TRVTextEncoding> encoding = std::nullopt,
                      std::optional<std::optional<TRVFileStamp>> stamp = std::nullopt);
    const std::optional<QUuid> &selectedFileID() const { return m_selectedFileID.get(); }
    void setSelectedFileID(std::optional<QUuid> value) { m_selectedFileID.set(std::move(value)); }
    int cursorOffset() const { return m_cursorOffset.get(); }
    void setCursorOffset(int value) { m_cursorOffset.set(value); }
    bool isRestoringSession() const { return m_isRestoringSession.get(); }
    void setIsRestoringSession(bool value) { m_isRestoringSession.set(value); }

    std::optional<OpenFile> selectedFile() const;
    std::optional<qsizetype> selectedFileIndex() const;
    // The index of the tab with that identifier.
    std::optional<qsizetype> tabIndex(const QUuid &id) const;
    // The first local tab whose file is this one (standardized paths).
    std::optional<OpenFile> openTab(const QUrl &localURL) const;
    // Whether a local file is being read to open as a tab.
    bool isOpeningLocalFiles() const { return !m_localFilesBeingOpened.isEmpty(); }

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
    // Decodes downloaded or read bytes and adds the resulting tab. Never throws.
    void installTextTab(const RemoteFile &file, const FileSource &source, const QByteArray &bytes);
    void appendAndSelectTab(OpenFile tab);
    // Puts the first tab not in `earlierIDs` at the place of `previousID`.
    void replaceTab(const QUuid &previousID, const QSet<QUuid> &earlierIDs);
    void closeFile(const QUuid &id);
    // Drops the tabs with these ids from `tabs`, publishes the rest and moves
    // the selection to the first tab when its tab went.
    void removeTabs(OpenFileList tabs, const QList<QUuid> &ids);
    // Selects the tab (announcing tabChosen first); records the session when
    // the selection changed.
    void selectTab(const QUuid &id);
    // Remembers the project's open local text tabs and the selected one.
    void recordSession();

    // The current text of every open local text tab, by standardized path (the
    // first tab of a file when it has more than one).
    QHash<QString, QString> openLocalTabTexts() const;
    // Gives the open local text tab of that file (standardized path) a new
    // text; its saved text stays, so the tab is left modified. No such tab:
    // nothing happens.
    void setOpenTabText(const QString &path, const QString &text);

    // Where the preview serves the selected local text tab from: the project
    // folder when the file is inside it, else the file's own folder. None for
    // any other tab or without a selection.
    std::optional<TRVLocalPreviewContext> previewContext() const;

    // The editor's way of changing a tab's text: replaces `length` units at
    // `position` in place (no copy of the rest of the text) and announces
    // tabTextEdited. Out-of-range values are clamped; an unknown identifier or
    // a tab that is not text is ignored.
    void editTabText(const QUuid &id, qsizetype position, qsizetype length, const QString &replacement);
    // True while an edit in place is announced (views that show the edited
    // text already have it).
    bool isApplyingTextEdit() const { return m_isApplyingTextEdit; }

signals:
    // The list changed: tabs came or went, or a tab's fields changed (typing
    // is announced by the document, and here with isApplyingTextEdit set).
    void openFilesChanged();
    void selectedFileIDChanged();
    void cursorOffsetChanged();
    void isRestoringSessionChanged();
    // A tab's text changed in place (typing, a writer's edit); the list is
    // not announced as changed.
    void tabTextEdited(const QUuid &id);
    // A tab's modified state changed (its document's modifiedChanged).
    void tabModifiedChanged(const QUuid &id);
    // A tab is being selected by the user: the trees drop their selection.
    void tabChosen();

private:
    friend class OpenDocument;
    OpenFile *tabEntry(const QUuid &id);
    const OpenFile *tabEntry(const QUuid &id) const;
    // A document changed its text in place, or its saved text.
    void announceTextEdit(const QUuid &id);
    void announceListEdit();
    // Makes a document for every new tab and drops those of closed tabs.
    void syncDocuments();
    void addDocument(const QUuid &id);
    // Sets a tab's encoding and disk stamp when given, announcing a change.
    void setFileFacts(const QUuid &id, std::optional<TRVTextEncoding> encoding,
                      std::optional<std::optional<TRVFileStamp>> stamp);

    // One server file's bytes through the window's client.
    QCoro::Task<QByteArray> downloadForTab(QString path);

    WindowStatus &m_status;
    TabsServer &m_session;
    TRVSessionStore &m_sessions;
    // The project the tabs belong to.
    const WindowProject &m_project;

    ObservedValue<OpenFileList> m_openFiles{OpenFileList{}, [this] {
                                                syncDocuments();
                                                emit openFilesChanged();
                                            }};
    QHash<QUuid, OpenDocument *> m_documents;
    ObservedValue<std::optional<QUuid>> m_selectedFileID{std::optional<QUuid>{}, [this] { emit selectedFileIDChanged(); }};
    ObservedValue<int> m_cursorOffset{0, [this] { emit cursorOffsetChanged(); }};
    ObservedValue<bool> m_isRestoringSession{false, [this] { emit isRestoringSessionChanged(); }};
    bool m_isApplyingTextEdit = false;
    // Local files being read for a tab by an open that has not ended yet.
    QList<QUrl> m_localFilesBeingOpened;
};
