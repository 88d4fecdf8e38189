/*
 * Builds and paints the welcome window's content: a picture band with a close button, a left
 * column with version lines, start buttons and recent projects, and a right column of tool tiles.
 * Signals of the model do not refresh it directly; they mark the rows or the tools as stale, and
 * one queued call brings the stale parts up to date. Clicks on buttons and tiles leave as signals,
 * so the actual opening or connecting is up to the receiver. A theme change colours the widgets
 * again and runs the row rebuild, since a row is given its accent when it is made.
 */
#include "app/welcome/welcome_content_view.h"

#include "account/lumora_signup.h"
#include "app/welcome/welcome_recent_row.h"
#include "app/common/theme.h"
#include "app/common/icons.h"
#include "platform/preferences.h"
#include "publishing/connection_store.h"
#include "publishing/server_session.h"
#include "state/app_state.h"
#include "transfer/connection_config.h"
#include "workspace/launch_preferences.h"
#include "workspace/open_file.h"
#include "workspace/project_bookmark_store.h"
#include "workspace/project_folder_access.h"
#include "workspace/tabs.h"
#include "workspace/work_folders.h"

#include <QCheckBox>
#include <QEasingCurve>
#include <QEvent>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Serves both as the layout's top margin and as the height of the painted band. The hills in
// paintEvent() are drawn with a literal 150, which has to change together with it.
constexpr int welcomeBandHeight = 150;

QFont welcomeFont(const QFont &base, qreal scale, QFont::Weight weight = QFont::Normal) {
    QFont font = base;
    // The scale is relative, so a 10 point base at 1.6 gives 16 points. The base needs a size in
    // points, because pointSizeF() is -1 for a font sized in pixels.
    font.setPointSizeF(base.pointSizeF() * scale);
    font.setWeight(weight);
    return font;
}

QLabel *welcomeLabel(const QString &text, const QFont &font, QWidget *parent, bool secondary = false) {
    auto *label = new QLabel(text, parent);
    // Texts are shown literally; without this a title or version holding markup characters could
    // be taken for rich text.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    // A role instead of a fixed colour lets the label follow palette changes without help from
    // applyTheme().
    if (secondary) label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// A frameless, see-through vertical scroll area that sizes its content to its width.
QScrollArea *welcomeScroll(const QString &objectName, QWidget *parent) {
    auto *scroll = new QScrollArea(parent);
    scroll->setObjectName(objectName);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    return scroll;
}

QFrame *welcomeLine(QFrame::Shape shape, QWidget *parent) {
    auto *line = new QFrame(parent);
    line->setFrameShape(shape);
    line->setFrameShadow(QFrame::Plain);
    // A plain frame is drawn in the colour of its foreground role, so Mid gives a faint line that
    // follows the palette.
    line->setForegroundRole(QPalette::Mid);
    return line;
}

// The round white close button over the picture band.
class TRVWelcomeCloseButton : public QAbstractButton {
public:
    explicit TRVWelcomeCloseButton(QWidget *parent) : QAbstractButton(parent) {
        setFixedSize(32, 32);
        setAttribute(Qt::WA_Hover);
        setFocusPolicy(Qt::NoFocus);
        setToolTip(QStringLiteral("Close"));
        setAccessibleName(QStringLiteral("Close"));
    }
    // The colour of the cross. Setting the field repaints nothing, so applyTheme() calls update()
    // after it.
    QColor accent;

protected:
    bool hitButton(const QPoint &pos) const override {
        // Only the disc takes clicks, not the square around it. The centre is (16, 16): the point
        // (16, 4) is 12 away and counts, while (5, 5) is about 15.6 away and does not.
        return QLineF(pos, QRectF(rect()).center()).length() <= 13;
    }
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPointF centre = QRectF(rect()).center();
        // Under the mouse the disc grows to 14.04. Its shadow is one pixel larger and one lower,
        // so it reaches 16.04 below the centre, which is all the 32-pixel widget has room for.
        const qreal radius = underMouse() ? 13 * 1.08 : 13;
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 40));
        painter.drawEllipse(centre + QPointF(0, 1), radius + 1, radius + 1);
        painter.setBrush(Qt::white);
        painter.drawEllipse(centre, radius, radius);
        QPen pen(accent, 2.2, Qt::SolidLine, Qt::RoundCap);
        painter.setPen(pen);
        const qreal arm = underMouse() ? 4.3 : 4;
        painter.drawLine(centre + QPointF(-arm, -arm), centre + QPointF(arm, arm));
        painter.drawLine(centre + QPointF(-arm, arm), centre + QPointF(arm, -arm));
    }
    void enterEvent(QEnterEvent *event) override {
        // The painting depends on underMouse(), so both entering and leaving need a repaint.
        update();
        QAbstractButton::enterEvent(event);
    }
    void leaveEvent(QEvent *event) override {
        update();
        QAbstractButton::leaveEvent(event);
    }
};

} // namespace

