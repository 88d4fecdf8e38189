/*
 * Adds item groups to the Window and Help menus and builds the Assistant and Tools menus. The
 * Window group ends with a live list of open tabs, kept by DocumentMenuItems, which follows the
 * tab model and either rebuilds the list or only retitles it. Enable rules read the model when
 * asked, so signals for the values they depend on are connected to the builder's refresh(). The
 * W3C validations run through startCheck(), which allows for the window closing and shows failures
 * in its status.
 */
#include "ai/ai_service.h"
#include "app/windows/corvallo_app.h"
#include "app/common/main_window_tracker.h"
#include "app/menus/menu_builder.h"
#include "app/welcome/welcome_window.h"
#include "palettes/palette_manager.h"
#include "platform/detached_task.h"
#include "app/common/icons.h"
#include "search/validation_state.h"
#include "state/app_state.h"
#include "state/inline_svg_extraction.h"
#include "state/live_validation.h"
#include "tree/file_icon.h"
#include "tree/tree_paths.h"
#include "workspace/open_file.h"
#include "workspace/tabs.h"
#include "workspace/window_layout.h"
#include "workspace/window_status.h"

#include <QAction>
#include <QActionGroup>
#include <QHash>
#include <QMainWindow>
#include <QMenu>
#include <QPalette>
#include <QPointer>

namespace {

// One checkable item per tab at the end of the Window menu. The list is made
// anew only when tabs come, go, move or change name; a keystroke retitles the
// edited tab's item alone.
class DocumentMenuItems : public QObject {
public:
    // Parented to the menu, so it lives as long as the menu and needs no other owner. The first
    // rebuild() also stores the signature that later changes are compared with.
    DocumentMenuItems(TRVMenuBuilder &menus, QMenu *menu)
        : QObject(menu), m_menus(menus), m_menu(menu), m_group(new QActionGroup(this)) {
        m_group->setExclusionPolicy(QActionGroup::ExclusionPolicy::Exclusive);
        Tabs &tabs = menus.state.tabs();
        // Comparing signatures tells a change of the list from a change inside a tab: the first
        // needs new items, the second only new titles.
        connect(&tabs, &Tabs::openFilesChanged, this, [this] {
            if (signature() != m_signature) rebuild();
            else updateTitles();
        });
        connect(&tabs, &Tabs::tabModifiedChanged, this, &DocumentMenuItems::updateTitle);
        connect(&tabs, &Tabs::selectedFileIDChanged, this, &DocumentMenuItems::updateChecks);
        rebuild();
    }

private:
    static QString title(const OpenFile &tab) {
        return tab.isModified() ? QStringLiteral("• ") + tab.name : tab.name;
    }

    // Joins id, name and a NUL for each tab in order, so adding, closing, moving or renaming a tab
    // changes the result, while editing its text doesn't. Id128 is 32 hex digits without dashes,
    // and the NUL ends the name, so a name can't run into the next id.
    QString signature() const {
        QString result;
        for (const OpenFile &tab : m_menus.state.tabs().openFiles())
            result += tab.id.toString(QUuid::Id128) + tab.name + QChar(0);
        return result;
    }

    // Deleting an action also takes it out of the menu and its group. The new ones are appended,
    // so this list has to be the last part of the menu: an item added after it would stand above
    // it after the next rebuild.
    void rebuild() {
        m_signature = signature();
        for (QAction *item : std::as_const(m_items)) delete item;
        m_items.clear();
        const QColor tint = m_menus.window.palette().color(QPalette::WindowText);
        for (const OpenFile &tab : m_menus.state.tabs().openFiles()) {
            // A QAction whose parent is an action group joins that group by itself, which makes
            // the checkmarks exclusive. The group also owns the item.
            auto *item = new QAction(title(tab), m_group);
            item->setIcon(TRVIcons::icon(fileIcon(pathExtension(lastPathComponent(tab.name)).toLower()).symbol, tint, 16));
            item->setCheckable(true);
            connect(item, &QAction::triggered, this, [this, id = tab.id] {
                Tabs &tabs = m_menus.state.tabs();
                if (tabs.selectedFileID() != id) tabs.selectTab(id);
                // Qt has already checked the clicked item; this brings the marks back in line with
                // the tab the model has selected.
                updateChecks();
            });
            m_menu->addAction(item);
            m_items.insert(tab.id, item);
        }
        updateChecks();
    }

    // The light path for typing. value() gives null for an id without an item, and the index is
    // empty for a tab that is no longer open; in both cases there is nothing to retitle.
    void updateTitle(const QUuid &id) {
        const Tabs &tabs = m_menus.state.tabs();
        QAction *item = m_items.value(id);
        const std::optional<qsizetype> index = tabs.tabIndex(id);
        if (item && index) item->setText(title(tabs.openFiles().at(*index)));
    }

