#pragma once

#include "app/dialogs/dialogs.h"

#include <QList>

#include <memory>
#include <optional>

// Answers the window model's dialogs in tests, both the window's (TRVDialogs)
// and those of a model without a window (the window services' fallback): folder
// panels and alerts take their answers from queues (a panel without an answer is cancelled, an alert
// without one is closed), and every request is kept for checking.
class ScriptedDialogs : public TRVDialogs::Handler, public WindowServices {
public:
    // Installs a fresh instance as the dialog handler and returns it.
    static std::shared_ptr<ScriptedDialogs> install();
    // Puts the standard dialogs back.
    static void uninstall();

    std::optional<QUrl> chooseFolder(const TRVFolderPanel &panel) override;
    int runAlert(const TRVAlert &alert) override;
    std::optional<QString> promptText(const TRVTextPrompt &prompt) override;
    std::optional<QString> chooseFile(const TRVFilePanel &panel) override;

    QList<std::optional<QUrl>> folderAnswers;
    QList<int> alertAnswers;
    QList<TRVFolderPanel> panels;
    QList<TRVAlert> alerts;
    // Text prompts: an answer of none (or no answer) cancels.
    QList<std::optional<QString>> textAnswers;
    QList<TRVTextPrompt> textPrompts;
    // File panels: an answer of none (or no answer) cancels.
    QList<std::optional<QString>> fileAnswers;
    QList<TRVFilePanel> filePanels;
    // The question about an unknown SSH host key is answered apart from the
    // other alerts: with hostKeyAnswer (0 trusts, -1 closes it: Cancel), kept
    // in hostKeyAlerts, taking nothing from alertAnswers.
    int hostKeyAnswer = -1;
    QList<TRVAlert> hostKeyAlerts;
    // Runs while an alert is showing (for checking the model meanwhile).
    std::function<void()> duringAlert;
};