TRVWelcomeToolTile::TRVWelcomeToolTile(const QString &symbol, const QString &title, const QString &description,
                                       QWidget *parent)
    : QAbstractButton(parent), m_symbol(symbol) {
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(7, 7, 7, 7);
    row->setSpacing(8);
    // Plain labels leave mouse presses to their parent, so a click on the badge or on either text
    // still reaches the tile.
    m_badge = new QLabel(this);
    m_badge->setFixedSize(24, 24);
    m_badge->setAlignment(Qt::AlignCenter);
    row->addWidget(m_badge, 0, Qt::AlignTop);
    auto *lines = new QVBoxLayout;
    lines->setSpacing(1);
    m_title = welcomeLabel(title, welcomeFont(font(), 1.0, QFont::DemiBold), this);
    m_title->setObjectName(QStringLiteral("title"));
    m_description = welcomeLabel(description, welcomeFont(font(), 0.85), this, true);
    m_description->setObjectName(QStringLiteral("description"));
    m_description->setWordWrap(true);
    lines->addWidget(m_title);
    lines->addWidget(m_description);
    row->addLayout(lines, 1);
    // paintEvent() does not draw this text, as the title label already shows it. It gives the
    // button itself a name, which accessibility tools read.
    setText(title);
}

void TRVWelcomeToolTile::setAccent(const QColor &accent) {
    m_accent = accent;
    const qreal ratio = devicePixelRatioF();
    // The pixmap is sized in device pixels, 48 by 48 at a ratio of 2. Setting the ratio on it lets
    // the painting below keep to coordinates from 0 to 24.
    QPixmap badge(QSize(24, 24) * ratio);
    badge.setDevicePixelRatio(ratio);
    badge.fill(Qt::transparent);
    QPainter painter(&badge);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(0, 0, 24, 24), 6, 6);
    painter.fillPath(path, accent);
    // A 14-pixel symbol in a 24-pixel badge leaves 5 on each side. Tiles made without a symbol
    // show the plain coloured square.
    if (!m_symbol.isEmpty()) painter.drawPixmap(5, 5, TRVIcons::pixmap(m_symbol, Qt::white, 14, ratio));
    // Painting has to end before the pixmap is handed to the label.
    painter.end();
    m_badge->setPixmap(badge);
    update();
}

void TRVWelcomeToolTile::setAvailable(bool available) {
    setEnabled(available);
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(graphicsEffect());
    if (available) {
        // The widget owns its effect, so setting null also deletes it, and a tile in use is
        // painted without the detour through an effect.
        if (effect) setGraphicsEffect(nullptr);
        return;
    }
    // Every refresh of the tools calls this, so an effect that is already there is used again.
    if (!effect) {
        effect = new QGraphicsOpacityEffect(this);
        setGraphicsEffect(effect);
    }
    effect->setOpacity(0.45);
}

// The description wraps, so the height depends on the width; 240 is the width assumed until the
// grid assigns a real one.
QSize TRVWelcomeToolTile::sizeHint() const { return {240, heightForWidth(240)}; }

// The small width lets the grid squeeze its two columns into the viewport, while the height stays
// that of a 240-pixel tile.
QSize TRVWelcomeToolTile::minimumSizeHint() const { return {10, heightForWidth(240)}; }

