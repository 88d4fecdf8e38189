/*
 * Builds a floating panel that edits one window's project search, lists its matches and starts its
 * Replace All. Edits go from the controls to the TRVProjectSearch, whose changed signal brings the
 * view back through update(), so the search holds the state and the controls mirror it. The
 * controller keeps one panel at a time and rebinds it, through setSearch() and bind(), to the
 * search of the window that asked for it. Closing the panel saves its frame and makes the
 * controller drop it, so the next show() builds a new one from the saved frame.
 */
#include "app/search/find_in_project.h"

#include "app/dialogs/dialogs.h"
#include "app/common/main_windows.h"
#include "app/search/find_in_project_results.h"
#include "app/common/theme.h"
#include "platform/detached_task.h"
#include "platform/frame_text.h"
#include "app/common/icons.h"
#include "platform/preferences.h"
#include "search/project_search.h"
#include "state/app_state.h"
#include "state/project_search_window.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

QFont pixelFont(int size) {
    QFont font = QApplication::font();
    font.setPixelSize(size);
    return font;
}

QColor secondaryColor(const QWidget *widget) { return widget->palette().color(QPalette::PlaceholderText); }

// Writes the colour to all three palette groups, so the text keeps it when the panel loses focus
// or the widget is disabled.
void setTextColor(QWidget *widget, const QColor &colour) {
    QPalette palette = widget->palette();
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::WindowText, colour);
    widget->setPalette(palette);
}

