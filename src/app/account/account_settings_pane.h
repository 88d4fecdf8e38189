#pragma once

#include "account/lumora_records.h"
#include "app/account/sign_in_controls.h"

#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class QCheckBox;
class QFormLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;
class TRVLumoraAccount;
class TRVLumoraSignup;
class TRVSpinner;

// The Account pane of the settings window. Signed out it introduces the
// account and embeds the sign-in controls; signed in it shows who is signed
// in, "Email me updates", the account's devices and the buttons that manage
// the account, sign out, sign out everywhere and delete the account (the last
// two after a confirmation). It keeps only the two confirmation flags.
class AccountSettingsPane : public QWidget {
    Q_OBJECT
public:
    AccountSettingsPane(TRVLumoraAccount &account, TRVLumoraSignup &signup, QWidget *parent = nullptr);

    bool confirmSignOutAll() const { return m_confirmSignOutAll; }

    // The line above the sign-in controls: the session-ended sentence (and
    // true), the sign-in-again line (and false), or none.
    static std::optional<std::pair<QString, bool>> signedOutLine(bool sessionEnded, bool needsSignInAgain,
                                                                 const QString &signedInLabel);
    // A device's second line: its application, system, version and when it
    // was last seen, the present parts joined by " · ".
    static QString deviceDetail(const Lumora::Profile &profile, const Lumora::Profile::Device &device,
                                const QDateTime &now);
    // The symbol of a device's platform.
    static QString deviceSymbol(const QString &platform);

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refresh();
    void rebuild();
    void buildSignedOut();
    void buildSignedIn();
    void rebuildSections();
    void refreshSections();
    QWidget *introBlock(QWidget *parent);
    QWidget *profileStatusRow(QWidget *parent);
    QWidget *deviceRow(const Lumora::Profile &profile, const Lumora::Profile::Device &device, QWidget *parent);
    void askToSignOutEverywhere();
    void askToDelete();

    TRVLumoraAccount &m_account;
    TRVLumoraSignup &m_signup;
    bool m_confirmSignOutAll = false;
    bool m_confirmDelete = false;

    QVBoxLayout *m_column = nullptr;
    QWidget *m_body = nullptr;
    std::optional<bool> m_builtSignedIn;
    QPointer<TRVLumoraSignInControls> m_controls;
    // Signed out.
    QLabel *m_signedOutLine = nullptr;
    QPushButton *m_privacy = nullptr;
    // Signed in.
    QLabel *m_name = nullptr;
    QLabel *m_email = nullptr;
    QLabel *m_since = nullptr;
    QLabel *m_methods = nullptr;
    QPushButton *m_manage = nullptr;
    QPushButton *m_signOut = nullptr;
    TRVSpinner *m_busy = nullptr;
    QVBoxLayout *m_emailSection = nullptr;
    QVBoxLayout *m_devicesSection = nullptr;
    QCheckBox *m_emailUpdates = nullptr;
    QList<QPushButton *> m_removeButtons;
    QLabel *m_problem = nullptr;
    QWidget *m_bottomRow = nullptr;
    // What the two sections were built from.
    std::optional<Lumora::Profile> m_sectionsProfile;
    bool m_sectionsBuilt = false;
    bool m_sectionsLoading = false;
};