int TRVWelcomeToolTile::heightForWidth(int width) const { return layout()->totalHeightForWidth(width); }

void TRVWelcomeToolTile::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The inset of half a pixel puts the one-pixel outline on pixel centres, so it stays sharp and
    // inside the widget.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    QColor fill = palette().color(QPalette::Base);
    // Pressed is tested first because a pressed tile is normally under the mouse as well. A
    // disabled tile shows no hover shade.
    if (isDown()) fill = fill.darker(108);
    else if (underMouse() && isEnabled()) fill = fill.darker(103);
    painter.fillPath(path, fill);
    painter.setPen(QPen(palette().color(QPalette::Mid), 1));
    painter.drawPath(path);
}

TRVWelcomeContentView::TRVWelcomeContentView(AppState &state, QWidget *parent)
    : TRVWelcomeContentView(state, Values{}, parent) {}

TRVWelcomeContentView::TRVWelcomeContentView(AppState &state, Values values, QWidget *parent)
    : QWidget(parent), m_state(&state), m_values(std::move(values)) {
    setObjectName(QStringLiteral("corvallo.welcome.content"));
    setFixedSize(880, 650);
    // The order matters: build() makes the widgets that the next two calls use, and applyTheme()
    // ends with the first rebuildRows(), so only the tools are left to refresh.
    build();
    applyTheme();
    refreshTools();
    // It keeps following the model while hidden; changes coalesce per turn.
    const auto rowsLater = [this] { scheduleRefresh(true, false); };
    // The open folder and the tabs affect only the tiles and the start buttons. The signals tied
    // to rowsLater change what a recent row says: its project, whether it is current, its
    // reachability or its connection.
    const auto toolsLater = [this] { scheduleRefresh(false, true); };
    connect(&state, &AppState::localFolderChanged, this, toolsLater);
    connect(&state, &AppState::activeProjectIDChanged, this, rowsLater);
    connect(&state.projects(), &ProjectBookmarkStore::projectsChanged, this, rowsLater);
    connect(&state.folderAccess(), &ProjectFolderAccess::openFoldersChanged, this, rowsLater);
    connect(&state.tabs(), &Tabs::openFilesChanged, this, toolsLater);
    connect(&state.tabs(), &Tabs::selectedFileIDChanged, this, toolsLater);
    connect(&state.connections(), &ConnectionStore::connectionsChanged, this, rowsLater);
    connect(&state.session(), &ServerSession::activeConnectionChanged, this, rowsLater);
    TRVLumoraSignup &signup = TRVLumoraSignup::shared();
    // The shared signup object is not owned by this view; passing `this` as the context ends the
    // connection when the view is destroyed.
    connect(&signup, &TRVLumoraSignup::visibleThisShowingChanged, this,
            [this] { m_accountSlot->setVisible(TRVLumoraSignup::shared().visibleThisShowing()); });
}

