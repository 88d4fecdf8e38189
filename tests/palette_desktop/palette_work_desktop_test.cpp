// The palettes at work on a real X server with a window manager (Xvfb and
// openbox), in a child of this program that makes the application object as
// main() does: a click in a palette's text field takes the keyboard, every
// palette opened in turn finds a place of its own clear of the toolbar, a
// question comes above the palettes, and their texts are drawn whole.
#include "app/windows/corvallo_app.h"
#include "app/windows/app_delegate.h"
#include "app/windows/main_window.h"
#include "app/feedback/composer_text_edit.h"
#include "app/feedback/feedback_palette_root.h"
#include "app/palettes/css_designer_view.h"
#include "app/palettes/elements_panel_view.h"
#include "app/palettes/image_preview_window.h"
#include "app/palettes/insert_element_sheet.h"
#include "app/palettes/palette_chrome.h"
#include "app/windows/palette_panel.h"
#include "app/palettes/snippets_panel_view.h"
#include "app/windows/project_window_controller.h"
#include "app/common/window_fit.h"
#include "app/workspace/window_top_bar.h"
#include "palettes/palette_manager.h"
#include "palettes/snippet_store.h"
#include "platform/plain_text.h"
#include "platform/clock.h"
#include "platform/json_coding.h"
#include "platform/preferences.h"
#include "publishing/publisher.h"
#include "state/app_state.h"
#include "state/project_lifecycle.h"
#include "state/tree_opening.h"
#include "workspace/project_bookmark_store.h"
#include "workspace/open_file.h"
#include "workspace/tabs.h"
#include "support/async_helpers.h"
#include "support/drawn_text.h"
#include "support/manual_clock.h"
#include "support/test_environment.h"
#include "support/xvfb_display.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>
#include <QTreeWidget>
#include <QWebEngineView>

#include <gtest/gtest.h>

#include <iostream>

#include <unistd.h>

namespace {

// xcb reads DISPLAY when the application object is made: the scenarios run
// in a child of this program started on a private display.
const char *const palettesUnderX = "CORVALLO_PALETTES_UNDER_X";

} // namespace

TEST(PaletteWorkDesktop, runsOnAPrivateXDisplayWithAWindowManager) {
    if (qEnvironmentVariableIsSet(palettesUnderX)) GTEST_SKIP() << "this is the child";
    for (const char *tool : {"xdotool", "xwininfo", "xwd", "convert"})
        if (QStandardPaths::findExecutable(tool).isEmpty()) FAIL() << tool << " is missing (scripts/install-deps).";
    XvfbDisplay display(400 + int(getpid() % 200), 11, "1600x1000x24", XvfbDisplay::WindowManager::openbox);
    ASSERT_FALSE(display.name().isEmpty()) << display.failure().toStdString();
    ASSERT_TRUE(display.failure().isEmpty()) << display.failure().toStdString();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DISPLAY", display.name());
    environment.insert("QT_QPA_PLATFORM", "xcb");
    environment.insert(palettesUnderX, "1");
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=PaletteWorkDesktopTest.*"});
    ASSERT_TRUE(child.waitForFinished(500000));
    const QString output = QString::fromUtf8(child.readAll());
    std::cout << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0);
    EXPECT_TRUE(output.contains("[  PASSED  ] 7 tests.")) << "the scenarios ran and passed";
}

namespace {

class PaletteWorkDesktopTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        if (!qEnvironmentVariableIsSet(palettesUnderX)) GTEST_SKIP() << "runs in the child of PaletteWorkDesktop";
        ASSERT_EQ(QGuiApplication::platformName(), "xcb");
        Preferences::standard().setBool("trv.showSplashAtLaunch", false);
        project = makeFolder("site");
        writeFile("index.html", "<!doctype html>\n<style>\np { color: red; }\n</style>\n<p>Hello</p>\n");
        writeFile("plain.html", "<!doctype html>\n<p>No style here</p>\n");

