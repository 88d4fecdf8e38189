// The palette manager with its real windows, offscreen on two screens side
// by side (1440 × 900 and 1280 × 800), with fresh preferences per test.
#include "app/dialogs/dialogs.h"
#include "app/windows/palette_panel.h"
#include "palettes/palette_manager.h"
#include "platform/detached_task.h"
#include "platform/preferences.h"
#include "state/app_state.h"
#include "workspace/window_layout.h"
#include "support/async_helpers.h"
#include "support/qt_printers.h"
#include "support/scripted_dialogs.h"
#include "support/test_environment.h"
#include "support/test_paths.h"

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>

#include "app/ai/chat_palette_roots.h"

#include <gtest/gtest.h>

namespace {

// The name a detach change of the Chat or Log palette goes by.
QString detachName(const QList<QVariant> &change) {
    // The signal's first argument is the tab. Anything other than chat is named as Log, so this
    // helper can't tell an unexpected tab from a log change.
    return change.at(0).value<BottomTab>() == BottomTab::chat ? QStringLiteral("trvChatDetachChanged")
                                                              : QStringLiteral("trvLogDetachChanged");
}

// This program's windows live on the two screens of the fixture: the
// platform is chosen before main() makes the application.
const bool twoScreens = [] {
    // Qt reads QT_QPA_PLATFORM while the application object is being constructed, so setting it in
    // SetUp() would come too late. The lambda exists to run this during static initialisation, and
    // its true result only gives the constant something to hold.
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + testFixturesDir() + "/two-screens.json").toUtf8());
    return true;
}();

using namespace TRVPaletteGeometry;

// The manager, the preferences and the root registry outlive a single test. SetUp() and TearDown()
// therefore both put them back, so that neither an earlier test nor another fixture in the same
// program leaves palettes behind for the next one.
class PaletteManagerTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        ASSERT_TRUE(twoScreens);
        ASSERT_EQ(QGuiApplication::screens().size(), 2) << "the two-screen fixture was not read";
        // Windows are closed first, their deferred deletions run next, and the preferences are
        // wiped last. Hiding a shown palette stores its frame and flag, so wiping earlier would
        // leave those keys in the test's supposedly fresh preferences.
        manager().performReset();
        // performReset() leaves palettes with names of their own alone, so the two that the
        // placeholder test opens have to be hidden by hand.
        for (const QString &other : {QStringLiteral("dom"), QStringLiteral("Foo")}) manager().hide(other);
        settle();
        Preferences::resetStandard();
        // The chrome is checked on the Log palette's placeholder.
        unregisterPaletteRoot("Log");
        // The fixture owns the state and the manager is only handed a raw pointer to it, which
        // must be replaced or cleared before the state goes.
        state = AppState::create();
        manager().app_state = state.get();
    }
    void TearDown() override {
        manager().performReset();
        for (const QString &other : {QStringLiteral("dom"), QStringLiteral("Foo")}) manager().hide(other);
        // Cleared before state.reset() below, or the manager would be left pointing at a destroyed
        // state.
        manager().app_state = nullptr;
        // Undoes the unregistering in SetUp(), since the registry is shared by every test in the
        // process.
        registerPaletteRoot("Log", [](AppState *) -> QWidget * { return new TRVLogPaletteRoot; });
        state.reset();
        settle();
        IsolatedTest::TearDown();
    }
    static TRVPaletteManager &manager() { return TRVPaletteManager::shared(); }
    // Posted work goes first because it may itself call deleteLater(). The deferred deletions are
    // then delivered explicitly, as Qt otherwise holds them back until control returns to an event
    // loop, which a test body doesn't do.
    static void settle() {
        runPostedWork();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Gives null when the manager has no window of that name, so a test can check for a palette
    // that is gone or was never made.
    static TRVPalettePanel *panel(const QString &name) {
        return dynamic_cast<TRVPalettePanel *>(manager().window(name));
    }
    // Shows the palette and lets its deferred fitting run.
    TRVPalettePanel *show(const QString &name) {
        manager().show(name, nullptr);
        settle();
        return panel(name);
    }
    static Preferences &preferences() { return Preferences::standard(); }

    std::shared_ptr<AppState> state;
};

} // namespace