void TRVWelcomeContentView::build() {
    auto *column = new QVBoxLayout(this);
    // The top margin keeps the columns clear of the band, which is no widget but is painted by
    // paintEvent().
    column->setContentsMargins(0, welcomeBandHeight, 0, 0);
    column->setSpacing(0);
    m_close = new TRVWelcomeCloseButton(this);
    m_close->setObjectName(QStringLiteral("corvallo.welcome.close"));
    // The button sits over the band and belongs to no layout, so it is placed by hand.
    m_close->move(7, 7);
    connect(m_close, &QAbstractButton::clicked, this, &TRVWelcomeContentView::closeRequested);
    column->addWidget(welcomeLine(QFrame::HLine, this));

    auto *body = new QHBoxLayout;
    body->setSpacing(0);
    body->setContentsMargins(0, 0, 0, 0);
    column->addLayout(body, 1);

    // Left column
    auto *left = new QWidget(this);
    left->setFixedWidth(300);
    auto *leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(16, 16, 16, 16);
    leftLayout->setSpacing(4);
    auto *titleLine = new QHBoxLayout;
    titleLine->setSpacing(8);
    auto *name = welcomeLabel(QStringLiteral("Corvallo Pro"), welcomeFont(font(), 1.6, QFont::DemiBold), left);
    name->setObjectName(QStringLiteral("corvallo.welcome.name"));
    titleLine->addWidget(name, 0, Qt::AlignBaseline);
    m_versionBadge = welcomeLabel(m_values.shortVersion, welcomeFont(font(), 1.3, QFont::Medium), left);
    m_versionBadge->setObjectName(QStringLiteral("corvallo.welcome.shortVersion"));
    m_versionBadge->setVisible(!m_values.shortVersion.isEmpty());
    titleLine->addWidget(m_versionBadge, 0, Qt::AlignBaseline);
    titleLine->addStretch(1);
    leftLayout->addLayout(titleLine);
    auto *versionLine = welcomeLabel(welcomeVersionLine(m_values.shortVersion, m_values.build), font(), left, true);
    versionLine->setObjectName(QStringLiteral("corvallo.welcome.version"));
    leftLayout->addWidget(versionLine);
    // The date is asked for once, so this line stays as it is for the life of the view.
    auto *info = welcomeLabel(welcomeInfoLine(welcomeYearLine(m_values.today()), m_values.processor),
                              welcomeFont(font(), 0.85), left, true);
    info->setObjectName(QStringLiteral("corvallo.welcome.info"));
    info->setWordWrap(true);
    leftLayout->addWidget(info);
    leftLayout->addSpacing(10);

    const auto startButton = [left](const QString &title, const QString &name) {
        auto *button = new QPushButton(title, left);
        button->setObjectName(name);
        button->setMinimumHeight(32);
        button->setFocusPolicy(Qt::NoFocus);
        // This holds only until applyTheme() replaces the style sheet of all three buttons with a
        // coloured one.
        button->setStyleSheet(QStringLiteral("text-align: left; padding-left: 10px;"));
        return button;
    };
    m_openFolder = startButton(QStringLiteral("Open Local Folder\u2026"), QStringLiteral("corvallo.welcome.openFolder"));
    m_openFolder->setToolTip(QStringLiteral("Same as File \u25b8 Open Local Folder\u2026 (Ctrl+O)."));
    m_newConnection = startButton(QStringLiteral("New Connection\u2026"), QStringLiteral("corvallo.welcome.newConnection"));
    m_openSample = startButton(QStringLiteral("Open Sample Site"), QStringLiteral("corvallo.welcome.openSample"));
    for (QPushButton *button : {m_openFolder, m_newConnection, m_openSample}) {
        leftLayout->addWidget(button);
        leftLayout->addSpacing(2);
    }
    connect(m_openFolder, &QPushButton::clicked, this, &TRVWelcomeContentView::openFolderRequested);
    connect(m_newConnection, &QPushButton::clicked, this, &TRVWelcomeContentView::newConnectionRequested);
    connect(m_openSample, &QPushButton::clicked, this, &TRVWelcomeContentView::openSampleRequested);
    leftLayout->addSpacing(10);
    leftLayout->addWidget(welcomeLabel(QStringLiteral("Recent Projects"), welcomeFont(font(), 1.0, QFont::DemiBold),
                                       left, true));
    m_noRecent = welcomeLabel(QStringLiteral("No recent projects."), font(), left);
    m_noRecent->setObjectName(QStringLiteral("corvallo.welcome.noRecent"));
    QPalette tertiary = m_noRecent->palette();
    tertiary.setColor(QPalette::WindowText, tertiary.color(QPalette::Disabled, QPalette::WindowText));
    m_noRecent->setPalette(tertiary);
    leftLayout->addWidget(m_noRecent);
    m_recentScroll = welcomeScroll(QStringLiteral("corvallo.welcome.recent"), left);
    m_recentList = new QWidget;
    m_recentList->setAutoFillBackground(false);
    m_recentLayout = new QVBoxLayout(m_recentList);
    m_recentLayout->setContentsMargins(0, 0, 0, 0);
    m_recentLayout->setSpacing(2);
    // The stretch stays the last item. rebuildRows() inserts its rows in front of it, which keeps
    // a short list at the top.
    m_recentLayout->addStretch(1);
    m_recentScroll->setWidget(m_recentList);
    leftLayout->addWidget(m_recentScroll, 1);
    // While the list is hidden for lack of projects, this spacer takes the free height and keeps
    // the check box at the bottom. While the list is shown, its stretch of 1 takes all of it.
    leftLayout->addStretch(0);
    m_showAtLaunch = new QCheckBox(QStringLiteral("Show at Launch"), left);
    m_showAtLaunch->setObjectName(QStringLiteral("corvallo.welcome.showAtLaunch"));
    m_showAtLaunch->setFont(welcomeFont(font(), 0.9));
    m_showAtLaunch->setFocusPolicy(Qt::NoFocus);
    m_showAtLaunch->setToolTip(QStringLiteral("Show this window every time Corvallo Pro starts. It is always in "
                                              "Help \u25b8 About Corvallo Pro."));
    m_showAtLaunch->setChecked(welcomeShowsAtLaunch());
    // Connected after setChecked(), so showing the stored choice does not write it back.
    connect(m_showAtLaunch, &QCheckBox::toggled, this, [](bool on) {
        Preferences::standard().setBool(QStringLiteral("trv.showSplashAtLaunch"), on);
    });
    leftLayout->addSpacing(8);
    leftLayout->addWidget(m_showAtLaunch);
    body->addWidget(left);
    body->addWidget(welcomeLine(QFrame::VLine, this));

    // Right column
    m_right = welcomeScroll(QStringLiteral("corvallo.welcome.tools"), this);
    auto *rightContent = new QWidget;
    rightContent->setAutoFillBackground(false);
    auto *rightLayout = new QVBoxLayout(rightContent);
    rightLayout->setContentsMargins(16, 16, 16, 16);
    rightLayout->setSpacing(8);
    const auto grid = [rightLayout] {
        auto *cells = new QGridLayout;
        cells->setHorizontalSpacing(8);
        cells->setVerticalSpacing(8);
        // Equal stretch gives both columns the same share of the spare width, whatever the length
        // of their texts.
        cells->setColumnStretch(0, 1);
        cells->setColumnStretch(1, 1);
        rightLayout->addLayout(cells);
        return cells;
    };
    // Without apps the heading and its grid are left out altogether, and the tools come first.
    if (!m_values.apps.isEmpty()) {
        auto *heading = welcomeLabel(QStringLiteral("More from Lumora"), welcomeFont(font(), 1.1, QFont::DemiBold),
                                     rightContent);
        heading->setObjectName(QStringLiteral("corvallo.welcome.appsHeading"));
        rightLayout->addWidget(heading);
        QGridLayout *cells = grid();
        int index = 0;
        for (const TRVWelcomeApp &app : std::as_const(m_values.apps)) {
            auto *tile = new TRVWelcomeToolTile(QString(), app.name, app.subtitle, rightContent);
            tile->setToolTip(app.link.toString());
            // The link is copied into the lambda, so a later click does not depend on the loop's
            // reference.
            connect(tile, &QAbstractButton::clicked, this, [this, link = app.link] { emit linkRequested(link); });
            // Fills the grid two to a row: index 3 lands in row 1, column 1.
            cells->addWidget(tile, index / 2, index % 2);
            m_appTiles.append(tile);
            ++index;
        }
        rightLayout->addSpacing(10);
    }
    rightLayout->addWidget(welcomeLabel(QStringLiteral("HTML tools to get started"),
                                        welcomeFont(font(), 1.1, QFont::DemiBold), rightContent));
    for (const TRVWelcomeTools::Section &section : TRVWelcomeTools::sections()) {
        rightLayout->addSpacing(4);
        rightLayout->addWidget(welcomeLabel(section.name, welcomeFont(font(), 1.0, QFont::DemiBold), rightContent, true));
        QGridLayout *cells = grid();
        int index = 0;
        for (TRVWelcomeTool tool : section.tools) {
            auto *tile = new TRVWelcomeToolTile(TRVWelcomeTools::symbolName(tool), TRVWelcomeTools::title(tool),
                                                TRVWelcomeTools::description(tool), rightContent);
            connect(tile, &QAbstractButton::clicked, this, [this, tool] { emit toolRequested(tool); });
            cells->addWidget(tile, index / 2, index % 2);
            // refreshTools() finds the tiles through this map. A tool must appear in one section
            // only: inserting it again would replace the first tile, which would then no longer be
            // updated.
            m_tiles.insert(tool, tile);
            ++index;
        }
    }
    // An empty place at the end of the column. setAccountCard() fills it, and the signup object
    // decides whether it shows.
    m_accountSlot = new QWidget(rightContent);
    m_accountSlot->setObjectName(QStringLiteral("corvallo.welcome.account"));
    auto *slotLayout = new QVBoxLayout(m_accountSlot);
    slotLayout->setContentsMargins(0, 10, 0, 0);
    m_accountSlot->setVisible(TRVLumoraSignup::shared().visibleThisShowing());
    rightLayout->addWidget(m_accountSlot);
    rightLayout->addStretch(1);
    m_right->setWidget(rightContent);
    body->addWidget(m_right, 1);
    // Widgets created later lie above earlier siblings, so the close button is brought back to the
    // top.
    m_close->raise();
}

