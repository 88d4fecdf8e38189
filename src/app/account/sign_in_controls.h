#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class TRVLumoraSignup;
class TRVProviderButton;
class TRVWebAppleButton;
class TRVSpinner;

// The sign-in controls the account card and the Account pane embed: the
// e-mail row (or the code row while a code is awaited), the provider column,
// the notice and the status line. They keep only the two fields' texts and
// turn every gesture into one call of the sign-in controller.
class TRVLumoraSignInControls : public QWidget {
    Q_OBJECT
public:
    TRVLumoraSignInControls(TRVLumoraSignup &signup, QColor accent, QString axPrefix, bool centered,
                            QWidget *parent = nullptr);

    QString email() const;
    QString code() const;

    // The code as the field keeps it: its numeric characters, at most six.
    static QString cleanedCode(const QString &text);
    // Whether "Sign in with email" may be pressed for that address (spaces
    // and tabs trimmed; line breaks count as text).
    static bool emailIsEnterable(const QString &email);

protected:
    void changeEvent(QEvent *event) override;

private:
    QWidget *buildEmailRow();
    QWidget *buildCodeRow();
    void rebuildProviders();
    void refresh();
    void refreshStatus();
    void onCodeChanged(const QString &text);

    TRVLumoraSignup &m_signup;
    QColor m_accent;
    QString m_prefix;
    bool m_centered;

    QWidget *m_entry = nullptr;
    QWidget *m_emailRow = nullptr;
    QWidget *m_codeRow = nullptr;
    QLineEdit *m_email = nullptr;
    QPushButton *m_emailSignIn = nullptr;
    TRVSpinner *m_emailSpinner = nullptr;
    QLineEdit *m_code = nullptr;
    QPushButton *m_verify = nullptr;
    TRVSpinner *m_codeSpinner = nullptr;
    QPushButton *m_anotherEmail = nullptr;
    QWidget *m_providerFrame = nullptr;
    QWidget *m_providers = nullptr;
    QHBoxLayout *m_providerRow = nullptr;
    TRVWebAppleButton *m_apple = nullptr;
    QPushButton *m_cancelWeb = nullptr;
    QLabel *m_notice = nullptr;
    QLabel *m_status = nullptr;
};
