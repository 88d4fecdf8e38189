/*
 * Builds the View menu: editor layout, split direction, preview commands, bottom panel, tab
 * stepping and full screen. The window's layout model holds the truth; handlers change it, and its
 * signals come back to update checkmarks, the panel item's title and the enable rules. Checkable
 * items are entered in a shared list with a test, which updateMarks walks to copy the model's
 * state into the checkmarks. Qt also changes checkmarks by itself on a click, so updateMarks runs
 * after clicks as well as after model changes.
 */
#include "app/windows/corvallo_app.h"
#include "app/menus/menu_builder.h"
#include "palettes/palette_manager.h"
#include "state/app_state.h"
#include "workspace/tabs.h"
#include "workspace/window_layout.h"

#include <QAction>
#include <QActionGroup>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

namespace {

// A checkable item of an exclusive group: `isOn` gives its checkmark, `turnOn`
// runs when it is chosen while off; choosing it while on changes nothing.
QAction *addViewToggle(TRVMenuBuilder &menus, QMenu *menu, QActionGroup *group, const QString &title,
                       const QString &symbol, TRVCommand command, std::function<bool()> isOn,
                       std::function<void()> turnOn, std::vector<std::pair<QAction *, std::function<bool()>>> &marks) {
    // The handler takes a copy of isOn, which marks takes over further down; that move has to stay
    // the last use.
    QAction *item = menus.addItem(menu, title, symbol, command, {}, [isOn, turnOn] {
        if (!isOn()) turnOn();
    });
    item->setCheckable(true);
    group->addAction(item);
    marks.emplace_back(item, std::move(isOn));
    return item;
}

} // namespace

