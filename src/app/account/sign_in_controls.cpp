/*
 * Lays out the sign-in form and keeps it in step with a TRVLumoraSignup, which holds the sign-in's
 * state. Clicks and Return call that object; its change signals lead back to refresh, which reads
 * the phase, the awaiting flag and the notice afresh and sets visibility, enabling and texts from
 * them. The provider column is remade when the configuration changes: rebuildProviders builds it,
 * and refresh must follow to bring the new widgets into the current state. A palette change takes
 * a shorter path through changeEvent, which recolours the Apple button and the status line.
 */
#include "app/account/sign_in_controls.h"

#include "account/lumora_signup.h"
#include "app/account/account_view_parts.h"
#include "app/common/spinner.h"
#include "app/account/provider_buttons.h"
#include "app/common/theme.h"

#include <QEvent>
#include <QFontDatabase>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

using Phase = TRVLumoraSignup::Phase;

// Relies on the order of the enum: invalidEmail and whatever is declared after it count as errors.
// A new phase that is not an error has to be declared before invalidEmail, or its message turns
// red.
bool signInPhaseIsError(Phase phase) { return phase >= Phase::invalidEmail; }

} // namespace

// The controller is kept by reference and must outlive this widget. All widgets are made before
// the signals are connected, because refresh touches nearly every one of them without a null
// check.
TRVLumoraSignInControls::TRVLumoraSignInControls(TRVLumoraSignup &signup, QColor accent, QString axPrefix,
                                                 bool centered, QWidget *parent)
    : QWidget(parent), m_signup(signup), m_accent(std::move(accent)), m_prefix(std::move(axPrefix)),
      m_centered(centered) {
    using namespace TRVAccountViews;
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    // Both rows sit in one holder, so refresh can hide them together once signed in and disable
    // them together while a request is running.
    m_entry = new QWidget(this);
    auto *entry = new QVBoxLayout(m_entry);
    entry->setContentsMargins(0, 0, 0, 0);
    entry->setSpacing(0);
    m_emailRow = buildEmailRow();
    m_codeRow = buildCodeRow();
    entry->addWidget(m_emailRow);
    entry->addWidget(m_codeRow);
    column->addWidget(m_entry);

    // The frame stays for the widget's whole life and keeps the column's place in the layout;
    // rebuildProviders replaces what is inside it.
    m_providerFrame = new QWidget(this);
    m_providerRow = new QHBoxLayout(m_providerFrame);
    m_providerRow->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_providerFrame);

    // Cancel is placed outside the entry and provider holders on purpose: both are disabled while
    // the phase is sending, which is when this button has to be clickable.
    m_cancelWeb = linkButton(QStringLiteral("Cancel"), this);
    m_cancelWeb->setObjectName(m_prefix + QStringLiteral(".cancel_web"));
    m_cancelWeb->setAccessibleName(QStringLiteral("Cancel"));
    m_cancelWeb->setFont(sizedFont(this, 10));
    connect(m_cancelWeb, &QPushButton::clicked, this, [this] { m_signup.cancelWebSignIn(); });
    column->addWidget(m_cancelWeb, 0, m_centered ? Qt::AlignHCenter : Qt::AlignLeft);

    m_notice = new QLabel(this);
    m_notice->setObjectName(m_prefix + QStringLiteral(".sign_in_notice"));
    // Plain text keeps the label from guessing a format: markup characters in a message are shown
    // as they are.
    m_notice->setTextFormat(Qt::PlainText);
    m_notice->setWordWrap(true);
    m_notice->setFont(sizedFont(this, 10));
    makeSecondary(m_notice);
    column->addWidget(m_notice);

    m_status = new QLabel(this);
    m_status->setObjectName(m_prefix + QStringLiteral(".status"));
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    column->addWidget(m_status);

    // These signals may come in any order or several at once: refresh works from the controller's
    // present state, not from what the signal reports, so an extra call changes nothing.
    connect(&m_signup, &TRVLumoraSignup::phaseChanged, this, &TRVLumoraSignInControls::refresh);
    connect(&m_signup, &TRVLumoraSignup::isAwaitingCodeChanged, this, &TRVLumoraSignInControls::refresh);
    connect(&m_signup, &TRVLumoraSignup::isAuthorizingChanged, this, &TRVLumoraSignInControls::refresh);
    connect(&m_signup, &TRVLumoraSignup::configChanged, this, [this] {
        rebuildProviders();
        refresh();
    });
    // The providers come first, since refresh decides on the frame's visibility by whether
    // m_providers exists.
    rebuildProviders();
    refresh();
}