    // After a save or a reload, any tab's mark may have changed.
    void updateTitles() {
        for (const OpenFile &tab : m_menus.state.tabs().openFiles())
            if (QAction *item = m_items.value(tab.id)) item->setText(title(tab));
    }

    // Without a selected tab the empty optional equals no key, so the marks are all cleared.
    void updateChecks() {
        const std::optional<QUuid> selected = m_menus.state.tabs().selectedFileID();
        for (auto it = m_items.cbegin(); it != m_items.cend(); ++it) it.value()->setChecked(selected == it.key());
    }

    TRVMenuBuilder &m_menus;
    QMenu *m_menu;
    QActionGroup *m_group;
    // Lookup by tab id. m_group owns the actions, so rebuild() must empty this after deleting
    // them, or it would hold dangling pointers.
    QHash<QUuid, QAction *> m_items;
    QString m_signature;
};

} // namespace

// Adds to a menu made by the caller. Call it after that menu's other items, as the tab list must
// stay last.
void addWindowMenuGroup(TRVMenuBuilder &menus, QMenu *menu) {
    AppState &state = menus.state;
    menu->addSeparator();
    menus.addItem(menu, QStringLiteral("AI Chat"), QStringLiteral("sparkles"), TRVCommand::showAIChat, {},
                  [&state] { CorvalloApp::showBottomTab(state, BottomTab::chat); });
    auto addPaletteToggle = [&menus, menu](const char *title, const char *symbol, TRVCommand command, const char *name) {
        menus.addItem(menu, QString::fromLatin1(title), QString::fromLatin1(symbol), command, {},
                      [palette = QString::fromLatin1(name)] { CorvalloApp::togglePalette(palette); });
    };
    addPaletteToggle("Log", "list.bullet.rectangle", TRVCommand::toggleLogPalette, "Log");
    addPaletteToggle("DOM", "list.bullet.indent", TRVCommand::toggleDOMPalette, "DOM");
    addPaletteToggle("Snippets", "text.badge.plus", TRVCommand::toggleSnippetsPalette, "Snippets");
    addPaletteToggle("Elements", "square.grid.2x2", TRVCommand::toggleElementsPalette, "Elements");
    addPaletteToggle("CSS", "paintbrush", TRVCommand::toggleCSSPalette, "CSS");
    addPaletteToggle("Inspector", "rectangle.righthalf.inset.filled", TRVCommand::toggleInspectorPalette, "Inspector");
    addPaletteToggle("Chat", "bubble.left.and.text.bubble.right", TRVCommand::toggleChatPalette, "Chat");
    addPaletteToggle("Transfer", "arrow.up.arrow.down", TRVCommand::toggleTransferPalette, "Transfer");
    menu->addSeparator();
    addPaletteToggle("Feedback", "bubble.left", TRVCommand::toggleFeedbackPalette, "Feedback");
    // Title and palette name differ here: the item reads Projects but toggles the palette named
    // Links.
    addPaletteToggle("Projects", "globe", TRVCommand::toggleProjectsPalette, "Links");
    menu->addSeparator();
    menus.addItem(menu, QStringLiteral("Next Document"), QStringLiteral("chevron.right"), TRVCommand::nextDocument,
                  [&menus] { return menus.hasTabsToStep(); }, [&state] { CorvalloApp::stepTab(state, +1); });
    menus.addItem(menu, QStringLiteral("Previous Document"), QStringLiteral("chevron.left"),
                  TRVCommand::previousDocument, [&menus] { return menus.hasTabsToStep(); },
                  [&state] { CorvalloApp::stepTab(state, -1); });
    menu->addSeparator();
    new DocumentMenuItems(menus, menu);
}

void addHelpMenuGroup(TRVMenuBuilder &menus, QMenu *menu) {
    // It only shows the palette, never hides it.
    menus.addItem(menu, QStringLiteral("Send Feedback…"), QStringLiteral("bubble.left"), std::nullopt, {}, [] {
        TRVPaletteManager::shared().show(QStringLiteral("Feedback"), TRVMainWindowTracker::shared().windowHandle());
    });
    menu->addSeparator();
    menus.addItem(menu, QStringLiteral("Lumora Account…"), QStringLiteral("person.crop.circle"), std::nullopt, {},
                  [] { TRVWelcomeWindow::shared().show(true); });
    menu->addSeparator();
}