        app = std::make_unique<CorvalloApp>();
        app->services.showWelcomeAtLaunch = [] {};
        app->start();
        window = app->openMainWindow();
        ASSERT_TRUE(window);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        ASSERT_TRUE(waitUntil([&] { return app->appDelegate().appState == app->state(); }, 30000))
            << "the launch sequence ran";
        state().lifecycle().openLocalFolder(QUrl::fromLocalFile(project));
        ASSERT_TRUE(waitUntil([&] {
            const auto tab = state().tabs().selectedFile();
            return tab && tab->name == "index.html";
        }, 20000)) << "the project opened at its home page";
        palettes().performReset();
    }
    void TearDown() override {
        if (app) {
            // The CSS Designer's edits are saved, so closing asks nothing.
            const OpenFileList tabs = state().tabs().openFiles();
            for (const OpenFile &tab : tabs)
                if (tab.isModified()) {
                    state().tabs().selectTab(tab.id);
                    runTask(state().publisher().save());
                }
            palettes().performReset();
            if (window) window->close();
            app.reset();
        }
        IsolatedTest::TearDown();
    }

    void writeFile(const QString &name, const QByteArray &bytes) {
        QFile file(project + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    AppState &state() { return *app->state(); }
    static TRVPaletteManager &palettes() { return TRVPaletteManager::shared(); }
    static TRVPalettePanel *panel(const QString &name) { return dynamic_cast<TRVPalettePanel *>(palettes().window(name)); }

    // Runs a tool while this process keeps answering its windows.
    bool tool(const QStringList &arguments, QString *output = nullptr) {
        QProcess process;
        process.start(arguments.first(), arguments.mid(1));
        if (!process.waitForStarted(5000)) return false;
        waitUntil([&] { return process.state() == QProcess::NotRunning; }, 30000);
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
            return false;
        }
        if (output) *output = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
        return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }
    bool activateMainWindow() {
        return tool({"xdotool", "windowactivate", "--sync", QString::number(window->winId())}) &&
               waitUntil([&] { return QApplication::activeWindow() == window; }, 10000);
    }
    bool clickAt(const QPoint &at) {
        // (--sync would wait for ever for a pointer already in place.)
        return tool({"xdotool", "mousemove", QString::number(at.x()), QString::number(at.y()), "sleep", "0.05", "click", "1"});
    }
    bool click(QWidget *widget) { return clickAt(widget->mapToGlobal(widget->rect().center())); }
    bool type(const QString &text) { return tool({"xdotool", "type", "--delay", "15", text}); }
    // Whether X maps the window (a palette stepped aside is unmapped).
    bool mapped(QWidget *widget) {
        QString info;
        tool({"xwininfo", "-id", QString::number(widget->winId())}, &info);
        return info.contains("IsViewable");
    }
    // Shown by the manager beside the main window, on screen and laid out.
    TRVPalettePanel *showPalette(const QString &name) {
        palettes().show(name, window->windowHandle());
        TRVPalettePanel *shown = panel(name);
        if (!shown || !QTest::qWaitForWindowExposed(shown)) return nullptr;
        runPostedWork();
        return shown;
    }
    static bool isTextField(QWidget *widget) {
        return widget->isVisible() && widget->isEnabled() && TRVPalettePanel::isEditableText(widget);
    }
    // The first text field the palette shows.
    static QWidget *firstTextField(QWidget *root) {
        for (QWidget *widget : root->findChildren<QWidget *>())
            if (isTextField(widget)) return widget;
        return nullptr;
    }
    static QString textOf(QWidget *field) {
        if (auto *line = qobject_cast<QLineEdit *>(field)) return line->text();
        if (auto *plain = qobject_cast<QPlainTextEdit *>(field)) return plain->toPlainText();
        return {};
    }
    QString documentText() { return state().tabs().selectedFile()->text; }

    QString project;
    std::unique_ptr<CorvalloApp> app;
    QPointer<MainWindow> window;
};

// A label's text as plain text laid out in its contents: the box it takes.
QRect plainLayoutOf(const QLabel *label) {
    const QRect room = label->contentsRect();
    const int flags = int(label->alignment()) | (label->wordWrap() ? Qt::TextWordWrap : 0);
    return label->fontMetrics().boundingRect(room, flags, label->text());
}

// Drawn whole: every line of the plain text has room, and the ink spans what
// the text needs (a text read as markup, or cut, draws less).
void expectDrawnWhole(QLabel *label, const char *what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    const QRect needed = plainLayoutOf(label);
    EXPECT_LE(needed.height(), label->contentsRect().height()) << "every line has room";
    EXPECT_LE(needed.width(), label->contentsRect().width() + 1) << "no line is wider than the label";
    const QRect ink = inkBounds(label);
    const int lines = std::max(1, int(std::lround(double(needed.height()) / label->fontMetrics().lineSpacing())));
    EXPECT_GE(ink.width(), needed.width() * 3 / 4) << "ink " << ink.width() << " for " << needed.width();
    EXPECT_GE(ink.height(), (lines - 1) * label->fontMetrics().lineSpacing()) << lines << " lines drawn";
}

} // namespace

