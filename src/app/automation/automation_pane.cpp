/*
 * Shows and drives the local automation settings: the on/off switch, the server's status, and the
 * MCP bridge offered to Claude Code and other clients. The command server and the registration
 * object hold the state; their change signals lead to redrawStatus or redrawClaude, which read it
 * afresh, and a one-second tick refreshes the status while the pane is shown. Clicks go the other
 * way, into the server, the clipboard or detached tasks. build must run before the first redraw,
 * because the redraws use its widgets unchecked. Long values sit in a label that folds them for
 * display and keeps the full text for copying.
 */
#include "app/automation/automation_pane.h"
#include "app/common/settings_pane_style.h"

#include "automation/command_server.h"
#include "platform/clock.h"
#include "platform/detached_task.h"
#include "app/common/icons.h"
#include "platform/preferences.h"

#include <QCheckBox>
#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QFontDatabase>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

using TRVSettingsStyle::green;
using TRVSettingsStyle::red;
using TRVSettingsStyle::secondaryColor;
using TRVSettingsStyle::setTextColor;

QLabel *makeCaption(const QString &text, QWidget *parent, bool secondary = true) {
    return TRVSettingsStyle::caption(text, parent, secondary);
}

QLabel *makeSectionTitle(const QString &text, QWidget *parent) { return TRVSettingsStyle::heading(text, parent); }

QFrame *makeSeparator(QWidget *parent) {
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

// Starts hidden; redraw shows it while m_copied equals the key. A new key therefore needs its own
// line in redraw, or its mark never appears.
QLabel *makeCopiedMark(QWidget *parent, const QString &key) {
    QLabel *mark = makeCaption(QStringLiteral("Copied"), parent);
    mark->setWordWrap(false);
    mark->setObjectName(QStringLiteral("copied.") + key);
    mark->setVisible(false);
    return mark;
}

// The most lines a value is cut to; relayout sizes the elided text from it.
constexpr int valueLines = 3;

} // namespace

TRVElidedValueLabel::TRVElidedValueLabel(QWidget *parent) : QLabel(parent) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(11);
    setFont(font);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    setTextFormat(Qt::PlainText);
    // The text's own width must not count in the layout: otherwise a long path would widen the
    // pane, and each refolding would change the width it was folded for. The minimum below keeps
    // the label from shrinking to nothing.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setMinimumWidth(80);
}

// Keeps the uncut text for the tooltip and for copying, since text() holds the shortened form with
// line breaks in it.
void TRVElidedValueLabel::setFullText(const QString &text) {
    m_fullText = text;
    setToolTip(text);
    relayout();
}

// The folds depend on the width, so they are worked out again whenever it changes.
void TRVElidedValueLabel::resizeEvent(QResizeEvent *event) {
    QLabel::resizeEvent(event);
    relayout();
}

// Cuts the middle so the text fills at most three lines, then breaks it where each line is full.
void TRVElidedValueLabel::relayout() {
    const QFontMetrics metrics(font());
    // Before the first layout the contents can be very narrow or empty; the floor of 40 pixels
    // keeps the sums below meaningful.
    const int width = std::max(contentsRect().width(), 40);
    // A quarter of a line is held back because a line breaks before the character that would
    // overflow it, leaving a little unused at its end. At a width of 200 the text is cut to 600 -
    // 50 = 550 pixels, which then folds into three lines of up to 200.
    const QString elided = metrics.elidedText(m_fullText, Qt::ElideMiddle, width * valueLines - width / 4);
    QStringList lines;
    QString line;
    for (const QChar c : elided) {
        // The break is made by hand, character by character, as a path may offer no spaces to wrap
        // at. A line takes at least one character even if that alone is too wide, so no empty line
        // is ever added.
        if (!line.isEmpty() && metrics.horizontalAdvance(line + c) > width) {
            lines.append(line);
            line.clear();
        }
        line += c;
    }
    if (!line.isEmpty()) lines.append(line);
    const QString shown = lines.join(QLatin1Char('\n'));
    // Setting a label's text asks for a new layout, which may resize it and come back here;
    // leaving an unchanged text alone ends that round.
    if (text() != shown) setText(shown);
}

