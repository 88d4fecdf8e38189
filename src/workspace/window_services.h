#pragma once

#include <QKeySequence>
#include <QList>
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

// A modal alert: a message, an informative text and its buttons.
struct TRVAlert {
    QString message;
    QString informativeText;
    QList<TRVAlertButton> buttons;
    bool operator==(const TRVAlert &) const = default;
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