TEST_F(PaletteWorkDesktopTest, aClickInEachPalettesTextFieldPutsTheTypingThere_andNothingInTheEditor) {
    const QUuid home = *state().tabs().selectedFileID();
    const QString before = documentText();
    // The page as the editor has it, but for its style block, which the CSS
    // Designer's fields write into.
    const auto outsideTheStyles = [](const QString &text) {
        return text.section("<style>", 0, 0) + text.section("</style>", 1);
    };
    // A snippet selected, so the Snippets palette shows its fields.
    const QUuid snippet = TRVSnippetStore::shared().addSnippet("Greeting", "greet", "<p>Hi</p>");

    struct Case {
        const char *palette;
        // The field to click, none for the first text field shown.
        std::function<QWidget *(TRVPalettePanel &)> field;
    };
    const QList<Case> cases{
        {"Feedback", {}},
        {"CSS", {}},
        {"Snippets",
         [&](TRVPalettePanel &palette) -> QWidget * {
             auto *view = palette.findChild<SnippetsPanelView *>();
             if (!view) return nullptr;
             view->model().setSelection(TRVSnippetSelection::snippet(snippet));
             runPostedWork();
             return view->triggerField();
         }},
        {"Chat", {}},
    };
    // Three rounds: whether the click or the window manager's activation
    // reaches the palette first varies from one click to the next.
    const QStringList words{"one", "two", "three"};
    for (const QString &word : words)
        for (const Case &c : cases) {
            SCOPED_TRACE(c.palette);
            SCOPED_TRACE(word.toStdString());
            ASSERT_TRUE(activateMainWindow());
            TRVPalettePanel *palette = showPalette(c.palette);
            ASSERT_NE(palette, nullptr);
            EXPECT_EQ(QApplication::activeWindow(), window) << "showing takes no keyboard";
            // (The CSS Designer reads the page's rules in the background first.)
            QWidget *field = nullptr;
            ASSERT_TRUE(waitUntil([&] {
                field = c.field ? c.field(*palette) : firstTextField(palette);
                return field && field->isVisible();
            }, 10000));
            const QString had = textOf(field);
            // One click, then typing at once.
            ASSERT_TRUE(click(field));
            ASSERT_TRUE(type(word));
            EXPECT_TRUE(waitUntil([&] { return textOf(field).contains(word); }, 10000))
                << "the field holds " << textOf(field).toStdString() << " after " << had.toStdString();
            EXPECT_EQ(QApplication::activeWindow(), palette) << "the palette keeps the keyboard while the field is edited";
            EXPECT_EQ(outsideTheStyles(documentText()).toStdString(), outsideTheStyles(before).toStdString())
                << "nothing went into the editor";
            EXPECT_EQ(state().tabs().selectedFileID(), home) << "no tab changed";
            palettes().hide(c.palette);
        }

    // The Inspector's filter lives in its web page.
    ASSERT_TRUE(activateMainWindow());
    TRVPalettePanel *inspector = showPalette("Inspector");
    ASSERT_NE(inspector, nullptr);
    auto *web = inspector->findChild<QWebEngineView *>();
    ASSERT_NE(web, nullptr);
    // The page's answer to a script, or none when it gives none in time.
    const auto ask = [web](const QString &script) -> std::optional<QVariant> {
        auto answer = std::make_shared<std::optional<QVariant>>();
        web->page()->runJavaScript(script, [answer](const QVariant &value) { *answer = value; });
        waitUntil([&] { return answer->has_value(); }, 5000);
        return *answer;
    };
    QVariantList filter;
    ASSERT_TRUE(waitUntil([&] {
        filter = ask("(function(){var f=document.getElementById('filter');if(!f)return [];"
                     "var r=f.getBoundingClientRect();return [r.left + r.width / 2, r.top + r.height / 2, r.width];})()")
                     .value_or(QVariant())
                     .toList();
        return filter.value(2).toDouble() > 0;
    }, 30000)) << "the inspector's page was laid out";
    const QPoint inPage(int(filter[0].toDouble()), int(filter[1].toDouble()));
    ASSERT_TRUE(clickAt(web->mapToGlobal(inPage)));
    // The page focuses its field in its own process: the keys go once it has.
    EXPECT_TRUE(waitUntil([&] {
        return QApplication::activeWindow() == inspector &&
               ask("document.activeElement && document.activeElement.id").value_or(QVariant()).toString() == "filter";
    }, 10000)) << "the filter has the keyboard";
    ASSERT_TRUE(type("color"));
    QString typed;
    EXPECT_TRUE(waitUntil([&] {
        typed = ask("document.getElementById('filter').value").value_or(QVariant()).toString();
        return typed == "color";
    }, 10000)) << typed.toStdString();
    EXPECT_EQ(outsideTheStyles(documentText()), outsideTheStyles(before));
    palettes().hide("Inspector");

    // The Elements palette's sheet: a row opens it over the main window.
    ASSERT_TRUE(activateMainWindow());
    TRVPalettePanel *elements = showPalette("Elements");
    ASSERT_NE(elements, nullptr);
    auto *view = elements->findChild<ElementsPanelView *>();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(click(view->rowFor("div")));
    InsertElementSheet *sheet = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        sheet = window->findChild<InsertElementSheet *>();
        return sheet && sheet->isVisible() && QTest::qWaitForWindowExposed(sheet, 100);
    }, 10000));
    EXPECT_TRUE(waitUntil([&] { return !mapped(elements); })) << "the palette stepped aside for the sheet";
    ASSERT_TRUE(click(sheet->classField()));
    ASSERT_TRUE(type("hero"));
    EXPECT_TRUE(waitUntil([&] { return sheet->classField()->text() == "hero"; }, 10000))
        << sheet->classField()->text().toStdString();
    EXPECT_EQ(outsideTheStyles(documentText()), outsideTheStyles(before));
    sheet->reject();
    EXPECT_TRUE(waitUntil([&] { return elements->isVisible() && mapped(elements); })) << "back after the sheet";
}

