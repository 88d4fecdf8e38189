#pragma once

#include "app/account/sign_in_controls.h"
#include <QColor>
#include <QPointer>
#include <QWidget>


#include <optional>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;
class TRVLumoraAccount;
class TRVLumoraSignup;
class TRVSpinner;
namespace TRVAccountViews {
class ElidedLabel;
} // namespace TRVAccountViews

// The Lumora account card the welcome window shows above its content: a
// header with the close button, then either the signed-in row with "Manage
// Account" or the sign-in controls with the Privacy and Manage Account links.
// It keeps no account data; it redraws from the two models and asks for the
// sign-in configuration when it comes on screen.
class TRVLumoraUpdatesCard : public QWidget {
    Q_OBJECT
public:
    TRVLumoraUpdatesCard(TRVLumoraAccount &account, TRVLumoraSignup &signup, QColor accent,
                         QWidget *parent = nullptr);

    // The embedded controls while the sign-in content shows; none otherwise.

signals:
    // The close button was pressed (the dismissal is stored already).
    void dismissed();

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void rebuild();
    void refresh();
    void buildSignedIn();
    void buildSignedOut();

    TRVLumoraAccount &m_account;
    TRVLumoraSignup &m_signup;
    QColor m_accent;

    QVBoxLayout *m_content = nullptr;
    // Which content is built: none before the first build.
    std::optional<bool> m_builtSignedIn;
    QLabel *m_title = nullptr;
    QPushButton *m_close = nullptr;
    TRVAccountViews::ElidedLabel *m_nameLine = nullptr;
    TRVAccountViews::ElidedLabel *m_detailLine = nullptr;
    TRVSpinner *m_manageSpinner = nullptr;
    QPushButton *m_manage = nullptr;
    QLabel *m_intro = nullptr;
    QLabel *m_again = nullptr;
    QPointer<TRVLumoraSignInControls> m_controls;
    QPushButton *m_privacy = nullptr;
    QPushButton *m_manageLink = nullptr;
};
