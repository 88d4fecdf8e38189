/*
 * Supplies the parts of the window's questions that need no window: a fallback that cancels, the
 * save-changes alert, and coroutine defaults that forward to the synchronous calls. Both save
 * questions build the same alert and decode its button index in one place, so they differ only in
 * how they wait.
 */
#include "workspace/window_services.h"

namespace {

// Answers every question with "cancel".
class NoWindowServices : public WindowServices {
public:
    std::optional<QUrl> chooseFolder(const TRVFolderPanel &) override { return std::nullopt; }
    // -1 is no button's index, so saveAnswer turns it into cancel.
    int runAlert(const TRVAlert &) override { return -1; }
};

// Built on first use and returned by reference, so that setFallback can replace the held pointer.
std::shared_ptr<WindowServices> &currentFallback() {
    static std::shared_ptr<WindowServices> services = std::make_shared<NoWindowServices>();
    return services;
}

} // namespace

namespace {

// The order of the buttons is tied to saveAnswer, which decodes them by index: 0 is Save, 1
// Cancel, 2 Don't Save.
TRVAlert saveChangesAlert() {
    return {
        QStringLiteral("Do you want to save the changes you made in this project?"),
        QStringLiteral("Your changes will be lost if you don't save them."),
        {{QStringLiteral("Save"), {}, false},
         {QStringLiteral("Cancel"), {}, false},
         {QStringLiteral("Don't Save"), QKeySequence(Qt::CTRL | Qt::Key_D), true}},
    };
}

// Cancel (1) and an alert ended without a choice (-1) both reach the default, so changes are
// dropped only on an explicit 2.
WindowServices::SaveAnswer saveAnswer(int button) {
    switch (button) {
    case 0: return WindowServices::SaveAnswer::save;
    case 2: return WindowServices::SaveAnswer::dontSave;
    default: return WindowServices::SaveAnswer::cancel;
    }
}

} // namespace

WindowServices::SaveAnswer WindowServices::askToSaveChanges() { return saveAnswer(runAlert(saveChangesAlert())); }

QCoro::Task<WindowServices::SaveAnswer> WindowServices::askToSaveChangesLater() {
    const int button = co_await askAlert(saveChangesAlert());
    co_return saveAnswer(button);
}

QCoro::Task<int> WindowServices::askAlert(TRVAlert alert) { co_return runAlert(alert); }

QCoro::Task<std::optional<QUrl>> WindowServices::askFolder(TRVFolderPanel panel) { co_return chooseFolder(panel); }

WindowServices &WindowServices::fallback() { return *currentFallback(); }

void WindowServices::setFallback(std::shared_ptr<WindowServices> services) {
    currentFallback() = services ? std::move(services) : std::make_shared<NoWindowServices>();
}
