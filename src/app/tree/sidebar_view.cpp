/*
 * Builds the sidebar as one scrolling column of sections and keeps it in step with the window's
 * AppState. State signals lead either to updateSections, which recomputes visibility, titles and
 * heights, or to repaintRows, after which the delegates ask rowFacts again. Input returns through
 * one event filter: mouse events from the two list viewports, and keys from the scroll area, which
 * holds the focus for both trees. Slow work runs in detached tasks with weak pointers, as the
 * window may be gone when they resume. Both trees must exist before updateSections first runs.
 */
#include "app/tree/sidebar_view.h"

#include "app/tree/file_commands.h"
#include "app/dialogs/file_dialogs.h"
#include "app/palettes/image_preview_window.h"
#include "app/tree/connection_row.h"
#include "app/tree/file_context_menu.h"
#include "app/tree/folder_drop_target.h"
#include "app/tree/section_header.h"
#include "app/tree/tree_drag_drop.h"
#include "app/common/theme.h"
#include "platform/detached_task.h"
#include "platform/file_manager.h"
#include "app/common/icons.h"
#include "preview/preview_server.h"
#include "publishing/connection_store.h"
#include "publishing/publisher.h"
#include "publishing/server_session.h"
#include "publishing/server_tree.h"
#include "publishing/site_ref.h"
#include "publishing/site_settings_store.h"
#include "publishing/sync_badges.h"
#include "state/app_state.h"
#include "state/item_create.h"
#include "state/project_lifecycle.h"
#include "state/server_operations.h"
#include "state/tree_opening.h"
#include "state/window_sites.h"
#include "transfer/connection_config.h"
#include "transfer/transfer_registry.h"
#include "tree/project_trees.h"
#include "tree/tree_row_model.h"
#include "tree/tree_selection.h"
#include "workspace/open_file.h"
#include "workspace/project_bookmark.h"
#include "workspace/project_bookmark_store.h"
#include "workspace/tabs.h"
#include "workspace/window_status.h"

#include <QAbstractButton>
#include <QActionGroup>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTimer>
#include <QToolButton>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <array>
#include <type_traits>

namespace {

// One line of text shortened to its width (at the tail or in the middle).
class ElidedLabel : public QWidget {
public:
    ElidedLabel(QFont font, QColor color, Qt::TextElideMode mode, QWidget *parent)
        : QWidget(parent), m_font(std::move(font)), m_color(std::move(color)), m_mode(mode) {
        // Ignoring the width hint keeps a long project path from setting a minimum width for the
        // sidebar; the text is cut at paint time to the width it really has.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setFixedHeight(QFontMetrics(m_font).height());
    }
    void setText(const QString &text) {
        m_text = text;
        update();
    }
    QString text() const { return m_text; }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.setFont(m_font);
        painter.setPen(m_color);
        painter.drawText(rect(), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                         QFontMetrics(m_font).elidedText(m_text, m_mode, width()));
    }

private:
    QFont m_font;
    QColor m_color;
    Qt::TextElideMode m_mode;
    QString m_text;
};

// A small turning arc, for work under way.
class BusyIndicator : public QWidget {
public:
    explicit BusyIndicator(QWidget *parent) : QWidget(parent) {
        setFixedSize(12, 12);
        m_timer.setInterval(80);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            // Twelve steps of 80 ms make one full turn in 0.96 s.
            m_step = (m_step + 1) % 12;
            update();
        });
    }

protected:
    // The timer follows visibility, so a hidden indicator causes no wake-ups. Callers need no
    // start or stop: updateSections just shows or hides the widget.
    void showEvent(QShowEvent *) override { m_timer.start(); }
    void hideEvent(QHideEvent *) override { m_timer.stop(); }
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(TRVTheme::inkTertiary(), 1.5, Qt::SolidLine, Qt::RoundCap));
        // Angles count in sixteenths of a degree and grow counter-clockwise, so the negative start
        // makes the arc turn clockwise. Step 3 starts at -3 * 30 * 16 = -1440, which is -90
        // degrees; the span of 270 degrees leaves a quarter of the circle open.
        painter.drawArc(QRectF(1.5, 1.5, 9, 9), -m_step * 30 * 16, 270 * 16);
    }

private:
    QTimer m_timer;
    int m_step = 0;
};

// "+ Open Local Folder…" on a dashed rounded outline.
class DashedButton : public QAbstractButton {
public:
    explicit DashedButton(QWidget *parent) : QAbstractButton(parent) {
        setText(QStringLiteral("Open Local Folder…"));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override {
        // The 40 holds the 10 px symbol, the 6 px gap before the text and 12 px of room at either
        // side.
        return QSize(QFontMetrics(TRVTheme::captionFont()).horizontalAdvance(text()) + 40,
                     QFontMetrics(TRVTheme::captionFont()).height() + 16);
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(TRVTheme::sidebarEdge(), 1);
        pen.setDashPattern({3, 3});
        painter.setPen(pen);
        // The half-pixel inset centres the 1 px line on a row of pixels; on the bare rectangle it
        // would straddle two rows and be clipped at the edge.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        const QFontMetrics metrics(TRVTheme::captionFont());
        // Symbol, gap and text are centred as one block. With a text 100 wide in a button 200
        // wide, the block is 116, starts at 42 and the text starts at 58.
        const int width = 10 + 6 + metrics.horizontalAdvance(text());
        const int left = (this->width() - width) / 2;
        painter.drawPixmap(QPointF(left, height() / 2.0 - 5),
                           TRVIcons::pixmap(QStringLiteral("plus"), TRVTheme::inkTertiary(), 10, devicePixelRatioF()));
        painter.setFont(TRVTheme::captionFont());
        painter.setPen(TRVTheme::inkTertiary());
        painter.drawText(QRect(left + 16, 0, width, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }
};

QToolButton *symbolButton(const QString &symbol, const QColor &tint, int size, const QString &toolTip,
                          QWidget *parent) {
    auto *button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setIcon(TRVIcons::icon(symbol, tint, size));
    button->setIconSize(QSize(size, size));
    button->setToolTip(toolTip);
    // A button with a menu would draw a small arrow. Hiding it makes the buttons with and without
    // a menu look alike in the header.
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 1px; }"
                                         "QToolButton::menu-indicator { image: none; width: 0; }"));
    return button;
}

QVBoxLayout *sectionLayout(QWidget *section) {
    auto *layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    return layout;
}

QLabel *captionText(const QString &text, const QColor &color, QWidget *parent) {
    auto *label = new QLabel(text, parent);
    // With the default format, QLabel would guess from the content whether to read the text as
    // markup.
    label->setTextFormat(Qt::PlainText);
    label->setFont(TRVTheme::captionFont());
    label->setWordWrap(true);
    label->setContentsMargins(14, 4, 14, 4);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// A titled group of exclusive menu items, checked at the current choice.
template <typename Choice, size_t N>
void addChoiceGroup(QMenu *menu, const QString &title, const std::array<Choice, N> &choices, Choice current,
                    const std::type_identity_t<std::function<void(Choice)>> &choose) {
    // The callback's type is wrapped in type_identity, which keeps it out of template deduction.
    // Choice then follows from the array and the current value, and a plain lambda converts to the
    // std::function.
    menu->addSection(title);
    // A QActionGroup is exclusive by default, so checking one item unchecks the rest. The group is
    // a child of the menu but none of its actions, so QMenu::clear leaves it behind and a caller
    // that refills the menu must delete it.
    auto *group = new QActionGroup(menu);
    for (const Choice choice : choices) {
        QAction *item = menu->addAction(menuTitle(choice));
        item->setCheckable(true);
        item->setChecked(choice == current);
        group->addAction(item);
        QObject::connect(item, &QAction::triggered, menu, [choose, choice] { choose(choice); });
    }
}

bool isPreviewableImageName(const QString &name) {
    static const QSet<QString> images{"png", "jpg", "jpeg", "gif",  "webp", "bmp",
                                      "tiff", "tif", "heic", "ico", "svg"};
    // The text after the last dot decides, in either case: "photo.old.PNG" gives "png" and
    // matches. A name without a dot has an empty suffix, which is not in the set.
    return images.contains(QFileInfo(name).suffix().toLower());
}

} // namespace