QWidget *TRVLumoraSignInControls::buildEmailRow() {
    using namespace TRVAccountViews;
    auto *row = new QWidget(this);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    m_email = new QLineEdit(row);
    m_email->setObjectName(m_prefix + QStringLiteral(".email"));
    m_email->setAccessibleName(QStringLiteral("Email"));
    m_email->setPlaceholderText(QStringLiteral("Email"));
    m_email->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase | Qt::ImhEmailCharactersOnly);
    layout->addWidget(m_email, 1);
    m_emailSpinner = new TRVSpinner(12, row);
    layout->addWidget(m_emailSpinner);
    m_emailSignIn = prominentButton(QStringLiteral("Sign in with email"), m_accent, row);
    m_emailSignIn->setObjectName(m_prefix + QStringLiteral(".email_sign_in"));
    m_emailSignIn->setAccessibleName(QStringLiteral("Sign in with email"));
    layout->addWidget(m_emailSignIn);
    // Return and the button take the same path and hand over the text as typed; the blank test in
    // emailIsEnterable governs just the button.
    connect(m_email, &QLineEdit::returnPressed, this, [this] { m_signup.startEmail(m_email->text()); });
    connect(m_emailSignIn, &QPushButton::clicked, this, [this] { m_signup.startEmail(m_email->text()); });
    connect(m_email, &QLineEdit::textChanged, this, &TRVLumoraSignInControls::refresh);
    return row;
}

QWidget *TRVLumoraSignInControls::buildCodeRow() {
    using namespace TRVAccountViews;
    auto *row = new QWidget(this);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    m_code = new QLineEdit(row);
    m_code->setObjectName(m_prefix + QStringLiteral(".code"));
    m_code->setAccessibleName(QStringLiteral("6-digit code"));
    m_code->setPlaceholderText(QStringLiteral("6-digit code"));
    m_code->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhDigitsOnly);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(13);
    m_code->setFont(mono);
    m_code->setMaximumWidth(140);
    layout->addWidget(m_code, 1);
    m_codeSpinner = new TRVSpinner(12, row);
    layout->addWidget(m_codeSpinner);
    m_verify = prominentButton(QStringLiteral("Verify"), m_accent, row);
    m_verify->setObjectName(m_prefix + QStringLiteral(".verify"));
    m_verify->setAccessibleName(QStringLiteral("Verify"));
    layout->addWidget(m_verify);
    m_anotherEmail = linkButton(QStringLiteral("Use Another Email"), row);
    m_anotherEmail->setObjectName(m_prefix + QStringLiteral(".another_email"));
    m_anotherEmail->setAccessibleName(QStringLiteral("Use Another Email"));
    layout->addWidget(m_anotherEmail);
    layout->addStretch(1);
    connect(m_code, &QLineEdit::returnPressed, this, [this] { m_signup.submitCode(m_code->text()); });
    connect(m_verify, &QPushButton::clicked, this, [this] { m_signup.submitCode(m_code->text()); });
    // The old code is cleared before the controller is told, so a code typed for the former
    // address is not waiting in the field when the row appears again.
    connect(m_anotherEmail, &QPushButton::clicked, this, [this] {
        m_code->clear();
        m_signup.useAnotherEmail();
    });
    connect(m_code, &QLineEdit::textChanged, this, &TRVLumoraSignInControls::onCodeChanged);
    return row;
}

QString TRVLumoraSignInControls::email() const { return m_email->text(); }
QString TRVLumoraSignInControls::code() const { return m_code->text(); }

// If codeDigits leaves 1234567, the result is 123456. Cleaning a cleaned code must give the same
// text again, as onCodeChanged relies on that to stop.
QString TRVLumoraSignInControls::cleanedCode(const QString &text) { return TRVLumoraSignup::codeDigits(text).left(6); }

// Moves two indexes inward instead of copying the text. For a blank, a tab and a blank, start runs
// to 3 and meets end, giving false; for " a " they stop at 1 and 2, giving true.
bool TRVLumoraSignInControls::emailIsEnterable(const QString &email) {
    qsizetype start = 0;
    qsizetype end = email.size();
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (start < end && blank(email.at(start))) ++start;
    while (end > start && blank(email.at(end - 1))) --end;
    return end > start;
}

// Runs on each change of the code field. Typing "12a" makes the cleaned text "12"; setting it
// enters this method a second time, that inner call refreshes, and the outer one returns without
// doing so again.
void TRVLumoraSignInControls::onCodeChanged(const QString &text) {
    const QString cleaned = cleanedCode(text);
    // Setting the text calls this again, with a text that is already clean.
    if (cleaned != text) {
        m_code->setText(cleaned);
        return;
    }
    refresh();
}

