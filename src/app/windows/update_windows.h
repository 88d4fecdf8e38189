#pragma once

#include "platform/update_feed.h"

#include <QDialog>
#include <QMessageBox>
#include <QPointer>

// The updater's windows: the progress of a check the user asked for, the
// newer-version alert and the answers to a user check. None of them blocks.
class TRVUpdateWindows : public TRVUpdateUserDriver {
public:
    ~TRVUpdateWindows() override;
    void showChecking(std::function<void()> cancel) override;
    void dismissChecking() override;
    void showUpdateFound(const TRVUpdateNotice &notice, std::function<void(int)> reply) override;
    void showNotice(const TRVUpdateNotice &notice) override;

    // The windows on screen, if any (tests).
    QDialog *checkingWindow() const { return m_checking; }
    QMessageBox *updateAlert() const { return m_alert; }
    QMessageBox *noticeWindow() const { return m_notice; }

private:
    QPointer<QDialog> m_checking;
    QPointer<QMessageBox> m_alert;
    QPointer<QMessageBox> m_notice;
};
