/*
 * Builds a window's toolbar with its small painted controls and keeps them in step with the
 * window's model. The constructor creates the items, connects the signals and ends in
 * refreshBrowsers; from then on refresh works out visibility, enabled state, the transfer tooltip
 * and the upload badge afresh, whichever signal arrived. Toolbar items are controlled through the
 * actions kept in m_actions, the two browser buttons directly. Clicks that start a coroutine go
 * through startFromBar, which sends a failure to the window's status. The feedback dot follows the
 * shared conversation by itself.
 */
#include "app/workspace/window_top_bar.h"

#include "app/common/chrome_button.h"
#include "app/common/main_window_tracker.h"
#include "app/common/shortcuts.h"
#include "app/common/theme.h"
#include "feedback/feedback_chat_vm.h"
#include "palettes/palette_manager.h"
#include "platform/detached_task.h"
#include "app/common/icons.h"
#include "platform/preferences.h"
#include "preview/site_preview.h"
#include "publishing/publisher.h"
#include "publishing/server_session.h"
#include "publishing/site_settings.h"
#include "publishing/site_settings_store.h"
#include "publishing/sync_badges.h"
#include "state/app_state.h"
#include "state/project_lifecycle.h"
#include "state/window_sites.h"
#include "transfer/transfer_registry.h"
#include "workspace/tabs.h"
#include "workspace/window_status.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QHBoxLayout>
#include <QLayout>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>

namespace {

QFont topBarFont(qreal pixels, QFont::Weight weight) {
    QFont font = TRVTheme::bodyFont();
    // The size is cut to whole pixels, so 12.5 would give 12.
    font.setPixelSize(int(pixels));
    font.setWeight(weight);
    return font;
}

// Writes the same colours into all three groups, so the bar looks alike in an active and an
// inactive window. The palette is a copy, and roles not named here keep their values. Child
// widgets of the bar inherit the result.
QPalette chromeBarPalette(QPalette palette) {
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Window, TRVTheme::paper());
        palette.setColor(group, QPalette::Base, TRVTheme::fieldBackground());
        palette.setColor(group, QPalette::AlternateBase, TRVTheme::paperShade());
        palette.setColor(group, QPalette::Button, TRVTheme::fieldBackground());
        palette.setColor(group, QPalette::Mid, TRVTheme::chromeBorder());
        palette.setColor(group, QPalette::WindowText, TRVTheme::ink());
        palette.setColor(group, QPalette::Text, TRVTheme::ink());
        palette.setColor(group, QPalette::ButtonText, TRVTheme::ink());
        palette.setColor(group, QPalette::Highlight, TRVTheme::green());
    }
    return palette;
}

// Runs one of the model's operations from a click; its failure goes to the window's error.
void startFromBar(AppState &state, std::function<QCoro::Task<>(AppState &)> operation) {
    // The guarded pointer is tested before the operation starts and again when it fails, since the
    // window's state may be gone by either moment. A failure after that is dropped, as there is no
    // window left to show it.
    startDetached([weak = QPointer<AppState>(&state), operation = std::move(operation)]() -> QCoro::Task<> {
        if (weak) co_await operation(*weak);
    }, [weak = QPointer<AppState>(&state)](const QString &error) {
        if (weak) weak->status().setErrorMessage(error);
    });
}

// One text for the round feedback button and the toolbar's item, so both say the same.
const QString &feedbackHelp() {
    static const QString text = QStringLiteral(
        "Send Feedback — click to open, or drop images and files here to attach them to your next report");
    return text;
}

} // namespace