void TRVWelcomeContentView::setAccountCard(QWidget *card) {
    if (!card) return;
    // The layout makes the card a child of the slot, which owns it from then on. A second call
    // adds another card below the first and does not replace it.
    m_accountSlot->layout()->addWidget(card);
}

void TRVWelcomeContentView::revealAccountCard() {
    // The wait lets the layout settle after a show, since the positions are read only when the
    // timer fires. With `this` as context, nothing runs if the view is destroyed first.
    QTimer::singleShot(250, this, [this] {
        // The second test asks whether the slot would show if its column did, so the scroll is
        // given up only when the slot itself is hidden, not when just the window is.
        if (!m_accountSlot->isVisible() && !m_accountSlot->isVisibleTo(m_right->widget())) return;
        QScrollBar *bar = m_right->verticalScrollBar();
        // The slot's bottom edge with the column's bottom padding.
        const QRect slot = m_accountSlot->geometry();
        // The 16 repeats the bottom margin of the right column's layout and has to change with it.
        const int bottom = slot.y() + slot.height() + 16;
        // Brings the slot's end to the viewport's lower edge: a slot at 900 with a height of 120
        // ends at 1036, so a 500-pixel viewport scrolls to 536. A column that fits entirely would
        // give a negative value, which is raised to the minimum.
        const int target = qBound(bar->minimum(), bottom - m_right->viewport()->height(), bar->maximum());
        auto *animation = new QPropertyAnimation(bar, "value", this);
        animation->setDuration(200);
        animation->setEasingCurve(QEasingCurve::OutCubic);
        animation->setStartValue(bar->value());
        animation->setEndValue(target);
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    });
}