// The server is held by reference and must outlive the pane. Null preferences mean the standard
// ones. The signals are connected after build, so that no redraw meets a missing widget, and the
// tick is set up here but started by showEvent.
AutomationPane::AutomationPane(TRVCommandServer &server, Preferences *preferences, QWidget *parent)
    : QWidget(parent), m_server(server), m_preferences(preferences), m_claude(new TRVClaudeCodeRegistration(this)),
      m_timerClock(TRVClock::system()), m_tick(new QTimer(this)) {
    setObjectName(QStringLiteral("AutomationPane"));
    m_bridgeLocator = [this] { return m_server.bridgeExecutablePath(); };
    build();
    connect(&m_server, &TRVCommandServer::activePortChanged, this, &AutomationPane::redrawStatus);
    connect(&m_server, &TRVCommandServer::lastErrorChanged, this, &AutomationPane::redrawStatus);
    connect(&m_server, &TRVCommandServer::clientsSeenChanged, this, &AutomationPane::redrawStatus);
    connect(m_claude, &TRVClaudeCodeRegistration::statusChanged, this, &AutomationPane::redrawClaude);
    connect(m_claude, &TRVClaudeCodeRegistration::busyChanged, this, &AutomationPane::redrawClaude);
    connect(m_claude, &TRVClaudeCodeRegistration::messageChanged, this, &AutomationPane::redrawClaude);
    m_tick->setInterval(1000);
    connect(m_tick, &QTimer::timeout, this, &AutomationPane::redrawStatus);
    redraw();
}

// Ends the wait of a "Copied" mark still showing, so its task needn't sleep on after the pane has
// gone.
AutomationPane::~AutomationPane() { m_copiedWait.request_stop(); }

// Takes effect from the next copy: a wait already under way holds the clock it started with.
void AutomationPane::setTimerClock(std::shared_ptr<TRVClock> clock) { m_timerClock = std::move(clock); }

// Asks the locator on each call and caches nothing, so a bridge that appears or disappears is
// noticed at the next redraw or click.
std::optional<QString> AutomationPane::bridgePath() const { return m_bridgeLocator(); }

// The locator must be callable, as the redraw calls it at once and an empty std::function throws.
// Its nullopt means there is no bridge and hides the bridge section.
void AutomationPane::setBridgeLocator(std::function<std::optional<QString>()> locator) {
    m_bridgeLocator = std::move(locator);
    redraw();
}

