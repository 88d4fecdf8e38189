#include "app/dialogs.h"

#include "app/window_services.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace {

class StandardDialogs : public TRVDialogs::Handler {
public:
    std::optional<QUrl> chooseFolder(const TRVFolderPanel &panel) override {
        QFileDialog dialog(frontmostMainWindow(), panel.message);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        dialog.setLabelText(QFileDialog::Accept, panel.prompt);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedUrls().isEmpty()) return std::nullopt;
        return dialog.selectedUrls().constFirst();
    }

    int runAlert(const TRVAlert &alert) override {
        QMessageBox box(frontmostMainWindow());
        box.setIcon(QMessageBox::Warning);
        box.setWindowTitle(QApplication::applicationDisplayName());
        box.setText(alert.message);
        box.setInformativeText(alert.informativeText);
        QList<QPushButton *> buttons;
        for (qsizetype i = 0; i < alert.buttons.size(); ++i) {
            const TRVAlertButton &b = alert.buttons[i];
            const auto role = i == 0 ? QMessageBox::AcceptRole
                              : b.destructive ? QMessageBox::DestructiveRole
                                              : QMessageBox::RejectRole;
            QPushButton *button = box.addButton(b.title, role);
            if (!b.shortcut.isEmpty()) button->setShortcut(b.shortcut);
            buttons.append(button);
        }
        if (!buttons.isEmpty()) box.setDefaultButton(buttons.first());
        box.exec();
        return static_cast<int>(buttons.indexOf(qobject_cast<QPushButton *>(box.clickedButton())));
    }
};

std::shared_ptr<TRVDialogs::Handler> &currentHandler() {
    static std::shared_ptr<TRVDialogs::Handler> handler = std::make_shared<StandardDialogs>();
    return handler;
}

} // namespace

std::optional<QUrl> TRVDialogs::chooseFolder(const TRVFolderPanel &panel) {
    const auto handler = currentHandler(); // kept alive while it runs
    return handler->chooseFolder(panel);
}

int TRVDialogs::runAlert(const TRVAlert &alert) {
    const auto handler = currentHandler();
    return handler->runAlert(alert);
}

void TRVDialogs::setHandler(std::shared_ptr<Handler> handler) {
    currentHandler() = handler ? std::move(handler) : std::make_shared<StandardDialogs>();
}