TEST_F(PaletteManagerTest, aSavedFrameKeepsItsTopAndHeight_andTheWidthFollowsTheContent) {
    // The text is x, y, width, height. Left, top and height come back as 100, 100 and 500, while
    // the saved width of 300 is dropped in favour of the content's hint plus 16 for the frame.
    preferences().setString(frameKey("DOM"), "100,100,300,500");
    TRVPalettePanel *dom = show("DOM");
    ASSERT_NE(dom, nullptr);
    EXPECT_TRUE(dom->isVisible());
    EXPECT_EQ(dom->frame().topLeft(), QPointF(100, 100));
    EXPECT_EQ(dom->frame().height(), 500);
    // Equal minimum and maximum widths are what fix the width. The height stays free between 280
    // and 4000.
    EXPECT_EQ(dom->frame().width(), dom->contentHint().width() + 16);
    // From now on only the height can change.
    EXPECT_EQ(dom->minimumSize(), QSize(int(dom->frame().width()), 280));
    EXPECT_EQ(dom->maximumSize(), QSize(int(dom->frame().width()), 4000));
    EXPECT_EQ(preferences().boolValue(visibleKey("DOM")), true);
}

TEST_F(PaletteManagerTest, savedHeightsAreFittedBetween280And1400_andUnusableFramesMeanTheDefaultPlace) {
    // The heights 2000 and 200 are brought to the nearest limit. The last two rows are refused
    // altogether: DOM's has four numbers but a width of only 10, and Snippets' isn't four plain
    // comma-separated numbers.
    const struct {
        const char *name;
        const char *saved;
        std::optional<qreal> height; // none: default place
    } rows[] = {
        {"Log", "200,40,300,2000", 1400},
        {"Transfer", "600,40,300,200", 280},
        {"DOM", "200,40,10,500", std::nullopt},
        {"Snippets", "{{200, 40}, {300, 500}}", std::nullopt},
    };
    // The order of the rows matters. Each palette stays open for the following ones, so the
    // default places of DOM and Snippets are found with Log and Transfer already on screen.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        preferences().setString(frameKey(row.name), row.saved);
        TRVPalettePanel *palette = show(row.name);
        ASSERT_NE(palette, nullptr);
        if (row.height) {
            EXPECT_EQ(palette->frame().height(), *row.height);
            // The first field of the saved text is the left edge, 200 for Log and 600 for
            // Transfer. Fitting the height must not move it.
            EXPECT_EQ(palette->frame().x(), QString(row.saved).section(',', 0, 0).toDouble());
        } else {
            // DOM and Snippets take a free place on the main screen: the
            // left side is Log's, so on the right, one below the other.
            // As high as its content asks, within the limits.
            EXPECT_GE(palette->frame().height(), std::max(320.0, palette->contentHint().height()));
            EXPECT_LE(palette->frame().height(), 1400);
            EXPECT_TRUE(QRectF(QGuiApplication::primaryScreen()->availableGeometry()).contains(palette->frame()));
            // By the time DOM is placed, Log and Transfer exist, and by Snippets' turn all three
            // do. A default-place row moved ahead of them would dereference a null panel here.
            for (const QString &other : QStringList{"Log", "Transfer", "DOM"}) {
                if (other != QLatin1String(row.name)) {
                    EXPECT_FALSE(palette->frame().intersects(panel(other)->frame())) << other.toStdString();
                }
            }
        }
    }
}

TEST_F(PaletteManagerTest, feedbackIsResizedLikeTheOthers_neverShorterThanItsWrappedTexts) {
    TRVPalettePanel *feedback = show("Feedback");
    ASSERT_NE(feedback, nullptr);
    EXPECT_EQ(feedback->frame().width(), feedback->contentHint().width() + 16);
    EXPECT_EQ(feedback->maximumSize(), QSize(int(feedback->frame().width()), 4000));
    // Its content needs more than 320 at that width: it opens that tall.
    // (Layouts settle a level per turn of the event loop.)
    EXPECT_TRUE(waitUntil([&] { return feedback->frame().height() == feedback->contentMinimumHeight(); }))
        << feedback->frame().height() << " for " << feedback->contentMinimumHeight();
    // Read only after the wait, when the layouts have settled. The growth further down is measured
    // against it.
    const int needed = feedback->contentMinimumHeight();
    EXPECT_GT(needed, 320);
    EXPECT_EQ(feedback->minimumHeight(), needed);
    // A notice that appears later makes the window taller, its top where it was.
    const QPointF top = feedback->frame().topLeft();
    auto *notice = new QLabel(QString("A notice long enough to wrap over several lines of the palette. ").repeated(4));
    notice->setWordWrap(true);
    // The layout hands the label to its parent widget, so the notice is deleted together with the
    // palette.
    feedback->content()->findChild<QWidget *>("feedbackPaletteRoot")->layout()->addWidget(notice);
    EXPECT_TRUE(waitUntil([&] {
        // Both conditions are needed. Until the layout has taken in the notice, the frame still
        // equals the old minimum, and the second condition alone would end the wait too early.
        return feedback->contentMinimumHeight() > needed &&
               feedback->frame().height() == feedback->contentMinimumHeight();
    })) << feedback->frame().height() << " for " << feedback->contentMinimumHeight();
    EXPECT_EQ(feedback->frame().topLeft(), top);
}