void buildViewMenu(TRVMenuBuilder &menus) {
    QMenu *menu = menus.addMenu(QStringLiteral("View"), QStringLiteral("viewMenu"));
    WindowLayout &layout = menus.state.layout();
    // Checkmarks, kept in step with the model by `updateMarks`.
    auto marks = std::make_shared<std::vector<std::pair<QAction *, std::function<bool()>>>>();

    auto *layouts = new QActionGroup(menu);
    layouts->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
    const struct {
        const char *title;
        const char *symbol;
        TRVCommand command;
        TRVEditorLayout value;
    } layoutItems[] = {
        {"Code", "chevron.left.forwardslash.chevron.right", TRVCommand::showCode, TRVEditorLayout::code},
        {"Split", "square.split.2x1", TRVCommand::showSplit, TRVEditorLayout::split},
        {"Preview", "eye", TRVCommand::showPreview, TRVEditorLayout::preview},
    };
    for (const auto &row : layoutItems) {
        // Copied out of the row because the table is local to this function, while the handlers
        // run long after it returns.
        const TRVEditorLayout value = row.value;
        addViewToggle(
            menus, menu, layouts, QString::fromUtf8(row.title), QString::fromLatin1(row.symbol), row.command,
            [&layout, value] { return layout.editorLayout() == value; }, [&layout, value] { layout.setEditorLayout(value); },
            *marks);
    }
    menu->addSeparator();

    // Neither split item is checked outside the split layout.
    auto *splits = new QActionGroup(menu);
    splits->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    const struct {
        const char *title;
        const char *symbol;
        TRVCommand command;
        TRVSplitOrientation value;
    } splitItems[] = {
        {"Split Vertically", "rectangle.split.2x1", TRVCommand::splitVertically, TRVSplitOrientation::vertical},
        {"Split Horizontally", "rectangle.split.1x2", TRVCommand::splitHorizontally, TRVSplitOrientation::horizontal},
    };
    for (const auto &row : splitItems) {
        const TRVSplitOrientation value = row.value;
        addViewToggle(
            menus, menu, splits, QString::fromUtf8(row.title), QString::fromLatin1(row.symbol), row.command,
            [&layout, value] { return layout.editorLayout() == TRVEditorLayout::split && layout.splitOrientation() == value; },
            [&layout, value] {
                // Orientation goes first, so that listeners to the layout change already find the
                // new direction. Setting the layout is needed too: in code layout with vertical
                // stored, Split Vertically is unchecked, and choosing it must bring up the split,
                // not just store vertical again.
                layout.setSplitOrientation(value);
                layout.setEditorLayout(TRVEditorLayout::split);
            },
            *marks);
    }
    // An independent on/off item, so it joins no group and is entered in marks by hand. It is
    // enabled only while the orientation is horizontal, whatever the editor layout; its checkmark
    // follows the stored flag even while it is disabled.
    QAction *onTop = menus.addItem(
        menu, QStringLiteral("Live View on Top"), QStringLiteral("rectangle.tophalf.inset.filled"),
        TRVCommand::liveViewOnTop, [&layout] { return layout.splitOrientation() == TRVSplitOrientation::horizontal; },
        [&layout] { layout.setPreviewOnTop(!layout.previewOnTop()); });
    onTop->setCheckable(true);
    marks->emplace_back(onTop, [&layout] { return layout.previewOnTop(); });
    menu->addSeparator();

    menus.addItem(menu, QStringLiteral("Refresh Live View"), QStringLiteral("arrow.clockwise"),
                  TRVCommand::refreshLiveView, {}, [&layout] { layout.requestPreviewCommand(TRVPreviewCommand::refresh); });
    menus.addItem(menu, QStringLiteral("Inspect Element"), QStringLiteral("rectangle.and.text.magnifyingglass"),
                  TRVCommand::inspectElement, [&menus] { return menus.hasHTMLTab(); },
                  [&layout] { layout.requestPreviewCommand(TRVPreviewCommand::toggleInspect); });
    menus.addItem(menu, QStringLiteral("Edit Text in Preview"), QStringLiteral("pencil"), TRVCommand::editTextInPreview,
                  [&menus] { return menus.hasHTMLTab(); }, [&layout] { layout.requestPreviewCommand(TRVPreviewCommand::toggleEditText); });
    menu->addSeparator();

    // The title given here is a start value that updatePanelTitle replaces below.
    QAction *panel = menus.addItem(menu, QStringLiteral("Hide Panel"), QStringLiteral("square.bottomthird.inset.filled"),
                                   TRVCommand::toggleBottomPanel, {}, [&layout] {
                                       // Fully detached, the front tab's palette closes and gives its tab back.
                                       if (layout.isBottomPanelFullyDetached()) {
                                           // The front tab picks the palette: log closes Log, any
                                           // other value closes Chat.
                                           TRVPaletteManager::shared().hide(layout.bottomTab() == BottomTab::log
                                                                                ? QStringLiteral("Log")
                                                                                : QStringLiteral("Chat"));
                                           // Visibility is read after hide(), which may have
                                           // changed it; either way the panel ends up visible.
                                           if (!layout.isBottomPanelVisible()) layout.setIsBottomPanelVisible(true);
                                       } else {
                                           layout.setIsBottomPanelVisible(!layout.isBottomPanelVisible());
                                       }
                                   });
    // Only a panel that is visible and not fully detached can be hidden. Visible and fully
    // detached together give Show Panel, which matches the branch above that brings a tab back.
    auto updatePanelTitle = [panel, &layout] {
        const bool hides = layout.isBottomPanelVisible() && !layout.isBottomPanelFullyDetached();
        panel->setText(hides ? QStringLiteral("Hide Panel") : QStringLiteral("Show Panel"));
    };
    updatePanelTitle();
    QObject::connect(&layout, &WindowLayout::isBottomPanelVisibleChanged, panel, updatePanelTitle);
    QObject::connect(&layout, &WindowLayout::isBottomPanelFullyDetachedChanged, panel, updatePanelTitle);
    menu->addSeparator();

    AppState &state = menus.state;
    menus.addItem(menu, QStringLiteral("Next File"), QStringLiteral("chevron.right"), TRVCommand::nextFile,
                  [&menus] { return menus.hasTabsToStep(); }, [&state] { CorvalloApp::stepTab(state, +1); });
    menus.addItem(menu, QStringLiteral("Previous File"), QStringLiteral("chevron.left"), TRVCommand::previousFile,
                  [&menus] { return menus.hasTabsToStep(); }, [&state] { CorvalloApp::stepTab(state, -1); });
    menu->addSeparator();

    QMainWindow *window = &menus.window;
    menus.addItem(menu, QStringLiteral("Enter Full Screen"), QStringLiteral("arrow.up.left.and.arrow.down.right"),
                  TRVCommand::enterFullScreen, {},
                  [window] { window->isFullScreen() ? window->showNormal() : window->showFullScreen(); });

    // The lambda is copied into several connections that outlive this function; the shared pointer
    // keeps the one list alive for them.
    auto updateMarks = [marks] {
        // setChecked() emits toggled and not triggered, so this sets off neither the items'
        // handlers nor another round of updateMarks.
        for (const auto &[item, isOn] : *marks) item->setChecked(isOn());
    };
    updateMarks();
    // After a choice too: choosing a checked item of an optional group unchecks it.
    QObject::connect(layouts, &QActionGroup::triggered, menu, updateMarks);
    QObject::connect(splits, &QActionGroup::triggered, menu, updateMarks);
    // The item belongs to neither group, so it needs a connection of its own.
    QObject::connect(onTop, &QAction::triggered, menu, updateMarks);
    // The three signals have the same type, so one loop can connect them. Marks and enable rules
    // both depend on these values: turning the split horizontal moves a checkmark and also enables
    // Live View on Top, which takes the refresh.
    for (auto changed : {&WindowLayout::editorLayoutChanged, &WindowLayout::splitOrientationChanged,
                         &WindowLayout::previewOnTopChanged}) {
        QObject::connect(&layout, changed, menu, updateMarks);
        QObject::connect(&layout, changed, &menus, &TRVMenuBuilder::refresh);
    }
}