void AutomationPane::build() {
    auto *layout = new QVBoxLayout(this);

    m_switch = new QCheckBox(QStringLiteral("Allow Local Automation"), this);
    Preferences &prefs = m_preferences ? *m_preferences : Preferences::standard();
    // Set before toggled is connected: restoring the stored choice must not run switchChanged,
    // which would write the preference again and start the server. With nothing stored the switch
    // is off.
    m_switch->setChecked(prefs.boolValue(QString::fromLatin1(TRVCommandServer::enabledKey)).value_or(false));
    connect(m_switch, &QCheckBox::toggled, this, &AutomationPane::switchChanged);
    layout->addWidget(m_switch);
    layout->addWidget(makeCaption(
        QStringLiteral("Lets an AI assistant or another helper on this computer drive the app through MCP: "
                       "connections, project files, tabs, editing, find and replace, snippets, the AI chat, "
                       "validation, panels, preview and settings. The app listens on 127.0.0.1 only — never on the "
                       "network — and web pages are turned away, so only a program you started yourself can reach "
                       "it. Off by default: turn it on only while you are using such a helper."),
        this));
    layout->addWidget(makeSeparator(this));

    // Status block.
    auto *statusRow = new QHBoxLayout;
    m_statusIcon = new QLabel(this);
    m_statusLine = makeCaption(QString(), this, false);
    m_statusLine->setObjectName(QStringLiteral("statusLine"));
    statusRow->addWidget(m_statusIcon);
    statusRow->addWidget(m_statusLine, 1);
    layout->addLayout(statusRow);
    m_clientsLine = makeCaption(QString(), this);
    m_clientsLine->setObjectName(QStringLiteral("clientsLine"));
    layout->addWidget(m_clientsLine);
    m_errorLine = makeCaption(QString(), this, false);
    m_errorLine->setObjectName(QStringLiteral("errorLine"));
    setTextColor(m_errorLine, red);
    layout->addWidget(m_errorLine);
    layout->addWidget(makeSeparator(this));

    // Claude Code.
    layout->addWidget(makeSectionTitle(QStringLiteral("Claude Code"), this));
    // A child of the pane and not of the bridge section, because it is shown exactly when that
    // section is hidden.
    m_missingBridgeText = makeCaption(QString(), this);
    m_missingBridgeText->setObjectName(QStringLiteral("missingBridgeText"));
    layout->addWidget(m_missingBridgeText);
    m_bridgeSection = new QWidget(this);
    auto *bridgeLayout = new QVBoxLayout(m_bridgeSection);
    bridgeLayout->setContentsMargins(0, 0, 0, 0);
    bridgeLayout->addWidget(makeCaption(
        QStringLiteral("The MCP bridge ships inside this app. Register it once and every Claude Code project of "
                       "yours can drive Corvallo while it is open with automation on."),
        m_bridgeSection));
    // Makes one row of caption, value, Copy button and mark, and hands the value and mark back
    // through the reference parameters, which are the pane's members. The key ties the row
    // together: "bridge" gives value.bridge, copy.bridge and copied.bridge, and is what m_copied
    // holds after a click.
    auto addValueRow = [&](const QString &label, const QString &key, TRVElidedValueLabel *&value, QLabel *&mark) {
        auto *row = new QHBoxLayout;
        QLabel *caption = makeCaption(label, m_bridgeSection, false);
        caption->setWordWrap(false);
        caption->setFixedWidth(60);
        row->addWidget(caption, 0, Qt::AlignTop);
        value = new TRVElidedValueLabel(m_bridgeSection);
        value->setObjectName(QStringLiteral("value.") + key);
        row->addWidget(value, 1);
        auto *button = new QPushButton(QStringLiteral("Copy"), m_bridgeSection);
        button->setObjectName(QStringLiteral("copy.") + key);
        row->addWidget(button, 0, Qt::AlignTop);
        mark = makeCopiedMark(m_bridgeSection, key);
        row->addWidget(mark, 0, Qt::AlignTop);
        bridgeLayout->addLayout(row);
        // The click handler outlives this call, so it captures the label's pointer by value
        // instead of the reference. It reads fullText when clicked and so copies the value of the
        // latest redraw.
        TRVElidedValueLabel *target = value;
        connect(button, &QPushButton::clicked, this, [this, target, key] { copy(target->fullText(), key); });
    };
    addValueRow(QStringLiteral("Bridge"), QStringLiteral("bridge"), m_bridgeValue, m_bridgeCopied);
    addValueRow(QStringLiteral("Command"), QStringLiteral("command"), m_commandValue, m_commandCopied);

    m_sandboxText = makeCaption(
        QStringLiteral("This copy of the app runs in a Flatpak or Snap sandbox, so it can't run claude for you: "
                       "copy the command and run it in a terminal."),
        m_bridgeSection);
    bridgeLayout->addWidget(m_sandboxText);
    m_claudeMissingText = makeCaption(
        QStringLiteral("claude not found: copy the command and run it in a terminal once Claude Code is installed."),
        m_bridgeSection);
    bridgeLayout->addWidget(m_claudeMissingText);

    auto *actions = new QHBoxLayout;
    // Everything in this row is made once; redrawClaude picks what shows from the registration
    // status.
    m_registeredRow = new QWidget(m_bridgeSection);
    auto *registeredLayout = new QHBoxLayout(m_registeredRow);
    registeredLayout->setContentsMargins(0, 0, 0, 0);
    auto *registeredIcon = new QLabel(m_registeredRow);
    registeredIcon->setPixmap(TRVIcons::pixmap(QStringLiteral("checkmark.circle.fill"), green, 14));
    auto *registeredLabel = new QLabel(QStringLiteral("Registered in Claude Code"), m_registeredRow);
    setTextColor(registeredLabel, green);
    registeredLayout->addWidget(registeredIcon);
    registeredLayout->addWidget(registeredLabel);
    actions->addWidget(m_registeredRow);
    m_removeButton = new QPushButton(QStringLiteral("Remove from Claude Code"), m_bridgeSection);
    m_removeButton->setObjectName(QStringLiteral("removeButton"));
    actions->addWidget(m_removeButton);
    m_registerButton = new QPushButton(QStringLiteral("Register in Claude Code"), m_bridgeSection);
    m_registerButton->setObjectName(QStringLiteral("registerButton"));
    actions->addWidget(m_registerButton);
    m_progress = new QProgressBar(m_bridgeSection);
    // An empty range makes the bar a busy indicator with no percentage.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedSize(48, 10);
    actions->addWidget(m_progress);
    actions->addStretch(1);
    bridgeLayout->addLayout(actions);
    connect(m_registerButton, &QPushButton::clicked, this, &AutomationPane::registerBridge);
    connect(m_removeButton, &QPushButton::clicked, this, &AutomationPane::removeBridge);
    m_registrationMessage = makeCaption(QString(), m_bridgeSection);
    m_registrationMessage->setObjectName(QStringLiteral("registrationMessage"));
    m_registrationMessage->setTextInteractionFlags(Qt::TextSelectableByMouse);
    bridgeLayout->addWidget(m_registrationMessage);
    layout->addWidget(m_bridgeSection);
    layout->addWidget(makeSeparator(this));

    // Other MCP clients.
    layout->addWidget(makeSectionTitle(QStringLiteral("Other MCP Clients"), this));
    layout->addWidget(makeCaption(
        QStringLiteral("For clients configured with an mcpServers file, such as Claude Desktop: the configuration "
                       "points at the bridge inside this app. There is nothing else to fill in — the bridge finds "
                       "the app by itself, even when its port changes."),
        this));
    auto *configurationRow = new QHBoxLayout;
    auto *configurationButton = new QPushButton(QStringLiteral("Copy MCP Configuration"), this);
    configurationButton->setObjectName(QStringLiteral("copy.configuration"));
    configurationRow->addWidget(configurationButton);
    m_configurationCopied = makeCopiedMark(this, QStringLiteral("configuration"));
    configurationRow->addWidget(m_configurationCopied);
    configurationRow->addStretch(1);
    layout->addLayout(configurationRow);
    // The snippet is made at the click, from the bridge path of that moment, which may be nullopt;
    // copy ignores an empty result.
    connect(configurationButton, &QPushButton::clicked, this, [this] {
        copy(TRVCommandServer::mcpConfigSnippet(bridgePath()), QStringLiteral("configuration"));
    });
    layout->addStretch(1);
}