TEST_F(PaletteManagerTest, aFrameOnAScreenNoLongerThereIsPulled8InsideTheMainScreenAndSavedAgain) {
    // Where a third screen stood at the last run.
    preferences().setString(frameKey("Log"), "3000,300,300,500");
    // The two screens together end at 1440 + 1280 = 2720, so a left edge at 3000 lies on neither.
    TRVPalettePanel *log = show("Log");
    ASSERT_NE(log, nullptr);
    // With an available area from 0 to 1440 the expected left edge is 1440 - 8 - 300 = 1132. The
    // top of 300 already fits and stays.
    const QRectF area(QGuiApplication::primaryScreen()->availableGeometry());
    // Pulled in at its saved width (300); the fitting then keeps its left edge.
    EXPECT_EQ(log->frame().x(), area.x() + area.width() - 8 - 300);
    EXPECT_EQ(log->frame().y(), 300);
    EXPECT_EQ(preferences().stringValue(frameKey("Log")), frameText(log->frame()));
    // A frame on the second screen stays there.
    preferences().setString(frameKey("Inspector"), "1600,100,300,500");
    // A left edge at 1600 falls within the second screen, which runs from 1440 to 2720, so nothing
    // is pulled in.
    TRVPalettePanel *inspector = show("Inspector");
    EXPECT_EQ(inspector->frame().topLeft(), QPointF(1600, 100));
}

TEST_F(PaletteManagerTest, hidingAPaletteNeverShownWritesNothing_hidingAShownOneSavesItsFrameAndFlag) {
    manager().hide("Elements");
    EXPECT_FALSE(preferences().contains(frameKey("Elements")));
    EXPECT_FALSE(preferences().contains(visibleKey("Elements")));

    TRVPalettePanel *elements = show("Elements");
    // The width is taken from the palette because it is fixed to the content. Only the position
    // and the height are free to choose.
    elements->setFrame(QRectF(400, 200, elements->frame().width(), 420));
    manager().hide("Elements");
    EXPECT_FALSE(elements->isVisible());
    EXPECT_FALSE(manager().isVisible("Elements"));
    EXPECT_EQ(preferences().boolValue(visibleKey("Elements")), false);
    // Saved at once: on disk once the save is in.
    preferences().flush();
    // A second object reads the file afresh, so the check can't be satisfied by values the first
    // one merely holds in memory.
    Preferences reread(preferences().filePath());
    EXPECT_EQ(reread.stringValue(frameKey("Elements")), frameText(QRectF(400, 200, elements->frame().width(), 420)));
}

TEST_F(PaletteManagerTest, chatThenLogDetachesTheBottomPanel_onlyTheSecondChangesTheFlag) {
    WindowLayout &layout = state->layout();
    // Two signals are counted apart: this one fires when the layout's flag really changes, the
    // manager's on each showing of Chat or Log.
    QSignalSpy changes(&layout, &WindowLayout::isBottomPanelFullyDetachedChanged);
    QSignalSpy posted(&manager(), &TRVPaletteManager::detachChanged);
    show("Chat");
    EXPECT_FALSE(layout.isBottomPanelFullyDetached());
    EXPECT_EQ(changes.size(), 0);
    show("Log");
    EXPECT_TRUE(layout.isBottomPanelFullyDetached());
    EXPECT_EQ(changes.size(), 1);
    // Showing a visible palette again posts again and changes nothing else.
    show("Log");
    EXPECT_EQ(changes.size(), 1);
    QStringList names;
    for (const QList<QVariant> &post : posted) names.append(detachName(post));
    // Three shows gave three posts, although the flag changed only once. Listeners can't take a
    // post as proof that something changed.
    EXPECT_EQ(names, QStringList({"trvChatDetachChanged", "trvLogDetachChanged", "trvLogDetachChanged"}));
    manager().hide("Chat");
    EXPECT_FALSE(layout.isBottomPanelFullyDetached());
    EXPECT_EQ(changes.size(), 2);
}

