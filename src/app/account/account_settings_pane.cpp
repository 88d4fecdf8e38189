/*
 * Shows the account in the settings, as a signed-out page with sign-in controls or a signed-in
 * page with profile, devices and account actions. Change signals of the account and the sign-up
 * lead to refresh, which builds a new page when the signed-in state differs from the built one and
 * then updates texts and enabled states in place. The parts that depend on the profile are built
 * separately by rebuildSections. Most actions run as detached tasks on the account, and the pane
 * learns of their results only through the signals.
 */
#include "app/account/account_settings_pane.h"

#include "account/lumora_account.h"
#include "account/lumora_signup.h"
#include "app/account/account_view_parts.h"
#include "app/common/spinner.h"
#include "app/account/sign_in_controls.h"
#include "app/dialogs/dialogs.h"
#include "app/common/settings_pane_style.h"
#include "platform/date_text.h"
#include "platform/detached_task.h"
#include "app/common/icons.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSvgRenderer>
#include <QVBoxLayout>

namespace {

const QString panePrefix = QStringLiteral("corvallo.settings.account");

// The format is fixed to plain text because QLabel would otherwise guess, and a name or a problem
// text that looks like HTML would be shown as rich text. Wrapping is on for every label made here;
// a caller that needs a single line turns it off again.
QLabel *paneText(const QString &text, QWidget *parent, int pixels, QFont::Weight weight, bool secondary,
                 bool centred) {
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(TRVAccountViews::sizedFont(parent, pixels, weight));
    if (secondary) TRVAccountViews::makeSecondary(label);
    if (centred) label->setAlignment(Qt::AlignHCenter);
    return label;
}

// Caption 10 px, callout 12, subheadline 11, title 2 17.
constexpr int kCaption = 10;
constexpr int kSubheadline = 11;
constexpr int kCallout = 12;
constexpr int kTitle2 = 17;

// The pixmap holds 64 times ratio pixels a side, but painting stays in units of 64 by 64. At ratio
// 2 the logo is drawn into 128 by 128 real pixels and stays sharp.
QPixmap paneLogo(qreal ratio) {
    QPixmap picture(QSize(64, 64) * ratio);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QSvgRenderer(QStringLiteral(":/images/lu_logo_mark.svg")).render(&painter, QRectF(0, 0, 64, 64));
    return picture;
}

} // namespace

// The pane keeps references to the account and the sign-up, so both must outlive it. The tasks
// started from its buttons use the account too and may still run after the pane is gone.
AccountSettingsPane::AccountSettingsPane(TRVLumoraAccount &account, TRVLumoraSignup &signup, QWidget *parent)
    : QWidget(parent), m_account(account), m_signup(signup) {
    setObjectName(QStringLiteral("AccountSettingsPane"));
    m_column = TRVSettingsStyle::paneColumn(this);
    // This stretch has to stay behind the page, which rebuild inserts at index 0, so that the page
    // sits at the top and spare height goes below it.
    m_column->addStretch(1);

    // The loop variable has one type, so only signals with the same signature fit in this list;
    // one with other parameters needs a connect of its own.
    for (auto signal : {&TRVLumoraAccount::currentChanged, &TRVLumoraAccount::hasSessionChanged,
                        &TRVLumoraAccount::sessionEndedChanged, &TRVLumoraAccount::profileChanged,
                        &TRVLumoraAccount::isLoadingProfileChanged, &TRVLumoraAccount::isWorkingChanged,
                        &TRVLumoraAccount::isOpeningManagePageChanged, &TRVLumoraAccount::problemChanged})
        connect(&m_account, signal, this, &AccountSettingsPane::refresh);
    connect(&m_signup, &TRVLumoraSignup::configChanged, this, &AccountSettingsPane::refresh);
    // Builds the first page; without this call the pane would stay empty until a signal arrives.
    refresh();
}

