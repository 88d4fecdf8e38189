#pragma once

#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

// One button of an alert, in the order shown.
struct TRVAlertButton {
    QString title;
    QKeySequence shortcut;
    bool destructive = false;
    bool operator==(const TRVAlertButton &) const = default;
};

// Ends an alert that is still open, without an answer, when its question has
// gone (its tab closed, its file went away): the window closes the alert and
// the asker gets -1. Main thread only.
class TRVAlertDismissal : public QObject {
    Q_OBJECT
public:
    void dismiss() {
        if (m_dismissed) return;
        m_dismissed = true;
        emit dismissed();
    }
    bool isDismissed() const { return m_dismissed; }

signals:
    void dismissed();

private:
    bool m_dismissed = false;
};

// A modal alert: a message, an informative text and its buttons; and, when
// the asker may take it back, the dismissal it does that with (not part of
// equality).
struct TRVAlert {
    QString message;
    QString informativeText;
    QList<TRVAlertButton> buttons;
    std::shared_ptr<TRVAlertDismissal> dismissal = nullptr;
    bool operator==(const TRVAlert &other) const {
        return message == other.message && informativeText == other.informativeText && buttons == other.buttons;
    }
};

// A folder panel: chooses one folder, may create one.
struct TRVFolderPanel {
    QString prompt;  // the confirm button
    QString message; // the text above the folders
    bool operator==(const TRVFolderPanel &) const = default;
};

// What a window model asks of its window: the window implements it and hands
// it to the model; models never show a dialog themselves. A model without a
// window asks the process-wide fallback, which answers "cancel" unless one was
// installed.
class WindowServices {
public:
    virtual ~WindowServices() = default;
    // The chosen folder, or none when the panel was cancelled. Only views may
    // call it: it may run a nested event loop.
    virtual std::optional<QUrl> chooseFolder(const TRVFolderPanel &panel) = 0;
    // The same panel for models, shown window-modal without a nested event
    // loop; the default takes chooseFolder's answer.
    virtual QCoro::Task<std::optional<QUrl>> askFolder(TRVFolderPanel panel);
    // The index of the button chosen, or -1 when the alert ended otherwise.
    // Only views may call it: it may run a nested event loop.
    virtual int runAlert(const TRVAlert &alert) = 0;
    // The same question for models: the window shows it window-modal without
    // a nested event loop and the coroutine resumes with the answer, so
    // automation requests and other tasks are served meanwhile. The default
    // takes runAlert's answer, which comes at once where there is no window.
    virtual QCoro::Task<int> askAlert(TRVAlert alert);

    enum class SaveAnswer { save, cancel, dontSave };
    // Asks "Do you want to save the changes you made in this project?" with
    // "Save", "Cancel" and "Don't Save" (Ctrl+D); any other ending is cancel.
    SaveAnswer askToSaveChanges();
    // The same question through askAlert.
    QCoro::Task<SaveAnswer> askToSaveChangesLater();

    static WindowServices &fallback();
    // Installs the fallback; none puts back the one that cancels everything.
    static void setFallback(std::shared_ptr<WindowServices> services);
};
