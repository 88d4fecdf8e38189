/*
 * Builds the settings window: a sidebar list, a scroll area holding one pane beside it, and a bar
 * with the closing button below. Sidebar and pane are kept in step from both ends: a row change
 * calls setPane, and setPane moves the row when the call came from elsewhere, with m_pane ending
 * the round trip. Only the chosen pane is kept; makePane creates it on a switch and the previous
 * one is discarded. Other code asks for a pane by leaving its name in a pending slot, which
 * applyPendingPane empties when the window is shown or a request is signalled.
 */
#include "app/settings/settings_view.h"

#include "account/lumora_account.h"
#include "account/lumora_signup.h"
#include "ai/ai_service.h"
#include "app/account/account_settings_pane.h"
#include "app/automation/automation_pane.h"
#include "app/settings/ai_pane.h"
#include "app/settings/general_pane.h"
#include "app/settings/projects_pane.h"
#include "automation/command_server.h"
#include "app/common/icons.h"
#include "state/app_state.h"
#include "settings/settings_request.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QVBoxLayout>

namespace {

QString settingsPaneSymbol(SettingsView::Pane pane) {
    // Without a default case the compiler can warn when a new Pane value is not handled; the
    // return after the switch serves only values outside the enum.
    switch (pane) {
    case SettingsView::Pane::account: return QStringLiteral("person.crop.circle");
    case SettingsView::Pane::general: return QStringLiteral("gearshape");
    case SettingsView::Pane::ai: return QStringLiteral("sparkles");
    case SettingsView::Pane::projects: return QStringLiteral("folder");
    case SettingsView::Pane::automation: return QStringLiteral("app.connected.to.app.below.fill");
    }
    return {};
}

QFrame *settingsDivider(Qt::Orientation orientation, QWidget *parent) {
    auto *line = new QFrame(parent);
    line->setFrameShape(orientation == Qt::Horizontal ? QFrame::HLine : QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

} // namespace

SettingsView::SettingsView(std::shared_ptr<AppState> state, QWidget *parent)
    : QWidget(parent, Qt::Window), m_state(std::move(state)) {
    setObjectName(QStringLiteral("SettingsView"));
    setWindowTitle(QStringLiteral("Settings"));
    setMinimumSize(620, 400);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto *body = new QHBoxLayout;
    body->setSpacing(0);
    m_sidebar = new QListWidget(this);
    m_sidebar->setObjectName(QStringLiteral("settingsSidebar"));
    m_sidebar->setFixedWidth(160);
    m_sidebar->setFrameShape(QFrame::NoFrame);
    m_sidebar->setIconSize(QSize(16, 16));
    m_sidebar->setSelectionMode(QAbstractItemView::SingleSelection);
    const QColor tint = palette().color(QPalette::Highlight);
    const QColor selectedTint = palette().color(QPalette::HighlightedText);
    for (Pane pane : allPanes()) {
        // The selected row's symbol takes the selection's text colour.
        QIcon icon = TRVIcons::icon(settingsPaneSymbol(pane), tint, 16);
        icon.addPixmap(TRVIcons::pixmap(settingsPaneSymbol(pane), selectedTint, 16, devicePixelRatioF()), QIcon::Selected);
        auto *item = new QListWidgetItem(icon, rawName(pane), m_sidebar);
        item->setData(Qt::UserRole, static_cast<int>(pane));
    }
    body->addWidget(m_sidebar);
    body->addWidget(settingsDivider(Qt::Vertical, this));
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("settingsPaneArea"));
    // The pane is resized with the viewport. As the horizontal scroll bar is off, a pane has to
    // fit its content to that width, as the eliding path labels do.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    body->addWidget(m_scroll, 1);
    outer->addLayout(body, 1);

    outer->addWidget(settingsDivider(Qt::Horizontal, this));
    auto *bottom = new QHBoxLayout;
    bottom->setContentsMargins(16, 10, 16, 10);
    bottom->addStretch(1);
    auto *done = new QPushButton(QStringLiteral("Done"), this);
    done->setObjectName(QStringLiteral("settingsDone"));
    connect(done, &QPushButton::clicked, this, [this] { window()->close(); });
    bottom->addWidget(done);
    outer->addLayout(bottom);

    // Escape, like "Done", closes the window.
    auto *escape = new QShortcut(QKeySequence::Cancel, this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, [this] { window()->close(); });

    // The row number is an index into allPanes(), the order in which the items were added. The
    // list reports -1 when no row is current, and the range check skips that.
    connect(m_sidebar, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0 && row < allPanes().size()) setPane(allPanes().at(row));
    });
    // The slot takes no argument and reads the name from the pending slot, so the name must be
    // stored before the signal is emitted for the pane to change at once.
    connect(&TRVSettingsRequests::shared(), &TRVSettingsRequests::openRequested, this, &SettingsView::applyPendingPane);

    // Selecting row 0 calls setPane(account), which returns early because m_pane already starts as
    // account. The first pane is therefore made by the next line and not by the selection.
    m_sidebar->setCurrentRow(0);
    m_scroll->setWidget(makePane(m_pane));
}

