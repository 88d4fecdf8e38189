/*
 * Shows the start screen for choosing a project: a heading, a button that opens a local folder and
 * a short list of recent projects, over a shaded picture. The constructor builds the fixed parts
 * once; the recent rows are thrown away and made again each time the project store reports a
 * change. Clicks go straight to the app state's lifecycle object. Row names are kept in full
 * beside the buttons, so they can be shortened afresh at every new width.
 */
#include "app/welcome/welcome_view.h"

#include "app/common/icons.h"
#include "state/app_state.h"
#include "state/project_lifecycle.h"
#include "workspace/project_bookmark_store.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSvgRenderer>
#include <QVBoxLayout>

namespace {

// Opacity runs from 0 to 1 and is cut to a whole alpha, so 0.35 gives 89. The widget takes
// ownership when the effect is passed to setGraphicsEffect(), and it can hold only one effect at a
// time.
QGraphicsDropShadowEffect *dropShadow(QWidget *owner, double opacity, double blur, double dy) {
    auto *effect = new QGraphicsDropShadowEffect(owner);
    effect->setColor(QColor(0, 0, 0, int(opacity * 255)));
    effect->setBlurRadius(blur);
    effect->setOffset(0, dy);
    return effect;
}

QFont welcomeFont(double pixels, QFont::Weight weight = QFont::Normal) {
    QFont f;
    // Pixel sizes are whole numbers, so halves round up: 12.5 becomes 13 and 10.5 becomes 11.
    f.setPixelSize(int(pixels + 0.5));
    f.setWeight(weight);
    return f;
}

} // namespace

TRVWelcomeView::TRVWelcomeView(AppState &state, QWidget *parent) : QWidget(parent), m_state(state) {
    setObjectName(QStringLiteral("TRVWelcomeView"));
    QPalette dark = palette();
    dark.setColor(QPalette::Window, QColor(0x1E, 0x1E, 0x20));
    dark.setColor(QPalette::WindowText, Qt::white);
    setPalette(dark);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // The scroll area and its content must stay transparent, or they would cover the picture that
    // paintEvent() draws on the view itself.
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    outer->addWidget(scroll);

    auto *content = new QWidget;
    auto *centring = new QHBoxLayout(content);
    centring->setContentsMargins(32, 40, 32, 40);
    auto *column = new QWidget(content);
    // The column grows to at most 420 pixels; the equal stretches on both sides share the rest and
    // keep it centred.
    column->setMaximumWidth(420);
    centring->addStretch(1);
    centring->addWidget(column, 0, Qt::AlignVCenter);
    centring->addStretch(1);
    auto *stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(22);

    auto *heading = new QWidget(column);
    auto *headingLayout = new QVBoxLayout(heading);
    headingLayout->setContentsMargins(0, 0, 0, 0);
    headingLayout->setSpacing(10);
    auto *title = new QLabel(QStringLiteral("Choose a project folder"), heading);
    title->setFont(welcomeFont(22, QFont::DemiBold));
    title->setStyleSheet(QStringLiteral("color: #FFEFBE;"));
    title->setAlignment(Qt::AlignCenter);
    auto *subtitle = new QLabel(
        QStringLiteral("Open a folder to start editing, or pick one you worked on recently."), heading);
    subtitle->setFont(welcomeFont(12.5));
    subtitle->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 88%);"));
    subtitle->setAlignment(Qt::AlignCenter);
    subtitle->setWordWrap(true);
    headingLayout->addWidget(title);
    headingLayout->addWidget(subtitle);
    // Set on the container, so one effect shadows both the title and the subtitle.
    heading->setGraphicsEffect(dropShadow(heading, 0.65, 10, 1));
    stack->addWidget(heading);

    m_openFolder = new QPushButton(TRVIcons::icon(QStringLiteral("folder"), QColor(0x3F, 0x2A, 0x16), 16),
                                   QStringLiteral("Open Local Folder…"), column);
    m_openFolder->setObjectName(QStringLiteral("openLocalFolder"));
    m_openFolder->setFont(welcomeFont(13, QFont::DemiBold));
    m_openFolder->setFocusPolicy(Qt::NoFocus);
    m_openFolder->setCursor(Qt::PointingHandCursor);
    m_openFolder->setStyleSheet(QStringLiteral(
        "QPushButton { color: #3F2A16; background: #F6C453; border: none; border-radius: 6px; padding: 11px 22px; }"));
    m_openFolder->setGraphicsEffect(dropShadow(m_openFolder, 0.35, 12, 4));
    connect(m_openFolder, &QPushButton::clicked, this, [this] { m_state.lifecycle().chooseAndOpenLocalFolder(); });
    stack->addWidget(m_openFolder, 0, Qt::AlignHCenter);

    m_recent = new QWidget(column);
    m_recentLayout = new QVBoxLayout(m_recent);
    m_recentLayout->setContentsMargins(0, 6, 0, 0);
    m_recentLayout->setSpacing(6);
    stack->addWidget(m_recent);
    // Called once the content has its layout, as QScrollArea requires; it also takes ownership of
    // the content, which was made without a parent.
    scroll->setWidget(content);

    QSvgRenderer illustration(QStringLiteral(":/images/WelcomeIllustration.svg"));
    // The drawing is rendered once at its own size and only scaled when painting. If it can't be
    // loaded, the pixmap stays null and paintEvent() leaves the picture out.
    if (illustration.isValid()) {
        m_illustration = QPixmap(illustration.defaultSize());
        m_illustration.fill(Qt::transparent);
        QPainter painter(&m_illustration);
        illustration.render(&painter);
    }

    // The first fill is done by hand, because the signal only covers later changes. Both need
    // m_recent and its layout to exist already.
    connect(&m_state.projects(), &ProjectBookmarkStore::projectsChanged, this, &TRVWelcomeView::rebuildRecent);
    rebuildRecent();
}