TEST_F(PaletteManagerTest, theInspectorTurnsInspectingOnInItsWindowAtEveryShow) {
    // The palettes are shown with no window given, so the command is expected on the layout of the
    // manager's own state. The second show finds the Inspector already open and must still send
    // it.
    QSignalSpy posted(&state->layout(), &WindowLayout::previewCommandRequested);
    show("Inspector");
    show("Inspector");
    EXPECT_EQ(posted.size(), 2);
    for (const QList<QVariant> &post : posted)
        EXPECT_EQ(post.at(0).value<TRVPreviewCommand>(), TRVPreviewCommand::startInspecting);
}

TEST_F(PaletteManagerTest, resetRemovesTheTwentyKeysAndPostsOnlyForVisibleChatOrLog) {
    // Both keys are stored for every name, including palettes this test never opens, so the reset
    // has to clear keys without relying on a window being there.
    for (const QString &name : paletteNames()) {
        preferences().setBool(visibleKey(name), false);
        preferences().setString(frameKey(name), "100,100,300,500");
    }
    show("Chat");
    show("DOM");
    TRVPalettePanel *log = show("Log");
    // Log is hidden before the spy is made, so whatever its hiding posts isn't counted. It keeps
    // its window, which shows that the reset goes by visibility and not by existence.
    manager().hide("Log");
    ASSERT_FALSE(log->isVisible());
    QSignalSpy posted(&manager(), &TRVPaletteManager::detachChanged);
    // Turns null when the panel is destroyed, which tells a real deletion from a window the
    // manager has merely forgotten.
    QPointer<TRVPalettePanel> chat = panel("Chat");

    manager().performReset();
    settle();
    for (const QString &name : paletteNames()) {
        EXPECT_FALSE(preferences().contains(frameKey(name))) << name.toStdString();
        EXPECT_FALSE(preferences().contains(visibleKey(name))) << name.toStdString();
        EXPECT_EQ(manager().window(name), nullptr) << name.toStdString();
    }
    EXPECT_TRUE(chat.isNull());
    ASSERT_EQ(posted.size(), 1);
    EXPECT_EQ(detachName(posted.at(0)), "trvChatDetachChanged");
    // Shown again, a palette is made anew at its default place.
    TRVPalettePanel *dom = show("DOM");
    // 12 is the default left edge. The stored frame would have put it at 100, so this also shows
    // that the old key is no longer read.
    EXPECT_EQ(dom->frame().x(), 12);
}

TEST_F(PaletteManagerTest, theResetAsksFirst_andCancelChangesNothing) {
    auto dialogs = ScriptedDialogs::install();
    show("DOM");
    // An answer is the index of a button: 1 is Cancel here, and 0 further down is Reset.
    dialogs->alertAnswers = {1};
    // resetAll() is a coroutine that waits for the answer. It is started without being awaited,
    // and settle() gives it the turns it needs to finish.
    startDetached([]() -> QCoro::Task<> { co_await manager().resetAll(); });
    settle();
    EXPECT_TRUE(manager().isVisible("DOM"));
    ASSERT_EQ(dialogs->alerts.size(), 1);
    const TRVAlert &alert = dialogs->alerts.at(0);
    EXPECT_EQ(alert.message, "Reset all palettes?");
    EXPECT_EQ(alert.informativeText,
              "This restores the default position and visibility of every palette. This action can't be undone.");
    ASSERT_EQ(alert.buttons.size(), 2);
    EXPECT_EQ(alert.buttons.at(0).title, "Reset");
    EXPECT_TRUE(alert.buttons.at(0).destructive);
    // Reset has no shortcut and Return belongs to Cancel, so a hasty Return changes nothing.
    EXPECT_TRUE(alert.buttons.at(0).shortcut.isEmpty());
    EXPECT_EQ(alert.buttons.at(1).title, "Cancel");
    EXPECT_EQ(alert.buttons.at(1).shortcut, QKeySequence(Qt::Key_Return));
    dialogs->alertAnswers = {0};
    startDetached([]() -> QCoro::Task<> { co_await manager().resetAll(); });
    settle();
    EXPECT_EQ(manager().window("DOM"), nullptr);
    ScriptedDialogs::uninstall();
}