TopBarFilledButton::TopBarFilledButton(QString title, QString symbol, QColor fill, int horizontalPadding, QWidget *parent)
    : QAbstractButton(parent), m_title(std::move(title)), m_symbol(std::move(symbol)), m_fill(std::move(fill)),
      m_padding(horizontalPadding) {
    // The title argument has been moved from by now, so the member is read.
    setAccessibleName(m_title);
    setFont(topBarFont(12, QFont::DemiBold));
    // Clicking the button leaves the keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// A title 60 px wide with a padding of 12 gives 84 px; a symbol adds its 14 px and a 4 px gap,
// making 102. The height is at least 24, and more if the font is taller than 14 px. paintEvent
// uses the same 14 and 4, so change them together.
QSize TopBarFilledButton::sizeHint() const {
    const QFontMetrics metrics(font());
    int width = m_padding + metrics.horizontalAdvance(m_title) + m_padding;
    if (!m_symbol.isEmpty()) width += 14 + 4;
    return {width, 5 + std::max(14, metrics.height()) + 5};
}

void TopBarFilledButton::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Disabled goes before pressed. The opacity applies to everything drawn after it, the fill as
    // well as the symbol and the title.
    if (!isEnabled()) painter.setOpacity(0.4);
    else if (isDown()) painter.setOpacity(0.8);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 6, 6);
    painter.fillPath(shape, m_fill);
    int x = m_padding;
    if (!m_symbol.isEmpty()) {
        painter.drawPixmap(QPoint(x, (height() - 14) / 2), TRVIcons::pixmap(m_symbol, Qt::white, 14, devicePixelRatioF()));
        x += 14 + 4;
    }
    painter.setPen(Qt::white);
    painter.setFont(font());
    painter.drawText(QRect(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, m_title);
}

TopBarSymbolButton::TopBarSymbolButton(QString symbol, int symbolSize, QSize size, QWidget *parent)
    : QAbstractButton(parent), m_symbol(std::move(symbol)), m_symbolSize(symbolSize), m_size(size) {
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void TopBarSymbolButton::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) painter.setOpacity(0.5);
    QPainterPath shape;
    // The half-pixel inset puts the centre of the 1 px outline in the middle of a pixel, so the
    // line stays sharp and inside the widget.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    painter.fillPath(shape, TRVTheme::fieldBackground());
    painter.setPen(QPen(TRVTheme::chromeBorder(), 1));
    painter.drawPath(shape);
    painter.drawPixmap(QPoint((width() - m_symbolSize) / 2, (height() - m_symbolSize) / 2),
                       TRVIcons::pixmap(m_symbol, TRVTheme::ink(), m_symbolSize, devicePixelRatioF()));
}

// The badge floats over the target without being its child, so it has to watch the target to
// follow it. The target must lie somewhere inside the badge's parent, because place maps its
// corner to that parent.
TopBarBadge::TopBarBadge(QWidget *target, QColor fill, QWidget *parent)
    : QWidget(parent), m_target(target), m_fill(std::move(fill)) {
    // Clicks on the badge reach the button below it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont font = TRVTheme::captionBoldFont();
    font.setPixelSize(9);
    setFont(font);
    hide();
    target->installEventFilter(this);
}

// An empty text hides the badge. A text given while the target is hidden is kept, and eventFilter
// shows it once the target appears.
void TopBarBadge::setText(const QString &text) {
    m_text = text;
    setVisible(!text.isEmpty() && m_target->isVisible());
    place();
    // Going from "3" to "4" may change neither size nor position, so the repaint is asked for
    // here.
    QWidget::update();
}

// A text 5 px wide gives the minimum of 14, a circle; one 16 px wide gives a 22 px pill. With the
// target's corner at (300, 6), a 14 px badge goes to (291, 0), so its right edge is at 305
// whatever its width.
void TopBarBadge::place() {
    const int w = std::max(14, QFontMetrics(font()).horizontalAdvance(m_text) + 6);
    resize(w, 14);
    const QPoint corner = m_target->mapTo(parentWidget(), QPoint(m_target->width(), 0));
    // Over the top-right corner, shifted 5 px right and 6 px up.
    move(corner.x() - w + 5, corner.y() - 6);
    // Siblings created later would otherwise lie over the badge.
    raise();
}