TEST_F(PaletteWorkDesktopTest, aNewSnippetsNameAndTriggerTypedQuicklyLandWhole_andNothingInThePage) {
    const QString before = documentText();
    const auto typeQuickly = [&](const QString &text) { return tool({"xdotool", "type", "--delay", "30", text}); };
    // Three rounds: the click and the window manager's activation arrive in varying order.
    for (const QString round : {"1", "2", "3"}) {
        SCOPED_TRACE(round.toStdString());
        ASSERT_TRUE(activateMainWindow());
        TRVPalettePanel *palette = showPalette("Snippets");
        ASSERT_NE(palette, nullptr);
        auto *view = palette->findChild<SnippetsPanelView *>();
        ASSERT_NE(view, nullptr);
        auto *plus = view->findChild<QToolButton *>("newSnippet");
        ASSERT_NE(plus, nullptr);

        // "+", then the name typed at once.
        ASSERT_TRUE(click(plus));
        ASSERT_TRUE(waitUntil([&] { return view->renameField() && view->renameField()->isVisible(); }, 10000));
        const std::optional<QUuid> id = view->model().selectedSnippetID();
        ASSERT_TRUE(id);
        const QString name = "Bakery footer " + round;
        ASSERT_TRUE(typeQuickly(name));
        EXPECT_TRUE(waitUntil([&] { return view->renameField() && view->renameField()->text() == name; }, 10000))
            << "the name field holds " << (view->renameField() ? view->renameField()->text().toStdString() : "nothing");
        EXPECT_EQ(QApplication::activeWindow(), palette) << "the palette has the keyboard";

        // A click in the trigger field, then the trigger typed at once.
        ASSERT_TRUE(click(view->triggerField()));
        const QString trigger = "bfoot" + round;
        ASSERT_TRUE(typeQuickly(trigger));
        EXPECT_TRUE(waitUntil([&] { return view->triggerField()->text() == trigger; }, 10000))
            << "the trigger field holds " << view->triggerField()->text().toStdString();
        EXPECT_TRUE(waitUntil([&] { return !view->renameField(); }, 10000)) << "the name was committed";
        const std::optional<TRVSnippet> stored = TRVSnippetStore::shared().snippet(*id);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->name.toStdString(), name.toStdString());
        EXPECT_EQ(stored->trigger.toStdString(), trigger.toStdString());

        EXPECT_EQ(documentText().toStdString(), before.toStdString()) << "nothing went into the page";
        EXPECT_FALSE(state().tabs().selectedFile()->isModified());
        palettes().hide("Snippets");
    }
}