// Drops the old column and builds one for the present configuration. The pointers are reset right
// after the layout is cleared, so that refresh and changeEvent cannot reach former widgets; if no
// provider is offered they stay null and refresh hides the frame.
void TRVLumoraSignInControls::rebuildProviders() {
    using namespace TRVAccountViews;
    clearLayout(m_providerRow);
    m_providers = nullptr;
    m_apple = nullptr;
    if (!m_signup.offersProviders()) return;

    m_providers = new QWidget(m_providerFrame);
    m_providers->setFixedWidth(240);
    auto *stack = new QVBoxLayout(m_providers);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(6);
    const bool dark = TRVTheme::isDark(palette());
    const std::optional<TRVLumoraSignup::Config::Web> web = m_signup.webMethods();
    // At most one Apple button is made, and the native offer wins over the web one. Both start the
    // same web sign-in and differ in their object name alone. A method left unset in the
    // configuration counts as not offered.
    if (m_signup.nativeAppleOffered()) {
        m_apple = new TRVWebAppleButton(dark, [this] { m_signup.signInOnWeb(Lumora::Provider::apple); }, m_providers);
        m_apple->setObjectName(m_prefix + QStringLiteral(".apple"));
    } else if (web && web->apple.value_or(false)) {
        m_apple = new TRVWebAppleButton(dark, [this] { m_signup.signInOnWeb(Lumora::Provider::apple); }, m_providers);
        m_apple->setObjectName(m_prefix + QStringLiteral(".apple_web"));
    }
    if (m_apple) stack->addWidget(m_apple);
    if (web && web->google.value_or(false)) {
        auto *google = new TRVProviderButton(
            QStringLiteral("Sign in with Google"), [](QWidget *parent) { return new TRVGoogleMark(parent); },
            [this] { m_signup.signInOnWeb(Lumora::Provider::google); }, m_providers);
        google->setObjectName(m_prefix + QStringLiteral(".google"));
        stack->addWidget(google);
    }
    if (web && web->microsoft.value_or(false)) {
        auto *microsoft = new TRVProviderButton(
            QStringLiteral("Sign in with Microsoft"),
            [](QWidget *parent) {
                auto *mark = new TRVMicrosoftMark(parent);
                mark->setFixedSize(11, 11);
                return mark;
            },
            [this] { m_signup.signInOnWeb(Lumora::Provider::microsoft); }, m_providers);
        microsoft->setObjectName(m_prefix + QStringLiteral(".microsoft"));
        stack->addWidget(microsoft);
    }
    // One effect on the column fades all its buttons together; refresh looks it up again through
    // graphicsEffect. The column owns it, so it goes when the column does.
    auto *fade = new QGraphicsOpacityEffect(m_providers);
    fade->setOpacity(1.0);
    m_providers->setGraphicsEffect(fade);
    // With a stretch on both sides the fixed-width column is centred; with the trailing one alone
    // it stays at the left.
    if (m_centered) m_providerRow->addStretch(1);
    m_providerRow->addWidget(m_providers);
    m_providerRow->addStretch(1);
}

// Derives the whole display from the controller and the two fields, and may be called at any time.
// While a code is being checked, for instance, sending and awaiting are both true: the code row
// shows with its spinner, disabled, and the e-mail row is hidden.
void TRVLumoraSignInControls::refresh() {
    const Phase phase = m_signup.phase();
    const bool signedIn = phase == Phase::signedIn;
    const bool sending = phase == Phase::sending;
    const bool awaiting = m_signup.isAwaitingCode();

    m_entry->setVisible(!signedIn);
    m_emailRow->setVisible(!awaiting);
    m_codeRow->setVisible(awaiting);
    m_entry->setEnabled(!sending);
    m_emailSpinner->setVisible(sending && !awaiting);
    m_codeSpinner->setVisible(sending && awaiting);
    m_emailSignIn->setEnabled(emailIsEnterable(m_email->text()));
    // onCodeChanged caps the code at six digits and calls here once it is clean, so this test
    // means a complete code.
    m_verify->setEnabled(m_code->text().size() == 6);

    m_providerFrame->setVisible(!signedIn && m_providers);
    if (m_providers) {
        m_providers->setEnabled(!sending);
        if (auto *fade = qobject_cast<QGraphicsOpacityEffect *>(m_providers->graphicsEffect()))
            fade->setOpacity(sending ? 0.5 : 1.0);
    }
    // Sending an e-mail or a code shows no Cancel; it appears just for a web sign-in that is still
    // pending.
    m_cancelWeb->setVisible(sending && m_signup.isWebSignInPending());

    const std::optional<QString> notice = m_signup.signInNotice();
    m_notice->setVisible(!signedIn && notice.has_value());
    m_notice->setText(notice.value_or(QString()));
    refreshStatus();
}

// Kept apart from refresh because the text colour is worked out from the palette and has to be set
// again when that changes, with the phase unchanged.
void TRVLumoraSignInControls::refreshStatus() {
    using namespace TRVAccountViews;
    const Phase phase = m_signup.phase();
    const std::optional<QString> message = m_signup.phaseMessage();
    m_status->setVisible(message.has_value());
    m_status->setText(message.value_or(QString()));
    m_status->setFont(sizedFont(this, 10, phase == Phase::signedIn ? QFont::DemiBold : QFont::Normal));
    setTextColor(m_status, signInPhaseIsError(phase) ? red() : labelColor(this));
}

void TRVLumoraSignInControls::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        // The button is recoloured in place rather than rebuilt. It is null when Apple is not
        // offered.
        if (m_apple) m_apple->setDark(TRVTheme::isDark(palette()));
        refreshStatus();
    }
}