// Moves and resizes reposition the badge; showing and hiding the target also decides again whether
// it is visible. The event is passed on, so the target still handles it itself.
bool TopBarBadge::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_target) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
            place();
            break;
        case QEvent::Show:
        case QEvent::Hide:
            setVisible(!m_text.isEmpty() && m_target->isVisible());
            place();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TopBarBadge::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_fill);
    // A radius of half the height rounds the ends fully.
    painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    painter.setPen(Qt::white);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, m_text);
}

FeedbackDotButton::FeedbackDotButton(QWidget *parent) : QAbstractButton(parent) {
    setObjectName(QStringLiteral("FeedbackButton"));
    // Leaves 4 px around the circle, which paintEvent uses for the shadow and for the part of the
    // badge that sticks out.
    setFixedSize(diameter + 8, diameter + 8);
    setFocusPolicy(Qt::NoFocus);
    setToolTip(feedbackHelp());
    setAccessibleName(QStringLiteral("Send Feedback"));
    setAcceptDrops(true);
    connect(this, &QAbstractButton::clicked, this, [this] { showFeedbackPalette(this); });
}

// Accepts a null widget: the palette is then shown without a window to belong to. The window
// handle can also be null, as long as the window has no native one.
void showFeedbackPalette(QWidget *from) {
    QWidget *top = from ? from->window() : nullptr;
    TRVPaletteManager::shared().show(QStringLiteral("Feedback"), top ? top->windowHandle() : nullptr);
}

void FeedbackDotButton::showEvent(QShowEvent *event) {
    QAbstractButton::showEvent(event);
    // A widget can be shown many times; the flag keeps the signal from being connected again each
    // time.
    if (m_following) return;
    m_following = true; // the shared conversation, once the button is seen
    m_badgeCount = TRVFeedbackChatVM::shared().pending().size();
    connect(&TRVFeedbackChatVM::shared(), &TRVFeedbackChatVM::changed, this, &FeedbackDotButton::conversationChanged);
}

void FeedbackDotButton::conversationChanged() {
    const qsizetype waiting = TRVFeedbackChatVM::shared().pending().size();
    // The signal may arrive without a change in the number of attachments, and then nothing needs
    // painting.
    if (waiting == m_badgeCount) return;
    m_badgeCount = waiting;
    update();
}

// Looks just at the kind of data, URLs or an image; whether the content can be used is decided on
// the drop.
void FeedbackDotButton::dragEnterEvent(QDragEnterEvent *event) {
    const QMimeData *data = event->mimeData();
    if (!data || !(data->hasUrls() || data->hasImage())) {
        event->ignore();
        return;
    }
    // Copy is set in place of the proposed action, so the source does not take the drop for a move
    // and remove its files.
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void FeedbackDotButton::dropEvent(QDropEvent *event) {
    // The palette opens only if the conversation took something; a refused drop is ignored and
    // changes nothing here.
    if (!event->mimeData() || !TRVFeedbackChatVM::shared().acceptItemProviders(*event->mimeData())) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    showFeedbackPalette(this);
}

void FeedbackDotButton::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The circle sits 1 px above the centre, which leaves more room below for the shadow.
    const QRectF circle((width() - diameter) / 2.0, (height() - diameter) / 2.0 - 1, diameter, diameter);
    painter.setPen(Qt::NoPen);
    // The shadow: black at 25 %, 2 px down.
    for (int i = 5; i >= 1; --i) {
        // Five ellipses from large to small lie on top of each other, with alphas 10, 12, 16, 21
        // and 32 by whole-number division. The largest reaches 2.5 px beyond the circle, so the
        // shadow darkens towards the middle and fades at the edge.
        painter.setBrush(QColor(0, 0, 0, 64 / (i + 1)));
        painter.drawEllipse(circle.translated(0, 2).adjusted(-i / 2.0, -i / 2.0, i / 2.0, i / 2.0));
    }
    painter.setBrush(TRVTheme::green());
    painter.drawEllipse(circle);
    const int glyph = 20;
    painter.drawPixmap(QPointF(circle.center().x() - glyph / 2.0, circle.center().y() - glyph / 2.0),
                       TRVIcons::pixmap(QStringLiteral("exclamationmark.bubble.fill"), Qt::white, glyph, devicePixelRatioF()));
    // The attachments waiting for the next report.
    if (!m_following) return;
    const qsizetype waiting = TRVFeedbackChatVM::shared().pending().size();
    // Stores the number being painted, so conversationChanged compares against what is on screen.
    m_badgeCount = waiting;
    if (waiting == 0) return;
    // Reaches 2 px beyond the circle at the top and on the right, still within the widget's
    // margin.
    const QRectF badge(circle.right() - 14, circle.top() - 2, 16, 16);
    painter.setBrush(TRVTheme::red());
    painter.drawEllipse(badge);
    painter.setPen(Qt::white);
    QFont small = font();
    small.setPixelSize(10);
    small.setBold(true);
    painter.setFont(small);
    painter.drawText(badge, Qt::AlignCenter, QString::number(waiting));
}

