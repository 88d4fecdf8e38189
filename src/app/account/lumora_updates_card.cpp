/*
 * Draws the account card and keeps it in step with the account and sign-up models. The constructor
 * builds the lasting header and an empty m_content column, connects the model signals to refresh()
 * and calls it once. refresh() compares the signed-in state with m_builtSignedIn, and when they
 * differ rebuild() empties the column and refills it through buildSignedIn() or buildSignedOut().
 * After that refresh() changes only texts, visibility and enabled states. Pointers to the content
 * that is not built stay null, so each branch of refresh() may touch only its own widgets.
 */
#include "app/account/lumora_updates_card.h"

#include "account/lumora_account.h"
#include "account/lumora_signup.h"
#include "app/account/account_view_parts.h"
#include "app/common/spinner.h"
#include "app/account/sign_in_controls.h"
#include "app/common/icons.h"

#include <QDesktopServices>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Begins the object names of the card's inner widgets and is also handed to the sign-in controls,
// so a change here renames them together.
const QString cardPrefix = QStringLiteral("corvallo.welcome.updates");

} // namespace

TRVLumoraUpdatesCard::TRVLumoraUpdatesCard(TRVLumoraAccount &account, TRVLumoraSignup &signup, QColor accent,
                                           QWidget *parent)
    : QWidget(parent), m_account(account), m_signup(signup), m_accent(std::move(accent)) {
    using namespace TRVAccountViews;
    setObjectName(QStringLiteral("TRVLumoraUpdatesCard"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(7, 7, 7, 7);
    column->setSpacing(6);

    auto *header = new QHBoxLayout;
    header->setSpacing(6);
    header->addWidget(symbolLabel(QStringLiteral("person.crop.circle"), m_accent, 11, this), 0, Qt::AlignVCenter);
    m_title = new QLabel(QStringLiteral("Lumora account"), this);
    m_title->setFont(sizedFont(this, 11, QFont::DemiBold));
    header->addWidget(m_title, 0, Qt::AlignVCenter);
    header->addStretch(1);
    auto *close = m_close = new QPushButton(this);
    close->setObjectName(cardPrefix + QStringLiteral(".close"));
    close->setAccessibleName(QStringLiteral("Close"));
    close->setToolTip(QStringLiteral("Close — Help ▸ Lumora Account… brings it back"));
    close->setFlat(true);
    close->setFixedSize(16, 16);
    close->setIconSize(QSize(9, 9));
    close->setIcon(QIcon(TRVIcons::pixmap(QStringLiteral("xmark"), secondaryColor(this), 9, devicePixelRatioF())));
    close->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0px; }"));
    close->setCursor(Qt::PointingHandCursor);
    // The model is told before the signal goes out, so a listener already finds the card
    // dismissed. The card does not hide itself here; that is left to whoever receives dismissed().
    connect(close, &QPushButton::clicked, this, [this] {
        m_signup.dismissAccountCard();
        emit dismissed();
    });
    header->addWidget(close, 0, Qt::AlignVCenter);
    column->addLayout(header);

    m_content = new QVBoxLayout;
    m_content->setSpacing(6);
    column->addLayout(m_content);

    connect(&m_account, &TRVLumoraAccount::currentChanged, this, &TRVLumoraUpdatesCard::refresh);
    connect(&m_account, &TRVLumoraAccount::hasSessionChanged, this, &TRVLumoraUpdatesCard::refresh);
    connect(&m_account, &TRVLumoraAccount::hasManageLinkChanged, this, &TRVLumoraUpdatesCard::refresh);
    connect(&m_account, &TRVLumoraAccount::isOpeningManagePageChanged, this, &TRVLumoraUpdatesCard::refresh);
    connect(&m_signup, &TRVLumoraSignup::configChanged, this, &TRVLumoraUpdatesCard::refresh);
    // Builds the first content. It has to come after m_content is created, since rebuild() clears
    // and fills that layout.
    refresh();
}

void TRVLumoraUpdatesCard::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // When the configuration arrives later, configChanged leads back to refresh(), which then
    // fills in what depends on it.
    m_signup.loadConfigIfNeeded();
}

void TRVLumoraUpdatesCard::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The half-pixel inset centres the 1 px outline on whole pixels: on a card 200 wide the path
    // runs from 0.5 to 199.5 and the line covers 0 to 200 without being clipped.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter.fillPath(shape, palette().color(QPalette::Base));
    QColor separator = palette().color(QPalette::WindowText);
    separator.setAlphaF(0.15f);
    painter.setPen(QPen(separator, 1));
    painter.drawPath(shape);
}

void TRVLumoraUpdatesCard::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    if (event->type() != QEvent::PaletteChange) return;
    // The close symbol takes the new secondary colour.
    const QColor secondary = TRVAccountViews::secondaryColor(this);
    // The icon is a picture with its colour drawn in, so unlike text that uses a palette role it
    // has to be made again.
    m_close->setIcon(QIcon(TRVIcons::pixmap(QStringLiteral("xmark"), secondary, 9, devicePixelRatioF())));
    update();
}

// Swaps the whole content. The member pointers are cleared right after the layout because the
// widgets they name are already due for deletion; the build method then sets the ones for its own
// state.
void TRVLumoraUpdatesCard::rebuild() {
    TRVAccountViews::clearLayout(m_content);
    m_nameLine = m_detailLine = nullptr;
    m_manageSpinner = nullptr;
    m_manage = m_privacy = m_manageLink = nullptr;
    m_intro = m_again = nullptr;
    // m_controls can still be set here even though clearLayout() has scheduled the widget, because
    // deletion waits for the event loop. A second deleteLater() does no harm.
    if (m_controls) {
        m_controls->hide();
        m_controls->deleteLater();
    }
    m_controls = nullptr;
    // Must stay the same test as in refresh(), which uses the widgets of the matching branch
    // straight after this returns.
    const bool signedIn = m_account.signedIn() && m_account.current();
    if (signedIn) buildSignedIn();
    else buildSignedOut();
    m_builtSignedIn = signedIn;
}