TEST_F(PaletteWorkDesktopTest, everyPaletteOpenedInTurnGetsAPlaceOfItsOwn_clearOfTheToolbar) {
    window->showMaximized();
    ASSERT_TRUE(waitUntil([&] { return window->width() >= 1500 && window->height() >= 900; }, 10000))
        << window->width() << "x" << window->height();
    ASSERT_TRUE(activateMainWindow());
    auto *toolbar = window->findChild<WindowTopBar *>();
    ASSERT_NE(toolbar, nullptr);
    ASSERT_TRUE(toolbar->isVisible());
    const QRect bar(toolbar->mapToGlobal(QPoint(0, 0)), toolbar->size());
    const QRect screen = window->screen()->availableGeometry();

    QList<QRect> frames;
    for (const QString &name : TRVPaletteManager::paletteNames()) {
        SCOPED_TRACE(name.toStdString());
        TRVPalettePanel *palette = showPalette(name);
        ASSERT_NE(palette, nullptr);
        ASSERT_TRUE(runPostedWork());
        frames.append(palette->geometry());
    }
    // As X has them (the window manager may move a window it maps).
    for (qsizetype i = 0; i < frames.size(); ++i) {
        const QString name = TRVPaletteManager::paletteNames().at(i);
        SCOPED_TRACE(name.toStdString());
        const QRect frame = panel(name)->geometry();
        EXPECT_EQ(frame, frames[i]) << "stayed where it was put";
        EXPECT_TRUE(screen.contains(frame));
        EXPECT_FALSE(frame.intersects(bar)) << "over the toolbar";
        // Over an earlier one only below its title, so each can be seen and picked.
        for (qsizetype j = 0; j < i; ++j) {
            if (frames[j].intersects(frame)) {
                EXPECT_GE(frame.top(), frames[j].top() + 26)
                    << "over the title of " << TRVPaletteManager::paletteNames().at(j).toStdString();
            }
        }
    }
    // The first of each side stand apart, not over one another.
    const QRect feedback = frames[0], links = frames[1], dom = frames[2];
    EXPECT_FALSE(feedback.intersects(dom));
    EXPECT_FALSE(links.intersects(feedback));
    EXPECT_FALSE(links.intersects(dom));

    // A frame the user chose is kept while nothing covers it: moved, hidden, shown again.
    for (const QString &name : TRVPaletteManager::paletteNames())
        if (name != "Log") palettes().hide(name);
    TRVPalettePanel *log = panel("Log");
    const QRect chosen(QPoint(screen.center().x() - 200, screen.center().y() - 100), log->size());
    ASSERT_TRUE(tool({"xdotool", "windowmove", "--sync", QString::number(log->winId()), QString::number(chosen.x()),
                      QString::number(chosen.y())}));
    ASSERT_TRUE(waitUntil([&] { return log->geometry() == chosen; }, 10000));
    palettes().hide("Log");
    ASSERT_NE(showPalette("Log"), nullptr);
    EXPECT_EQ(panel("Log")->geometry(), chosen);
}