WindowTopBar::WindowTopBar(AppState &state, QWidget *parent) : QToolBar(parent), m_state(state) {
    setObjectName(QStringLiteral("TopBar"));
    setMovable(false);
    setFloatable(false);
    setContextMenuPolicy(Qt::PreventContextMenu);
    setFixedHeight(barHeight);
    setPalette(chromeBarPalette(palette()));
    setContentsMargins(20, 0, 14, 0);
    layout()->setSpacing(12);
    const QColor &tint = TRVTheme::ink();

    // The palette is looked up as "Links" although the button reads "Projects"; the two strings
    // are independent, and renaming the label must not touch the other.
    m_projects = new TRVChromeButton(QStringLiteral("Projects"), QStringLiteral("globe"), tint,
                                     [] { togglePalette(QStringLiteral("Links")); }, this);
    m_projects->setToolTip(TRVShortcuts::withShortcut(
        QStringLiteral("Show or hide the Projects palette — saved connections and local folders"),
        TRVCommand::toggleProjectsPalette));
    addItem(m_projects);

    m_linkFolder = new TopBarFilledButton(QStringLiteral("Link Folder"), QStringLiteral("folder.badge.plus"),
                                          TRVTheme::brightGreen(), 12, this);
    m_linkFolder->setToolTip(QStringLiteral("Choose a local folder to work in"));
    connect(m_linkFolder, &QAbstractButton::clicked, this, [this] { m_state.lifecycle().chooseAndOpenLocalFolder(); });
    addItem(m_linkFolder);

    // The expanding widget takes up the free width and pushes the items after it to the far end,
    // keeping at least 12 px when the bar is narrow.
    auto *space = new QWidget(this);
    space->setMinimumWidth(12);
    space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    addItem(space);

    m_busy = new QProgressBar(this);
    m_busy->setObjectName(QStringLiteral("BusyIndicator"));
    // Equal limits make the progress bar run without an end, as no amount of progress is known.
    m_busy->setRange(0, 0);
    m_busy->setTextVisible(false);
    m_busy->setFixedSize(48, 8);
    addItem(m_busy);

    // The two buttons share one toolbar item, so they sit 4 px apart and not the bar's 12. They
    // therefore have no actions of their own, and refresh enables them directly.
    auto *browserGroup = new QWidget(this);
    auto *browserRow = new QHBoxLayout(browserGroup);
    browserRow->setContentsMargins(0, 0, 0, 0);
    browserRow->setSpacing(4);
    // No browser given: the one chosen in Settings, else the system default.
    m_previewInBrowser = new TRVChromeButton(QStringLiteral("Preview in Browser"), QStringLiteral("safari"), tint,
                                             [this] { m_state.sitePreview().openInBrowser(); }, browserGroup);
    m_previewInBrowser->setToolTip(TRVShortcuts::withShortcut(
        QStringLiteral("Open the preview in the browser chosen in Settings, or in your system default browser, "
                       "served by the local web server"),
        TRVCommand::previewInBrowser));
    // Takes its height from the button beside it, so the pair lines up.
    m_browserMenu = new TopBarSymbolButton(QStringLiteral("chevron.down"), 9, QSize(22, m_previewInBrowser->sizeHint().height()),
                                           browserGroup);
    m_browserMenu->setToolTip(QStringLiteral("Open the preview in a specific browser"));
    // One menu is kept and filled again at each opening.
    m_browserPopup = new QMenu(this);
    connect(m_browserMenu, &QAbstractButton::clicked, this, &WindowTopBar::openBrowserMenu);
    browserRow->addWidget(m_previewInBrowser);
    browserRow->addWidget(m_browserMenu);
    addItem(browserGroup);

    m_download = new TRVChromeButton(QStringLiteral("Download"), QStringLiteral("arrow.down"), tint, [this] {
        // The operation receives the state as an argument and captures nothing, so it holds no
        // pointer to the bar while it runs.
        startFromBar(m_state, [](AppState &s) { return s.publisher().downloadSelectedFileAgain(); });
    }, this);
    addItem(m_download);
    m_upload = new TRVChromeButton(QStringLiteral("Upload"), QStringLiteral("arrow.up"), tint, [this] {
        startFromBar(m_state, [](AppState &s) { return s.publisher().saveAndUpload(); });
    }, this);
    addItem(m_upload);
    m_transfer = new TRVChromeButton(QStringLiteral("Transfer"), QStringLiteral("arrow.up.arrow.down"), tint,
                                     [] { togglePalette(QStringLiteral("Transfer")); }, this);
    addItem(m_transfer);

    m_feedback = new TopBarSymbolButton(QStringLiteral("exclamationmark.bubble"), 14, QSize(10 + 14 + 10, 5 + 16 + 5), this);
    m_feedback->setToolTip(feedbackHelp());
    connect(m_feedback, &QAbstractButton::clicked, this, [this] { showFeedbackPalette(this); });
    addItem(m_feedback);

    // The window's content view presents the result.
    m_checkOnline = new TRVChromeButton(QStringLiteral("Check Online"), QStringLiteral("checkmark.icloud"), tint, [this] {
        startFromBar(m_state, [](AppState &s) { return s.sitePreview().checkOnline(); });
    }, this);
    m_checkOnline->setToolTip(QStringLiteral("Check whether the site is published and reachable at its public URL"));
    addItem(m_checkOnline);

    m_publish = new TopBarFilledButton(QStringLiteral("Publish"), QString(), TRVTheme::green(), 14, this);
    m_publish->setToolTip(TRVShortcuts::withShortcut(QStringLiteral("Upload all modified files"), TRVCommand::publishChanges));
    connect(m_publish, &QAbstractButton::clicked, this, [this] {
        startFromBar(m_state, [](AppState &s) { return s.publisher().publishChanges(); });
    });
    addItem(m_publish);

    // Not added through addItem: the badge is a plain child of the bar, outside its layout, and
    // free to overlap the Transfer button.
    m_uploadBadge = new TopBarBadge(m_transfer, TRVTheme::green(), this);

    // Takes no arguments, so it fits signals of different signatures; whatever they carry is
    // dropped, and refresh reads the model anew.
    const auto refreshBar = [this] { refresh(); };
    connect(&m_state.tabs(), &Tabs::selectedFileIDChanged, this, refreshBar);
    connect(&m_state.tabs(), &Tabs::openFilesChanged, this, refreshBar);
    connect(&m_state.tabs(), &Tabs::tabModifiedChanged, this, refreshBar);
    connect(&m_state.session(), &ServerSession::connectionStateChanged, this, refreshBar);
    connect(&m_state.session(), &ServerSession::activeConnectionChanged, this, refreshBar);
    connect(&m_state, &AppState::localFolderChanged, this, refreshBar);
    connect(&m_state, &AppState::activeProjectIDChanged, this, refreshBar);
    connect(&m_state.badges(), &SyncBadges::syncStatesChanged, this, refreshBar);
    connect(&m_state.badges(), &SyncBadges::remoteSyncStatesChanged, this, refreshBar);
    connect(&m_state.status(), &WindowStatus::isBusyChanged, this, refreshBar);
    connect(&m_state.status(), &WindowStatus::isCheckingOnlineChanged, this, refreshBar);
    connect(&m_state.sites(), &TRVSiteSettingsStore::sitesChanged, this, refreshBar);
    connect(&TRVTransferRegistry::shared(), &TRVTransferRegistry::transfersChanged, this, refreshBar);
    // Browsers can be installed or removed while another application is in front, so the list is
    // read again on return.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState appState) {
        if (appState == Qt::ApplicationActive) refreshBrowsers();
    });
    connect(&Preferences::standard(), &Preferences::changed, this, [this](const QString &key) {
        if (key == QLatin1String(TRVBrowser::preferenceKey)) refreshBrowsers();
    });
    // Ends in refresh, which gives the items their first state. It has to come last, since refresh
    // dereferences the items and their actions without checking.
    refreshBrowsers();
}