QString SidebarView::shownProjectPath(const QString &path) {
    // "/home/user/site" is shown as "user/site"; a path outside /home/ is shown whole.
    const QString home = QStringLiteral("/home/");
    return path.startsWith(home) ? path.mid(home.size()) : path;
}

SidebarView::SidebarView(AppState &state, QWidget *parent) : QWidget(parent), m_state(state) {
    setObjectName(QStringLiteral("SidebarView"));
    // A fixed light look, whatever the desktop's theme.
    QPalette light = palette();
    light.setColor(QPalette::Window, TRVTheme::sidebarPaper());
    light.setColor(QPalette::Base, TRVTheme::sidebarPaper());
    light.setColor(QPalette::WindowText, TRVTheme::ink());
    light.setColor(QPalette::Text, TRVTheme::ink());
    light.setColor(QPalette::Button, TRVTheme::sidebarPaper());
    light.setColor(QPalette::ButtonText, TRVTheme::ink());
    setPalette(light);
    setAutoFillBackground(true);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("SidebarScroll"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area takes the keyboard focus in place of the lists, which refuse it in makeTree.
    // One key handler then serves both trees, and isTreeFocused has a single widget to ask.
    m_scroll->setFocusPolicy(Qt::StrongFocus);
    m_scroll->setAttribute(Qt::WA_MacShowFocusRect, false);
    m_scroll->installEventFilter(this);
    outer->addWidget(m_scroll);

    // Made without a parent: setWidget hands it to the scroll area at the end, once the column is
    // filled.
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("SidebarContent"));
    content->setAutoFillBackground(true);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 12, 0, 12);
    column->setSpacing(0);

    // Project header.
    m_header = new QWidget(content);
    m_header->setObjectName(QStringLiteral("ProjectHeader"));
    auto *headerLayout = new QVBoxLayout(m_header);
    headerLayout->setContentsMargins(14, 0, 14, 14);
    headerLayout->setSpacing(2);
    QFont nameFont = TRVTheme::bodyFont();
    nameFont.setPixelSize(16);
    nameFont.setWeight(QFont::DemiBold);
    auto *name = new ElidedLabel(nameFont, TRVTheme::ink(), Qt::ElideRight, m_header);
    auto *path = new ElidedLabel(TRVTheme::captionFont(), TRVTheme::inkSecondary(), Qt::ElideMiddle, m_header);
    headerLayout->addWidget(name);
    headerLayout->addWidget(path);
    column->addWidget(m_header);
    // The project's bookmark name goes first. The folder's own name steps in when no project is
    // active, when no bookmark has its id, or when the bookmark's name is empty. The two labels
    // are captured as plain pointers, which is sound because they are descendants of this sidebar
    // and the connections that call this end with it.
    const auto updateHeader = [this, name, path] {
        const auto &folder = m_state.localFolder();
        QString title;
        if (const auto &id = m_state.activeProjectID())
            for (const ProjectBookmark &project : m_state.projects().projects())
                if (project.id == *id) title = project.name;
        const QString full = folder ? folder->toLocalFile() : QString();
        if (title.isEmpty() && folder) title = QFileInfo(full).fileName();
        name->setText(title);
        path->setText(shownProjectPath(full));
        path->setVisible(!full.isEmpty());
        m_header->setToolTip(full);
        m_header->setAccessibleName(full.isEmpty() ? title : title + QStringLiteral(", ") + full);
    };

    // Connections.
    m_connections = new QWidget(content);
    m_connections->setObjectName(QStringLiteral("ConnectionsSection"));
    auto *connectionsLayout = sectionLayout(m_connections);
    m_connectionsHeader = new SectionHeader(QStringLiteral("CONNECTIONS"), m_connections);
    m_newConnection = symbolButton(QStringLiteral("plus"), TRVTheme::inkTertiary(), 10, {}, m_connectionsHeader);
    m_newConnection->setObjectName(QStringLiteral("NewConnectionButton"));
    // An empty optional asks the sheet for a new connection; a filled one, as sent by a row's Edit
    // item, names the connection to edit.
    connect(m_newConnection, &QToolButton::clicked, this, [this] { emit connectionSheetRequested(std::nullopt); });
    m_connectionsHeader->addAccessory(m_newConnection);
    connectionsLayout->addWidget(m_connectionsHeader);
    m_noConnections = captionText(QStringLiteral("No connections for this project"), TRVTheme::inkTertiary(),
                                  m_connections);
    connectionsLayout->addWidget(m_noConnections);
    m_connectionList = new QWidget(m_connections);
    m_connectionLayout = sectionLayout(m_connectionList);
    connectionsLayout->addWidget(m_connectionList);
    column->addWidget(m_connections);

    // Server tree.
    m_server = new QWidget(content);
    m_server->setObjectName(QStringLiteral("ServerSection"));
    auto *serverLayout = sectionLayout(m_server);
    m_serverHeader = new SectionHeader(QString(), m_server);
    // Margins on the header widget add to those of its inner layout, so this puts 14 px above the
    // title while the insets set by SectionHeader stay as they are.
    m_serverHeader->setContentsMargins(0, 14, 0, 0);
    m_refresh = symbolButton(QStringLiteral("arrow.clockwise"), TRVTheme::inkTertiary(), 9, QStringLiteral("Refresh"),
                             m_serverHeader);
    m_refresh->setObjectName(QStringLiteral("RefreshButton"));
    connect(m_refresh, &QToolButton::clicked, this, [this] {
        startTask([](AppState &window) { return window.serverTree().refresh(); });
    });
    m_busy = new BusyIndicator(m_serverHeader);
    m_busy->setObjectName(QStringLiteral("TreeLoadingIndicator"));
    // The indicator and the refresh button are shown in turn by updateSections, so a second
    // refresh cannot be clicked while the tree is loading.
    m_serverHeader->addAccessory(m_busy);
    m_serverHeader->addAccessory(m_refresh);
    serverLayout->addWidget(m_serverHeader);
    m_serverTree = makeTree(false);
    serverLayout->addWidget(m_serverTree);
    column->addWidget(m_server);

    // Local tree.
    m_local = new QWidget(content);
    m_local->setObjectName(QStringLiteral("LocalSection"));
    // Right clicks on the header or on the empty-folder text end up here. The list inside has a
    // menu policy of its own and answers for its rows.
    m_local->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_local, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        makeBackgroundMenu(this)->popup(m_local->mapToGlobal(at));
    });
    auto *localLayout = sectionLayout(m_local);
    m_localHeader = new SectionHeader(QString(), m_local);
    m_localHeader->setContentsMargins(0, 14, 0, 0);
    m_portLabel = new QLabel(m_localHeader);
    m_portLabel->setObjectName(QStringLiteral("PreviewPortLabel"));
    m_portLabel->setFont(TRVTheme::captionFont());
    QPalette green = m_portLabel->palette();
    green.setColor(QPalette::WindowText, TRVTheme::green());
    m_portLabel->setPalette(green);
    m_newMenu = symbolButton(QStringLiteral("plus"), TRVTheme::ink(), 11, QStringLiteral("New file or folder"),
                             m_localHeader);
    m_newMenu->setObjectName(QStringLiteral("NewMenuButton"));
    m_newMenu->setPopupMode(QToolButton::InstantPopup);
    m_newMenu->setMenu(new QMenu(m_newMenu));
    // The menu is filled anew each time it opens. With no folder given, its items ask for their
    // target when they are chosen.
    connect(m_newMenu->menu(), &QMenu::aboutToShow, this, [this] {
        QMenu *menu = m_newMenu->menu();
        menu->clear();
        fillNewMenu(menu, std::nullopt);
    });
    m_filterButton = symbolButton(QStringLiteral("line.3.horizontal.decrease.circle"), TRVTheme::ink(), 10,
                                  QStringLiteral("Filter and sort files"), m_localHeader);
    m_filterButton->setObjectName(QStringLiteral("FilterButton"));
    m_filterButton->setPopupMode(QToolButton::InstantPopup);
    m_filterButton->setMenu(new QMenu(m_filterButton));
    connect(m_filterButton->menu(), &QMenu::aboutToShow, this, [this] {
        QMenu *menu = m_filterButton->menu();
        menu->clear();
        // clear() removes the old items but not the action groups that addChoiceGroup made as
        // children of the menu; without this line two more would pile up with every opening.
        qDeleteAll(menu->findChildren<QActionGroup *>(Qt::FindDirectChildrenOnly));
        fillFilterMenu(menu);
    });
    m_connectionButton = symbolButton(QStringLiteral("gearshape"), TRVTheme::ink(), 10, {}, m_localHeader);
    m_connectionButton->setObjectName(QStringLiteral("ConnectionSettingsButton"));
    connect(m_connectionButton, &QToolButton::clicked, this, [this] {
        const auto &id = m_state.activeProjectID();
        emit connectionSheetRequested(id ? m_state.session().preferredConnection(*id) : std::nullopt);
    });
    auto *controls = new QWidget(m_localHeader);
    auto *controlsLayout = new QHBoxLayout(controls);
    controlsLayout->setContentsMargins(0, 0, 0, 0);
    controlsLayout->setSpacing(8);
    for (QWidget *control : {static_cast<QWidget *>(m_newMenu), static_cast<QWidget *>(m_filterButton),
                             static_cast<QWidget *>(m_connectionButton)}) {
        // The buttons were made as children of the header. Moving them into one holder makes them
        // a single accessory with its own spacing of 8, apart from the header's spacing of 6.
        control->setParent(controls);
        controlsLayout->addWidget(control, 0, Qt::AlignVCenter);
    }
    m_localHeader->addAccessory(controls);
    localLayout->addWidget(m_localHeader);
    // The port takes a line of its own under the controls: beside them it
    // would leave the project's name too little room at the sidebar's usual width.
    auto *portLine = new QHBoxLayout;
    portLine->setContentsMargins(14, 0, 14, 2);
    portLine->addStretch(1);
    m_portLabel->setParent(m_local);
    portLine->addWidget(m_portLabel);
    localLayout->addLayout(portLine);
    m_emptyFolder = captionText(QStringLiteral("This folder is empty — create or drag files here"),
                                TRVTheme::secondaryText(), m_local);
    localLayout->addWidget(m_emptyFolder);
    m_localTree = makeTree(true);
    localLayout->addWidget(m_localTree);
    column->addWidget(m_local);

    // Without a project: open one.
    auto *openFolderHolder = new QWidget(content);
    auto *openFolderLayout = new QVBoxLayout(openFolderHolder);
    openFolderLayout->setContentsMargins(8, 14, 8, 0);
    auto *openFolder = new DashedButton(openFolderHolder);
    openFolder->setObjectName(QStringLiteral("OpenLocalFolderButton"));
    connect(openFolder, &QAbstractButton::clicked, this, [this] { m_state.lifecycle().chooseAndOpenLocalFolder(); });
    openFolderLayout->addWidget(openFolder);
    m_openFolder = openFolderHolder;
    column->addWidget(m_openFolder);

    m_filler = new QWidget(content);
    m_filler->setObjectName(QStringLiteral("SidebarFiller"));
    // The filler takes the height the sections leave over, so a right click below the last row
    // still opens the background menu. The minimum keeps 24 px of it reachable when the trees are
    // longer than the view.
    m_filler->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_filler->setMinimumHeight(24);
    m_filler->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_filler, &QWidget::customContextMenuRequested, this, [this](const QPoint &at) {
        makeBackgroundMenu(this)->popup(m_filler->mapToGlobal(at));
    });
    column->addWidget(m_filler, 1);
    m_scroll->setWidget(content);

    // The spinning badge turns once every 1.4 s while a shown row transfers.
    m_spinner = new QVariantAnimation(this);
    m_spinner->setStartValue(0.0);
    m_spinner->setEndValue(360.0);
    m_spinner->setDuration(1400);
    m_spinner->setLoopCount(-1);
    connect(m_spinner, &QVariantAnimation::valueChanged, this, [this](const QVariant &angle) {
        // Both delegates get the angle, but just the rows with a running transfer are repainted,
        // so a long tree costs no more per animation step than a short one.
        for (FileRowDelegate *delegate : m_delegate) delegate->setSpinnerAngle(angle.toReal());
        repaintSpinningRows();
    });

    // Every signal connected to this recomputes the whole view from the state instead of applying
    // its own part of the change. The order in which several signals arrive therefore makes no
    // difference to the result.
    const auto sections = [this, updateHeader] {
        updateHeader();
        updateSections();
    };
    connect(&m_state, &AppState::localFolderChanged, this, sections);
    connect(&m_state, &AppState::activeProjectIDChanged, this, sections);
    connect(&m_state.projects(), &ProjectBookmarkStore::projectsChanged, this, sections);
    connect(&m_state.session(), &ServerSession::activeConnectionChanged, this, sections);
    connect(&m_state.session(), &ServerSession::connectionStateChanged, this, sections);
    connect(&m_state.connections(), &ConnectionStore::connectionsChanged, this, sections);
    connect(&m_state.serverTree(), &ServerTree::isLoadingTreeChanged, this, sections);
    connect(&m_state.previewServer(), &TRVPreviewServer::activePortChanged, this, sections);
    connect(&m_state.previewServer(), &TRVPreviewServer::servedRootChanged, this, sections);
    connect(&m_state.trees(), &ProjectTrees::localFilterChanged, this, sections);
    connect(&m_state.sites(), &TRVSiteSettingsStore::sitesChanged, this, sections);
    // What the rows draw besides their entries.
    TreeSelection &selection = m_state.selection();
    connect(&selection, &TreeSelection::treeSelectionPathsChanged, this, &SidebarView::repaintRows);
    connect(&selection, &TreeSelection::treeSelectionIsLocalChanged, this, &SidebarView::repaintRows);
    connect(&m_state, &AppState::selectedFolderChanged, this, &SidebarView::repaintRows);
    connect(&m_state.tabs(), &Tabs::selectedFileIDChanged, this, &SidebarView::repaintRows);
    // The unsaved dots depend on the set of open tabs as well as on their modified flags: when a
    // modified tab is closed, its path must leave the dirty set too.
    connect(&m_state.tabs(), &Tabs::openFilesChanged, this, &SidebarView::updateDirtyPaths);
    connect(&m_state.tabs(), &Tabs::tabModifiedChanged, this, &SidebarView::updateDirtyPaths);
    connect(&m_state.badges(), &SyncBadges::syncStatesChanged, this, &SidebarView::repaintRows);
    connect(&m_state.badges(), &SyncBadges::isComputingSyncChanged, this, &SidebarView::repaintRows);
    connect(&m_state.badges(), &SyncBadges::remoteSyncStatesChanged, this, &SidebarView::repaintRows);
    connect(&m_state.badges(), &SyncBadges::folderSyncStatesChanged, this, &SidebarView::repaintRows);
    connect(&TRVTransferRegistry::shared(), &TRVTransferRegistry::transfersChanged, this,
            &SidebarView::updateRunningTransfers);
    // handleHover takes its loader from here and shows no preview at all while the function is
    // empty.
    thumbnailLoader = [this](RemoteFile file) { return m_state.trees().loadThumbnail(std::move(file)); };
    // The signals connected above report later changes. The state as it stands now has to be read
    // once by hand, or the sidebar would stay blank until something changed.
    sections();
    updateDirtyPaths();
    updateRunningTransfers();
    // The attachments come after the widgets are built: the folder drop target, for one, installs
    // its filter on the scroll area's viewport and lays its overlay over the finished sidebar.
    attachFileContextMenu(*this);
    attachTreeDragDrop(*this);
    attachFolderDropTarget(*this);
}