// An ended session comes first: when both flags are true, only its text is shown. The bool in the
// result tells refresh which object name the label gets. With neither flag there is no line and
// refresh hides the label.
std::optional<std::pair<QString, bool>> AccountSettingsPane::signedOutLine(bool sessionEnded, bool needsSignInAgain,
                                                                          const QString &signedInLabel) {
    if (sessionEnded) return std::pair{QStringLiteral("Your session ended. Sign in again."), true};
    if (needsSignInAgain)
        return std::pair{signedInLabel + QStringLiteral(" — sign in again to connect this computer."), false};
    return std::nullopt;
}

// Joins what is known about a device, leaving out what is missing. An app "editor" that the
// profile names "Editor", on platform "linux" with system version "6.1", app version "2.0" and
// build "45", gives "Editor · linux 6.1 · 2.0 (45)", followed by the last-seen time if there is
// one.
QString AccountSettingsPane::deviceDetail(const Lumora::Profile &profile, const Lumora::Profile::Device &device,
                                          const QDateTime &now) {
    QStringList parts;
    // The slug itself is shown when the profile lists no app with it.
    QString application = device.app;
    for (const Lumora::Profile::App &app : profile.apps) {
        if (app.slug == device.app) {
            application = app.name;
            break;
        }
    }
    parts << application;
    parts << (device.osVersion.isEmpty() ? device.platform : device.platform + QLatin1Char(' ') + device.osVersion);
    QString version = device.appVersion;
    // A build number is shown only behind a version; alone it is left out.
    if (!device.appVersion.isEmpty() && !device.appBuild.isEmpty()) version += QStringLiteral(" (%1)").arg(device.appBuild);
    parts << version;
    if (device.lastSeenAt) parts << QStringLiteral("last seen ") + TRVDateText::relativeNamed(*device.lastSeenAt, now);
    // Empty parts are removed before joining, otherwise two separators would stand next to each
    // other.
    parts.removeAll(QString());
    return parts.join(QStringLiteral(" · "));
}

// The match is exact and in lower case, so "Mac" or a platform not named here gets the desktop
// symbol.
QString AccountSettingsPane::deviceSymbol(const QString &platform) {
    if (platform == QLatin1String("mac")) return QStringLiteral("laptopcomputer");
    if (platform == QLatin1String("ios")) return QStringLiteral("ipad.and.iphone");
    if (platform == QLatin1String("linux")) return QStringLiteral("linux.computer");
    return QStringLiteral("desktopcomputer");
}

// Runs each time the pane is shown, not just the first time, so the profile is asked for again
// whenever the user comes back to it. Neither call is tied to the signed-in state here, so both
// have to cope with a signed-out account. What they bring in reaches the page through the signals.
void AccountSettingsPane::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    m_signup.loadConfigIfNeeded();
    m_account.refreshProfile();
}

void AccountSettingsPane::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    // The colours given to the texts come from the palette: built again.
    if (event->type() == QEvent::PaletteChange && m_builtSignedIn && *m_builtSignedIn) {
        // An empty value differs from both true and false, so refresh builds the page again
        // although the signed-in state is the same.
        m_builtSignedIn.reset();
        refresh();
    }
}