TEST_F(PaletteWorkDesktopTest, aProjectInANewWindowOpensInsideTheScreen_andPalettesShownAgainTakeFreePlacesClearOfEveryBar) {
    window->showMaximized();
    ASSERT_TRUE(waitUntil([&] { return window->width() >= 1500 && window->height() >= 900; }, 10000));
    // A second linked project, opened in a window of its own.
    const QString bakery = makeFolder("bakery");
    {
        QFile page(bakery + "/index.html");
        ASSERT_TRUE(page.open(QIODevice::WriteOnly));
        page.write("<!doctype html>\n<p>Bread</p>\n");
    }
    state().lifecycle().openLocalFolder(QUrl::fromLocalFile(bakery));
    ASSERT_TRUE(waitUntil([&] { return state().localFolder() == QUrl::fromLocalFile(bakery); }, 20000));
    state().lifecycle().openLocalFolder(QUrl::fromLocalFile(project));
    ASSERT_TRUE(waitUntil([&] {
        const auto tab = state().tabs().selectedFile();
        return state().localFolder() == QUrl::fromLocalFile(project) && tab && tab->name == "index.html";
    }, 20000));
    QString key;
    for (const ProjectBookmark &bookmark : state().projects().projects())
        if (QDir(bookmark.path) == QDir(bakery)) key = "p:" + json::uuidText(bookmark.id);
    ASSERT_FALSE(key.isEmpty()) << "the bakery is linked";
    state().lifecycle().openSiteInNewWindow(key);
    MainWindow *second = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (QWidget *top : QApplication::topLevelWidgets())
            if (auto *made = qobject_cast<MainWindow *>(top); made && made != window && made->isVisible()) second = made;
        return second && QTest::qWaitForWindowExposed(second, 100);
    }, 20000));
    // Framed by the window manager, then fitted: its title bar on the screen.
    const QRect available = second->screen()->availableGeometry();
    EXPECT_TRUE(waitUntil([&] {
        return second->frameGeometry().top() < second->geometry().top() && !TRVWindowFit::isSettling(second) &&
               available.contains(second->frameGeometry());
    }, 10000)) << "frame " << second->frameGeometry().x() << "," << second->frameGeometry().y() << " "
               << second->frameGeometry().width() << "x" << second->frameGeometry().height() << " in "
               << available.width() << "x" << available.height();

    // Every window's bars: the top bars and the preview's bar.
    QList<QRect> bars;
    for (MainWindow *each : {window.data(), second})
        for (QWidget *bar : each->findChildren<QWidget *>())
            if (bar->isVisible() && (qobject_cast<WindowTopBar *>(bar) || bar->objectName() == "PreviewToolbar"))
                bars.append(QRect(bar->mapToGlobal(QPoint(0, 0)), bar->size()));
    ASSERT_GE(bars.size(), 2);
    const auto expectApart = [&](const QStringList &names) {
        for (qsizetype i = 0; i < names.size(); ++i) {
            SCOPED_TRACE(names[i].toStdString());
            const QRect frame = panel(names[i])->geometry();
            for (const QRect &bar : std::as_const(bars)) EXPECT_FALSE(frame.intersects(bar)) << "over a window's bar";
            for (qsizetype j = 0; j < i; ++j)
                EXPECT_FALSE(frame.intersects(panel(names[j])->geometry())) << "over " << names[j].toStdString();
        }
    };

    // Every palette, then none, then four again: each where the screen has room.
    ASSERT_TRUE(activateMainWindow());
    for (const QString &name : TRVPaletteManager::paletteNames()) ASSERT_NE(showPalette(name), nullptr) << name.toStdString();
    for (const QString &name : TRVPaletteManager::paletteNames()) palettes().hide(name);
    const QStringList four{"Elements", "CSS", "Inspector", "Chat"};
    for (const QString &name : four) ASSERT_NE(showPalette(name), nullptr) << name.toStdString();
    ASSERT_TRUE(runPostedWork());
    expectApart(four);
    for (const QString &name : four)
        EXPECT_FALSE(Preferences::standard().boolValue(TRVPaletteGeometry::chosenKey(name)).value_or(false))
            << name.toStdString() << ": the application's place is not stored as the user's";

    // Moved by the user to a free place, a palette keeps it, counted as chosen.
    for (const char *name : {"Elements", "CSS", "Inspector"}) palettes().hide(name);
    TRVPalettePanel *chat = panel("Chat");
    const QPoint chosen(available.center().x() - chat->width() / 2, available.bottom() - chat->height() - 40);
    ASSERT_TRUE(tool({"xdotool", "windowmove", "--sync", QString::number(chat->winId()), QString::number(chosen.x()),
                      QString::number(chosen.y())}));
    EXPECT_TRUE(waitUntil([&] {
        return Preferences::standard().boolValue(TRVPaletteGeometry::chosenKey("Chat")).value_or(false);
    }, 10000));
    palettes().hide("Chat");
    ASSERT_NE(showPalette("Chat"), nullptr);
    EXPECT_EQ(panel("Chat")->pos(), chosen) << "shown again where the user put it";

    second->close();
}