// Starts work on the window without waiting for it. The state is held weakly at both ends: the
// action is skipped if the window is gone before it starts, and an error is dropped if no window
// is left to show it. Otherwise the error text lands in the window's status.
void SidebarView::startTask(std::function<QCoro::Task<>(AppState &)> action) {
    QPointer<AppState> weak(&m_state);
    startDetached([weak, action = std::move(action)]() -> QCoro::Task<> {
        if (weak) co_await action(*weak);
    }, [weak](const QString &error) {
        if (weak) weak->status().setErrorMessage(error);
    });
}

SidebarView::~SidebarView() {
    // A load still under way sees its flag and ends without touching the sidebar. The preview
    // window is reached through a shared instance that outlives this widget, so a preview opened
    // from here has to be taken down here.
    for (const HoverState &hover : std::as_const(m_hover)) {
        if (hover.hoverTaskCancelled) *hover.hoverTaskCancelled = true;
        if (hover.showPreview) ImagePreviewWindow::shared().hide(hover.previewToken);
    }
}

void SidebarView::handleHover(const RemoteFile &file, bool entering) {
    if (file.isDirectory || !isPreviewableImageName(file.name) || !thumbnailLoader) return;
    // The first hover creates the entry. updatePreview looks up the same key, which exists by
    // then, so it inserts nothing and this reference stays valid across the calls below.
    HoverState &hover = m_hover[file.path];
    // Entering and leaving both cancel the load of the visit before. The flag is shared with that
    // coroutine, which reads it after its await, so a picture that arrives late is thrown away.
    if (hover.hoverTaskCancelled) *hover.hoverTaskCancelled = true;
    hover.hoverTaskCancelled.reset();
    if (!entering) {
        hover.showPreview = false;
        ImagePreviewWindow::shared().hide(hover.previewToken);
        return;
    }
    hover.showPreview = true;
    updatePreview(file);
    // A result is kept until the row leaves the tree, whether it was a picture or a failure. A
    // second hover shows it at once, and a picture that could not be loaded is not tried again.
    if (hover.thumbnail || hover.unavailableReason) return;
    auto cancelled = std::make_shared<bool>(false);
    hover.hoverTaskCancelled = cancelled;
    hover.isLoadingThumbnail = true;
    // The card went up once before the cache was checked; this second call adds the loading state
    // now that a load is certain.
    updatePreview(file);
    QPointer<SidebarView> self(this);
    // The loader is copied into the task, so assigning another one to the member does not disturb
    // a load that is already running.
    startDetached([self, file, cancelled, loader = thumbnailLoader]() -> QCoro::Task<> {
        const ProjectTrees::ThumbnailResult result = co_await loader(file);
        // Much can change during the await: the pointer may have left the row, the sidebar may be
        // gone, or the row may have been removed. The flag is shared and can be read even without
        // a sidebar, and the entry is looked up again because references taken before the await
        // may no longer hold.
        if (*cancelled || !self) co_return;
        const auto it = self->m_hover.find(file.path);
        if (it == self->m_hover.end()) co_return;
        it->hoverTaskCancelled.reset();
        it->isLoadingThumbnail = false;
        if (result.image)
            it->thumbnail = result.image;
        else
            it->unavailableReason = QStringLiteral("Preview unavailable");
        if (it->showPreview) self->updatePreview(file);
    });
}

