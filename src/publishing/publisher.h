#pragma once

#include "publishing/server_session.h"
#include "workspace/open_file.h"

#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class Tabs;
class WindowServices;
class WindowStatus;

// What saving needs of the window beyond the models: the owner supplies them.
struct PublisherSteps {
    // The window that answers questions (its services, else the fallback).
    std::function<WindowServices &()> window;
    // The preview's pending in-page edit, committed before a save (none: nothing pending).
    std::function<std::function<QCoro::Task<>()>()> previewEditFlush;
    // A local file's text as the disk holds it now; none when it can't be read as text.
    std::function<std::optional<DecodedText>(const QUrl &url)> readDiskText;
    // The outside-change question for the tab at that index; true when the user kept the editor's changes.
    std::function<bool(qsizetype index, const DecodedText &disk)> keepOrReload;
    // A server file changed: the sync badges are due again.
    std::function<void()> serverChanged;
};

// Saving, uploading and publishing a window's tabs, and downloading a server
// tab again. Main thread only. Invariants: a tab's text is never lost — a
// failed save or upload leaves the edits in the tab and says so; a local file
// changed outside since the tab read it is overwritten only after the
// outside-change question; every upload and download is a transfer record
// that ends done or failed. None of the coroutines keeps the model alive.
class Publisher : public QObject {
    Q_OBJECT
public:
    Publisher(WindowStatus &status, ServerSession &session, Tabs &tabs, PublisherSteps steps,
              QObject *parent = nullptr);

    // Saves the selected text tab: a local one to its file, a server one to
    // its local copy and the server. Never throws.
    QCoro::Task<> save();
    // One recorded, retried upload; the data closure runs once per attempt.
    // Throws the last attempt's error (marked serverFileTouched when any
    // attempt got as far as the server's file).
    QCoro::Task<> upload(QString name, QString path, qint64 bytes, TRVUploadData data);
    // Saves every modified tab, then selects the tab that was selected.
    QCoro::Task<> publishChanges();
    // Replaces the selected server text tab's text with the server's file.
    QCoro::Task<> downloadSelectedFileAgain();
    // A tab's text as the bytes to save: in the encoding it was read with, or,
    // when Latin-1 can't hold what was typed, UTF-8 once the user agrees
    // (`convertedToUTF8` says so). None when the user said no.
    std::optional<QByteArray> bytesToSave(const OpenFile &tab, bool &convertedToUTF8);

private:
    QCoro::Task<> downloadIntoTab(QUuid id, QString name, QString path);

    WindowStatus &m_status;
    ServerSession &m_session;
    Tabs &m_tabs;
    PublisherSteps m_steps;
};