// The contrast of two colours as the web's accessibility rules measure it (1 to 21).
qreal contrastRatio(const QColor &a, const QColor &b) {
    // Each channel is turned from its stored sRGB value into linear light before the weighted sum,
    // so white gives 1 and black 0.
    const auto luminance = [](const QColor &c) {
        const auto channel = [](qreal v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const qreal la = luminance(a), lb = luminance(b);
    // The lighter colour goes on top, so the order of the arguments doesn't matter. White on black
    // gives 1.05 / 0.05 = 21, and two equal colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The scope's two segments drawn as one control: the chosen one filled with
// the selection colour, its title legible on it, in a light or a dark theme.
void styleScopeSegments(QToolButton *first, QToolButton *second) {
    const QPalette palette = QApplication::palette();
    const QColor button = palette.color(QPalette::Button);
    const QColor text = palette.color(QPalette::ButtonText);
    // The border is six parts button to four parts text, so it shows in either theme: a channel of
    // 1.0 in the button and 0.0 in the text gives 0.6.
    const QColor edge = QColor::fromRgbF(float(button.redF() * 0.6 + text.redF() * 0.4),
                                         float(button.greenF() * 0.6 + text.greenF() * 0.4),
                                         float(button.blueF() * 0.6 + text.blueF() * 0.4));
    QColor chosen = palette.color(QPalette::Highlight);
    const QColor chosenText = palette.color(QPalette::HighlightedText);
    // Light text needs a darker fill and dark text a lighter one, so the text's lightness picks
    // the direction of the steps below.
    const bool lightText = chosenText.lightness() >= 128;
    // Each step changes the fill's brightness by a factor of 1.12, until the contrast reaches 4.5.
    // The limit of 12 steps, a factor of about 3.9 in all, ends the loop where the ratio can't be
    // reached: black, for one, stays black however often it is lightened.
    for (int step = 0; step < 12 && contrastRatio(chosen, chosenText) < 4.5; ++step)
        chosen = lightText ? chosen.darker(112) : chosen.lighter(112);
    const QString common = QStringLiteral("QToolButton { color: %1; background: %2; border: 1px solid %3; padding: 3px 10px; }"
                                          "QToolButton:checked { color: %4; background: %5; border-color: %5; }")
                               .arg(text.name(), button.name(), edge.name(), chosenText.name(), chosen.name());
    first->setStyleSheet(common + QStringLiteral("QToolButton { border-top-left-radius: 5px; border-bottom-left-radius: 5px; }"));
    // The second segment has no left border, so the edge between the two is drawn once, by the
    // first.
    second->setStyleSheet(common + QStringLiteral("QToolButton { border-left: none; border-top-right-radius: 5px;"
                                                  " border-bottom-right-radius: 5px; }"));
}

QWidget *busyIndicator(QWidget *parent) {
    auto *bar = new QProgressBar(parent);
    // An empty range makes QProgressBar show a running busy bar instead of a percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(40, 8);
    return bar;
}

QFrame *divider(QWidget *parent) {
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// Only exactly 1 takes the singular: "1 match", but "0 matches" and "12 matches".
QString counted(qint64 n, const char *one, const char *many) {
    return QString::number(n) + QLatin1Char(' ') + QLatin1String(n == 1 ? one : many);
}

// The window whose model is the given one, if it is open.
QWidget *windowOf(const AppState &app) { return windowOfModel(&app); }

} // namespace

// ---- View ----

TRVFindInProjectView::TRVFindInProjectView(TRVProjectSearch &search, QWidget *parent) : QWidget(parent) {
    setMinimumSize(TRVFindInProjectController::minimumSize);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *header = new QWidget(this);
    auto *headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(12, 12, 12, 12);
    headerColumn->setSpacing(8);
    column->addWidget(header);

    // Scope: the two segments, then the caption.
    auto *scopeBlock = new QVBoxLayout;
    scopeBlock->setSpacing(6);
    auto *segments = new QHBoxLayout;
    segments->setSpacing(0);
    // A button group is exclusive by default, so checking one segment unchecks the other.
    auto *scopeGroup = new QButtonGroup(this);
    // Adds to the row as it creates, so the order of the calls is the order from left to right.
    const auto segment = [&](const QString &title) {
        auto *button = new QToolButton(header);
        button->setText(title);
        button->setCheckable(true);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        scopeGroup->addButton(button);
        segments->addWidget(button);
        return button;
    };
    m_currentProject = segment(QStringLiteral("Current Project"));
    m_allProjects = segment(QStringLiteral("All Projects"));
    styleScopeSegments(m_currentProject, m_allProjects);
    segments->addStretch(1);
    scopeBlock->addLayout(segments);
    auto *captionRow = new QHBoxLayout;
    captionRow->setSpacing(4);
    m_captionIcon = new QLabel(header);
    m_caption = new QLabel(header);
    m_caption->setFont(pixelFont(11));
    // Plain text, so a project name that holds markup characters is shown as it is written.
    m_caption->setTextFormat(Qt::PlainText);
    setTextColor(m_caption, secondaryColor(this));
    captionRow->addWidget(m_captionIcon);
    captionRow->addWidget(m_caption, 1);
    scopeBlock->addLayout(captionRow);
    headerColumn->addLayout(scopeBlock);

    m_query = new QLineEdit(header);
    m_query->setPlaceholderText(QStringLiteral("Find"));
    m_query->installEventFilter(this);
    headerColumn->addWidget(m_query);
    m_replacement = new QLineEdit(header);
    m_replacement->setPlaceholderText(QStringLiteral("Replace with"));
    headerColumn->addWidget(m_replacement);

    auto *options = new QHBoxLayout;
    options->setSpacing(12);
    const auto option = [&](const QString &title) {
        auto *box = new QCheckBox(title, header);
        box->setFont(pixelFont(11));
        options->addWidget(box);
        return box;
    };
    m_case = option(QStringLiteral("Match Case"));
    m_word = option(QStringLiteral("Whole Word"));
    m_regex = option(QStringLiteral("Regular Expression"));
    options->addStretch(1);
    headerColumn->addLayout(options);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    // Stop with its busy bar and Find share the left end of the row, and update() shows one or the
    // other. The count, busy bar and Stop of a Replace All sit on the right in the same way, but
    // beside a button that stays.
    m_stop = new QPushButton(QStringLiteral("Stop"), header);
    m_stop->setAutoDefault(false);
    m_searching = busyIndicator(header);
    m_find = new QPushButton(QStringLiteral("Find"), header);
    // The panel's Return-key button; the others never take Return.
    m_find->setDefault(true);
    m_replacedCount = new QLabel(header);
    m_replacedCount->setFont(pixelFont(11));
    setTextColor(m_replacedCount, secondaryColor(this));
    m_replacing = busyIndicator(header);
    m_stopReplacing = new QPushButton(QStringLiteral("Stop"), header);
    m_stopReplacing->setAutoDefault(false);
    m_replaceAll = new QPushButton(QStringLiteral("Replace All"), header);
    m_replaceAll->setAutoDefault(false);
    buttons->addWidget(m_stop);
    buttons->addWidget(m_searching);
    buttons->addWidget(m_find);
    buttons->addStretch(1);
    buttons->addWidget(m_replacedCount);
    buttons->addWidget(m_replacing);
    buttons->addWidget(m_stopReplacing);
    buttons->addWidget(m_replaceAll);
    headerColumn->addLayout(buttons);

    column->addWidget(divider(this));

    m_model = new TRVProjectResultsModel(this);
    m_results = new QTreeView(this);
    m_results->setHeaderHidden(true);
    // The tree is used as a flat list: file rows and match rows are both top level, which lets
    // openRow() find its target from the row number alone. Folding a file goes through the search,
    // not through the tree's own expansion.
    m_results->setRootIsDecorated(false);
    m_results->setIndentation(0);
    m_results->setItemsExpandable(false);
    m_results->setFrameShape(QFrame::NoFrame);
    m_results->setSelectionMode(QAbstractItemView::NoSelection);
    m_results->setFocusPolicy(Qt::NoFocus);
    m_results->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    m_results->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_results->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_results->setMouseTracking(true);
    m_results->setItemDelegate(new TRVProjectResultsDelegate(m_results));
    m_results->setModel(m_model);
    column->addWidget(m_results, 1);

    column->addWidget(divider(this));

    auto *statusBlock = new QWidget(this);
    auto *statusColumn = new QVBoxLayout(statusBlock);
    statusColumn->setContentsMargins(12, 6, 12, 6);
    statusColumn->setSpacing(4);
    m_status = new QLabel(statusBlock);
    m_status->setFont(pixelFont(11));
    m_status->setTextFormat(Qt::PlainText);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // One line: a long status never widens the panel.
    m_status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setTextColor(m_status, secondaryColor(this));
    statusColumn->addWidget(m_status);
    m_leftAlone = new QListWidget(statusBlock);
    m_leftAlone->setFont(pixelFont(11));
    m_leftAlone->setFrameShape(QFrame::NoFrame);
    m_leftAlone->setFocusPolicy(Qt::NoFocus);
    // The middle is cut, so the start of the path and the end of the reason stay readable.
    m_leftAlone->setTextElideMode(Qt::ElideMiddle);
    m_leftAlone->setSelectionMode(QAbstractItemView::NoSelection);
    statusColumn->addWidget(m_leftAlone);
    column->addWidget(statusBlock);

    // The signals used here, clicked and textEdited, come from the user's actions and not from
    // setChecked() or setText(). That lets update() write to the controls without sending the
    // values back to the search.
    connect(m_currentProject, &QToolButton::clicked, this, [this] { this->search().setScope(TRVSearchScope::currentProject); });
    connect(m_allProjects, &QToolButton::clicked, this, [this] { this->search().setScope(TRVSearchScope::allProjects); });
    connect(m_query, &QLineEdit::textEdited, this, [this](const QString &text) { this->search().setQuery(text); });
    connect(m_replacement, &QLineEdit::textEdited, this, [this](const QString &text) { this->search().setReplacement(text); });
    connect(m_case, &QCheckBox::clicked, this, [this](bool on) { this->search().setIsCaseSensitive(on); });
    connect(m_word, &QCheckBox::clicked, this, [this](bool on) { this->search().setIsWholeWord(on); });
    connect(m_regex, &QCheckBox::clicked, this, [this](bool on) { this->search().setIsRegex(on); });
    connect(m_find, &QPushButton::clicked, this, [this] {
        if (this->search().canSearch()) this->search().search();
    });
    connect(m_stop, &QPushButton::clicked, this, [this] { this->search().stop(); });
    connect(m_stopReplacing, &QPushButton::clicked, this, [this] { this->search().stopReplacing(); });
    connect(m_replaceAll, &QPushButton::clicked, this, &TRVFindInProjectView::confirmReplace);
    connect(m_results, &QTreeView::clicked, this, &TRVFindInProjectView::openRow);

    // Comes last, because bind() runs update(), which touches every control and the model created
    // above.
    bind(&search);
}

// Both connections are cut while the view is still whole. The base classes delete the children
// later, m_orphan among them, and no signal from a search may reach the view by then.
TRVFindInProjectView::~TRVFindInProjectView() {
    disconnect(m_changed);
    disconnect(m_destroyed);
}

// Needs a bound search. The pointer clears itself when the search is destroyed, and bind() then
// puts m_orphan in its place.
TRVProjectSearch &TRVFindInProjectView::search() const { return *m_search; }

void TRVFindInProjectView::setSearch(TRVProjectSearch &search) {
    if (&search != m_search) bind(&search);
}

void TRVFindInProjectView::bind(TRVProjectSearch *search) {
    disconnect(m_changed);
    disconnect(m_destroyed);
    if (!search) {
        // The window went with its search: what is left searches nothing.
        if (!m_orphan) m_orphan = new TRVProjectSearch(this);
        search = m_orphan;
    }
    m_search = search;
    // A question still waiting for the previous search to end is dropped, as it would otherwise be
    // asked about the new one.
    m_askAfterSearch = false;
    // Taken over before update() runs, so that a search with another scope isn't mistaken for a
    // change of scope and doesn't lose its results.
    m_shownScope = int(search->scope());
    m_changed = connect(search, &TRVProjectSearch::changed, this, &TRVFindInProjectView::update);
    if (search != m_orphan)
        m_destroyed = connect(search, &QObject::destroyed, this, [this] { bind(nullptr); });
    // The model has to follow the new search before update() calls its sync().
    m_model->setSearch(search);
    update();
}

bool TRVFindInProjectView::eventFilter(QObject *watched, QEvent *event) {
    if (watched == m_query && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent *>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // Taken here, so the panel's default button doesn't search a second time.
            if (search().canSearch()) search().search();
            // The key is consumed even when no search can run, so Return never goes on from the
            // query field to the dialog.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Puts the cursor in the query field each time the view is shown, ready for typing.
void TRVFindInProjectView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    m_query->setFocus(Qt::OtherFocusReason);
}

// Brings every control in line with the search. It runs on each changed signal and at the end of
// bind(), so it must stay cheap and must bear being called when nothing differs.
void TRVFindInProjectView::update() {
    TRVProjectSearch &s = search();
    // Results found in one scope don't answer for the other, so a change of scope clears them. The
    // new scope is noted first: if clearing signals a change and leads back here, the scopes
    // already match and it isn't cleared again.
    if (int(s.scope()) != m_shownScope) {
        m_shownScope = int(s.scope());
        s.clearResults();
    }
    m_currentProject->setChecked(s.scope() == TRVSearchScope::currentProject);
    m_allProjects->setChecked(s.scope() == TRVSearchScope::allProjects);
    updateCaption();
    // Set only when different, because setText() moves the cursor to the end. Without the test, a
    // letter typed in the middle of the query would throw the cursor out of place.
    if (m_query->text() != s.query()) m_query->setText(s.query());
    if (m_replacement->text() != s.replacement()) m_replacement->setText(s.replacement());
    m_case->setChecked(s.isCaseSensitive());
    m_word->setChecked(s.isWholeWord());
    m_regex->setChecked(s.isRegex());

    const bool searching = s.isSearching();
    m_stop->setVisible(searching);
    m_searching->setVisible(searching);
    m_find->setVisible(!searching);
    m_find->setEnabled(s.canSearch());
    // A Replace All runs on while the window goes on: how far it got, and Stop.
    m_replacing->setVisible(s.isReplacing());
    m_stopReplacing->setVisible(s.isReplacing());
    m_replacedCount->setVisible(s.isReplacing());
    // Reads "1 file" or "3 files"; zero takes the plural too.
    m_replacedCount->setText(QStringLiteral("%1 %2").arg(s.replacedFiles()).arg(
        s.replacedFiles() == 1 ? QStringLiteral("file") : QStringLiteral("files")));
    m_replaceAll->setEnabled(s.canReplaceAll());
    m_replaceAll->setToolTip(s.scope() == TRVSearchScope::allProjects
                                 ? QStringLiteral("Replace All is limited to the current project.")
                                 : QStringLiteral("Replace every match across the project"));

    m_model->sync();

    // The search Replace All started has ended: asks about what it found,
    // unless it was stopped or found nothing.
    if (m_askAfterSearch && !searching) {
        // Cleared before the question is queued, since confirmReplace() returns at once while it
        // is set.
        m_askAfterSearch = false;
        // Queued, so this update and the signal that caused it finish before the question comes
        // up. By then things may have moved on, and confirmReplace() checks the results again.
        if (s.resultsAreCurrent() && s.canReplaceAll())
            QMetaObject::invokeMethod(this, &TRVFindInProjectView::confirmReplace, Qt::QueuedConnection);
    }

    // After a Replace All, what it did, and the files it left alone under it.
    m_status->setText(s.replaceReport().isEmpty() ? s.status() : s.replaceReport());
    // The palette is rewritten only when the error state flips. The flag starts as false, which
    // matches the secondary colour set in the constructor.
    if (m_statusIsError != s.patternError()) {
        m_statusIsError = s.patternError();
        setTextColor(m_status, m_statusIsError ? TRVTheme::red() : secondaryColor(this));
    }
    const QList<TRVLeftAloneFile> &leftAlone = s.leftAlone();
    QStringList lines;
    for (const TRVLeftAloneFile &file : leftAlone)
        lines.append(file.reason.isEmpty() ? file.displayPath : file.displayPath + QStringLiteral(" \u2014 ") + file.reason);
    // The rows on screen are compared with the new lines, so that a change elsewhere in the search
    // doesn't rebuild the list and lose its scroll position.
    QStringList shown;
    for (int i = 0; i < m_leftAlone->count(); ++i) shown.append(m_leftAlone->item(i)->text());
    if (shown != lines) {
        m_leftAlone->clear();
        m_leftAlone->addItems(lines);
        // As tall as its lines, up to five; more scroll.
        const int row = lines.isEmpty() ? 0 : m_leftAlone->sizeHintForRow(0);
        // With rows 16 pixels high, seven lines give 5 * 16 = 80 pixels plus the frame on both
        // sides. An empty list uses a row height of 0, since there is no first row to measure.
        m_leftAlone->setFixedHeight(int(std::min<qsizetype>(lines.size(), 5)) * row + 2 * m_leftAlone->frameWidth());
    }
    m_leftAlone->setVisible(!leftAlone.isEmpty());
}

// Picks the caption by scope first, then by what there is to search. In the wide scope linked
// projects win over the open one: three give "Across 3 linked projects", and none falls back to
// the open project or to a hint about Settings.
void TRVFindInProjectView::updateCaption() {
    const TRVProjectSearch &s = search();
    QString symbol;
    QString text;
    if (s.scope() == TRVSearchScope::allProjects) {
        symbol = QStringLiteral("folder.badge.gearshape");
        const qsizetype linked = s.linkedProjectCount();
        if (linked >= 1)
            text = QStringLiteral("Across %1 linked %2").arg(linked).arg(linked == 1 ? QStringLiteral("project") : QStringLiteral("projects"));
        else if (s.hasLocalProject())
            text = QStringLiteral("Across the open project");
        else
            text = QStringLiteral("Link project folders in Settings \u25b8 Projects to search across them.");
    } else if (s.hasLocalProject()) {
        symbol = QStringLiteral("folder");
        text = QStringLiteral("In ") + s.projectName();
    } else {
        // The symbol stays empty here, which hides the icon below.
        text = QStringLiteral("Open a local folder to search in your project.");
    }
    m_caption->setText(text);
    // The icon is drawn again only when its symbol changes, as this runs on every update.
    if (symbol != m_captionSymbol) {
        m_captionSymbol = symbol;
        m_captionIcon->setPixmap(symbol.isEmpty() ? QPixmap()
                                                  : TRVIcons::pixmap(symbol, secondaryColor(this), 11, devicePixelRatioF()));
    }
    m_captionIcon->setVisible(!symbol.isEmpty());
}

// Asks before replacing, in up to two passes. With results that are out of date it starts a search
// and returns; update() calls it again when that search has ended, and the second pass asks.
void TRVFindInProjectView::confirmReplace() {
    // One question at a time: a second click does nothing while the alert is open or while the
    // search ahead of it runs.
    if (m_confirmingReplace || m_askAfterSearch) return;
    // The question counts what Replace All would replace now: results found
    // with other options, another query or cut short are searched again first.
    if (!search().resultsAreCurrent()) {
        if (!search().canSearch()) return;
        search().search();
        // Read after search() returns, so the flag is set only if a search is really under way and
        // there is an end to wait for.
        m_askAfterSearch = search().isSearching();
        return;
    }
    // Set before the alert starts and cleared when it is answered, which blocks further questions
    // in between.
    m_confirmingReplace = true;
    const qint64 matches = search().totalMatches();
    const qsizetype files = search().fileHits().size();
    TRVAlert alert;
    // Twelve matches in one file read "Replace 12 matches in 1 file?".
    alert.message = QStringLiteral("Replace %1 in %2?").arg(counted(matches, "match", "matches"), counted(files, "file", "files"));
    alert.informativeText = QStringLiteral("Open files are updated in the editor and left unsaved; other files are written to disk.");
    // The order matters: the answer is compared with 0 below, which stands for Replace All. Cancel
    // holds the Return key, so pressing Return out of habit replaces nothing.
    alert.buttons = {{QStringLiteral("Replace All"), {}, true}, {QStringLiteral("Cancel"), QKeySequence(Qt::Key_Return), false}};
    // The view, the search and the window can each go away while the alert waits, so the coroutine
    // holds guarded pointers and tests the view and the search before using them. It keeps the
    // search itself, not the view's current one, because the view may be bound to another by then.
    QPointer<TRVFindInProjectView> self(this);
    QPointer<TRVProjectSearch> asked(m_search);
    QPointer<QWidget> over(window());
    startDetached([self, asked, over, alert]() -> QCoro::Task<> {
        const int answer = co_await TRVDialogs::askAlert(alert, over);
        if (self) self->m_confirmingReplace = false;
        // The answer is for the search it was asked about.
        if (answer == 0 && asked) asked->replaceAll();
    });
}

// The model turns the row into a file index and a match index. A negative match index means the
// row is the file's own, and a click on it folds or unfolds that file.
void TRVFindInProjectView::openRow(const QModelIndex &index) {
    const auto [f, m] = m_model->locate(index.row());
    // Drops a click on a row that no longer stands for a file in the current results.
    if (f < 0 || f >= search().fileHits().size()) return;
    // Copies: opening a match may change the results under them.
    const TRVProjectFileHits file = search().fileHits().at(f);
    if (m < 0) {
        search().toggleCollapsed(file.id);
        return;
    }
    if (m < file.matches.size()) search().openMatch(file, file.matches.at(m).range);
}

// ---- Panel ----

TRVFindInProjectPanel::TRVFindInProjectPanel(TRVProjectSearch &search, QWidget *over)
    : QDialog(over, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setWindowTitle(QStringLiteral("Find in Project"));
    setModal(false);
    // Stays up while the application is in the background.
    setAttribute(Qt::WA_MacAlwaysShowToolWindow);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_view = new TRVFindInProjectView(search, this);
    layout->addWidget(m_view);
    setMinimumSize(TRVFindInProjectController::minimumSize);
    // Every move or resize restarts this timer, so a drag is written once it has rested for half a
    // second and not at each step.
    m_saveTimer.setSingleShot(true);
    m_saveTimer.setInterval(500);
    connect(&m_saveTimer, &QTimer::timeout, this, &TRVFindInProjectPanel::saveFrame);
}

void TRVFindInProjectPanel::saveFrame() {
    // Whatever was waiting to be saved is covered by this write, so the timer must not fire again
    // for it.
    m_saveTimer.stop();
    // This is the area without the title bar, the same one setGeometry() takes when the frame is
    // restored, so the panel doesn't creep between uses.
    const QRect frame = geometry();
    if (!frame.isValid()) return;
    Preferences::standard().setString(TRVFindInProjectController::frameName, windowFrameText(frame));
}

// Saves while the panel still has its frame, then tells the controller, which lets go of the
// panel. Escape ends here too, through reject().
void TRVFindInProjectPanel::closeEvent(QCloseEvent *event) {
    saveFrame();
    event->accept();
    emit closed();
}

bool TRVFindInProjectPanel::event(QEvent *event) {
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
        // Only a visible panel schedules a save, so placing it before it is shown doesn't count as
        // the user moving it.
        if (isVisible()) m_saveTimer.start();
        break;
    case QEvent::Hide:
        // A save still waiting is written at once. After a close there is none, because
        // closeEvent() has saved and stopped the timer.
        if (m_saveTimer.isActive()) saveFrame();
        break;
    default: break;
    }
    return QDialog::event(event);
}

// ---- Controller ----

const QString TRVFindInProjectController::frameName = QStringLiteral("TRVFindInProject");

// Created on the first call and owned by the application object, so that call must come after the
// QApplication exists.
TRVFindInProjectController &TRVFindInProjectController::shared() {
    static TRVFindInProjectController *controller = new TRVFindInProjectController(qApp);
    return *controller;
}

// Gives nothing when the preference is missing, can't be parsed or lies off every screen; show()
// then centres the panel.
std::optional<QRect> TRVFindInProjectController::savedFrame() {
    const auto text = Preferences::standard().stringValue(frameName);
    std::optional<QRect> frame = text ? parseWindowFrameText(*text) : std::nullopt;
    if (!frame) return std::nullopt;
    // A stored size below the minimum is raised in each direction on its own: 300 by 500 becomes
    // 360 by 500. This comes before the screen test, which then judges the frame as it will be
    // used.
    frame->setSize(frame->size().expandedTo(minimumSize));
    const QList<QScreen *> screens = QGuiApplication::screens();
    // Touching the usable area of one screen is enough. A frame left on a monitor that is no
    // longer connected fails this and is dropped.
    if (!std::any_of(screens.begin(), screens.end(),
                     [&](const QScreen *screen) { return screen->availableGeometry().intersects(*frame); }))
        return std::nullopt;
    return frame;
}

void TRVFindInProjectController::show(AppState &app) {
    TRVProjectSearch &search = app.projectSearch();
    // Done before the view is bound, because binding reads the search at once to fill the
    // controls.
    search.setApp(app.searchWindow());
    QWidget *over = windowOf(app);
    if (m_panel) {
        m_panel->view()->setSearch(search);
        // With no window found for the model, the panel stays over the one it has.
        if (over && m_panel->parentWidget() != over) {
            // Over the window it now acts on, where it was.
            const QRect frame = m_panel->geometry();
            // The flags are passed along because setParent() without them would turn the panel
            // into an embedded child widget. Changing the parent also hides the panel and can move
            // it, hence the saved frame and the show() below.
            m_panel->setParent(over, m_panel->windowFlags());
            m_panel->setGeometry(frame);
        }
        m_panel->show();
        m_panel->raise();
        m_panel->activateWindow();
        return;
    }
    auto *panel = new TRVFindInProjectPanel(search, over);
    if (const std::optional<QRect> frame = savedFrame()) {
        panel->setGeometry(*frame);
    } else {
        QScreen *screen = over ? over->screen() : QGuiApplication::primaryScreen();
        // On a usable area of 1440 by 900 at the origin, the 420 by 520 panel gets its top left
        // corner at 510, 190.
        QRect centred(QPoint(0, 0), contentSize);
        if (screen) centred.moveCenter(screen->availableGeometry().center());
        panel->setGeometry(centred);
    }
    // The signal comes from inside the panel's own closeEvent(), so the panel is deleted later,
    // not here. The comparison keeps a late signal from an old panel from clearing a newer one.
    connect(panel, &TRVFindInProjectPanel::closed, this, [this, panel] {
        if (m_panel == panel) m_panel = nullptr;
        panel->deleteLater();
    });
    // A guarded pointer: the panel is a child of the window it floats over and is deleted with it.
    // The pointer is then null, and the next show() builds a new panel.
    m_panel = panel;
    panel->show();
    panel->raise();
    panel->activateWindow();
}