void SidebarView::updatePreview(const RemoteFile &file) {
    const HoverState &hover = m_hover[file.path];
    ImagePreviewWindow::shared().show(
        ImagePreviewCard{file, hover.thumbnail, hover.isLoadingThumbnail, hover.unavailableReason}, hover.previewToken);
}

// Turns mouse moves into enter and leave calls. A move within one row, judged by path, just makes
// the preview follow the mouse. A move from row A to row B leaves A before it enters B, and no
// row, as on Leave or below the last row, leaves without entering.
void SidebarView::hoverAt(const std::optional<TreeRow> &row) {
    const bool same = row && m_hovered && m_hovered->path == row->file.path;
    if (same) {
        const auto it = m_hover.constFind(row->file.path);
        if (it != m_hover.cend() && it->showPreview) ImagePreviewWindow::shared().followMouse(it->previewToken);
        return;
    }
    // The exchange empties m_hovered before handleHover runs, while the temporary it returns keeps
    // the file alive for the length of the call.
    if (m_hovered) handleHover(*std::exchange(m_hovered, std::nullopt), false);
    if (!row) return;
    m_hovered = row->file;
    handleHover(row->file, true);
}

// Drops the hover entries whose path no longer has a row, with their loads and previews. The local
// model alone is asked because eventFilter reports hovering for the local tree and not for the
// server tree.
void SidebarView::forgetHoverStatesOfGoneRows() {
    for (auto it = m_hover.begin(); it != m_hover.end();) {
        if (m_localRows->rowOfPath(it.key()) >= 0) {
            ++it;
            continue;
        }
        if (it->hoverTaskCancelled) *it->hoverTaskCancelled = true;
        ImagePreviewWindow::shared().hide(it->previewToken);
        // If the path stayed here, a row that came back under it would count as still hovered, and
        // hoverAt would not enter it again until the pointer had been elsewhere.
        if (m_hovered && m_hovered->path == it.key()) m_hovered.reset();
        // erase returns the entry after the removed one, so the loop steps forward by itself just
        // for entries it keeps.
        it = m_hover.erase(it);
    }
}