// Brings the pane in line with the account and can be called at any time, also several times in a
// row. The page has to be built before anything else, because the lines after that write straight
// into its widgets. Each branch may touch only the widgets of its own page: rebuild does not reset
// the pointers to those of the other one.
void AccountSettingsPane::refresh() {
    // Both conditions are needed: the signed-in branch dereferences current() without another
    // check.
    const bool signedIn = m_account.signedIn() && m_account.current();
    if (m_builtSignedIn != signedIn) rebuild();
    if (!signedIn) {
        const auto line = signedOutLine(m_account.sessionEnded(), m_account.needsSignInAgain(), m_account.signedInLabel());
        m_signedOutLine->setVisible(line.has_value());
        m_signedOutLine->setText(line ? line->first : QString());
        // The object name follows the kind of line, so the two cases can be told apart without
        // reading the text. While no line is shown, the hidden label carries the second name.
        m_signedOutLine->setObjectName(line && line->second ? panePrefix + QStringLiteral(".session_ended")
                                                            : panePrefix + QStringLiteral(".sign_in_again"));
        const std::optional<QUrl> privacy = m_signup.privacyURL();
        m_privacy->setVisible(privacy.has_value());
        m_privacy->setToolTip(privacy ? privacy->toString() : QString());
        return;
    }

    const Lumora::Account &current = *m_account.current();
    const bool working = m_account.isWorking();
    const bool opening = m_account.isOpeningManagePage();
    m_name->setText(m_account.displayTitle());
    // The address is an extra line beside a display name; an account that has only an address does
    // not get it.
    m_email->setVisible(current.displayName && current.email);
    m_email->setText(current.email.value_or(QString()));
    QString since = m_account.signedInLabel();
    if (const std::optional<QDateTime> date = m_account.sinceDate())
        since += QStringLiteral(" · since ") + TRVDateText::abbreviatedDate(*date);
    m_since->setText(since);
    const std::optional<QString> methods = m_account.methodsText();
    m_methods->setVisible(methods.has_value());
    m_methods->setText(methods ? QStringLiteral("Sign-in methods: ") + *methods : QString());
    // Opening the manage page locks only its own button, while a running account action locks Sign
    // Out and the bottom row. The spinner stands for either.
    m_manage->setEnabled(!opening);
    m_signOut->setEnabled(!working);
    m_busy->setVisible(opening || working);
    m_problem->setVisible(m_account.problem().has_value());
    m_problem->setText(m_account.problem().value_or(QString()));
    m_bottomRow->setEnabled(!working);

    const bool loading = m_account.isLoadingProfile();
    // The sections are built again only when their content would differ. The loading state counts
    // only without a profile, because then a status row shows it; loading again while a profile is
    // there leaves the check box and the device rows in place.
    if (!m_sectionsBuilt || m_sectionsProfile != m_account.profile() ||
        (!m_account.profile() && m_sectionsLoading != loading))
        rebuildSections();
    // Needed after a rebuild as well: a new check box starts unticked and new buttons start
    // enabled, whatever the profile and the running action say.
    refreshSections();
}

// Replaces the whole page. The new one comes with empty texts and empty sections, so it must be
// followed by the rest of refresh, which fills them.
void AccountSettingsPane::rebuild() {
    if (m_body) {
        m_body->hide();
        // The deletion waits for the event loop because the change may have been set off by a
        // widget of the old page whose handler is still running. Hiding it first keeps the old
        // page from showing next to the new one until then.
        m_body->deleteLater();
    }
    m_controls = nullptr;
    m_emailUpdates = nullptr;
    m_removeButtons.clear();
    // Makes refresh fill the sections of the new page. If the profile has not changed, as after a
    // change of palette, they would otherwise stay empty.
    m_sectionsBuilt = false;
    m_sectionsProfile.reset();
    m_body = new QWidget(this);
    const bool signedIn = m_account.signedIn() && m_account.current();
    if (signedIn) buildSignedIn();
    else buildSignedOut();
    m_column->insertWidget(0, m_body);
    m_builtSignedIn = signedIn;
}

// Both pages begin with this block, so each build makes its own copy under the given parent.
QWidget *AccountSettingsPane::introBlock(QWidget *parent) {
    auto *block = new QWidget(parent);
    auto *stack = new QVBoxLayout(block);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(6);
    auto *logo = new QLabel(block);
    logo->setFixedSize(64, 64);
    // The pixel ratio is read when the page is built, so the logo is drawn for the screen the pane
    // is on at that time.
    logo->setPixmap(paneLogo(devicePixelRatioF()));
    stack->addWidget(logo, 0, Qt::AlignHCenter);
    stack->addWidget(paneText(QStringLiteral("Lumora account"), block, kSubheadline, QFont::Normal, true, true));
    QLabel *about = paneText(QStringLiteral("Your account for all the Lumora apps: updates now, and the sync of your "
                                            "files and settings as it arrives."),
                             block, kCallout, QFont::Normal, true, true);
    about->setObjectName(panePrefix + QStringLiteral(".about"));
    stack->addWidget(about);
    return block;
}

