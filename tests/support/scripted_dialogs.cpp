/*
 * Records each request first, then answers it from the front of its queue, so a test fills the
 * queues before the code under test asks. One object serves both the dialogs and the window
 * services, and both registrations are set and cleared together.
 */
#include "support/scripted_dialogs.h"

std::shared_ptr<ScriptedDialogs> ScriptedDialogs::install() {
    auto dialogs = std::make_shared<ScriptedDialogs>();
    TRVDialogs::setHandler(dialogs);
    WindowServices::setFallback(dialogs);
    return dialogs;
}

void ScriptedDialogs::uninstall() {
    TRVDialogs::setHandler(nullptr);
    WindowServices::setFallback(nullptr);
}

std::optional<QUrl> ScriptedDialogs::chooseFolder(const TRVFolderPanel &panel) {
    panels.append(panel);
    return folderAnswers.isEmpty() ? std::nullopt : folderAnswers.takeFirst();
}

int ScriptedDialogs::runAlert(const TRVAlert &alert) {
    // Recognised by the start of its message alone; duringAlert doesn't run for it.
    if (alert.message.startsWith(QStringLiteral("The authenticity of host "))) {
        hostKeyAlerts.append(alert);
        return hostKeyAnswer;
    }
    alerts.append(alert);
    // Runs before the answer is taken, so it can still queue one for this alert.
    if (duringAlert) duringAlert();
    return alertAnswers.isEmpty() ? -1 : alertAnswers.takeFirst();
}

std::optional<QString> ScriptedDialogs::promptText(const TRVTextPrompt &prompt) {
    textPrompts.append(prompt);
    return textAnswers.isEmpty() ? std::nullopt : textAnswers.takeFirst();
}

std::optional<QString> ScriptedDialogs::chooseFile(const TRVFilePanel &panel) {
    filePanels.append(panel);
    return fileAnswers.isEmpty() ? std::nullopt : fileAnswers.takeFirst();
}
