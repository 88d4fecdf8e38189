#pragma once

#include <QObject>

#include <qcoro/qcorotask.h>

#include <functional>

class ProjectLifecycle;
class Publisher;
class ServerSession;
class Tabs;
class WindowStatus;

// What a window goes through as it or its project closes: its edits saved
// first, then what it leaves behind torn down. Made and owned by the window's
// model; main thread.
class WindowClosing : public QObject {
    Q_OBJECT
public:
    // The preview pane's pending in-page edit commit, as the window holds it
    // now (none: nothing to commit).
    using PreviewEditFlush = std::function<std::function<QCoro::Task<>()>()>;

    WindowClosing(Tabs &tabs, Publisher &publisher, WindowStatus &status, ServerSession &session,
                  ProjectLifecycle &lifecycle, PreviewEditFlush previewEditFlush, QObject *parent = nullptr);

    // Saves every modified text tab; true when all were saved.
    QCoro::Task<bool> saveAllBeforeClose();
    // What a closed window leaves behind: the remote-edit copies are removed,
    // the tabs dropped without recording them, the project detached and the
    // window's running transfers cancelled. The server session is the
    // caller's to end (see disconnect(false)).
    void tearDownForClose();

private:
    Tabs &m_tabs;
    Publisher &m_publisher;
    WindowStatus &m_status;
    ServerSession &m_session;
    ProjectLifecycle &m_lifecycle;
    PreviewEditFlush m_previewEditFlush;
};