// Only creates the widgets. The text of the line, its object name and whether the privacy link
// shows are set by refresh right after this returns.
void AccountSettingsPane::buildSignedOut() {
    using namespace TRVAccountViews;
    m_body->setObjectName(panePrefix + QStringLiteral(".signed_out"));
    auto *stack = new QVBoxLayout(m_body);
    stack->setContentsMargins(0, 8, 0, 8);
    stack->setSpacing(10);
    stack->addWidget(introBlock(m_body));
    m_signedOutLine = paneText(QString(), m_body, kCallout, QFont::DemiBold, false, true);
    stack->addWidget(m_signedOutLine);
    m_controls = new TRVLumoraSignInControls(m_signup, palette().color(QPalette::Highlight), panePrefix, true, m_body);
    m_controls->setMaximumWidth(420);
    // As wide as the pane allows up to 420 px, centred.
    stack->addWidget(m_controls);
    m_privacy = linkButton(QStringLiteral("Privacy"), m_body);
    m_privacy->setObjectName(panePrefix + QStringLiteral(".privacy"));
    m_privacy->setFont(sizedFont(m_body, kCaption));
    connect(m_privacy, &QPushButton::clicked, this, [this] {
        // The address is read at the click and not stored when the page is built, because the
        // configuration may arrive or change later. Without an address the click does nothing.
        if (const std::optional<QUrl> address = m_signup.privacyURL()) QDesktopServices::openUrl(*address);
    });
    stack->addWidget(m_privacy, 0, Qt::AlignHCenter);
}