TEST_F(PaletteWorkDesktopTest, theResetQuestionComesAboveEveryPalette_andCancelBringsThemBack) {
    ASSERT_TRUE(activateMainWindow());
    QList<TRVPalettePanel *> shown;
    for (const char *name : {"DOM", "Snippets", "Log", "Links"}) {
        TRVPalettePanel *palette = showPalette(name);
        ASSERT_NE(palette, nullptr) << name;
        shown.append(palette);
    }
    QList<QRect> before;
    for (TRVPalettePanel *palette : shown) before.append(palette->geometry());

    // The last entry of the Snippets palette's options menu. (Its menu runs
    // its own event loop, which a test waiting for a tool can't leave.)
    auto *chrome = panel("Snippets")->findChild<TRVPaletteChromeView *>();
    ASSERT_NE(chrome, nullptr);
    chrome->rebuildOptionsMenu();
    QAction *reset = chrome->optionsMenu()->actions().constLast();
    ASSERT_EQ(reset->text(), QString("Reset All Palettes") + QChar(0x2026));
    reset->trigger();
    QMessageBox *question = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (QWidget *top : QApplication::topLevelWidgets())
            // (Its words are held together by invisible joiners.)
            if (auto *box = qobject_cast<QMessageBox *>(top);
                box && box->isVisible() && box->text().remove(QChar(0x2060)) == "Reset all palettes?")
                question = box;
        return question && QTest::qWaitForWindowExposed(question, 100);
    }, 10000));
    EXPECT_TRUE(waitUntil([&] { return QApplication::activeWindow() == question; }, 10000)) << "it has the keyboard";
    for (TRVPalettePanel *palette : shown) {
        SCOPED_TRACE(palette->name().toStdString());
        EXPECT_TRUE(waitUntil([&] { return !mapped(palette); })) << "no palette over the question";
        EXPECT_TRUE(palettes().dialogHiding().snapshot().contains(palette->name()));
    }

    // Return answers "Cancel": every palette comes back where it was.
    ASSERT_TRUE(tool({"xdotool", "key", "Return"}));
    for (qsizetype i = 0; i < shown.size(); ++i) {
        SCOPED_TRACE(shown[i]->name().toStdString());
        EXPECT_TRUE(waitUntil([&] { return mapped(shown[i]); }));
        // The window manager may map it at a place of its own first.
        EXPECT_TRUE(waitUntil([&] { return shown[i]->geometry() == before[i]; }, 10000))
            << "at " << shown[i]->geometry().x() << "," << shown[i]->geometry().y() << ", was at " << before[i].x()
            << "," << before[i].y();
    }
    EXPECT_EQ(palettes().dialogHiding().depth(), 0);
}