// The toolbar sets a widget's enabled state from its action, so the state the widget came with is
// carried over to the action. Items must be added here, or refresh and isItemShown won't find them
// in m_actions.
QAction *WindowTopBar::addItem(QWidget *item) {
    const bool enabled = item->isEnabled();
    QAction *action = addWidget(item);
    action->setEnabled(enabled);
    m_actions.insert(item, action);
    return action;
}

// An item that was never added counts as not shown.
bool WindowTopBar::isItemShown(QWidget *item) const {
    const QAction *action = m_actions.value(item);
    return action && action->isVisible();
}

// Needs both a connection and a selected file. refresh uses it for Download, Upload and Publish
// alike.
bool WindowTopBar::canTransferSelectedFile(const AppState &state) {
    return state.session().isConnected() && state.tabs().selectedFileIndex().has_value();
}

// False without a selected file and for one whose source is remote.
bool WindowTopBar::canPreviewInBrowser(const AppState &state) {
    const auto index = state.tabs().selectedFileIndex();
    return index && !state.tabs().openFiles().at(*index).source.isRemote();
}

// An address counts only if it can be normalized, so text that is no usable URL keeps Check Online
// hidden. The key is read after the test that there is one.
bool WindowTopBar::hasSiteAddress(const AppState &state) {
    const std::optional<QString> key = state.windowSites().currentSiteKey();
    return key && TRVSiteSettings::normalizedBaseURL(state.sites().settings(*key).baseURL).has_value();
}