QList<TRVWelcomeRecentRow *> TRVWelcomeContentView::recentRows() const { return m_rows; }

QColor TRVWelcomeContentView::accent() const { return welcomeAccent(TRVTheme::isDark(palette())); }

void TRVWelcomeContentView::scheduleRefresh(bool rows, bool tools) {
    // The flags add up until the queued call runs. If the projects and the selected tab change in
    // one turn, both calls share a single timer and each part is refreshed once.
    m_rowsStale = m_rowsStale || rows;
    m_toolsStale = m_toolsStale || tools;
    if (m_refreshQueued) return;
    m_refreshQueued = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the work starts, so that a change signalled during the refresh queues a
        // further turn instead of being lost.
        m_refreshQueued = false;
        if (std::exchange(m_toolsStale, false)) refreshTools();
        if (std::exchange(m_rowsStale, false)) rebuildRows();
    });
}

void TRVWelcomeContentView::refresh() {
    // Runs at once and leaves the stale flags alone, so a refresh that is already queued still
    // follows.
    refreshTools();
    rebuildRows();
}

void TRVWelcomeContentView::refreshTools() {
    // The view can outlast the model; the widgets then keep what they last showed.
    if (!m_state) return;
    AppState &state = *m_state;
    const bool hasFolder = state.hasLocalFolder();
    m_newConnection->setToolTip(welcomeNewConnectionTip(hasFolder));
    const bool sample = isSampleSiteAvailable();
    m_openSample->setEnabled(sample);
    m_openSample->setToolTip(welcomeSampleSiteTip(sample));
    const std::optional<OpenFile> selected = state.tabs().selectedFile();
    for (auto it = m_tiles.cbegin(); it != m_tiles.cend(); ++it) {
        // A tool counts as available when no reason against it is given for the selected file, or
        // for having none selected.
        it.value()->setAvailable(!TRVWelcomeTools::unavailableReason(selected, it.key()));
        it.value()->setToolTip(TRVWelcomeTools::helpText(selected, hasFolder, it.key()));
    }
}

