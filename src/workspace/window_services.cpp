#include "workspace/window_services.h"

namespace {

// Answers every question with "cancel".
class NoWindowServices : public WindowServices {
public:
    std::optional<QUrl> chooseFolder(const TRVFolderPanel &) override { return std::nullopt; }
    int runAlert(const TRVAlert &) override { return -1; }
};

std::shared_ptr<WindowServices> &currentFallback() {
    static std::shared_ptr<WindowServices> services = std::make_shared<NoWindowServices>();
    return services;
}

} // namespace

WindowServices::SaveAnswer WindowServices::askToSaveChanges() {
    const TRVAlert alert{
        QStringLiteral("Do you want to save the changes you made in this project?"),
        QStringLiteral("Your changes will be lost if you don't save them."),
        {{QStringLiteral("Save"), {}, false},
         {QStringLiteral("Cancel"), {}, false},
         {QStringLiteral("Don't Save"), QKeySequence(Qt::CTRL | Qt::Key_D), true}},
    };
    switch (runAlert(alert)) {
    case 0: return SaveAnswer::save;
    case 2: return SaveAnswer::dontSave;
    default: return SaveAnswer::cancel;
    }
}

void WindowServices::openProjectConfiguration(AppState &, const QString &, bool) {}

AppState *WindowServices::projectWindowState(const QString &) { return nullptr; }

void WindowServices::focusProjectWindow(const QString &) {}

void WindowServices::openProjectWindow(std::shared_ptr<AppState>, const QString &, const QString &) {}

WindowServices &WindowServices::fallback() { return *currentFallback(); }

void WindowServices::setFallback(std::shared_ptr<WindowServices> services) {
    currentFallback() = services ? std::move(services) : std::make_shared<NoWindowServices>();
}