TEST_F(PaletteManagerTest, otherNamesGetThePlaceholder_andAreNeitherRestoredNorReset) {
    for (const char *name : {"dom", "Foo"}) {
        TRVPalettePanel *other = show(name);
        ASSERT_NE(other, nullptr) << name;
        const auto *placeholder = other->findChild<QLabel *>("palettePlaceholder");
        ASSERT_NE(placeholder, nullptr) << name;
        EXPECT_EQ(placeholder->text(), name);
        EXPECT_GE(placeholder->minimumWidth(), 200);
        EXPECT_EQ(preferences().boolValue(visibleKey(name)), true) << name;
    }
    // Names are matched by exact case: opening "dom" didn't make the real DOM palette.
    EXPECT_EQ(manager().window("DOM"), nullptr);
    // Right-hand side, like every name outside the ten.
    const QRectF area(QGuiApplication::primaryScreen()->availableGeometry());
    EXPECT_GT(panel("Foo")->frame().x(), area.center().x());

    manager().performReset();
    settle();
    EXPECT_TRUE(manager().isVisible("Foo"));
    EXPECT_EQ(preferences().boolValue(visibleKey("Foo")), true);
    // Hiding stores the flag as false, so it is set to true again by hand. Otherwise the restore
    // would have nothing to ignore and the check below would pass for the wrong reason.
    manager().hide("Foo");
    preferences().setBool(visibleKey("Foo"), true);
    manager().restoreVisiblePalettes(nullptr);
    EXPECT_FALSE(manager().isVisible("Foo"));
}

TEST_F(PaletteManagerTest, restoringShowsThePalettesStoredAsVisibleInTheirOrder) {
    preferences().setBool(visibleKey("Log"), true);
    preferences().setBool(visibleKey("DOM"), true);
    preferences().setBool(visibleKey("CSS"), false);
    manager().restoreVisiblePalettes(nullptr);
    settle();
    EXPECT_TRUE(manager().isVisible("Log"));
    EXPECT_TRUE(manager().isVisible("DOM"));
    EXPECT_FALSE(manager().isVisible("CSS"));
}

TEST_F(PaletteManagerTest, aFolderDialogHidesTheVisiblePalettesAndShowsThemAgainInTheirOrder) {
    show("Log");
    show("DOM");
    QSignalSpy posted(&manager(), &TRVPaletteManager::detachChanged);
    bool hiddenMeanwhile = false;
    bool flagsKept = false;
    // chooseFolder() doesn't return until the dialog is answered, so the checks made meanwhile and
    // the answer have to come from a callback that runs while it waits.
    const auto shownDialog = [] {
        for (QWidget *window : QApplication::topLevelWidgets())
            if (auto *dialog = qobject_cast<QFileDialog *>(window); dialog && dialog->isVisible()) return dialog;
        // The cast gives both return statements the same type, which the lambda needs to deduce
        // its own.
        return static_cast<QFileDialog *>(nullptr);
    };
    const auto answerer = whenTrue([&] { return shownDialog() != nullptr; }, [&] {
        // Log was shown before DOM, yet the snapshot lists DOM first: it follows the palettes'
        // fixed order, not the order of showing.
        hiddenMeanwhile = !manager().isVisible("Log") && !manager().isVisible("DOM") &&
                          manager().dialogHiding().snapshot() == QStringList({"DOM", "Log"});
        // Stepping aside isn't closing. If the flags were cleared here, quitting with the dialog
        // open would lose the palettes at the next start.
        flagsKept = preferences().boolValue(visibleKey("Log")) == true &&
                    preferences().boolValue(visibleKey("DOM")) == true;
        shownDialog()->reject();
    });
    const std::optional<QUrl> chosen = TRVDialogs::chooseFolder({"Open", "Choose a folder"});
    EXPECT_EQ(chosen, std::nullopt);
    EXPECT_TRUE(hiddenMeanwhile);
    EXPECT_TRUE(flagsKept);
    EXPECT_TRUE(manager().isVisible("Log"));
    EXPECT_TRUE(manager().isVisible("DOM"));
    EXPECT_EQ(manager().dialogHiding().depth(), 0);
    EXPECT_FALSE(manager().dialogHiding().active());
    ASSERT_EQ(posted.size(), 1);
    EXPECT_EQ(detachName(posted.at(0)), "trvLogDetachChanged");
}