// Builds one tree as a plain list over the model's flattened rows. The list does little more than
// paint: selection lives in the window's state, keys come through the scroll area, and scrolling
// belongs to the page around it, so the list's own versions of these are switched off. For the
// local tree, m_emptyFolder must be made first, or its visibility would not be set here.
QListView *SidebarView::makeTree(bool isLocal) {
    auto *model = new TRVTreeRowModel(m_state.trees(), isLocal, this);
    auto *view = new QListView;
    view->setObjectName(isLocal ? QStringLiteral("LocalTree") : QStringLiteral("ServerTree"));
    view->setModel(model);
    // The list can measure one row and use that size for the rest. updateTreeHeight rests on the
    // same rule when it multiplies the row count by rowHeight.
    view->setUniformItemSizes(true);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setFrameShape(QFrame::NoFrame);
    view->setFocusPolicy(Qt::NoFocus);
    view->setSelectionMode(QAbstractItemView::NoSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Without tracking, a widget gets move events just while a button is held, and hovering would
    // not start a preview.
    view->setMouseTracking(true);
    view->setAutoFillBackground(false);
    view->viewport()->setAutoFillBackground(false);
    view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *delegate = new FileRowDelegate([this, isLocal](const TreeRow &row) { return rowFacts(row, isLocal); }, view);
    m_delegate[isLocal ? 1 : 0] = delegate;
    view->setItemDelegate(delegate);
    // While a badge fades, this signal asks for the next frame. The overload is named because
    // QWidget::update has several, and the signal carries no arguments.
    connect(delegate, &FileRowDelegate::fadeFrame, view->viewport(), qOverload<>(&QWidget::update));
    // A list receives its mouse events on the viewport and not on its frame, so that is where the
    // filter must sit. The menu position and rowAt also use viewport coordinates.
    view->viewport()->installEventFilter(this);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view, &QWidget::customContextMenuRequested, this, [this, view, isLocal](const QPoint &at) {
        if (const auto row = rowAt(isLocal, at))
            emit rowContextMenuRequested(row->file, isLocal, view->viewport()->mapToGlobal(at));
    });
    (isLocal ? m_localRows : m_serverRows) = model;
    // The row count can change through any of these four signals. The height is fixed and the list
    // has no scroll bars, so a missed change would cut off rows or leave a gap below them.
    const auto resize = [this, isLocal] { updateTreeHeight(isLocal); };
    connect(model, &QAbstractItemModel::rowsInserted, this, resize);
    connect(model, &QAbstractItemModel::rowsRemoved, this, resize);
    connect(model, &QAbstractItemModel::modelReset, this, resize);
    connect(model, &QAbstractItemModel::layoutChanged, this, resize);
    if (isLocal) {
        // A row that leaves the tree leaves the screen: its preview and its load go with it.
        const auto forget = [this] { forgetHoverStatesOfGoneRows(); };
        connect(model, &QAbstractItemModel::rowsRemoved, this, forget);
        connect(model, &QAbstractItemModel::modelReset, this, forget);
        connect(model, &QAbstractItemModel::layoutChanged, this, forget);
    }
    (isLocal ? m_localTree : m_serverTree) = view;
    // The view and model members are set by now; updateTreeHeight finds both through them and
    // would return early otherwise.
    updateTreeHeight(isLocal);
    return view;
}

void SidebarView::updateTreeHeight(bool isLocal) {
    QListView *view = treeView(isLocal);
    TRVTreeRowModel *model = rowModel(isLocal);
    if (!view || !model) return;
    // The list is exactly as tall as its rows, so the outer area scrolls both trees as one page:
    // 100 rows of 24 px make 2400 px. With no rows the list is hidden, and the local tree shows
    // its hint text instead.
    view->setFixedHeight(model->rowCount() * FileRowDelegate::rowHeight);
    view->setVisible(model->rowCount() > 0);
    if (isLocal && m_emptyFolder) m_emptyFolder->setVisible(model->rowCount() == 0);
}

void SidebarView::updateSections() {
    const bool hasFolder = m_state.hasLocalFolder();
    const auto &connection = m_state.session().activeConnection();
    m_header->setVisible(hasFolder);
    // A connection can be active without a local folder. The connections and the server tree then
    // show together with the button that opens a folder, while the header and the local tree stay
    // hidden.
    m_connections->setVisible(hasFolder || connection.has_value());
    m_server->setVisible(connection.has_value());
    m_local->setVisible(hasFolder);
    m_openFolder->setVisible(!hasFolder);

    m_newConnection->setEnabled(hasFolder);
    // The tooltip changes with the enabled state, so a greyed button tells the reason.
    m_newConnection->setToolTip(hasFolder
                                    ? QStringLiteral("New connection")
                                    : QStringLiteral("Open a project folder first: a connection belongs to a project."));
    updateConnections();

    // The title is touched just when there is a connection to name. The section is hidden
    // otherwise, so the path left in it from before is not seen.
    if (connection) m_serverHeader->setTitle(QStringLiteral("FILES — ") + connection->remotePath);
    m_busy->setVisible(m_state.serverTree().isLoadingTree());
    m_refresh->setVisible(!m_state.serverTree().isLoadingTree());

    const auto &folder = m_state.localFolder();
    if (folder)
        m_localHeader->setTitle(QStringLiteral("LOCAL — ") + QFileInfo(folder->toLocalFile()).fileName().toUpper());
    // The address is shown for this project only, not for another one the window's server serves.
    const auto port = m_state.previewServer().activePort();
    const bool servesProject = folder && m_state.previewServer().isServing(*folder);
    m_portLabel->setVisible(servesProject);
    if (port) {
        m_portLabel->setText(QStringLiteral(":%1").arg(*port));
        m_portLabel->setToolTip(QStringLiteral("Local server running at http://127.0.0.1:%1").arg(*port));
    }
    // The filter button fills in and turns green while a filter hides files, since a short tree
    // could otherwise be taken for the whole folder.
    const bool filtered = m_state.trees().localFilter() != TRVLocalFileFilter::all;
    m_filterButton->setIcon(TRVIcons::icon(filtered ? QStringLiteral("line.3.horizontal.decrease.circle.fill")
                                                    : QStringLiteral("line.3.horizontal.decrease.circle"),
                                           filtered ? TRVTheme::green() : TRVTheme::ink(), 10));
    const auto &projectID = m_state.activeProjectID();
    // The project's site is looked up under "p:" followed by its id in upper case without braces.
    // QUuid writes lower-case digits, so the toUpper is part of the key and not decoration.
    const bool linked =
        projectID && m_state.windowSites().site(QStringLiteral("p:") + projectID->toString(QUuid::WithoutBraces).toUpper());
    m_connectionButton->setVisible(linked);
    if (linked)
        m_connectionButton->setToolTip(m_state.session().preferredConnection(*projectID) ? QStringLiteral("Edit FTP connection")
                                                                                : QStringLiteral("New FTP connection"));
    updateTreeHeight(true);
    updateTreeHeight(false);
    repaintRows();
}

