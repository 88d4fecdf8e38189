/*
 * Shows the windows of an update check without blocking and passes the user's answers back through
 * callbacks. Each window deletes itself when closed, and the guarded pointer to it then turns null
 * by itself. Showing a window first closes an earlier one of the same kind. The checking dialog
 * reports a cancel unless it is dismissed by code, while the alert replies however it is closed.
 */
#include "app/windows/update_windows.h"

#include "app/windows/window_services.h"
#include "platform/product.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QMessageBox *makeUpdateBox(const TRVUpdateNotice &notice, QMessageBox::Icon icon) {
    auto *box = new QMessageBox(frontmostMainWindow());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->setIcon(icon);
    box->setWindowTitle(productName());
    // Keeps QMessageBox from detecting rich text, so markup in the message appears as typed.
    box->setTextFormat(Qt::PlainText);
    box->setText(notice.message);
    box->setInformativeText(notice.informativeText);
    // Shown as plain text whatever it holds.
    if (!notice.details.isEmpty()) box->setDetailedText(notice.details);
    return box;
}

} // namespace

TRVUpdateWindows::~TRVUpdateWindows() {
    // Past the application's end its windows are gone with it.
    if (!QApplication::instance()) return;
    // These windows may have a main window as parent and be gone with it already; their pointers
    // are then null, and deleting null does nothing.
    for (QWidget *window : {static_cast<QWidget *>(m_checking), static_cast<QWidget *>(m_alert),
                            static_cast<QWidget *>(m_notice)})
        delete window;
}

void TRVUpdateWindows::showChecking(std::function<void()> cancel) {
    dismissChecking();
    auto *dialog = new QDialog(frontmostMainWindow());
    dialog->setObjectName(QStringLiteral("updateChecking"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(productName());
    auto *layout = new QVBoxLayout(dialog);
    auto *label = new QLabel(QStringLiteral("Checking for updates…"), dialog);
    label->setTextFormat(Qt::PlainText);
    layout->addWidget(label);
    auto *progress = new QProgressBar(dialog);
    // Equal minimum and maximum make Qt show a busy bar, as the check has no measurable progress.
    progress->setRange(0, 0);
    layout->addWidget(progress);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, dialog);
    layout->addWidget(buttons);
    // Cancel, Escape or closing the window all stop the check.
    QObject::connect(dialog, &QDialog::rejected, dialog, [cancel = std::move(cancel)] { cancel(); });
    // The button only rejects the dialog, so all ways out meet in the one rejected signal above
    // and cancel runs from a single place. The callback must not be empty.
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    m_checking = dialog;
    dialog->show();
}

void TRVUpdateWindows::dismissChecking() {
    if (!m_checking) return;
    QDialog *dialog = m_checking;
    m_checking = nullptr;
    // Closing a visible dialog emits rejected, which would run the cancel callback. Dropping the
    // connections first lets a finished check take its dialog away without being cancelled.
    dialog->disconnect();
    dialog->close();
}

void TRVUpdateWindows::showUpdateFound(const TRVUpdateNotice &notice, std::function<void(int)> reply) {
    // Closing the earlier alert finishes it, so its own reply runs with 2 before the new alert is
    // built.
    if (m_alert) m_alert->close();
    QMessageBox *box = makeUpdateBox(notice, QMessageBox::Information);
    box->setObjectName(QStringLiteral("updateAlert"));
    // In the order of the choices' values: skip (0), open (1), later (2).
    QPushButton *skip = box->addButton(QStringLiteral("Skip This Version"), QMessageBox::ActionRole);
    QPushButton *open = box->addButton(QStringLiteral("Open Download Page"), QMessageBox::AcceptRole);
    QPushButton *later = box->addButton(QStringLiteral("Remind Me Later"), QMessageBox::RejectRole);
    // Enter opens the download page, while Escape or closing the window counts as the later
    // button.
    box->setDefaultButton(open);
    box->setEscapeButton(later);
    QObject::connect(box, &QMessageBox::finished, box, [box, skip, open, reply = std::move(reply)] {
        const QAbstractButton *clicked = box->clickedButton();
        // Only the first two buttons are told apart; the later button, or no button at all, gives
        // 2.
        reply(clicked == skip ? 0 : clicked == open ? 1 : 2);
    });
    m_alert = box;
    box->show();
}

void TRVUpdateWindows::showNotice(const TRVUpdateNotice &notice) {
    if (m_notice) m_notice->close();
    QMessageBox *box = makeUpdateBox(notice, QMessageBox::Information);
    box->setObjectName(QStringLiteral("updateNotice"));
    box->setStandardButtons(QMessageBox::Ok);
    m_notice = box;
    box->show();
}