// Asks for the explicit hidden flag, not isVisible(), so the answer is right even before the view
// itself is on screen.
bool TRVWelcomeView::showsRecentCaption() const { return !m_recent->isHidden(); }

void TRVWelcomeView::rebuildRecent() {
    // Taking an item out of the layout deletes neither it nor its widget, so both are deleted
    // here, including the caption. The two lists are cleared right after, before anything can use
    // the old button pointers.
    while (QLayoutItem *item = m_recentLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_recentButtons.clear();
    m_recentNames.clear();
    // Keeps the store's order and takes at most maxRecentProjects; a shorter list is used whole.
    const QList<ProjectBookmark> projects = m_state.projects().projects().mid(0, maxRecentProjects);
    m_recent->setVisible(!projects.isEmpty());
    if (projects.isEmpty()) return;
    auto *caption = new QLabel(QStringLiteral("Recent Projects"), m_recent);
    caption->setFont(welcomeFont(10.5, QFont::Bold));
    caption->setStyleSheet(QStringLiteral("color: rgba(255, 239, 190, 90%); padding-left: 4px;"));
    m_recentLayout->addWidget(caption);
    for (const ProjectBookmark &project : projects) {
        auto *row = new QPushButton(TRVIcons::icon(QStringLiteral("folder"), QColor(0xF6, 0xC4, 0x53), 16), project.name, m_recent);
        row->setToolTip(project.path);
        row->setFont(welcomeFont(12.5));
        row->setFocusPolicy(Qt::NoFocus);
        row->setCursor(Qt::PointingHandCursor);
        row->setStyleSheet(QStringLiteral(
            "QPushButton { color: white; text-align: left; padding: 8px 12px; border-radius: 6px;"
            " background: rgba(0, 0, 0, 42%); border: 1px solid rgba(255, 255, 255, 12%); }"));
        // The project is captured by value, since the list it comes from ends with this function.
        connect(row, &QPushButton::clicked, this, [this, project] { m_state.lifecycle().openLinkedProject(project); });
        // Each row shortens its name again whenever the layout gives it a new width.
        row->installEventFilter(this);
        m_recentLayout->addWidget(row);
        m_recentButtons.append(row);
        // Buttons and names share an index, which elideNames() relies on, so both must be appended
        // together.
        m_recentNames.append(project.name);
    }
    elideNames();
}

void TRVWelcomeView::elideNames() {
    for (qsizetype i = 0; i < m_recentButtons.size(); ++i) {
        QPushButton *row = m_recentButtons.at(i);
        // Room left beside the icon and the padding.
        const int room = std::max(40, row->width() - 24 - row->iconSize().width() - 8 - 2);
        row->setText(QFontMetrics(row->font()).elidedText(m_recentNames.at(i), Qt::ElideMiddle, room));
    }
}

void TRVWelcomeView::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    elideNames();
}

bool TRVWelcomeView::eventFilter(QObject *watched, QEvent *event) {
    // The button already has its new width when this runs, and one resized row refreshes them all.
    // The event is passed on, so the button still handles it.
    if (event->type() == QEvent::Resize && m_recentButtons.contains(watched)) elideNames();
    return QWidget::eventFilter(watched, event);
}

void TRVWelcomeView::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0x1E, 0x1E, 0x20));
    if (!m_illustration.isNull()) {
        // Scaled to fill, aspect ratio kept, centred.
        const QSize scaled = m_illustration.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
        const QRect target(QPoint((width() - scaled.width()) / 2, (height() - scaled.height()) / 2), scaled);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawPixmap(target, m_illustration);
    }
    // Drawn last, over the picture but beneath the child widgets: black that is densest at the
    // top, with alpha 158, then 127, then 86 at the bottom.
    QLinearGradient shade(0, 0, 0, height());
    shade.setColorAt(0, QColor(0, 0, 0, int(0.62 * 255)));
    shade.setColorAt(0.45, QColor(0, 0, 0, int(0.50 * 255)));
    shade.setColorAt(1, QColor(0, 0, 0, int(0.34 * 255)));
    painter.fillRect(rect(), shade);
}