// Stores the choice first, then starts or stops the server. Stopping happens at once, starting
// from the event loop.
void AutomationPane::switchChanged(bool on) {
    Preferences &prefs = m_preferences ? *m_preferences : Preferences::standard();
    prefs.setBool(QString::fromLatin1(TRVCommandServer::enabledKey), on);
    if (on) {
        QPointer<TRVCommandServer> server(&m_server);
        // The start waits until this handler has returned. With the server as the timer's context,
        // the call is dropped if the server is destroyed before then.
        QTimer::singleShot(0, &m_server, [server] {
            if (server) server->start();
        });
    } else {
        m_server.stop();
    }
    // Right after switching on there may be no port yet, so the line reads "Not listening" until
    // activePortChanged brings the next redraw.
    redrawStatus();
}

// Looks the bridge up again, since it may have gone since the button was drawn. The arguments are
// built before the task starts, so the task needs nothing from the pane but the guarded
// registration object, which dies with it. The outcome shows through that object's signals.
void AutomationPane::registerBridge() {
    const std::optional<QString> bridge = bridgePath();
    if (!bridge) return;
    QPointer<TRVClaudeCodeRegistration> claude(m_claude);
    const QStringList arguments = TRVClaudeCodeRegistration::registerArguments(*bridge);
    startDetached([claude, arguments]() -> QCoro::Task<> {
        if (claude)
            co_await claude->run(arguments, QString::fromLatin1(TRVClaudeCodeRegistration::registeredText));
    });
}

void AutomationPane::removeBridge() {
    QPointer<TRVClaudeCodeRegistration> claude(m_claude);
    startDetached([claude]() -> QCoro::Task<> {
        if (claude) co_await claude->remove();
    });
}

// Puts the text on the clipboard and shows the mark of that key for copiedDuration. Empty text
// leaves both the clipboard and the current mark as they were.
void AutomationPane::copy(const QString &text, const QString &key) {
    if (text.isEmpty()) return;
    QGuiApplication::clipboard()->setText(text);
    m_copied = key;
    // A later copy ends this one's wait, so its time never takes the later mark.
    m_copiedWait.request_stop();
    // A stop source stays stopped once asked to stop, so this copy needs a new one, or its own
    // wait would be over before it began. Copying the bridge and soon after the command thus ends
    // the first wait and gives the second its full time.
    m_copiedWait = std::stop_source();
    startDetached([pane = QPointer(this), clock = m_timerClock, stop = m_copiedWait.get_token()]() -> QCoro::Task<> {
        // A false result means the wait was stopped: the mark now belongs to a later copy or the
        // pane is closing. The pane is checked after the wait because it may have been destroyed
        // meanwhile.
        if (!co_await clock->sleep(copiedDuration, stop) || !pane) co_return;
        pane->m_copied.reset();
        pane->redraw();
    });
    redraw();
}