TEST_F(PaletteWorkDesktopTest, longNamesAndSentencesAreDrawnWhole_orWholeInTheirTooltips) {
    TRVSnippetStore &store = TRVSnippetStore::shared();
    const QString longName = "HTML5 Boilerplate with every meta tag a page needs";
    const QUuid boilerplate = store.addSnippet(longName, "html5boilerplate", "<!doctype html>");
    const QUuid table = store.addSnippet("<table> skeleton", "table", "<table></table>");

    // Snippets: the triggers whole in their column, a cut name whole in its tooltip.
    TRVPalettePanel *snippets = showPalette("Snippets");
    ASSERT_NE(snippets, nullptr);
    auto *view = snippets->findChild<SnippetsPanelView *>();
    ASSERT_NE(view, nullptr);
    QTreeWidget *tree = view->tree();
    for (const QUuid &id : {boilerplate, table}) {
        QTreeWidgetItem *item = view->itemFor(id);
        ASSERT_NE(item, nullptr);
        SCOPED_TRACE(item->text(0).toStdString());
        EXPECT_GE(tree->header()->sectionSize(1), QFontMetrics(item->font(1)).horizontalAdvance(item->text(1)))
            << "the trigger column is as wide as its triggers";
        // A name the column cuts is whole in its tooltip, drawn as the text it is.
        QTextDocument tip;
        tip.setHtml(item->toolTip(0));
        EXPECT_EQ(tip.toPlainText(), item->text(0));
    }
    EXPECT_GT(QFontMetrics(view->itemFor(boilerplate)->font(0)).horizontalAdvance(longName), tree->header()->sectionSize(0))
        << "the long name is cut in its row";

    // The status after inserting "<table> skeleton": the whole sentence, not "Inserted “".
    view->insert(*store.snippet(table));
    ASSERT_TRUE(waitUntil([&] { return view->statusLine()->isVisible(); }));
    ASSERT_TRUE(runPostedWork());
    EXPECT_TRUE(view->statusLine()->text().contains("<table> skeleton")) << view->statusLine()->text().toStdString();
    expectDrawnWhole(view->statusLine(), "the snippet status");

    // The Elements palette's hint, a sentence: wrapped, whole.
    TRVPalettePanel *elements = showPalette("Elements");
    ASSERT_NE(elements, nullptr);
    auto *panelView = elements->findChild<ElementsPanelView *>();
    ASSERT_NE(panelView, nullptr);
    expectDrawnWhole(panelView->hintLabel(), "the elements hint");

    // The CSS Designer on a page without rules: its empty text, "<style>" and all.
    runTask(state().treeOpening().openFile(RemoteFile{"plain.html", project + "/plain.html", false, 0, std::nullopt},
                                           true, true));
    ASSERT_TRUE(waitUntil([&] { return state().tabs().selectedFile()->name == "plain.html"; }));
    TRVPalettePanel *css = showPalette("CSS");
    ASSERT_NE(css, nullptr);
    QLabel *empty = css->findChild<QLabel *>("cssEmptyListMessage");
    ASSERT_NE(empty, nullptr);
    ASSERT_TRUE(waitUntil([&] { return empty->isVisible() && empty->text().contains("<style>"); }, 10000))
        << empty->text().toStdString();
    ASSERT_TRUE(runPostedWork());
    expectDrawnWhole(empty, "the CSS Designer's empty text");

    // The Feedback palette's introduction once a screenshot is attached: the
    // window grows with its content, the sentence stays whole.
    TRVPalettePanel *feedback = showPalette("Feedback");
    ASSERT_NE(feedback, nullptr);
    auto *root = feedback->findChild<TRVFeedbackPaletteRoot *>();
    ASSERT_NE(root, nullptr);
    auto *intro = root->findChild<QLabel *>("feedbackIntroText");
    ASSERT_NE(intro, nullptr);
    QImage shot(40, 30, QImage::Format_RGB32);
    shot.fill(Qt::darkGreen);
    QGuiApplication::clipboard()->setImage(shot);
    QTest::keyClick(root->composer(), Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(root->chips().size(), 1);
    EXPECT_TRUE(waitUntil([&] {
        return root->attachmentStrip()->isVisible() && feedback->height() >= feedback->contentMinimumHeight() &&
               plainLayoutOf(intro).height() <= intro->contentsRect().height();
    }, 10000)) << feedback->height() << " for " << feedback->contentMinimumHeight();
    ASSERT_TRUE(runPostedWork());
    expectDrawnWhole(intro, "the Feedback introduction beside an attachment");
}

TEST_F(PaletteWorkDesktopTest, theImagePreviewIsTheCardAlone_andThePointerGoesThroughIt) {
    ImagePreviewWindow &preview = ImagePreviewWindow::shared();
    preview.setClock(std::make_shared<ManualClock>()); // no fading away meanwhile
    const QRect frame = window->geometry();
    const QPoint rest = frame.topLeft() + QPoint(frame.width() / 3, frame.height() / 2);
    ASSERT_TRUE(tool({"xdotool", "mousemove", QString::number(rest.x()), QString::number(rest.y())}));
    ASSERT_TRUE(waitUntil([&] { return QCursor::pos() == rest; }));
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(QColor(40, 120, 200));
    const QUuid owner = QUuid::createUuid();
    preview.show(ImagePreviewCard{RemoteFile{"photo.png", project + "/photo.png", false, 1234, std::nullopt}, image,
                                  false, std::nullopt},
                 owner);
    ASSERT_TRUE(waitUntil([&] { return preview.isVisible(); }));
    QWidget *card = preview.panel();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(card));
    EXPECT_EQ(card->x(), rest.x() + ImagePreviewWindow::pointerGap);
    // The window is the card: its corners cut away, nothing around it.
    EXPECT_FALSE(card->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(card->mask(), ImagePreviewCardView::cardMask(card->size()));

    // The pointer over the card is over the window below it: the card never
    // gets it. (A move seen anywhere afterwards comes after any Enter the
    // card would have had.)
    const QPoint middle = card->geometry().center();
    const QPoint next = middle + QPoint(1, 0);
    struct Watch : QObject {
        QWidget *card = nullptr;
        QPoint next;
        int entered = 0;
        bool movedOn = false;
        bool eventFilter(QObject *watched, QEvent *event) override {
            if (event->type() == QEvent::Enter && watched == card) ++entered;
            if (event->type() == QEvent::MouseMove &&
                static_cast<QMouseEvent *>(event)->globalPosition().toPoint() == next)
                movedOn = true;
            return false;
        }
    } watch;
    watch.card = card;
    watch.next = next;
    qApp->installEventFilter(&watch);
    ASSERT_TRUE(tool({"xdotool", "mousemove", QString::number(middle.x()), QString::number(middle.y())}));
    ASSERT_TRUE(tool({"xdotool", "mousemove", QString::number(next.x()), QString::number(next.y())}));
    EXPECT_TRUE(waitUntil([&] { return watch.movedOn; }, 10000)) << "the window below has the pointer";
    qApp->removeEventFilter(&watch);
    EXPECT_EQ(watch.entered, 0) << "the card takes no pointer";
    EXPECT_TRUE(preview.isVisible());
    preview.hide();
    preview.setClock(TRVClock::system());
}