// Counts below one are left out: 2, 1 and 0 give "2 files to upload, 1 file to download". If
// nothing is left, a general description takes their place. The shortcut is added in both cases.
QString WindowTopBar::transferHelp(int pendingUploads, int pendingDownloads, int runningTransfers) {
    QStringList parts;
    const auto count = [&](int n, const char *one, const char *many) {
        if (n == 1) parts << QString::fromUtf8(one);
        else if (n > 1) parts << QString::number(n) + QString::fromUtf8(many);
    };
    count(pendingUploads, "1 file to upload", " files to upload");
    count(pendingDownloads, "1 file to download", " files to download");
    count(runningTransfers, "1 transfer running", " transfers running");
    const QString what = parts.isEmpty() ? QStringLiteral("uploads and downloads to the server") : parts.join(QStringLiteral(", "));
    return TRVShortcuts::withShortcut(QStringLiteral("Show or hide the Transfer palette — ") + what,
                                      TRVCommand::toggleTransferPalette);
}

// An empty result hides the badge. 99 is still written out, while 100 becomes "99+", which keeps
// the badge narrow.
QString WindowTopBar::uploadBadgeText(int pendingUploads) {
    if (pendingUploads < 1) return {};
    return pendingUploads < 100 ? QString::number(pendingUploads) : QStringLiteral("99+");
}