void SidebarView::updateConnections() {
    // Rows go later: this may run inside a row's own click.
    for (ConnectionRow *row : connectionRows()) {
        // Taking the row out of its parent at once removes it from the layout and from what
        // connectionRows finds, so old and new rows do not mix while the deletion is pending. The
        // loop walks a copied list, which is why children may leave during it.
        row->hide();
        row->setParent(nullptr);
        row->deleteLater();
    }
    const QList<ConnectionConfig> list = m_state.windowSites().connectionsForActiveProject();
    m_noConnections->setVisible(list.isEmpty());
    const auto &active = m_state.session().activeConnection();
    for (const ConnectionConfig &connection : list) {
        // The connection state comes from the session and is the same for each row made here;
        // isActive tells a row whether that state is about its own connection.
        const bool isActive = active && active->id == connection.id;
        auto *row = new ConnectionRow(connection, isActive, m_state.session().connectionState(), m_connectionList);
        // The handlers keep a copy of the connection, because the list it comes from ends with
        // this function.
        connect(row, &ConnectionRow::clicked, this, [this, connection] { connectTo(connection); });
        connect(row, &ConnectionRow::contextMenuRequested, this, [this, connection](const QPoint &at) {
            makeConnectionMenu(connection, this)->popup(at);
        });
        m_connectionLayout->addWidget(row);
    }
}

QList<ConnectionRow *> SidebarView::connectionRows() const {
    // The rows are read from the widget's children, so there is no second list to keep in step
    // with updateConnections. Children come in the order they were added, which is also the order
    // in the layout.
    QList<ConnectionRow *> rows;
    for (QObject *child : m_connectionList->children())
        if (auto *row = qobject_cast<ConnectionRow *>(child)) rows.append(row);
    return rows;
}

void SidebarView::connectTo(const ConnectionConfig &connection) {
    const auto &active = m_state.session().activeConnection();
    const ConnectionState &link = m_state.session().connectionState();
    // A click on a connection that is up or coming up does nothing. In other states, such as after
    // it was lost, the same click connects again.
    if (active && active->id == connection.id &&
        (link.is(ConnectionState::Case::connecting) || link.is(ConnectionState::Case::connected)))
        return;
    startTask([connection](AppState &window) { return window.serverOperations().connectServer(connection); });
}

QMenu *SidebarView::makeConnectionMenu(const ConnectionConfig &connection, QWidget *parent) {
    auto *menu = new QMenu(parent);
    // The menu deletes itself when it closes, so a caller just pops it up. Its handlers hold
    // copies of the connection and of the ids, as updateConnections may replace the clicked row
    // while the menu is open.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    connect(menu->addAction(QStringLiteral("Edit…")), &QAction::triggered, this,
            [this, connection] { emit connectionSheetRequested(connection); });
    const QList<ProjectBookmark> projects = m_state.projects().projects();
    if (!projects.isEmpty()) {
        QMenu *move = menu->addMenu(QStringLiteral("Move to Project"));
        for (const ProjectBookmark &project : projects) {
            QAction *item = move->addAction(project.name);
            if (connection.projectID == project.id)
                item->setIcon(TRVIcons::icon(QStringLiteral("checkmark"), TRVTheme::ink(), 12));
            // The id is copied out because the project belongs to a local list that is gone by the
            // time the item is chosen.
            const QUuid id = project.id;
            connect(item, &QAction::triggered, this,
                    [this, connection, id] { m_state.session().assignConnection(connection, std::optional<QUuid>(id)); });
        }
    }
    QAction *remove = menu->addAction(QStringLiteral("Remove Connection"));
    connect(remove, &QAction::triggered, this, [this, id = connection.id] {
        startTask([id](AppState &window) { return window.serverOperations().removeConnection(id); });
    });
    return menu;
}

void SidebarView::fillNewMenu(QMenu *menu, const std::optional<QString> &folder) {
    // With a folder given, the new item goes there. Without one, newFileTarget is asked when the
    // item is chosen and not when the menu is built, so the answer fits the state at that moment.
    // If it gives none, nothing is created.
    const auto target = [this, folder]() -> std::optional<QString> { return folder ? folder : newFileTarget(m_state); };
    connect(menu->addAction(TRVIcons::icon(QStringLiteral("doc.badge.plus"), TRVTheme::ink(), 14),
                            QStringLiteral("New File…")),
            &QAction::triggered, this, [this, target] {
                if (const auto at = target()) runNewFile(*at);
            });
    connect(menu->addAction(TRVIcons::icon(QStringLiteral("folder.badge.plus"), TRVTheme::ink(), 14),
                            QStringLiteral("New Folder…")),
            &QAction::triggered, this, [this, target] {
                if (const auto at = target()) runNewFolder(*at);
            });
    // A menu for a given folder is about that folder alone; opening another project is offered
    // just in the general one.
    if (!folder) {
        menu->addSeparator();
        connect(menu->addAction(TRVIcons::icon(QStringLiteral("folder"), TRVTheme::ink(), 14),
                                QStringLiteral("Open Local Folder…")),
                &QAction::triggered, this, [this] { m_state.lifecycle().chooseAndOpenLocalFolder(); });
    }
}

void SidebarView::runNewFile(const QString &folder) {
    startTask([folder](AppState &window) { return newFileIn(window, folder); });
}

void SidebarView::runNewFolder(const QString &folder) {
    startTask([folder](AppState &window) { return newFolderIn(window, folder, true); });
}

void SidebarView::fillFilterMenu(QMenu *menu) {
    ProjectTrees &trees = m_state.trees();
    // Capturing trees by reference binds to the ProjectTrees object and not to the local name, so
    // the handlers still work after this function has returned.
    addChoiceGroup(menu, QStringLiteral("Filter by Type"), allLocalFileFilters(), trees.localFilter(),
                   [&trees](TRVLocalFileFilter filter) { trees.setLocalFilter(filter); });
    addChoiceGroup(menu, QStringLiteral("Sort by"), allLocalFileSorts(), trees.localSort(),
                   [&trees](TRVLocalFileSort sort) { trees.setLocalSort(sort); });
}

QMenu *SidebarView::makeBackgroundMenu(QWidget *parent) {
    auto *menu = new QMenu(parent);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const auto &folder = m_state.localFolder();
    // Without a project there is nowhere to create a file, so opening a folder is the one thing
    // offered.
    if (!folder) {
        connect(menu->addAction(TRVIcons::icon(QStringLiteral("folder"), TRVTheme::ink(), 14),
                                QStringLiteral("Open Local Folder…")),
                &QAction::triggered, this, [this] { m_state.lifecycle().chooseAndOpenLocalFolder(); });
        return menu;
    }
    // The project folder is passed explicitly, so a right click on the background creates at the
    // top of the project, whereas the plus button asks newFileTarget.
    fillNewMenu(menu, folder->toLocalFile());
    menu->addSeparator();
    connect(menu->addAction(TRVIcons::icon(QStringLiteral("folder"), TRVTheme::ink(), 14),
                            QStringLiteral("Open Project Folder")),
            &QAction::triggered, this, [this] { openProjectFolder(false); });
    connect(menu->addAction(TRVIcons::icon(QStringLiteral("magnifyingglass"), TRVTheme::ink(), 14),
                            QStringLiteral("Show in File Manager")),
            &QAction::triggered, this, [this] { openProjectFolder(true); });
    return menu;
}

