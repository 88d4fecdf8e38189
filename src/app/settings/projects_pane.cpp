/*
 * Fills the settings pane that lists the linked project folders and lets the user open or unlink
 * them. The constructor builds a fixed header and an empty row container, then connects two
 * signals, a change of the bookmark list and a change of the active project, to rebuildRows, which
 * throws the rows away and makes new ones through makeRow. The row buttons do not edit the list
 * themselves: they call the lifecycle object of the shared AppState, and the pane follows when a
 * signal comes back. Paths sit in a label that elides its text again whenever it is resized.
 */
#include "app/settings/projects_pane.h"

#include "app/common/settings_pane_style.h"
#include "app/common/icons.h"
#include "state/app_state.h"
#include "state/project_lifecycle.h"
#include "workspace/project_bookmark_store.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The symbol "link" with a diagonal stroke drawn centred over it.
QIcon projectsUnlinkIcon(const QColor &tint) {
    constexpr int size = 16;
    QPixmap pixmap = TRVIcons::pixmap(QStringLiteral("link"), tint, size, 2.0);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(tint, 1.5, Qt::SolidLine, Qt::RoundCap));
    // In a 16-unit square this stroke has its middle at (8, 8) and stops 3 units short of the
    // corners, so the round caps stay inside.
    painter.drawLine(QPointF(3, 13), QPointF(13, 3));
    return QIcon(pixmap);
}

} // namespace

TRVHeadElidedLabel::TRVHeadElidedLabel(const QString &text, QWidget *parent) : QLabel(parent), m_fullText(text) {
    // Plain text keeps characters such as "<" in a folder name from being read as markup.
    setTextFormat(Qt::PlainText);
    setToolTip(text);
    // The Ignored policy keeps the text's own width out of the layout, so a long path cannot widen
    // the pane, and eliding, which changes the text, does not set off another change of width.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    relayout();
}

QSize TRVHeadElidedLabel::minimumSizeHint() const { return QSize(40, QLabel::minimumSizeHint().height()); }

void TRVHeadElidedLabel::resizeEvent(QResizeEvent *event) {
    QLabel::resizeEvent(event);
    relayout();
}

// Elides from m_fullText and not from the text on show, so widening the label brings the cut part
// back. A contents width under 40, such as 12, counts as 40. Text that comes out the same is not
// set again, which spares the label needless updates during a resize.
void TRVHeadElidedLabel::relayout() {
    const int width = std::max(contentsRect().width(), 40);
    const QString shown = fontMetrics().elidedText(m_fullText, Qt::ElideLeft, width);
    if (text() != shown) setText(shown);
}

ProjectsPane::ProjectsPane(std::shared_ptr<AppState> state, QWidget *parent)
    : QWidget(parent), m_state(std::move(state)) {
    using namespace TRVSettingsStyle;
    setObjectName(QStringLiteral("ProjectsPane"));
    QVBoxLayout *column = paneColumn(this);
    column->addWidget(heading(QStringLiteral("Authorized Folders"), this));
    column->addWidget(caption(QStringLiteral("Linked folders stay accessible between launches. Removing one revokes "
                                             "the permission: to use it again you will have to open it from the "
                                             "sidebar."),
                              this));
    column->addWidget(divider(this));
    // The rows get a container and layout of their own, so rebuildRows can empty that layout
    // without touching the heading, the caption or the divider.
    m_rows = new QWidget(this);
    m_rowsLayout = new QVBoxLayout(m_rows);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(0);
    column->addWidget(m_rows);
    column->addStretch(1);

    // With this pane as the receiver, both connections end when it is destroyed. That matters
    // because the settings window makes a new pane on each switch while the AppState lives on.
    connect(&m_state->projects(), &ProjectBookmarkStore::projectsChanged, this, &ProjectsPane::rebuildRows);
    connect(m_state.get(), &AppState::activeProjectIDChanged, this, &ProjectsPane::rebuildRows);
    rebuildRows();
}