// Lays out the page from top to bottom, with labels that refresh fills. Email and Devices get just
// a heading and an empty layout here, and rebuildSections puts the rows in.
void AccountSettingsPane::buildSignedIn() {
    using namespace TRVAccountViews;
    auto *form = new QFormLayout(m_body);
    form->setContentsMargins(0, 0, 0, 0);
    form->setRowWrapPolicy(QFormLayout::WrapAllRows);

    auto *header = new QWidget(m_body);
    header->setObjectName(panePrefix + QStringLiteral(".signed_in"));
    auto *stack = new QVBoxLayout(header);
    stack->setContentsMargins(0, 8, 0, 8);
    stack->setSpacing(4);
    stack->addWidget(introBlock(header));
    stack->addSpacing(4);
    m_name = paneText(QString(), header, kTitle2, QFont::DemiBold, false, true);
    m_name->setObjectName(panePrefix + QStringLiteral(".name"));
    stack->addWidget(m_name);
    m_email = paneText(QString(), header, 13, QFont::Normal, true, true);
    m_email->setObjectName(panePrefix + QStringLiteral(".email_address"));
    stack->addWidget(m_email);
    m_since = paneText(QString(), header, kCaption, QFont::Normal, true, true);
    m_since->setObjectName(panePrefix + QStringLiteral(".since"));
    stack->addWidget(m_since);
    m_methods = paneText(QString(), header, kCaption, QFont::Normal, true, true);
    m_methods->setObjectName(panePrefix + QStringLiteral(".methods"));
    stack->addWidget(m_methods);
    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 8, 0, 0);
    buttons->setSpacing(8);
    buttons->addStretch(1);
    m_manage = new QPushButton(QStringLiteral("Manage Account"), header);
    m_manage->setObjectName(panePrefix + QStringLiteral(".manage"));
    connect(m_manage, &QPushButton::clicked, this, [this] { m_signup.openAccountPage(); });
    buttons->addWidget(m_manage);
    m_signOut = new QPushButton(QStringLiteral("Sign Out"), header);
    m_signOut->setObjectName(panePrefix + QStringLiteral(".sign_out"));
    connect(m_signOut, &QPushButton::clicked, this, [this] {
        // The task holds the account and not the pane, so it can go on when the page or the pane
        // is gone. The captures of a coroutine lambda live in the lambda object and not in the
        // coroutine's frame, so startDetached has to keep that object until the task ends.
        startDetached([account = &m_account]() -> QCoro::Task<> { co_await account->signOut(); });
    });
    buttons->addWidget(m_signOut);
    m_busy = new TRVSpinner(12, header);
    buttons->addWidget(m_busy);
    buttons->addStretch(1);
    stack->addLayout(buttons);
    form->addRow(header);
    form->addRow(TRVSettingsStyle::divider(m_body));

    auto *emailHolder = new QWidget(m_body);
    auto *emailColumn = new QVBoxLayout(emailHolder);
    emailColumn->setContentsMargins(0, 0, 0, 0);
    emailColumn->addWidget(TRVSettingsStyle::heading(QStringLiteral("Email"), emailHolder));
    // A layout of its own, so that rebuildSections can clear the rows without touching the heading
    // above.
    m_emailSection = new QVBoxLayout;
    emailColumn->addLayout(m_emailSection);
    form->addRow(emailHolder);
    form->addRow(TRVSettingsStyle::divider(m_body));

    auto *devicesHolder = new QWidget(m_body);
    auto *devicesColumn = new QVBoxLayout(devicesHolder);
    devicesColumn->setContentsMargins(0, 0, 0, 0);
    devicesColumn->addWidget(TRVSettingsStyle::heading(QStringLiteral("Devices"), devicesHolder));
    m_devicesSection = new QVBoxLayout;
    m_devicesSection->setSpacing(8);
    devicesColumn->addLayout(m_devicesSection);
    form->addRow(devicesHolder);
    form->addRow(TRVSettingsStyle::divider(m_body));

    m_problem = paneText(QString(), m_body, kCaption, QFont::Normal, false, false);
    m_problem->setObjectName(panePrefix + QStringLiteral(".problem"));
    setTextColor(m_problem, red());
    form->addRow(m_problem);
    form->addRow(paneText(QStringLiteral("Sign Out forgets the account on this computer. Your projects, connections and "
                                         "settings stay as they are."),
                          m_body, kCaption, QFont::Normal, true, false));
    // A widget of its own around the two links, so that a single setEnabled in refresh locks both
    // during an account action.
    m_bottomRow = new QWidget(m_body);
    auto *bottom = new QHBoxLayout(m_bottomRow);
    bottom->setContentsMargins(0, 0, 0, 0);
    bottom->setSpacing(16);
    QPushButton *signOutAll = linkButton(QStringLiteral("Sign Out of All Devices"), m_bottomRow);
    signOutAll->setObjectName(panePrefix + QStringLiteral(".sign_out_all"));
    signOutAll->setFont(sizedFont(m_body, kCaption));
    connect(signOutAll, &QPushButton::clicked, this, &AccountSettingsPane::askToSignOutEverywhere);
    bottom->addWidget(signOutAll);
    QPushButton *remove = linkButton(QStringLiteral("Delete Account…"), m_bottomRow);
    remove->setObjectName(panePrefix + QStringLiteral(".delete"));
    remove->setFont(sizedFont(m_body, kCaption));
    // Recolours the link by swapping the colour's name inside its style sheet. This works only
    // while linkButton writes the palette's link colour in the form that name() returns, such as
    // "#0000ff"; in any other form nothing is replaced and the link keeps its colour.
    remove->setStyleSheet(remove->styleSheet().replace(palette().color(QPalette::Link).name(), red().name()));
    connect(remove, &QPushButton::clicked, this, &AccountSettingsPane::askToDelete);
    bottom->addWidget(remove);
    bottom->addStretch(1);
    form->addRow(m_bottomRow);
}

