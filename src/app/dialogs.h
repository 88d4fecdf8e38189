#pragma once

#include "workspace/window_services.h"

#include <QUrl>

#include <memory>
#include <optional>

// Every modal question a window asks goes through here (the window services of
// the main window route here), so tests can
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