void ProjectsPane::rebuildRows() {
    // The old rows go later: one of their buttons may be mid-click.
    while (QLayoutItem *item = m_rowsLayout->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // A widget taken out of its layout is still a visible child of m_rows until the event
            // loop deletes it; hiding it keeps it from showing among the new rows.
            widget->hide();
            widget->deleteLater();
        }
        // takeAt gives up ownership of the layout item, which is separate from its widget and can
        // go at once.
        delete item;
    }
    const QList<ProjectBookmark> &projects = m_state->projects().projects();
    if (projects.isEmpty()) {
        QLabel *none = TRVSettingsStyle::caption(QStringLiteral("No projects linked."), m_rows);
        none->setObjectName(QStringLiteral("noProjects"));
        m_rowsLayout->addWidget(none);
        // A child added to a parent that is already on screen stays hidden until it is shown, so
        // each new row and this label are shown explicitly.
        none->show();
        return;
    }
    const std::optional<QUuid> active = m_state->activeProjectID();
    for (const ProjectBookmark &project : projects) {
        // With no active project the optional is empty and equals no id, so every row is made as
        // inactive and gets an "Open" button.
        QWidget *row = makeRow(project, active == project.id);
        m_rowsLayout->addWidget(row);
        row->show();
    }
}

QWidget *ProjectsPane::makeRow(const ProjectBookmark &project, bool isActive) {
    using namespace TRVSettingsStyle;
    auto *row = new QWidget(m_rows);
    row->setObjectName(QStringLiteral("projectRow"));
    row->setProperty("projectID", project.id);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(10);

    const QColor accent = palette().color(QPalette::Highlight);
    auto *icon = new QLabel(row);
    icon->setObjectName(QStringLiteral("projectIcon"));
    icon->setPixmap(isActive ? TRVIcons::pixmap(QStringLiteral("folder.fill"), accent, 16, devicePixelRatioF())
                             : TRVIcons::pixmap(QStringLiteral("folder"), secondaryColor(this), 16, devicePixelRatioF()));
    layout->addWidget(icon);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *nameLine = new QHBoxLayout;
    nameLine->setSpacing(6);
    auto *name = new QLabel(project.name, row);
    name->setTextFormat(Qt::PlainText);
    name->setObjectName(QStringLiteral("projectName"));
    nameLine->addWidget(name);
    if (isActive) {
        auto *badge = new QLabel(QStringLiteral("open"), row);
        badge->setObjectName(QStringLiteral("openBadge"));
        QFont font = captionFont(this);
        font.setPointSizeF(font.pointSizeF() * 0.92);
        badge->setFont(font);
        QColor fill = accent;
        fill.setAlphaF(0.15);
        // The colour is written with its alpha, since the default name() drops it and the badge
        // would turn solid. An alpha of 0.15 comes out as 26 in hex, so #0078d7 becomes #260078d7.
        badge->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: 7px; padding: 1px 5px; }")
                                 .arg(fill.name(QColor::HexArgb)));
        nameLine->addWidget(badge);
    }
    nameLine->addStretch(1);
    texts->addLayout(nameLine);
    auto *path = new TRVHeadElidedLabel(project.path, row);
    path->setObjectName(QStringLiteral("projectPath"));
    path->setFont(captionFont(this));
    setTextColor(path, secondaryColor(this));
    texts->addWidget(path);
    // The stretch gives the text column the spare width, which pushes the buttons to the right
    // edge and sets the width the path is elided to.
    layout->addLayout(texts, 1);

    if (!isActive) {
        auto *open = new QPushButton(QStringLiteral("Open"), row);
        open->setObjectName(QStringLiteral("openProject"));
        // The lambda holds its own copy of the bookmark, because the parameter refers to an entry
        // of the store's list, which can change before the click.
        connect(open, &QPushButton::clicked, this,
                [this, project] { m_state->lifecycle().openLinkedProject(project); });
        layout->addWidget(open);
    }
    auto *unlink = new QToolButton(row);
    unlink->setObjectName(QStringLiteral("unlinkProject"));
    unlink->setIcon(projectsUnlinkIcon(secondaryColor(this)));
    unlink->setAutoRaise(true);
    unlink->setToolTip(QStringLiteral("Unlink \u2014 remove from the list and revoke the permission (files are not deleted)"));
    unlink->setAccessibleName(QStringLiteral("Unlink"));
    const QUuid id = project.id;
    connect(unlink, &QToolButton::clicked, this, [this, id] { m_state->lifecycle().forgetProject(id); });
    layout->addWidget(unlink);
    return row;
}