// Stands in for a section's content while there is no profile. The text is chosen once, when the
// row is made, which is why refresh builds the sections again when loading starts or ends without
// a profile. Email and Devices each get such a row, so the object name occurs twice.
QWidget *AccountSettingsPane::profileStatusRow(QWidget *parent) {
    using namespace TRVAccountViews;
    auto *row = new QWidget(parent);
    row->setObjectName(panePrefix + QStringLiteral(".profile_status"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    const bool loading = m_account.isLoadingProfile();
    if (loading) layout->addWidget(new TRVSpinner(12, row));
    auto *text = new QLabel(loading ? QStringLiteral("Loading…") : QStringLiteral("Not available right now."), row);
    makeSecondary(text);
    layout->addWidget(text);
    layout->addStretch(1);
    return row;
}

// Builds one device's row: symbol, name, detail line and, for other devices, a Remove button. The
// last-seen text is worked out against the time of building and does not move on until the
// sections are built again.
QWidget *AccountSettingsPane::deviceRow(const Lumora::Profile &profile, const Lumora::Profile::Device &device,
                                        QWidget *parent) {
    using namespace TRVAccountViews;
    auto *row = new QWidget(parent);
    row->setObjectName(device.id);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    QLabel *symbol = symbolLabel(deviceSymbol(device.platform), secondaryColor(row), 20, row);
    symbol->setObjectName(QStringLiteral("deviceSymbol"));
    symbol->setProperty("symbol", deviceSymbol(device.platform));
    layout->addWidget(symbol, 0, Qt::AlignVCenter);
    auto *lines = new QVBoxLayout;
    lines->setSpacing(1);
    auto *first = new QHBoxLayout;
    first->setSpacing(6);
    // A device without a name is shown by its platform, so the line is not blank.
    auto *name = new QLabel(device.name.isEmpty() ? device.platform : device.name, row);
    name->setObjectName(QStringLiteral("deviceName"));
    name->setTextFormat(Qt::PlainText);
    first->addWidget(name);
    if (device.current) {
        QLabel *here = paneText(QStringLiteral("This computer"), row, kCaption, QFont::Normal, true, false);
        here->setObjectName(QStringLiteral("deviceCurrent"));
        // paneText turns wrapping on; here it is off so that the note stays on one line beside the
        // name.
        here->setWordWrap(false);
        first->addWidget(here);
    }
    first->addStretch(1);
    lines->addLayout(first);
    QLabel *detail = paneText(deviceDetail(profile, device, QDateTime::currentDateTime()), row, kCaption,
                              QFont::Normal, true, false);
    detail->setObjectName(QStringLiteral("deviceDetail"));
    lines->addWidget(detail);
    layout->addLayout(lines, 1);
    // The computer in use gets no Remove button and so no entry in m_removeButtons.
    if (!device.current) {
        QPushButton *remove = smallButton(QStringLiteral("Remove"), row);
        remove->setObjectName(QStringLiteral("deviceRemove"));
        // A copy, because device refers into a profile that may have been replaced by the time the
        // button is clicked.
        const QString id = device.id;
        connect(remove, &QPushButton::clicked, this, [this, id] {
            startDetached([account = &m_account, id]() -> QCoro::Task<> { co_await account->removeDevice(id); });
        });
        m_removeButtons.append(remove);
        layout->addWidget(remove, 0, Qt::AlignVCenter);
    }
    return row;
}

// Empties both sections and fills them from the present profile, or with status rows when there is
// none. It sets neither the tick nor the enabled states; refreshSections has to run afterwards.
void AccountSettingsPane::rebuildSections() {
    using namespace TRVAccountViews;
    clearLayout(m_emailSection);
    clearLayout(m_devicesSection);
    // The pointer and the list below must go together with the rows, or refreshSections would
    // reach for widgets that no longer belong to the page.
    m_emailUpdates = nullptr;
    m_removeButtons.clear();
    QWidget *holder = m_body;
    const std::optional<Lumora::Profile> &profile = m_account.profile();
    if (!profile) {
        m_emailSection->addWidget(profileStatusRow(holder));
        m_devicesSection->addWidget(profileStatusRow(holder));
    } else {
        m_emailUpdates = new QCheckBox(QStringLiteral("Email me updates"), holder);
        m_emailUpdates->setObjectName(panePrefix + QStringLiteral(".email_updates"));
        // toggled fires for changes made by code as well as for clicks, which is why
        // refreshSections has to block the signal. If the profile says off and the user ticks the
        // box, the request goes out with on as true and the tick is taken back until the profile
        // itself says on.
        connect(m_emailUpdates, &QCheckBox::toggled, this, [this](bool on) {
            startDetached([account = &m_account, on]() -> QCoro::Task<> { co_await account->setEmailUpdates(on); });
            // Until the model answers, the toggle shows the profile's value.
            refreshSections();
        });
        m_emailSection->addWidget(m_emailUpdates);
        m_emailSection->addWidget(
            paneText(QStringLiteral("New versions and news from Lumora, by email."), holder, kCaption, QFont::Normal, true, false));
        if (profile->devices.isEmpty()) {
            auto *none = new QLabel(QStringLiteral("No devices."), holder);
            none->setObjectName(panePrefix + QStringLiteral(".no_devices"));
            makeSecondary(none);
            m_devicesSection->addWidget(none);
        }
        for (const Lumora::Profile::Device &device : profile->devices)
            m_devicesSection->addWidget(deviceRow(*profile, device, holder));
    }
    m_sectionsBuilt = true;
    // A copy of what the rows were built from. refresh compares the account's profile with it, so
    // it must be set on each rebuild, or the sections would be built again at every signal.
    m_sectionsProfile = profile;
    m_sectionsLoading = m_account.isLoadingProfile();
}

// Updates the existing rows without making new ones, so it can run at every signal. It does
// nothing to the check box while there is no profile, since none was made then.
void AccountSettingsPane::refreshSections() {
    const bool working = m_account.isWorking();
    if (m_emailUpdates && m_account.profile()) {
        // Showing the profile's value is no change of the user's.
        const QSignalBlocker quiet(m_emailUpdates);
        // With the signal let through, this would send the value just received back to the account
        // and call this method again from within itself.
        m_emailUpdates->setChecked(m_account.profile()->emailGeneral);
        m_emailUpdates->setEnabled(!working);
    }
    // std::as_const keeps the loop from detaching the list, which could copy it. The buttons are
    // locked during any account action, so a second removal can't be started from here meanwhile.
    for (QPushButton *remove : std::as_const(m_removeButtons)) remove->setEnabled(!working);
}

void AccountSettingsPane::askToSignOutEverywhere() {
    m_confirmSignOutAll = true;
    TRVAlert alert;
    alert.message = QStringLiteral("Sign out of all devices?");
    alert.informativeText = QStringLiteral("Every computer, phone and tablet signed in to this account is signed out, "
                                           "and the account links sent by email stop working.");
    // Answer 0 is taken below as the first button, so the order matters: with the two swapped,
    // Cancel would sign out everywhere. Return belongs to Cancel, so pressing it in haste changes
    // nothing.
    alert.buttons = {{QStringLiteral("Sign Out Everywhere"), {}, true},
                     {QStringLiteral("Cancel"), QKeySequence(Qt::Key_Return)}};
    // The pane can be destroyed while the question is open. The QPointer then turns null, and the
    // task skips the flag instead of writing into a deleted object.
    QPointer<AccountSettingsPane> self(this);
    startDetached([self, alert, account = &m_account]() -> QCoro::Task<> {
        const int answer = co_await TRVDialogs::askAlert(alert, self.data());
        if (self) self->m_confirmSignOutAll = false;
        // Depends on the answer alone and not on the pane: once confirmed, the action runs even if
        // the settings were closed meanwhile. This is why the account is captured separately from
        // self.
        if (answer == 0) co_await account->signOutEverywhere();
    });
}

// Follows the same steps as askToSignOutEverywhere, with a flag of its own: set the flag, ask,
// clear it if the pane still exists, then act on the answer.
void AccountSettingsPane::askToDelete() {
    m_confirmDelete = true;
    TRVAlert alert;
    alert.message = QStringLiteral("Delete your Lumora account?");
    alert.informativeText = QStringLiteral("This deletes your Lumora account and its email preferences. Your projects "
                                           "and files on this computer are not touched.");
    alert.buttons = {{QStringLiteral("Delete Account"), {}, true},
                     {QStringLiteral("Cancel"), QKeySequence(Qt::Key_Return)}};
    QPointer<AccountSettingsPane> self(this);
    startDetached([self, alert, account = &m_account]() -> QCoro::Task<> {
        const int answer = co_await TRVDialogs::askAlert(alert, self.data());
        if (self) self->m_confirmDelete = false;
        // Only answer 0, the first button, deletes; any other answer leaves the account as it is.
        if (answer == 0) co_await account->deleteAccount();
    });
}