// Stop Response while an answer streams or prompts wait; Clear Conversation
// while there are messages.
void buildAssistantMenu(TRVMenuBuilder &menus) {
    AIService &ai = menus.state.ai();
    QMenu *menu = menus.addMenu(QStringLiteral("Assistant"), QStringLiteral("assistantMenu"));
    // The two rules below read streaming, queue and messages; without these connections the items
    // could keep a stale state when an answer ends or a message arrives.
    for (auto change : {&AIService::isStreamingChanged, &AIService::queuedChanged, &AIService::messagesChanged})
        QObject::connect(&ai, change, &menus, &TRVMenuBuilder::refresh);
    // Waiting prompts count too: with nothing streaming and 1 prompt queued the item is enabled.
    menus.addItem(menu, QStringLiteral("Stop Response"), QStringLiteral("stop.circle"), TRVCommand::stopResponse,
                  [&ai] { return ai.isStreaming() || !ai.queued().isEmpty(); }, [&ai] { ai.stop(); });
    menus.addItem(menu, QStringLiteral("Clear Conversation"), QStringLiteral("trash"), TRVCommand::clearConversation,
                  [&ai] { return !ai.messages().isEmpty(); }, [&ai] { ai.clearConversation(); });
}

// The selected tab's text; empty without a tab.
QString selectedText(const TRVMenuBuilder &menus) {
    const OpenFile *tab = menus.selectedTab();
    // Returned by value, so a check can hold the text after the tab is edited or closed.
    return tab ? tab->text : QString();
}

// Starts a check as a task of its own; the menu returns at once.
void startCheck(AppState &state, std::function<QCoro::Task<>(AppState &)> check) {
    // Both lambdas hold a QPointer, so nothing is touched if the window's state is gone before the
    // check starts or fails. After its first co_await the check has to guard its own use of the
    // window.
    startDetached([weak = QPointer<AppState>(&state), check = std::move(check)]() -> QCoro::Task<> {
        if (weak) co_await check(*weak);
    }, [weak = QPointer<AppState>(&state)](const QString &error) {
        if (weak) weak->status().setErrorMessage(error);
    });
}

void buildToolsMenu(TRVMenuBuilder &menus) {
    AppState &state = menus.state;
    QMenu *menu = menus.addMenu(QStringLiteral("Tools"), QStringLiteral("toolsMenu"));
    QMenu *validate = menus.addSubmenu(menu, QStringLiteral("Validate"), QStringLiteral("checkmark.seal"));
    validate->setObjectName(QStringLiteral("validateMenu"));
    menus.addItem(validate, QStringLiteral("As XML"), QStringLiteral("chevron.left.forwardslash.chevron.right"),
                  TRVCommand::validateAsXML, [&menus] { return menus.hasTextTab(); },
                  [&menus, &state] {
                      // A long text is checked off the main thread; its outcome is shown only while the tab keeps that text.
                      const OpenFile *tab = menus.selectedTab();
                      // Without a tab this passes an empty text and a null document.
                      state.validation().checkXML(selectedText(menus), tab ? state.tabs().document(tab->id) : nullptr);
                  });
    menus.addItem(validate, QStringLiteral("Current Document (W3C)"), QStringLiteral("checkmark.seal"),
                  TRVCommand::validateCurrentDocument, [&menus] { return menus.hasTextTab(); }, [&menus, &state] {
                      // The text is taken when the item is chosen, so later edits are not part of
                      // the check.
                      startCheck(state, [html = selectedText(menus)](AppState &window) -> QCoro::Task<> {
                          co_await window.validation().validateWithNu(html);
                      });
                  });
    // Takes no text from the tab. Besides an HTML tab the rule asks for a layout other than code,
    // such as split or preview.
    menus.addItem(
        validate, QStringLiteral("Live Document (W3C)"), QStringLiteral("checkmark.seal"), std::nullopt,
        [&menus, &state] { return menus.hasHTMLTab() && state.layout().editorLayout() != TRVEditorLayout::code; },
        [&state] {
            startCheck(state, [](AppState &window) -> QCoro::Task<> {
                co_await window.liveValidation().validateLiveDocument();
            });
        });
    // The rule of Live Document reads the editor layout, so a layout change has to refresh the
    // rules.
    QObject::connect(&state.layout(), &WindowLayout::editorLayoutChanged, &menus, &TRVMenuBuilder::refresh);
    // Also needs a local folder, as the extracted SVGs become files.
    menus.addItem(menu, QStringLiteral("Extract Inline SVGs to Files"), QStringLiteral("square.and.arrow.down.on.square"),
                  TRVCommand::extractInlineSVGs,
                  [&menus, &state] { return menus.hasHTMLTab() && state.localFolder().has_value(); },
                  [&state] { extractInlineSVGs(state); });
}
