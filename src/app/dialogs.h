#pragma once

#include <QKeySequence>
#include <QList>
#include <QString>
#include <QUrl>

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

// Every modal question the window model asks goes through here, so tests can
// answer them: a handler they install replaces the standard dialogs.
class TRVDialogs {
public:
    class Handler {
    public:
        virtual ~Handler() = default;
        // The chosen folder, or none when the panel was cancelled.
        virtual std::optional<QUrl> chooseFolder(const TRVFolderPanel &panel) = 0;
        // The index of the button chosen, or -1 when the alert ended otherwise.
        virtual int runAlert(const TRVAlert &alert) = 0;
    };

    static std::optional<QUrl> chooseFolder(const TRVFolderPanel &panel);
    static int runAlert(const TRVAlert &alert);

    // Installs a handler; none puts the standard dialogs back.
    static void setHandler(std::shared_ptr<Handler> handler);
};