void TRVLumoraUpdatesCard::buildSignedIn() {
    using namespace TRVAccountViews;
    // Everything signed in sits inside this one widget, so clearLayout() removes the name lines,
    // spinner and button by deleting the row.
    auto *row = new QWidget(this);
    row->setObjectName(cardPrefix + QStringLiteral(".signed_in"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(symbolLabel(QStringLiteral("person.crop.circle.fill"), m_accent, 22, row), 0, Qt::AlignVCenter);
    auto *lines = new QVBoxLayout;
    lines->setSpacing(1);
    m_nameLine = new ElidedLabel(row);
    m_nameLine->setObjectName(cardPrefix + QStringLiteral(".signed_in.title"));
    m_nameLine->setFont(sizedFont(this, 11, QFont::DemiBold));
    m_detailLine = new ElidedLabel(row);
    m_detailLine->setObjectName(cardPrefix + QStringLiteral(".signed_in.detail"));
    m_detailLine->setFont(sizedFont(this, 10));
    makeSecondary(m_detailLine);
    lines->addWidget(m_nameLine);
    lines->addWidget(m_detailLine);
    layout->addLayout(lines, 1);
    m_manageSpinner = new TRVSpinner(10, row);
    layout->addWidget(m_manageSpinner, 0, Qt::AlignVCenter);
    m_manage = smallButton(QStringLiteral("Manage Account"), row);
    m_manage->setObjectName(cardPrefix + QStringLiteral(".manage"));
    connect(m_manage, &QPushButton::clicked, this, [this] { m_signup.openAccountPage(); });
    layout->addWidget(m_manage, 0, Qt::AlignVCenter);
    m_content->addWidget(row);
}

void TRVLumoraUpdatesCard::buildSignedOut() {
    using namespace TRVAccountViews;
    // Plain text matters for the sign-in-again line, which includes the account's label:
    // characters such as < are shown as they are and not read as markup.
    const auto captionLabel = [this](const QString &text) {
        auto *label = new QLabel(text, this);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        label->setFont(sizedFont(this, 10));
        makeSecondary(label);
        return label;
    };
    m_intro = captionLabel(QStringLiteral("Sign in to your Lumora account with your email, Apple, Google or Microsoft."));
    m_content->addWidget(m_intro);
    m_again = captionLabel(QString());
    m_again->setObjectName(cardPrefix + QStringLiteral(".sign_in_again"));
    m_content->addWidget(m_again);
    m_controls = new TRVLumoraSignInControls(m_signup, m_accent, cardPrefix, false, this);
    m_content->addWidget(m_controls);

    auto *footer = new QHBoxLayout;
    footer->setSpacing(10);
    m_privacy = linkButton(QStringLiteral("Privacy"), this);
    m_privacy->setObjectName(cardPrefix + QStringLiteral(".privacy"));
    m_privacy->setFont(sizedFont(this, 10));
    // The address is looked up at the click and not stored when the button is built, because the
    // configuration can change in between.
    connect(m_privacy, &QPushButton::clicked, this, [this] {
        if (const std::optional<QUrl> address = m_signup.privacyURL()) QDesktopServices::openUrl(*address);
    });
    footer->addWidget(m_privacy);
    m_manageLink = linkButton(QStringLiteral("Manage Account"), this);
    m_manageLink->setObjectName(cardPrefix + QStringLiteral(".manage_link"));
    m_manageLink->setFont(sizedFont(this, 10));
    connect(m_manageLink, &QPushButton::clicked, this, [this] { m_signup.openAccountPage(); });
    footer->addWidget(m_manageLink);
    footer->addStretch(1);
    // The footer is a nested layout whose buttons belong to the card, so it relies on
    // clearLayout() going into inner layouts to remove them.
    m_content->addLayout(footer);
}

void TRVLumoraUpdatesCard::refresh() {
    // A session alone is not enough: the account record is dereferenced below, so without one the
    // card shows the signed-out content.
    const bool signedIn = m_account.signedIn() && m_account.current();
    // An empty m_builtSignedIn is unequal to both true and false, so the first call always builds.
    if (m_builtSignedIn != signedIn) rebuild();
    const bool opening = m_account.isOpeningManagePage();
    if (signedIn) {
        const Lumora::Account &current = *m_account.current();
        m_nameLine->setFullText(m_account.displayTitle());
        // The email gets the second line only when there is a display name as well. With just one
        // of the two, or neither, the line shows signedInLabel().
        m_detailLine->setFullText(current.displayName && current.email ? *current.email : m_account.signedInLabel());
        m_manageSpinner->setVisible(opening);
        m_manage->setEnabled(!opening);
        // The signed-out widgets used below are null in this state, so the method has to stop
        // here.
        return;
    }
    const bool again = m_account.needsSignInAgain();
    m_again->setVisible(again);
    m_again->setText(again ? m_account.signedInLabel() + QStringLiteral(" — sign in again to connect this computer.")
                           : QString());
    const std::optional<QUrl> privacy = m_signup.privacyURL();
    m_privacy->setVisible(privacy.has_value());
    m_privacy->setToolTip(privacy ? privacy->toString() : QString());
    // Either source is enough to offer the link. While the page is being opened it stays visible
    // but disabled, so it cannot be clicked twice.
    m_manageLink->setVisible(m_account.hasManageLink() || m_signup.accountPageURL().has_value());
    m_manageLink->setEnabled(!opening);
}
