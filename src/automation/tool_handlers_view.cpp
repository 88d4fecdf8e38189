// The view tools: the floating palettes and the bottom panel's AI Chat tab, the window's layout, the
// live view's View-menu actions, W3C validation and the sample site.

#include "platform/command_error.h"
#include "automation/command_frame.h"
#include "automation/tool_groups.h"
#include "automation/tool_table.h"
#include "automation/error_text_watch.h"
#include "palettes/palette_manager.h"
#include "search/validation_state.h"
#include "state/app_state.h"
#include "state/inline_svg_extraction.h"
#include "state/live_validation.h"
#include "state/project_lifecycle.h"
#include "workspace/open_file.h"
#include "workspace/tabs.h"
#include "workspace/window_layout.h"
#include "workspace/window_status.h"
#include "workspace/work_folders.h"

#include <QDir>
#include <QJsonArray>
#include <QPointer>
#include <QFileInfo>
#include <QTimer>

#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <chrono>

using namespace ToolFrame;
using namespace Qt::StringLiterals;

namespace {

// The floating palettes' panel names, in sorted order, with their palettes.
const QList<std::pair<QString, QString>> &panelAliases() {
    // The list is a function-local static, so the begin() and end() that showPanel takes from
    // separate calls belong to one container. The first string is what a caller sends, the second
    // what the palette manager takes, and the two can differ: "projects" means the palette
    // "Links".
    static const QList<std::pair<QString, QString>> aliases{
        {QStringLiteral("chat"), QStringLiteral("Chat")},         {QStringLiteral("css"), QStringLiteral("CSS")},
        {QStringLiteral("dom"), QStringLiteral("DOM")},           {QStringLiteral("elements"), QStringLiteral("Elements")},
        {QStringLiteral("inspector"), QStringLiteral("Inspector")}, {QStringLiteral("log"), QStringLiteral("Log")},
        {QStringLiteral("projects"), QStringLiteral("Links")},    {QStringLiteral("snippets"), QStringLiteral("Snippets")},
        {QStringLiteral("transfer"), QStringLiteral("Transfer")}};
    return aliases;
}

// The palette that holds the bottom panel's front tab once both are detached.
QString frontTabPalette(const WindowLayout &layout) {
    return layout.bottomTab() == BottomTab::log ? QStringLiteral("Log") : QStringLiteral("Chat");
}

// The AI Chat tab of the bottom panel, shown or hidden as the Window menu does.
QJsonObject setAIChatVisibility(WindowLayout &layout, std::optional<bool> visible) {
    // The chat counts as shown only when the panel is visible, has chat in front and isn't fully
    // detached. With the panel open on the Log tab, a call without "visible" therefore finds shown
    // false and brings the chat to the front instead of closing the panel.
    const bool shown = layout.isBottomPanelVisible() && layout.bottomTab() == BottomTab::chat &&
                       !layout.isBottomPanelFullyDetached();
    if (visible.value_or(!shown)) {
        // The floating Chat palette closes first, so the chat isn't left in a window of its own
        // while the panel is asked to show it.
        TRVPaletteManager::shared().hide(QStringLiteral("Chat"));
        // The tab is switched before the panel appears, so the panel never opens with the Log in
        // front. Each setter runs only when its value would change.
        if (layout.bottomTab() != BottomTab::chat) layout.setBottomTab(BottomTab::chat);
        if (!layout.isBottomPanelVisible()) layout.setIsBottomPanelVisible(true);
    } else if (layout.bottomTab() == BottomTab::chat) {
        // With the Log tab in front, hiding the chat changes nothing.
        layout.setIsBottomPanelVisible(false);
    }
    // The answer is read back from the layout rather than copied from the request. Hiding the chat
    // while the Log is in front reports false and leaves the panel open.
    return QJsonObject{{QStringLiteral("name"), QStringLiteral("aiChat")},
                       {QStringLiteral("visible"), layout.isBottomPanelVisible() && layout.bottomTab() == BottomTab::chat}};
}

// A floating palette shown, hidden or toggled (no "visible"); the palettes
// are the process's, whatever the window.
QJsonObject setPaletteVisibility(const QString &panel, const QString &palette, std::optional<bool> visible) {
    TRVPaletteManager &palettes = TRVPaletteManager::shared();
    const bool shown = palettes.isVisible(palette);
    // Without "visible" the wanted state is the opposite of the current one. The two tests below
    // act only on a difference, so asking to show a palette that is already visible makes no call
    // to the manager.
    const bool wanted = visible.value_or(!shown);
    if (wanted && !shown) palettes.show(palette, palettes.mainWindow());
    else if (!wanted && shown) palettes.hide(palette);
    // Visibility is asked for again after the change, so the answer gives the state the manager
    // ended in, not the one requested.
    return QJsonObject{{QStringLiteral("name"), panel}, {QStringLiteral("visible"), palettes.isVisible(palette)}};
}

QJsonObject layoutObject(const WindowLayout &layout) {
    // "bottomPanel" combines two states: a panel whose visible flag is set but whose tabs are both
    // detached reads false. setLayout relies on the same distinction when it reattaches a tab.
    return QJsonObject{{QStringLiteral("mode"), rawValue(layout.editorLayout())},
                       {QStringLiteral("orientation"), rawValue(layout.splitOrientation())},
                       {QStringLiteral("liveViewOnTop"), layout.previewOnTop()},
                       {QStringLiteral("bottomPanel"), layout.isBottomPanelVisible() && !layout.isBottomPanelFullyDetached()}};
}

bool isHTMLTextTab(const std::optional<OpenFile> &tab) {
    if (!tab || tab->kind != TRVFileKind::text) return false;
    // Only the part after the last dot counts, in any case: "Index.HTML" passes, while
    // "page.html.bak" gives "bak" and "page.xhtml" gives "xhtml", so both fail.
    const QString extension = QFileInfo(tab->name).suffix().toLower();
    return extension == QLatin1String("html") || extension == QLatin1String("htm");
}

// The validation result of the window's validation state.
QJsonObject validationResult(const QString &name, bool live, const TRVValidationState &validation) {
    // Errors and warnings are counted while the list is built. A message of any other severity
    // would still be listed but not counted, so the two totals need not add up to the length of
    // "messages".
    qint64 errors = 0;
    qint64 warnings = 0;
    QJsonArray messages;
    for (const TRVValidationMessage &m : validation.messages()) {
        if (m.severity == TRVValidationSeverity::error) ++errors;
        if (m.severity == TRVValidationSeverity::warning) ++warnings;
        QJsonObject message{{QStringLiteral("severity"), rawValue(m.severity)}, {QStringLiteral("message"), m.text}};
        if (m.line) message.insert(QStringLiteral("line"), *m.line);
        if (m.column) message.insert(QStringLiteral("column"), *m.column);
        messages.append(message);
    }
    return QJsonObject{{QStringLiteral("name"), name},
                       {QStringLiteral("source"), live ? QStringLiteral("live") : QStringLiteral("document")},
                       {QStringLiteral("errors"), errors},
                       {QStringLiteral("warnings"), warnings},
                       {QStringLiteral("messages"), messages}};
}

bool selectedTabIs(const AppState &window, const QString &path) {
    const std::optional<OpenFile> tab = window.tabs().selectedFile();
    // The paths are compared as plain strings, with no links resolved, so the caller must build
    // its path from the same folder as the tab's URL. A tab whose source isn't local never
    // matches.
    return tab && tab->source.isLocal() && tab->source.url().toLocalFile() == path;
}

// Opening the sample site opens its home page in a later task; this waits
// until that tab is selected, an error shows, the window goes or time runs out.
QCoro::Task<> waitForSampleHomePage(QPointer<AppState> window) {
    // No local folder means that there is no home page to wait for; openSample then reports the
    // failure itself.
    if (!window || !window->localFolder()) co_return;
    const QString home = QDir(window->localFolder()->toLocalFile()).filePath(QString::fromLatin1(kSampleSiteHomePage));
    // Both cases must return before the wait starts. If the page is already selected or the file
    // doesn't exist, no later signal need come, and the call would sit out the whole time limit.
    if (!QFileInfo::exists(home) || selectedTabIs(*window, home)) co_return;
    // One timer serves both as the time limit and as the single thing the loop awaits. It is also
    // the context object of the connections below, so they end when the coroutine's frame destroys
    // it, and the reference held by the lambda can't outlive it.
    QTimer done;
    done.setSingleShot(true);
    // Starting the timer with 0 moves the wake-up to the next turn of the event loop. The
    // coroutine thus never resumes inside the signal's own emission, which matters most for
    // destroyed, when the window is halfway through its destructor.
    auto finish = [&done] { done.start(0); };
    QObject::connect(&window->tabs(), &Tabs::selectedFileIDChanged, &done, finish);
    QObject::connect(&window->status(), &WindowStatus::errorMessageChanged, &done, finish);
    QObject::connect(window.data(), &QObject::destroyed, &done, finish);
    const auto limit = std::chrono::seconds(10);
    // The deadline is fixed once, on a clock that doesn't jump with the system time, so restarting
    // the timer can't extend the total wait.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    done.start(limit);
    while (true) {
        co_await qCoro(&done, &QTimer::timeout);
        // The window is tested first because the next two conditions dereference it. The wake-up
        // itself doesn't say which signal caused it, so every reason to stop is tested again.
        if (!window || window->status().errorMessage() || selectedTabIs(*window, home) ||
            std::chrono::steady_clock::now() >= deadline)
            co_return;
        // A wake-up for some other tab goes back to waiting for what is left: after 3 seconds of
        // the 10, the single-shot timer is started again with about 7.
        done.start(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
    }
}

// Handlers for the view tools. Those added with addImmediate return their value directly, while
// validateW3C and openSample are coroutines because they wait for the validator or the sample's
// home page. The registered handlers hold a plain pointer to this object, so it has to live as
// long as the table that calls them; addGroup keeps it there.
class ViewTools : public TRVToolGroup {
public:
    using TRVToolGroup::TRVToolGroup;

    void addTools(TRVToolTable &table) override {
        table.addImmediate(u"windows.panel"_s, [this](const QJsonObject &arguments) { return showPanel(arguments); });
        table.addImmediate(u"view.layout"_s, [this](const QJsonObject &arguments) { return setLayout(arguments); });
        table.addImmediate(u"view.livePreview"_s,
                           [this](const QJsonObject &arguments) { return sendPreviewCommand(arguments); });
        table.add(u"editor.validateW3C"_s, this, &ViewTools::validateW3C);
        table.addImmediate(u"editor.extractInlineSVGs"_s, [this](const QJsonObject &arguments) { return extractSVGs(arguments); });
        table.add(u"project.openSample"_s, this, &ViewTools::openSample);
    }

private:
    // A floating palette or the AI Chat tab, shown, hidden or toggled.
    QJsonObject showPanel(const QJsonObject &arguments) const;
    QJsonObject setLayout(const QJsonObject &arguments) const;
    QJsonObject sendPreviewCommand(const QJsonObject &arguments) const;
    // The coroutines take their arguments by value, so the object lives in the coroutine's frame
    // and is still valid after a suspension.
    QCoro::Task<QJsonValue> validateW3C(QJsonObject arguments);
    QJsonObject extractSVGs(const QJsonObject &arguments) const;
    QCoro::Task<QJsonValue> openSample(QJsonObject arguments);
};

} // namespace

std::unique_ptr<TRVToolGroup> makeViewTools(const TRVToolWindows &windows) {
    return std::make_unique<ViewTools>(windows);
}

QJsonObject ViewTools::showPanel(const QJsonObject &arguments) const {
    // The window is resolved before the panel name is read, so a call that names a bad window
    // fails even for a palette, which belongs to no window.
    AppState *window = resolveWindow(arguments);
    const QString panel = requiredString(arguments, QStringLiteral("name"));
    const std::optional<bool> visible = optionalBool(arguments, QStringLiteral("visible"));
    // "aiChat" is the tab in the bottom panel and "chat" the floating palette, so this name is
    // handled before the palette list is searched.
    if (panel == QLatin1String("aiChat")) return setAIChatVisibility(window->layout(), visible);
    const auto alias = std::find_if(panelAliases().begin(), panelAliases().end(),
                                    [&panel](const auto &pair) { return pair.first == panel; });
    if (alias == panelAliases().end()) {
        QStringList names;
        for (const auto &pair : panelAliases()) names.append(pair.first);
        // The names come from the palette list, so a new entry there shows up in the message. The
        // two-argument form of arg() fills both places in one pass, so a "%2" inside the caller's
        // own text isn't expanded.
        throw invalidArguments(
            QStringLiteral("\"%1\" isn't a panel: use aiChat, %2.").arg(panel, names.join(QStringLiteral(", "))));
    }
    return setPaletteVisibility(panel, alias->second, visible);
}

QJsonObject ViewTools::setLayout(const QJsonObject &arguments) const {
    WindowLayout &layout = resolveWindow(arguments)->layout();
    // Each field takes effect before the next is read: a failing one keeps the earlier ones.
    if (const auto mode = optionalString(arguments, QStringLiteral("mode"))) {
        const auto value = editorLayoutFromRawValue(*mode);
        if (!value) throw invalidArguments(QStringLiteral("\"mode\" must be code, split or preview."));
        layout.setEditorLayout(*value);
    }
    if (const auto orientation = optionalString(arguments, QStringLiteral("orientation"))) {
        const auto value = splitOrientationFromRawValue(*orientation);
        if (!value) throw invalidArguments(QStringLiteral("\"orientation\" must be vertical or horizontal."));
        layout.setSplitOrientation(*value);
    }
    if (const auto onTop = optionalBool(arguments, QStringLiteral("liveViewOnTop"))) {
        // The test reads the orientation already applied above. From a vertical split, a call with
        // "orientation" horizontal and "liveViewOnTop" true succeeds, while "liveViewOnTop" true
        // alone fails. False is accepted with either orientation.
        if (*onTop && layout.splitOrientation() != TRVSplitOrientation::horizontal)
            throw invalidArguments(QStringLiteral("Live View on Top needs a horizontal split."));
        layout.setPreviewOnTop(*onTop);
    }
    if (const auto panel = optionalBool(arguments, QStringLiteral("bottomPanel"))) {
        // Fully detached, the front tab's palette closes and gives its tab back first.
        if (*panel && layout.isBottomPanelFullyDetached()) TRVPaletteManager::shared().hide(frontTabPalette(layout));
        layout.setIsBottomPanelVisible(*panel);
    }
    return layoutObject(layout);
}

QJsonObject ViewTools::sendPreviewCommand(const QJsonObject &arguments) const {
    AppState *window = resolveWindow(arguments);
    const QString action = requiredString(arguments, QStringLiteral("action"));
    static const QList<std::pair<QString, TRVPreviewCommand>> commands{
        {QStringLiteral("refresh"), TRVPreviewCommand::refresh},
        {QStringLiteral("inspect"), TRVPreviewCommand::toggleInspect},
        {QStringLiteral("editText"), TRVPreviewCommand::toggleEditText},
    };
    const auto found = std::find_if(commands.begin(), commands.end(),
                                    [&action](const auto &pair) { return pair.first == action; });
    if (found == commands.end())
        throw invalidArguments(QStringLiteral("\"action\" must be refresh, inspect or editText."));
    // Only the code-only layout is refused, since split and preview both put the live view on
    // screen.
    if (window->layout().editorLayout() == TRVEditorLayout::code)
        throw toolFailure(
            QStringLiteral("The live view isn't on screen: set view.layout mode to split or preview first."));
    // Refresh is exempt from the document test; the other two actions need an HTML text tab in
    // front.
    if (action != QLatin1String("refresh") && !isHTMLTextTab(window->tabs().selectedFile()))
        throw toolFailure(QStringLiteral("Inspect and Edit Text work on an HTML document: open one first."));
    // To the window's own live view, as its View menu does.
    window->layout().requestPreviewCommand(found->second);
    // "sent" says that the request was handed to the layout. No result is awaited, so it doesn't
    // tell whether the live view has acted yet.
    return QJsonObject{{QStringLiteral("action"), action}, {QStringLiteral("sent"), true}};
}

QCoro::Task<QJsonValue> ViewTools::validateW3C(QJsonObject arguments) {
    // The window can close while the validator is awaited, so it is held through a QPointer, which
    // turns null when that happens.
    QPointer<AppState> window(resolveWindow(arguments));
    // This is a copy taken before the wait, so the answer names the tab that was in front at the
    // start, even if the user has switched tabs since.
    const std::optional<OpenFile> tab = window->tabs().selectedFile();
    if (!tab || tab->kind != TRVFileKind::text)
        throw TRVCommandError(QStringLiteral("not_found"), QStringLiteral("No editable tab is open in this window."));
    const bool live = optionalBool(arguments, QStringLiteral("live")).value_or(false);
    if (live) {
        // The window's error text says why it could not validate; the answer carries it.
        const TRVErrorTextWatch watch(*window);
        const bool validated = co_await window->liveValidation().validateLiveDocument();
        // The order decides which failure the caller sees: the window's own error text first, then
        // a closed window, and only then the general message. requireWindow also has to pass
        // before the window is dereferenced below.
        watch.check();
        watch.requireWindow();
        if (!validated) throw toolFailure(QStringLiteral("The live view couldn't be read."));
    } else {
        co_await window->validation().validateWithNu(window->tabs().selectedDocument()->text());
        if (!window) throw toolFailure(QStringLiteral("The window closed before the operation finished."));
    }
    const TRVValidationState &validation = window->validation();
    // A failed validation is thrown, because returning its result could look like a document with
    // 0 errors and 0 warnings.
    if (const auto &failure = validation.failureMessage()) throw toolFailure(*failure);
    co_return validationResult(tab->name, live, validation);
}

QJsonObject ViewTools::extractSVGs(const QJsonObject &arguments) const {
    AppState *resolved = resolveWindow(arguments);
    // The old status is cleared first, so any message read below was set during this call and
    // isn't left over from an earlier action.
    resolved->status().setStatusMessage(std::nullopt);
    const TRVErrorTextWatch watch(*resolved);
    extractInlineSVGs(*resolved);
    watch.check();
    const std::optional<QString> &status = watch.requireWindow().status().statusMessage();
    return QJsonObject{{QStringLiteral("result"), status ? *status : QStringLiteral("Inline SVGs extracted.")}};
}

QCoro::Task<QJsonValue> ViewTools::openSample(QJsonObject arguments) {
    AppState *resolved = resolveWindow(arguments);
    // The watch spans both the opening and the wait, so an error shown in either step fails the
    // call.
    const TRVErrorTextWatch watch(*resolved);
    resolved->lifecycle().openSampleSite();
    co_await waitForSampleHomePage(QPointer<AppState>(resolved));
    watch.check();
    AppState &window = watch.requireWindow();
    // Running out of time isn't an error by itself; only a missing folder is. If the home page
    // never came to the front, "selected" gives whichever tab is there, or an empty string when
    // there is none.
    if (!window.localFolder()) throw toolFailure(QStringLiteral("The sample site didn't open."));
    const std::optional<OpenFile> tab = window.tabs().selectedFile();
    co_return QJsonObject{{QStringLiteral("root"), window.localFolder()->toLocalFile()},
                          {QStringLiteral("selected"), tab ? tabPath(*tab) : QString()}};
}