void SidebarView::openProjectFolder(bool reveal) {
    const auto &folder = m_state.localFolder();
    if (!folder) return;
    // The state can still name a folder that was deleted or moved on disk. The check turns that
    // into a message in the window instead of handing a dead path to the desktop.
    if (!QFileInfo::exists(folder->toLocalFile())) {
        m_state.status().setErrorMessage(QStringLiteral("The project folder no longer exists."));
        return;
    }
    if (reveal)
        TRVFileManager::showItems({*folder});
    else
        QDesktopServices::openUrl(*folder);
}

bool SidebarView::isTreeFocused() const { return m_scroll->hasFocus(); }

std::optional<TreeRow> SidebarView::rowAt(bool isLocal, const QPoint &viewportPos) const {
    // The position is in viewport coordinates. A point below the last row has no index, which
    // callers see as no row.
    const QModelIndex index = treeView(isLocal)->indexAt(viewportPos);
    if (!index.isValid()) return std::nullopt;
    return rowModel(isLocal)->treeRow(index.row());
}

bool SidebarView::isRowSelected(const RemoteFile &file, bool isLocal) const {
    const TreeSelection &selection = m_state.selection();
    // Three sources decide in a fixed order: the tree selection, the selected folder, then the
    // file in the current tab. A tree selection settles it alone, so with two server files
    // selected, the row of the open local file is not lit. The side is compared as well as the
    // path, since both trees can hold the same path.
    if (!selection.treeSelectionPaths().isEmpty())
        return selection.treeSelectionIsLocal() == isLocal && selection.treeSelectionPaths().contains(file.path);
    const auto &folder = m_state.selectedFolder();
    if (file.isDirectory) return folder && folder->path == file.path && folder->isLocal == isLocal;
    // A selected folder outranks the open tab: its own row is lit and file rows are not, so the
    // two do not light up together.
    if (folder) return false;
    const auto tab = m_state.tabs().selectedFile();
    if (!tab) return false;
    if (isLocal) return tab->source.isLocal() && tab->source.url().toLocalFile() == file.path;
    return tab->source.isRemote() && tab->source.path() == file.path;
}

FileRowFacts SidebarView::rowFacts(const TreeRow &row, bool isLocal) const {
    const RemoteFile &file = row.file;
    FileRowFacts facts;
    facts.isSelected = isRowSelected(file, isLocal);
    facts.isExpanded = m_state.trees().expanded().contains(file.path);
    // This runs for each row that is painted, and again for every step of a spinning badge. The
    // dirty and running paths are therefore kept as sets that take one lookup, instead of
    // searching tabs and transfers here.
    facts.isDirty = (isLocal ? m_dirtyLocal : m_dirtyRemote).contains(file.path);
    const SyncBadges &badges = m_state.badges();
    if (file.isDirectory)
        facts.syncState = isLocal ? m_state.badges().localFolderSyncState(file.path) : m_state.badges().remoteFolderSyncState(file.path);
    else
        facts.syncState = (isLocal ? badges.syncStates() : badges.remoteSyncStates()).value(file.path, TRVSyncState::unknown);
    facts.showsSyncStatus = m_state.session().isConnected();
    facts.isCheckingSync = badges.isComputingSync();
    // The badge can be pressed when four things hold: the row is on the server side, the window is
    // connected, the server has something newer or missing locally, and there is a local path to
    // pull it to. handleRowPress reads the same fact, so what is drawn as a button also acts as
    // one.
    facts.hasSyncAction = !isLocal && facts.showsSyncStatus &&
                          (facts.syncState == TRVSyncState::remoteNewer || facts.syncState == TRVSyncState::remoteOnly) &&
                          m_state.badges().localPathForRemote(file.path).has_value();
    facts.isTransferRunning = m_runningPaths.contains(file.path);
    return facts;
}

// Rebuilds both sets from the open tabs instead of adjusting them, so saving, closing and undoing
// need no cases of their own. Local and server paths are kept apart because the same text can name
// a file on either side.
void SidebarView::updateDirtyPaths() {
    m_dirtyLocal.clear();
    m_dirtyRemote.clear();
    for (const OpenFile &tab : m_state.tabs().openFiles()) {
        if (!tab.isModified()) continue;
        if (tab.source.isLocal())
            m_dirtyLocal.insert(tab.source.url().toLocalFile());
        else
            m_dirtyRemote.insert(tab.source.path());
    }
    repaintRows();
}

void SidebarView::updateRunningTransfers() {
    QSet<QString> running;
    for (const TRVTransfer &transfer : TRVTransferRegistry::shared().transfers())
        if (transfer.status == TRVTransfer::Status::running) running.insert(transfer.path);
    // A registry change that leaves the set of running paths as it was, such as another transfer
    // being queued, touches neither the animation nor the rows.
    if (running == m_runningPaths) return;
    m_runningPaths = std::move(running);
    // The animation loops without end, so it has to be stopped here once the last transfer is
    // over; otherwise it would go on ticking with nothing to turn.
    if (m_runningPaths.isEmpty())
        m_spinner->stop();
    else if (m_spinner->state() != QAbstractAnimation::Running)
        m_spinner->start();
    repaintRows();
}

void SidebarView::repaintRows() {
    // update() only marks the area, and Qt merges several requests into one paint, so a burst of
    // state signals does not paint the trees over and over. Both trees are used unchecked and must
    // have been built.
    m_localTree->viewport()->update();
    m_serverTree->viewport()->update();
}

void SidebarView::repaintSpinningRows() {
    for (const bool isLocal : {true, false}) {
        QListView *view = treeView(isLocal);
        if (!view->isVisible()) continue;
        for (const QString &path : std::as_const(m_runningPaths)) {
            const int row = rowModel(isLocal)->rowOfPath(path);
            // A running path may have no row in a tree, for example inside a closed folder or on
            // the other side; rowOfPath then gives a negative number and nothing is painted.
            if (row >= 0) view->viewport()->update(view->visualRect(rowModel(isLocal)->index(row)));
        }
    }
}

void SidebarView::reveal(const TRVTreeMove &move) {
    QListView *view = treeView(move.isLocal);
    TRVTreeRowModel *model = rowModel(move.isLocal);
    // The move can name a row that the model has not taken in yet, such as the first child of a
    // folder just expanded. Applying what is pending first lets rowOfPath find it and gives the
    // list its new height.
    model->applyPendingChanges();
    const int row = model->rowOfPath(move.file.path);
    if (row < 0) return;
    const QRect rect = view->visualRect(model->index(row));
    // The list itself does not scroll, so the row's centre is translated to the content widget and
    // the outer area is moved. The vertical margin is half a row plus 1: for 24 px that is 13 on
    // either side of the centre, enough to show the whole row.
    const QPoint center = view->viewport()->mapTo(m_scroll->widget(), rect.center());
    m_scroll->ensureVisible(center.x(), center.y(), 0, rect.height() / 2 + 1);
}

void SidebarView::startOpen(const RemoteFile &file, bool isLocal, bool newTab) {
    startTask(
        [file, isLocal, newTab](AppState &window) { return window.treeOpening().openFile(file, isLocal, newTab); });
}

void SidebarView::openAfterMove(const TRVTreeMove &move) {
    // Stepping through the tree opens local files as it goes. Folders and server rows are merely
    // selected, so holding Down in the server tree does not open a file per row.
    if (!move.isLocal || move.file.isDirectory) return;
    // An opened file takes over from its preview, so whichever preview is showing goes away,
    // whatever row it belongs to.
    ImagePreviewWindow::shared().hide();
    startOpen(move.file, true, false);
}