void WindowTopBar::refreshBrowsers() {
    m_browsers = TRVBrowser::installed();
    std::optional<TRVBrowser> target;
    // The system default is asked for only when no browser is set in the preferences.
    if (const std::optional<QUrl> preferred = TRVBrowser::preferredAppURL()) target = TRVBrowser::fromAppURL(*preferred);
    else target = TRVBrowser::systemDefault();
    m_defaultBrowserID.reset();
    if (target) {
        const QUrl wanted = target->url.adjusted(QUrl::NormalizePathSegments);
        for (const TRVBrowser &browser : std::as_const(m_browsers)) {
            // Both addresses are normalized before comparing, so "/a/../b" matches "/b". The path
            // stored is the one from the installed list, because openBrowserMenu compares it with
            // that list's entries; without a match no entry is marked.
            if (browser.url.adjusted(QUrl::NormalizePathSegments) == wanted) {
                m_defaultBrowserID = browser.url.path();
                break;
            }
        }
    }
    // The browser list decides whether the menu button is enabled, so the bar is brought up to
    // date too.
    refresh();
}

void WindowTopBar::openBrowserMenu() {
    // Reads the list again before the menu is built, so it shows the browsers installed now. This
    // also updates the button, which may turn disabled if none is left; then no menu opens.
    refreshBrowsers();
    m_browserPopup->clear();
    if (!m_browserMenu->isEnabled()) return;
    for (const TRVBrowser &browser : std::as_const(m_browsers)) {
        QString title = browser.name;
        // With no default known, the empty optional equals no path and no title gets the suffix.
        if (m_defaultBrowserID == browser.url.path()) title += QStringLiteral(" (Default)");
        // Plain text: an "&" in a name is no mnemonic.
        title.replace(QLatin1Char('&'), QStringLiteral("&&"));
        QAction *entry = m_browserPopup->addAction(QIcon(TRVBrowser::icon(browser.url, 16)), title);
        // One preview in that browser; the choice in Settings stays.
        connect(entry, &QAction::triggered, this, [this, url = browser.url] { m_state.sitePreview().openInBrowser(url); });
    }
    // Opens at the button's lower left corner and returns at once; the choice arrives later
    // through the entry's signal.
    m_browserPopup->popup(m_browserMenu->mapToGlobal(QPoint(0, m_browserMenu->height())));
}

// Computes each value from the model and not from the signal that led here, so it can be called at
// any time and repeatedly. It expects the constructor to have created the items.
void WindowTopBar::refresh() {
    const bool connected = m_state.session().isConnected();
    const bool canTransfer = canTransferSelectedFile(m_state);
    m_actions.value(m_linkFolder)->setVisible(!m_state.hasLocalFolder());
    m_actions.value(m_busy)->setVisible(m_state.status().isBusy());
    // Through the items' actions: the bar sets a widget's enabled state from its action's.
    m_actions.value(m_download)->setEnabled(canTransfer);
    m_actions.value(m_upload)->setEnabled(canTransfer);
    m_actions.value(m_publish)->setEnabled(canTransfer);
    // The Transfer palette needs a connection but no selected file, unlike the three items above.
    m_actions.value(m_transfer)->setEnabled(connected);
    const int uploads = m_state.badges().pendingUploadCount();
    m_transfer->setToolTip(transferHelp(uploads, m_state.badges().pendingDownloadCount(), TRVTransferRegistry::shared().runningCount()));
    // With no pending uploads the text is empty and the badge disappears.
    m_uploadBadge->setText(uploadBadgeText(uploads));
    const bool canPreview = canPreviewInBrowser(m_state);
    m_previewInBrowser->setEnabled(canPreview);
    // The menu also needs at least one installed browser; the button beside it works without that
    // list.
    m_browserMenu->setEnabled(canPreview && !m_browsers.isEmpty());
    m_actions.value(m_checkOnline)->setVisible(hasSiteAddress(m_state));
    // Disabled while a check runs, so a second one can't be started from here.
    m_actions.value(m_checkOnline)->setEnabled(!m_state.status().isCheckingOnline());
}

// Paints the whole background itself without calling the base class, so the style's own toolbar
// drawing does not appear. The items are child widgets and are drawn on top.
void WindowTopBar::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0, TRVTheme::paper());
    gradient.setColorAt(1, TRVTheme::paperShade());
    painter.fillRect(rect(), gradient);
}