// A pane's position here is its sidebar row, so ai is row 2. A new pane needs an entry here as
// well as a case in settingsPaneSymbol, rawName and makePane.
const QList<SettingsView::Pane> &SettingsView::allPanes() {
    static const QList<Pane> panes{Pane::account, Pane::general, Pane::ai, Pane::projects, Pane::automation};
    return panes;
}

// These titles are also the names paneNamed compares requests with, so changing one changes which
// requests are recognised.
QString SettingsView::rawName(Pane pane) {
    switch (pane) {
    case Pane::account: return QStringLiteral("Account");
    case Pane::general: return QStringLiteral("General");
    case Pane::ai: return QStringLiteral("AI");
    case Pane::projects: return QStringLiteral("Projects");
    case Pane::automation: return QStringLiteral("Automation");
    }
    return {};
}

std::optional<SettingsView::Pane> SettingsView::paneNamed(const QString &name) {
    for (Pane pane : allPanes())
        if (rawName(pane) == name) return pane;
    return std::nullopt;
}

// May run nested in itself. Going from account to projects, the outer call moves the sidebar from
// row 0 to row 3; the row signal calls setPane(projects) again, which finds the row right, stores
// m_pane and builds the pane. Back in the outer call the pane already equals m_pane, so it returns
// and the pane is built once.
void SettingsView::setPane(Pane pane) {
    const int row = static_cast<int>(allPanes().indexOf(pane));
    if (m_sidebar->currentRow() != row) m_sidebar->setCurrentRow(row);
    if (pane == m_pane) return;
    m_pane = pane;
    // A new pane each time: the key rows start anew when the AI pane is shown again.
    QWidget *old = m_scroll->takeWidget();
    // takeWidget hands the old pane over without a parent, so it must be deleted here. Leaving
    // this to setWidget would destroy it at once, even if one of its own handlers led to the
    // switch and is still running.
    if (old) {
        old->hide();
        old->deleteLater();
    }
    m_scroll->setWidget(makePane(pane));
}

QWidget *SettingsView::paneWidget() const { return m_scroll->widget(); }

void SettingsView::applyPendingPane() {
    std::optional<QString> &pending = pendingSettingsPane();
    if (!pending) return;
    // The name is copied before reset() destroys it. The slot is cleared before the name is
    // checked, so an unknown name is used up too and leaves the current pane as it is.
    const QString name = *pending;
    pending.reset();
    if (const std::optional<Pane> pane = paneNamed(name)) setPane(*pane);
}

void SettingsView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Picks up a request made before this view existed, when its signal had no receiver here.
    applyPendingPane();
}

// The panes are made without a parent; the scroll area takes ownership in setWidget. The fallback
// is an empty widget, so callers get a valid pointer for any value.
QWidget *SettingsView::makePane(Pane pane) {
    switch (pane) {
    case Pane::account: return new AccountSettingsPane(TRVLumoraAccount::shared(), TRVLumoraSignup::shared());
    case Pane::general: return new GeneralPane;
    case Pane::ai: return new AIPane(m_state->ai());
    case Pane::projects: return new ProjectsPane(m_state);
    case Pane::automation: return new AutomationPane(TRVCommandServer::shared());
    }
    return new QWidget;
}