void AutomationPane::redraw() {
    redrawStatus();
    redrawClaude();
    // An empty m_copied equals none of the keys, so all three marks hide; otherwise at most one
    // shows.
    m_bridgeCopied->setVisible(m_copied == QLatin1String("bridge"));
    m_commandCopied->setVisible(m_copied == QLatin1String("command"));
    m_configurationCopied->setVisible(m_copied == QLatin1String("configuration"));
}

// Runs on server signals and on the tick. The tick is needed for the clients line, whose content
// depends on the present time and can change with no signal.
void AutomationPane::redrawStatus() {
    const std::optional<quint16> port = m_server.activePort();
    const QColor secondary = secondaryColor(this);
    if (port) {
        m_statusIcon->setPixmap(TRVIcons::pixmap(QStringLiteral("checkmark.circle.fill"), green, 14));
        m_statusLine->setText(QStringLiteral("Listening on 127.0.0.1:") + QString::number(*port));
    } else {
        m_statusIcon->setPixmap(TRVIcons::pixmap(QStringLiteral("pause.circle"), secondary, 14));
        // Without a port the switch tells the two cases apart: on but not listening, for instance
        // after a failed start, or simply off.
        m_statusLine->setText(m_switch->isChecked() ? QStringLiteral("Not listening") : QStringLiteral("Off"));
    }
    // The 120 seconds must agree with the "last two minutes" in the text below.
    const QStringList clients = m_server.clientsSeenList(now(), 120);
    m_clientsLine->setText(clients.isEmpty() ? QStringLiteral("Clients: none in the last two minutes")
                                             : QStringLiteral("Clients: ") + clients.join(QStringLiteral(", ")));
    const std::optional<QString> error = m_server.lastError();
    m_errorLine->setText(error.value_or(QString()));
    m_errorLine->setVisible(error.has_value());
}

// Without a bridge, explains where it was expected and stops there; the values left in the hidden
// section are set again once a bridge is found. Otherwise the registration status decides which
// texts and buttons show.
void AutomationPane::redrawClaude() {
    const std::optional<QString> bridge = bridgePath();
    m_bridgeSection->setVisible(bridge.has_value());
    m_missingBridgeText->setVisible(!bridge);
    if (!bridge) {
        m_missingBridgeText->setText(
            QStringLiteral("This build of the app doesn't contain the MCP bridge (") +
            QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("corvallo-mcp")) +
            QStringLiteral("). Build it from the bridge folder of the source code and point your client at it."));
        return;
    }
    m_bridgeValue->setFullText(*bridge);
    m_commandValue->setFullText(TRVClaudeCodeRegistration::registerCommandLine(*bridge));
    using Status = TRVClaudeCodeRegistration::Status;
    const Status status = m_claude->status();
    // An unknown status shows the Register button too, but disabled below, until a refresh tells
    // whether the bridge is registered.
    const bool canRegister = status == Status::unknown || status == Status::notRegistered;
    m_sandboxText->setVisible(status == Status::sandboxed);
    m_claudeMissingText->setVisible(status == Status::claudeMissing);
    m_registeredRow->setVisible(status == Status::registered);
    m_removeButton->setVisible(status == Status::registered);
    m_registerButton->setVisible(canRegister);
    m_registerButton->setEnabled(status != Status::unknown);
    // Sandboxed or with claude missing there is nothing the pane can run, so the bar stays hidden
    // whatever isBusy says.
    m_progress->setVisible((canRegister || status == Status::registered) && m_claude->isBusy());
    const std::optional<QString> message = m_claude->message();
    m_registrationMessage->setText(message.value_or(QString()));
    m_registrationMessage->setVisible(message.has_value());
}

// Catches up on what changed while the pane was hidden, then starts the tick.
void AutomationPane::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    redraw();
    m_tick->start();
    // Comes after the redraw and the tick, so switching the refresh off leaves the rest of the
    // pane live and skips just the query of the registration.
    if (!m_refreshOnShow) return;
    QPointer<TRVClaudeCodeRegistration> claude(m_claude);
    startDetached([claude]() -> QCoro::Task<> {
        if (claude) co_await claude->refresh();
    });
}

// A hidden pane has nothing to keep current, and the next showEvent redraws it in full.
void AutomationPane::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    m_tick->stop();
}