void TRVWelcomeContentView::rebuildRows() {
    if (!m_state) return;
    AppState &state = *m_state;
    const QList<ProjectBookmark> projects = state.projects().projects();
    // The note and the list take turns, so one of the two is visible at any time.
    m_noRecent->setVisible(projects.isEmpty());
    m_recentScroll->setVisible(!projects.isEmpty());
    const QColor color = accent();
    QList<ShownRow> wanted;
    wanted.reserve(projects.size());
    for (const ProjectBookmark &project : projects) {
        // Reachability once per refresh, not per paint.
        const bool reachable = state.folderAccess().isReachable(project);
        const bool current = state.activeProjectID() == project.id;
        const std::optional<ConnectionConfig> connection = state.session().preferredConnection(project.id);
        // Each entry holds the values a row is constructed from, which lets the comparison below
        // work on plain data without asking the widgets.
        wanted.append({project, welcomeRowText(project, reachable, current, connection), reachable, color});
    }
    // The rows that show the same stay; from the first that differs on, they are made again.
    qsizetype same = 0;
    while (same < wanted.size() && same < m_shownRows.size() && wanted[same] == m_shownRows[same]) ++same;
    // With A, B, C shown and A, C wanted, the common start is 1, so B and C are deleted and C is
    // made anew. With A, B wanted it is 2, the lengths differ, and only C is deleted.
    if (same == wanted.size() && same == m_shownRows.size()) return;
    // The rows are deleted on the spot, so this must not run from within a row's own signal. Model
    // changes get here through the queued call of scheduleRefresh(), when the click that caused
    // them has normally returned.
    for (qsizetype i = same; i < m_rows.size(); ++i) delete m_rows[i];
    m_rows.resize(same);
    for (qsizetype i = same; i < wanted.size(); ++i) {
        const ShownRow &shown = wanted[i];
        auto *row = new TRVWelcomeRecentRow(shown.project, shown.text, shown.reachable, shown.accent, m_recentList);
        connect(row, &TRVWelcomeRecentRow::openRequested, this, &TRVWelcomeContentView::openRecentRequested);
        connect(row, &TRVWelcomeRecentRow::removeRequested, this, &TRVWelcomeContentView::removeRecentRequested);
        // Position i in the layout equals position i in m_rows, as the kept rows fill the places
        // before it and the stretch stays behind.
        m_recentLayout->insertWidget(int(i), row);
        m_rows.append(row);
        // Counts the rows constructed over the view's life; rows that were kept add nothing.
        ++m_rowsMade;
    }
    // Must stay in step with m_rows: entry i describes row i, and the next comparison relies on
    // that.
    m_shownRows = std::move(wanted);
}