void SidebarView::clickRow(const RemoteFile &file, bool isLocal, Qt::KeyboardModifiers modifiers, bool middleButton) {
    // The lists take no focus themselves; without this the arrow keys would not continue from the
    // clicked row.
    m_scroll->setFocus(Qt::MouseFocusReason);
    ProjectTrees &trees = m_state.trees();
    // Control is tested before Shift, so a click with both toggles the row. Both branches return
    // early: changing a multiple selection opens nothing.
    if (modifiers & Qt::ControlModifier) {
        trees.toggleTreeSelection(file, isLocal);
        return;
    }
    if (modifiers & Qt::ShiftModifier) {
        trees.extendTreeSelection(file, isLocal);
        return;
    }
    trees.selectTreeItem(file, isLocal);
    ImagePreviewWindow::shared().hide();
    // A plain click opens local files and passes on folders of either side, asking for a new tab
    // with the middle button or Alt. A server file is just selected; the selected folder is
    // cleared so that the state does not go on naming a folder the user has moved away from.
    if (isLocal || file.isDirectory)
        startOpen(file, isLocal, middleButton || (modifiers & Qt::AltModifier));
    else
        m_state.setSelectedFolder(std::nullopt);
}

bool SidebarView::handleRowPress(bool isLocal, QMouseEvent *event) {
    // Other buttons go on to the list, so a right click neither selects nor opens a row before its
    // context menu appears.
    if (event->button() != Qt::LeftButton && event->button() != Qt::MiddleButton) return false;
    const QPoint at = event->position().toPoint();
    const auto row = rowAt(isLocal, at);
    if (!row) {
        m_scroll->setFocus(Qt::MouseFocusReason);
        return true;
    }
    const QRect rect = treeView(isLocal)->visualRect(rowModel(isLocal)->index(rowModel(isLocal)->rowOfPath(row->file.path)));
    // badgeRect gets the row's depth because badges are indented with their rows. A press on a
    // badge that cannot pull, or whose transfer is running, falls through and counts as a click on
    // the row; a pull leaves the selection as it is.
    if (event->button() == Qt::LeftButton && FileRowDelegate::badgeRect(rect, row->depth).contains(at)) {
        const FileRowFacts facts = rowFacts(*row, isLocal);
        if (facts.hasSyncAction && !facts.isTransferRunning) {
            startTask([file = row->file](AppState &window) { return window.publisher().pull(file); });
            return true;
        }
    }
    clickRow(row->file, isLocal, event->modifiers(), event->button() == Qt::MiddleButton);
    return true;
}

// Tells whether the key was used. The event filter passes an unused key on to the scroll area.
bool SidebarView::handleKey(int key) {
    ProjectTrees &trees = m_state.trees();
    switch (key) {
    case Qt::Key_Up:
    case Qt::Key_Down:
        // Up and Down count as used even when there is no row to move to; otherwise the scroll
        // area would scroll the page at the ends of the tree. The row is revealed before its file
        // starts to open.
        if (const auto move = trees.moveTreeSelection(key == Qt::Key_Up ? -1 : 1)) {
            reveal(*move);
            openAfterMove(*move);
        }
        return true;
    case Qt::Key_Left:
        if (const auto move = trees.selectParentOrCollapse()) reveal(*move);
        return true;
    case Qt::Key_Right: {
        // Expanding is awaited, unlike collapsing, so the key is answered before the result is
        // known. startTask guards the window's state alone; here the sidebar is needed after the
        // await too, hence a second weak pointer.
        QPointer<SidebarView> self(this);
        QPointer<AppState> weak(&m_state);
        startDetached([self, weak]() -> QCoro::Task<> {
            if (!weak) co_return;
            const auto move = co_await weak->serverTree().expandOrSelectFirstChild();
            if (move && self) self->reveal(*move);
        }, [weak](const QString &error) {
            if (weak) weak->status().setErrorMessage(error);
        });
        return true;
    }
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        const TRVTreeNavigation navigation = trees.treeNavigationRows();
        // The index means something only when there is a current row, and it is checked against
        // the row count before it is used. With no row the key is still used up.
        if (navigation.hasNoCurrentRow || navigation.index >= navigation.rows.size()) return true;
        const RemoteFile file = navigation.rows[navigation.index].file;
        if (file.isDirectory) {
            startOpen(file, navigation.isLocal, true);
        } else if (navigation.isLocal) {
            // Return on a local file takes the same way as stepping onto it with the arrows, so
            // both open it in the same manner.
            openAfterMove(TRVTreeMove{file, true});
        } else if (!isRasterImageName(file.name) && m_state.session().isConnected()) {
            // Stepping onto a server file does not open it, but Return does, provided the window
            // is connected. For raster images or without a connection, the key is used up and
            // nothing opens.
            ImagePreviewWindow::shared().hide();
            startOpen(file, false, false);
        }
        return true;
    }
    case Qt::Key_Backspace:
    case Qt::Key_Delete: {
        const TreeSelection &selection = m_state.selection();
        RemoteFileList items = selection.treeSelectionFiles();
        bool isLocal = selection.treeSelectionIsLocal();
        // The explicit selection goes first, and the current row stands in when it is empty. With
        // neither, the key is reported as unused.
        if (items.isEmpty()) {
            const TRVTreeNavigation navigation = trees.treeNavigationRows();
            if (navigation.hasNoCurrentRow || navigation.index >= navigation.rows.size()) return false;
            items = {navigation.rows[navigation.index].file};
            isLocal = navigation.isLocal;
        }
        // The task holds its own copy of the items, so a selection that changes meanwhile does not
        // change what is deleted.
        startTask([items, isLocal](AppState &window) -> QCoro::Task<> {
            co_await deleteItemsCommand(window, items, isLocal);
        });
        return true;
    }
    default: return false;
    }
}

bool SidebarView::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_scroll && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (handleKey(key->key())) {
            key->accept();
            return true;
        }
        key->ignore();
        return false;
    }
    for (const bool isLocal : {true, false}) {
        QListView *view = treeView(isLocal);
        // The scroll area gets this filter before the trees are built, so a view can still be null
        // when early events arrive.
        if (!view || watched != view->viewport()) continue;
        switch (event->type()) {
        case QEvent::MouseMove:
            if (isLocal && static_cast<QMouseEvent *>(event)->buttons() == Qt::NoButton)
                hoverAt(rowAt(true, static_cast<QMouseEvent *>(event)->position().toPoint()));
            // A move with a button held is swallowed, or the list would take it as the start of
            // its own drag or selection. Free moves go on, so the list keeps its normal handling
            // of them.
            return static_cast<QMouseEvent *>(event)->buttons() != Qt::NoButton;
        case QEvent::Leave:
            // Leaving the viewport brings no further move event, so the last hovered row has to be
            // left from here or its preview would stay up.
            if (isLocal) hoverAt(std::nullopt);
            return false;
        case QEvent::MouseButtonPress: return handleRowPress(isLocal, static_cast<QMouseEvent *>(event));
        // The list's own selection, editing and double-click never run.
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick: return true;
        default: return false;
        }
    }
    return QWidget::eventFilter(watched, event);
}