// A window's question is never hidden under a palette: they step aside while
// it is open and come back once it is answered.
TEST_F(PaletteManagerTest, aQuestionHidesThePalettesUntilItIsAnswered) {
    show("Log");
    show("DOM");
    std::optional<int> answer;
    startDetached([&answer]() -> QCoro::Task<> {
        TRVAlert alert{QStringLiteral("Reset all palettes?"), QStringLiteral("Sure?"),
                       {{QStringLiteral("Reset"), QKeySequence(), true}, {QStringLiteral("Cancel"), QKeySequence(), false}}};
        answer = co_await TRVDialogs::askAlert(alert, nullptr);
    });
    QMessageBox *box = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (QWidget *window : QApplication::topLevelWidgets())
            if (auto *found = qobject_cast<QMessageBox *>(window); found && found->isVisible()) box = found;
        return box != nullptr;
    }));
    EXPECT_FALSE(manager().isVisible("Log"));
    EXPECT_FALSE(manager().isVisible("DOM"));
    // Which button this is doesn't matter: the test asks only that an answer arrives and that the
    // palettes return with it.
    box->buttons().constFirst()->click();
    ASSERT_TRUE(waitUntil([&] { return answer.has_value(); }));
    EXPECT_TRUE(manager().isVisible("Log"));
    EXPECT_TRUE(manager().isVisible("DOM"));
    EXPECT_EQ(manager().dialogHiding().depth(), 0);
}

TEST_F(PaletteManagerTest, aDialogWithNoPaletteVisibleShowsTheStoredOnesWhenItCloses_andRestoringWaitsMeanwhile) {
    preferences().setBool(visibleKey("Transfer"), true);
    // Nothing is visible, so there is nothing to remember. The hiding still counts as begun, which
    // is what holds back the restore on the next line.
    manager().dialogBecameKey();
    manager().restoreVisiblePalettes(nullptr);
    EXPECT_FALSE(manager().isVisible("Transfer"));
    // A second dialog starts no second hiding.
    manager().dialogBecameKey();
    EXPECT_EQ(manager().dialogHiding().depth(), 1);
    // A single close ends the hiding although two dialogs were announced. The depth goes 1, 1, 0,
    // and the further close below leaves it at 0 instead of going negative.
    manager().dialogClosed();
    EXPECT_TRUE(manager().isVisible("Transfer"));
    manager().dialogClosed();
    EXPECT_EQ(manager().dialogHiding().depth(), 0);
}

TEST_F(PaletteManagerTest, aQuestionPutsThePalettesAsideUntilItGoes_andAResetItConfirmsBringsNoneBack) {
    show("DOM");
    show("Log");
    QWidget main;
    main.show();
    // open() returns at once, unlike exec(), so the test can look at the palettes while the
    // question is up. The box deletes itself on closing, hence the guarded pointer.
    const auto ask = [&main] {
        auto *box = new QMessageBox(QMessageBox::Warning, "Corvallo", "Replace 3 matches?", QMessageBox::Cancel, &main);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::WindowModal);
        box->open();
        settle();
        return QPointer<QMessageBox>(box);
    };
    QPointer<QMessageBox> box = ask();
    EXPECT_FALSE(manager().isVisible("DOM"));
    EXPECT_FALSE(manager().isVisible("Log"));
    EXPECT_EQ(preferences().boolValue(visibleKey("DOM")), true) << "still open, only stepped aside";
    box->done(0);
    settle();
    EXPECT_TRUE(manager().isVisible("DOM"));
    EXPECT_TRUE(manager().isVisible("Log"));
    EXPECT_EQ(manager().dialogHiding().depth(), 0);

    // A question that goes without hiding first (deleted) ends it as well.
    box = ask();
    ASSERT_FALSE(manager().isVisible("DOM"));
    delete box.data();
    settle();
    EXPECT_TRUE(manager().isVisible("DOM"));

    // A palette's own dialog (the colour picker) leaves the palettes where they are.
    auto *own = new QDialog(panel("DOM")->content());
    // Its parent lies inside the DOM palette, which sets it apart from the questions above, whose
    // parent is the main window.
    own->setWindowModality(Qt::WindowModal);
    own->open();
    settle();
    EXPECT_TRUE(manager().isVisible("DOM"));
    EXPECT_TRUE(manager().isVisible("Log"));
    delete own;

    // "Reset" answered: the palettes are gone for good, the question's end shows none.
    box = ask();
    // The reset comes while the palettes are still set aside for the question. The names
    // remembered for showing again have to be dropped, or closing the box would make both palettes
    // anew.
    manager().performReset();
    box->done(0);
    settle();
    EXPECT_EQ(manager().window("DOM"), nullptr);
    EXPECT_EQ(manager().window("Log"), nullptr);
    EXPECT_EQ(manager().dialogHiding().depth(), 0);
}