void TRVWelcomeContentView::applyTheme() {
    const QColor color = accent();
    // The cast holds because build() assigns only this class. It declares no meta object, so
    // qobject_cast is not an option.
    static_cast<TRVWelcomeCloseButton *>(m_close)->accent = color;
    m_close->update();
    QPalette badge = m_versionBadge->palette();
    badge.setColor(QPalette::WindowText, color);
    m_versionBadge->setPalette(badge);
    // A style sheet takes precedence over the palette, so the colours are written into it and have
    // to be set again on each theme change.
    m_openFolder->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding-left: 10px; background: %1; "
                                               "color: white; border: none; border-radius: 6px; }"
                                               "QPushButton:pressed { background: %2; }")
                                    .arg(color.name(), color.darker(120).name()));
    const QColor text = palette().color(QPalette::ButtonText);
    // The disabled colour matters for the sample button, which refreshTools() switches off when
    // there is no sample site.
    const QString bordered = QStringLiteral("QPushButton { text-align: left; padding-left: 10px; background: %1; "
                                            "color: %2; border: 1px solid %3; border-radius: 6px; }"
                                            "QPushButton:pressed { background: %4; }"
                                            "QPushButton:disabled { color: %5; }")
                                 .arg(palette().color(QPalette::Button).name(), text.name(),
                                      palette().color(QPalette::Mid).name(),
                                      palette().color(QPalette::Button).darker(115).name(),
                                      palette().color(QPalette::Disabled, QPalette::ButtonText).name());
    m_newConnection->setStyleSheet(bordered);
    m_openSample->setStyleSheet(bordered);
    m_openFolder->setIcon(TRVIcons::icon(QStringLiteral("folder"), Qt::white, 16));
    m_newConnection->setIcon(TRVIcons::icon(QStringLiteral("network"), text, 16));
    m_openSample->setIcon(TRVIcons::icon(QStringLiteral("leaf"), text, 16));
    for (TRVWelcomeToolTile *tile : std::as_const(m_tiles)) tile->setAccent(color);
    for (TRVWelcomeToolTile *tile : std::as_const(m_appTiles)) tile->setAccent(color);
    if (m_state) rebuildRows();
    update();
}

void TRVWelcomeContentView::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    // applyTheme() sets palettes and style sheets on child widgets only, not on this one, so it
    // does not set off another round of these events.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange ||
        event->type() == QEvent::ThemeChange)
        applyTheme();
}

void TRVWelcomeContentView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // If the card was revealed before or while the window was hidden, the scroll is made up for
    // here, on every show as long as it stays revealed.
    if (TRVLumoraSignup::shared().revealed()) revealAccountCard();
}

void TRVWelcomeContentView::paintEvent(QPaintEvent *) {
    // The picture band: the accent's evening sky over two hills.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    card.addRoundedRect(QRectF(rect()), 12, 12);
    // The clip rounds the band's two upper corners; the lower corners of the card lie outside what
    // is painted here.
    painter.setClipPath(card);
    const QRectF band(0, 0, width(), welcomeBandHeight);
    const QColor color = accent();
    const bool dark = TRVTheme::isDark(palette());
    QLinearGradient sky(band.topLeft(), band.bottomLeft());
    // The top of the sky moves further from the accent than the bottom: much darker in a dark
    // theme, much lighter in a light one.
    sky.setColorAt(0, dark ? color.darker(260) : color.lighter(170));
    sky.setColorAt(1, dark ? color.darker(170) : color.lighter(120));
    painter.fillRect(band, sky);
    painter.setPen(Qt::NoPen);
    QPainterPath far;
    // The curves are laid out for a width of 880, the fixed width set in the constructor. Each
    // hill runs along its ridge to the right edge and then back along the band's bottom.
    far.moveTo(0, 110);
    far.cubicTo(220, 60, 420, 130, 880, 80);
    far.lineTo(880, 150);
    far.lineTo(0, 150);
    painter.fillPath(far, dark ? color.darker(150) : color.lighter(105));
    QPainterPath near;
    near.moveTo(0, 135);
    near.cubicTo(300, 100, 600, 160, 880, 120);
    near.lineTo(880, 150);
    near.lineTo(0, 150);
    // Painted after the far hill, which it partly covers, and in a darker shade that sets it in
    // front.
    painter.fillPath(near, dark ? color.darker(210) : color.darker(115));
    painter.setBrush(dark ? QColor(255, 250, 225, 170) : QColor(255, 255, 255, 200));
    // The disc reaches from y 30 to 66, well above the far ridge, which is at about 93 there.
    painter.drawEllipse(QPointF(720, 48), 18, 18);
}
