// Every palette's frame, on the palettes the manager makes (offscreen, on the
// two screens of the fixture): moving by the strip and the title, the resize
// grip, the close button and the options menu, the roots table, and what the
// frame looks like in a light and a dark palette.
#include "app/palettes/palette_chrome.h"
#include "app/windows/palette_panel.h"
#include "app/palettes/palette_roots.h"
#include "app/common/theme.h"
#include "palettes/palette_manager.h"
#include "platform/plain_text.h"
#include "platform/preferences.h"
#include "state/app_state.h"
#include "support/async_helpers.h"
#include "support/test_environment.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QHelpEvent>
#include <QTest>
#include <QToolTip>
#include <QToolButton>

#include "app/ai/chat_palette_roots.h"

#include <gtest/gtest.h>

namespace {

using TRVPaletteGeometry::frameKey;
using TRVPaletteGeometry::visibleKey;

class PaletteChromeTest : public IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        ASSERT_EQ(QGuiApplication::screens().size(), 2) << "the two-screen fixture was not read";
        palettes().performReset();
        flush();
        Preferences::resetStandard();
        // Placed at a saved frame, the left-side palettes leave the
        // process-wide count of default placements to the manager's tests.
        for (const char *name : {"DOM", "Snippets"})
            Preferences::standard().setString(frameKey(name), "300,100,300,400");
        // The chrome is checked on the Log palette's placeholder.
        unregisterPaletteRoot("Log");
        state = AppState::create();
        palettes().app_state = state.get();
    }
    void TearDown() override {
        for (const char *name : {"DOM", "Snippets"}) unregisterPaletteRoot(name);
        registerPaletteRoot("Log", [](AppState *) -> QWidget * { return new TRVLogPaletteRoot; });
        palettes().performReset();
        palettes().app_state = nullptr;
        state.reset();
        flush();
        IsolatedTest::TearDown();
    }
    static TRVPaletteManager &palettes() { return TRVPaletteManager::shared(); }
    static void flush() {
        runPostedWork();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    static TRVPalettePanel *show(const QString &name) {
        palettes().show(name, nullptr);
        flush();
        return dynamic_cast<TRVPalettePanel *>(palettes().window(name));
    }
    static TRVPaletteChromeView *chromeOf(QWidget *panel) { return panel->findChild<TRVPaletteChromeView *>(); }
    static QRect frameOf(QWidget *panel) { return panel->geometry(); }

    // Presses the panel where `at` (a child's point) is, as the window system
    // would deliver it to the widget under the mouse, drags by `delta` and
    // releases.
    static void dragAt(QWidget *child, QPoint at, QPoint delta) {
        QWidget *panel = child->window();
        const QPoint inPanel = child->mapTo(panel, at);
        QWidget *target = panel->childAt(inPanel);
        ASSERT_NE(target, nullptr);
        const QPoint local = target->mapFrom(panel, inPanel);
        QTest::mousePress(target, Qt::LeftButton, {}, local);
        QTest::mouseMove(target, local + delta);
        QTest::mouseRelease(target, Qt::LeftButton, {}, local + delta);
        flush();
    }

    // Drags the grip from `from` to `to`, global points read through the cursor.
    static void dragGrip(QWidget *grip, QPoint from, QPoint to) {
        QCursor::setPos(from);
        QTest::mousePress(grip, Qt::LeftButton, {}, grip->mapFromGlobal(from));
        QCursor::setPos(to);
        QTest::mouseMove(grip, grip->mapFromGlobal(to));
        QTest::mouseRelease(grip, Qt::LeftButton, {}, grip->mapFromGlobal(to));
        flush();
    }

    std::shared_ptr<AppState> state;
};

// A content with two items of its own for the options menu.
class ContentWithItems : public QLabel, public TRVPaletteContent {
public:
    ContentWithItems() : QLabel("items") {
        first = new QAction("Sort by Name", this);
        second = new QAction("Show Hidden", this);
    }
    QList<QAction *> paletteMenuActions() override { return {first, second}; }
    QAction *first;
    QAction *second;
};

QPalette lightPalette() {
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(236, 236, 236));
    palette.setColor(QPalette::WindowText, QColor(20, 20, 20));
    return palette;
}

QPalette darkPalette() {
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(43, 43, 43));
    palette.setColor(QPalette::WindowText, QColor(240, 240, 240));
    return palette;
}

// What a colour drawn over the palette's background gives.
QColor over(const QColor &background, const QColor &colour) {
    QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    QColor base = background;
    base.setAlphaF(0.95);
    painter.fillRect(0, 0, 1, 1, base);
    painter.fillRect(0, 0, 1, 1, colour);
    painter.end();
    return image.pixelColor(0, 0);
}

bool near(const QColor &a, const QColor &b) {
    return std::abs(a.red() - b.red()) <= 3 && std::abs(a.green() - b.green()) <= 3 &&
           std::abs(a.blue() - b.blue()) <= 3 && std::abs(a.alpha() - b.alpha()) <= 3;
}

} // namespace

TEST_F(PaletteChromeTest, theHeaderAndStripMoveTheWindowByTheMouse_andAReleasePastTheLeftEdgeComesBackTo16) {
    TRVPalettePanel *dom = show("DOM");
    ASSERT_NE(dom, nullptr);
    TRVPaletteChromeView *chrome = chromeOf(dom);
    ASSERT_NE(chrome, nullptr);
    dom->setFrame(QRectF(200, 100, dom->width(), 400));
    flush();

    // Pressing the title moves the window: the mouse goes through it to the header.
    TRVElidedLabel *title = chrome->titleLabel();
    EXPECT_EQ(dom->childAt(title->mapTo(dom, QPoint(3, title->height() / 2))), chrome->header());
    dragAt(title, QPoint(3, title->height() / 2), QPoint(40, 30));
    EXPECT_EQ(frameOf(dom).topLeft(), QPoint(240, 130));
    // The strip's ridges too.
    dragAt(chrome->strip(), QPoint(20, 5), QPoint(-10, 50));
    EXPECT_EQ(frameOf(dom).topLeft(), QPoint(230, 180));

    // Released 30 px past the left edge: back to 16 past, and saved at once.
    dragAt(chrome->header(), QPoint(chrome->header()->width() / 2, 10), QPoint(-260, 0));
    EXPECT_EQ(frameOf(dom).topLeft(), QPoint(-16, 180));
    EXPECT_EQ(Preferences::standard().stringValue(frameKey("DOM")),
              TRVPaletteGeometry::frameText(QRectF(frameOf(dom))));
    // Above the screen's top: back on the top.
    dragAt(chrome->header(), QPoint(chrome->header()->width() / 2, 10), QPoint(100, -400));
    EXPECT_EQ(frameOf(dom).topLeft(), QPoint(84, 0));
}

TEST_F(PaletteChromeTest, pressingTheCloseOrTheOptionsButtonAndDraggingMovesNothing) {
    TRVPalettePanel *log = show("Log");
    ASSERT_NE(log, nullptr);
    TRVPaletteChromeView *chrome = chromeOf(log);
    log->setFrame(QRectF(500, 200, log->width(), 400));
    flush();
    const QRect before = frameOf(log);

    // Dragged off the button before the release: no click either.
    QToolButton *close = chrome->closeButton();
    EXPECT_EQ(log->childAt(close->mapTo(log, QPoint(5, 5))), close);
    dragAt(close, QPoint(5, 5), QPoint(80, 60));
    EXPECT_EQ(frameOf(log), before);
    EXPECT_TRUE(log->isVisible());

    // The options button opens its menu on the press; closed again at once.
    QToolButton *options = chrome->optionsButton();
    EXPECT_EQ(log->childAt(options->mapTo(log, QPoint(11, 7))), options);
    bool menuOpened = false;
    const auto closer = whenTrue([] { return QApplication::activePopupWidget() != nullptr; },
                                 [&] {
                                     menuOpened = true;
                                     QApplication::activePopupWidget()->close();
                                 });
    dragAt(options, QPoint(11, 7), QPoint(80, 60));
    EXPECT_TRUE(menuOpened);
    EXPECT_EQ(frameOf(log), before);
}

// On a busy machine the pointer has moved on by the time a press is handled:
// the grip measures from where the press and each move were.
TEST_F(PaletteChromeTest, theGripMeasuresFromThePress_notFromWhereThePointerIsWhenItIsHandled) {
    TRVPalettePanel *dom = show("DOM");
    ASSERT_NE(dom, nullptr);
    TRVPaletteResizeGrip *grip = chromeOf(dom)->grip();
    ASSERT_NE(grip, nullptr);
    dom->setFrame(QRectF(100, 100, dom->width(), 500));
    flush();
    const QPoint press = grip->mapToGlobal(QPoint(7, 7));
    QCursor::setPos(press + QPoint(0, 30));
    QTest::mousePress(grip, Qt::LeftButton, {}, grip->mapFromGlobal(press));
    QCursor::setPos(press + QPoint(0, 120));
    QTest::mouseMove(grip, grip->mapFromGlobal(press + QPoint(0, 100)));
    QTest::mouseRelease(grip, Qt::LeftButton, {}, grip->mapFromGlobal(press + QPoint(0, 100)));
    flush();
    EXPECT_EQ(frameOf(dom).height(), 600);
}

TEST_F(PaletteChromeTest, theGripResizesTheHeightOnly_between280AndTheScreensFloor_withTheTopFixed) {
    TRVPalettePanel *dom = show("DOM");
    ASSERT_NE(dom, nullptr);
    TRVPaletteResizeGrip *grip = chromeOf(dom)->grip();
    ASSERT_NE(grip, nullptr);
    EXPECT_EQ(grip->size(), QSize(15, 15));
    EXPECT_EQ(grip->cursor().shape(), Qt::SizeVerCursor);

    const struct {
        const char *what;
        QRect start;
        int dy;         // the mouse's move from the press
        int height;     // the palette's height after it
    } rows[] = {
        {"100 down", {100, 100, 0, 500}, 100, 600},
        {"far up stops at 280", {100, 100, 0, 500}, -2000, 280},
        {"below the screen stops 8 above its bottom", {100, 100, 0, 500}, 2000, 900 - 8 - 100},
        {"on the right screen, its own bottom", {1600, 100, 0, 500}, 2000, 800 - 8 - 100},
        {"on no screen up to 4000", {5000, 100, 0, 500}, 9000, 4000},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        // Sized on a screen first: a resize keeps the palette on screen, a move doesn't.
        dom->setFrame(QRectF(100, 100, dom->width(), row.start.height()));
        flush();
        dom->move(row.start.topLeft());
        flush();
        const QRect before = frameOf(dom);
        const QPoint press = grip->mapToGlobal(QPoint(7, 7));
        dragGrip(grip, press, press + QPoint(0, row.dy));
        EXPECT_EQ(frameOf(dom).height(), row.height);
        EXPECT_EQ(frameOf(dom).width(), before.width());
        // Kept on screen afterwards, the window off every screen comes back.
        if (row.start.x() < 3000) {
            EXPECT_EQ(frameOf(dom).topLeft(), before.topLeft());
        }
        EXPECT_EQ(Preferences::standard().stringValue(frameKey("DOM")),
                  TRVPaletteGeometry::frameText(QRectF(frameOf(dom))));
    }
}

TEST_F(PaletteChromeTest, theCloseButtonHidesThePalette_andLinksShowsAsProjectsInTitleTooltipsAndMenu) {
    TRVPalettePanel *transfer = show("Transfer");
    ASSERT_NE(transfer, nullptr);
    QTest::mouseClick(chromeOf(transfer)->closeButton(), Qt::LeftButton);
    flush();
    EXPECT_FALSE(transfer->isVisible());
    EXPECT_EQ(Preferences::standard().boolValue(visibleKey("Transfer")), false);

    TRVPalettePanel *links = show("Links");
    ASSERT_NE(links, nullptr);
    TRVPaletteChromeView *chrome = chromeOf(links);
    EXPECT_EQ(links->windowTitle(), "Projects") << "window lists show the palette's name";
    EXPECT_EQ(links->name(), "Links");
    EXPECT_EQ(chrome->titleLabel()->text(), "Projects");
    EXPECT_EQ(chrome->closeButton()->toolTip(), "Close Projects");
    EXPECT_EQ(chrome->optionsButton()->toolTip(), "Projects Options");
    chrome->rebuildOptionsMenu();
    // The palette's own items come first: the chrome's are the last three.
    const QList<QAction *> entries = chrome->optionsMenu()->actions().mid(3);
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0]->text(), "Close Projects");
    EXPECT_TRUE(entries[1]->isSeparator());
    EXPECT_EQ(entries[2]->text(), QString("Reset All Palettes") + QChar(0x2026));
    // The close item hides it and stores it under its own name.
    entries[0]->trigger();
    flush();
    EXPECT_FALSE(links->isVisible());
    EXPECT_EQ(Preferences::standard().boolValue(visibleKey("Links")), false);
}

TEST_F(PaletteChromeTest, aContentsOwnItemsComeFirst_thenADivider_andTheMenuIsRebuiltEachTimeItOpens) {
    ContentWithItems *items = nullptr;
    registerPaletteRoot("Snippets", [&items](AppState *) { return items = new ContentWithItems; });
    TRVPalettePanel *snippets = show("Snippets");
    ASSERT_NE(snippets, nullptr);
    ASSERT_NE(items, nullptr);
    TRVPaletteChromeView *chrome = chromeOf(snippets);
    chrome->rebuildOptionsMenu();
    chrome->rebuildOptionsMenu();
    const QList<QAction *> entries = chrome->optionsMenu()->actions();
    ASSERT_EQ(entries.size(), 6);
    EXPECT_EQ(entries[0], items->first);
    EXPECT_EQ(entries[1], items->second);
    EXPECT_TRUE(entries[2]->isSeparator());
    EXPECT_EQ(entries[3]->text(), "Close Snippets");
    EXPECT_TRUE(entries[4]->isSeparator());
    EXPECT_EQ(entries[5]->text(), QString("Reset All Palettes") + QChar(0x2026));
}

TEST_F(PaletteChromeTest, everyPaletteHasItsGrip_andALongNameIsCutBeforeTheOptionsButton) {
    for (const QString &name : TRVPaletteGeometry::paletteNames()) {
        TRVPaletteChromeView chrome(name, new QLabel("content"));
        EXPECT_NE(chrome.grip(), nullptr) << name.toStdString();
    }

    const QString longName(60, QChar('W'));
    TRVPaletteChromeView chrome(longName, new QLabel("content"));
    chrome.resize(300, 300);
    chrome.show();
    flush();
    TRVElidedLabel *title = chrome.titleLabel();
    EXPECT_EQ(title->text(), longName);
    EXPECT_TRUE(title->displayedText().endsWith(QChar(0x2026))) << title->displayedText().toStdString();
    EXPECT_LT(title->displayedText().size(), longName.size());
    EXPECT_LE(title->geometry().x() + title->width() + 4, chrome.optionsButton()->x());
    EXPECT_EQ(chrome.optionsButton()->x() + chrome.optionsButton()->width(), chrome.width() - 8);
    // The cut name is whole in its tooltip.
    QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), title->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(title, &help);
    EXPECT_EQ(QToolTip::text(), plainToolTip(longName));
    QToolTip::hideText();
}

TEST_F(PaletteChromeTest, aDocumentBoundPaletteWithoutAModelSaysSo_andOneWhoseModelGoesSwitchesToTheText) {
    registerPaletteRoot("DOM", [](AppState *model) {
        return new TRVStatefulPaletteBody(model, [](AppState &) {
            auto *outline = new QLabel("outline");
            outline->setObjectName("outline");
            return outline;
        });
    });
    palettes().app_state = nullptr;
    TRVPalettePanel *dom = show("DOM");
    ASSERT_NE(dom, nullptr);
    auto *body = dom->findChild<TRVStatefulPaletteBody *>();
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->width(), 340);
    ASSERT_NE(body->unavailableLabel(), nullptr);
    EXPECT_EQ(body->unavailableLabel()->text(), "App state unavailable");
    EXPECT_TRUE(body->unavailableLabel()->isVisible());
    EXPECT_EQ(dom->findChild<QLabel *>("outline"), nullptr);
    // Fitted to the body's width.
    EXPECT_EQ(dom->width(), 340 + 16);

    // Made with the model, it shows its content until the model goes.
    palettes().performReset();
    flush();
    Preferences::standard().setString(frameKey("DOM"), "300,100,300,400");
    palettes().app_state = state.get();
    dom = show("DOM");
    ASSERT_NE(dom, nullptr);
    body = dom->findChild<TRVStatefulPaletteBody *>();
    ASSERT_NE(body, nullptr);
    ASSERT_NE(body->content(), nullptr);
    EXPECT_EQ(body->unavailableLabel(), nullptr);
    state.reset();
    flush();
    EXPECT_EQ(body->content(), nullptr);
    ASSERT_NE(body->unavailableLabel(), nullptr);
    EXPECT_TRUE(body->unavailableLabel()->isVisible());
    dom->update();
    EXPECT_FALSE(dom->grab().isNull());

    // A name of another case gets the placeholder.
    EXPECT_EQ(qobject_cast<QLabel *>(makePaletteRoot("dom", nullptr))->text(), "dom");
}

TEST_F(PaletteChromeTest, thePaletteHasClearCornersRidgesWithTheLightLineAboveAndTheGripInTheLowerRight) {
    const struct {
        const char *what;
        QPalette palette;
        bool dark;
        qreal highlight;
    } rows[] = {
        {"light", lightPalette(), false, 0.6},
        {"dark", darkPalette(), true, 0.18},
    };
    // Dark below a window lightness of 128.
    for (const auto &[grey, dark] : {std::pair(127, true), std::pair(128, false)}) {
        QPalette palette;
        palette.setColor(QPalette::Window, QColor(grey, grey, grey));
        EXPECT_EQ(TRVTheme::isDark(palette), dark) << grey;
    }
    TRVPalettePanel *log = show("Log");
    ASSERT_NE(log, nullptr);
    TRVPaletteChromeView *chrome = chromeOf(log);
    // The window's own shape leaves the corners out, whatever its children paint.
    const QRegion mask = log->mask();
    EXPECT_TRUE(mask.contains(QPoint(log->width() / 2, 0)));
    EXPECT_TRUE(mask.contains(QPoint(0, log->height() / 2)));
    for (const QPoint corner : {QPoint(0, 0), QPoint(log->width() - 1, 0), QPoint(0, log->height() - 1),
                                QPoint(log->width() - 1, log->height() - 1)})
        EXPECT_FALSE(mask.contains(corner)) << corner.x() << "," << corner.y();
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(TRVTheme::isDark(row.palette), row.dark);
        log->setPalette(row.palette);
        flush();
        const QImage image = log->grab().toImage();
        const int w = image.width(), h = image.height();
        ASSERT_EQ(QSize(w, h), log->size());
        for (const QPoint corner : {QPoint(0, 0), QPoint(w - 1, 0), QPoint(0, h - 1), QPoint(w - 1, h - 1)})
            EXPECT_EQ(image.pixelColor(corner).alpha(), 0) << corner.x() << "," << corner.y();
        const QColor window = row.palette.color(QPalette::Window);
        QColor text = row.palette.color(QPalette::WindowText);
        QColor white(Qt::white);
        white.setAlphaF(row.highlight);
        text.setAlphaF(0.35);
        const QColor background = over(window, Qt::transparent);
        const QColor light = over(window, white), dark = over(window, text);
        EXPECT_TRUE(near(image.pixelColor(w / 2, h / 2), background));

        // Down the middle of the strip: two dark lines, each right below a light one.
        TRVPaletteDragStrip *strip = chrome->strip();
        const int x = strip->mapTo(log, QPoint(strip->width() / 2, 0)).x();
        const int stripTop = strip->mapTo(log, QPoint(0, 0)).y();
        QList<int> darkRows;
        for (int y = stripTop; y < stripTop + strip->height(); ++y)
            if (near(image.pixelColor(x, y), dark)) darkRows.append(y - stripTop);
        ASSERT_EQ(darkRows.size(), 2);
        EXPECT_EQ(darkRows[1] - darkRows[0], 3);
        for (int y : darkRows) EXPECT_TRUE(near(image.pixelColor(x, stripTop + y - 1), light)) << y;
        EXPECT_FALSE(near(image.pixelColor(x, stripTop + darkRows[0] + 1), light));

        // The grip's hatching: on its diagonals near the lower right, none in its upper left.
        TRVPaletteResizeGrip *grip = chrome->grip();
        ASSERT_NE(grip, nullptr);
        const QPoint origin = grip->mapTo(log, QPoint(0, 0));
        EXPECT_EQ(origin + QPoint(15, 15), QPoint(w, h));
        EXPECT_FALSE(near(image.pixelColor(origin + QPoint(7, 8)), background));
        EXPECT_FALSE(near(image.pixelColor(origin + QPoint(11, 11)), background));
        for (const QPoint clear : {QPoint(1, 1), QPoint(3, 2), QPoint(2, 3), QPoint(5, 5)})
            EXPECT_TRUE(near(image.pixelColor(origin + clear), background)) << clear.x() << "," << clear.y();
    }
}

TEST_F(PaletteChromeTest, theFooterHidesAnEmptyCount_andKeepsItsActionsNextToTheGripsCorner) {
    auto *actions = new QToolButton;
    actions->setFixedSize(20, 16);
    TRVPaletteFooter footer(actions);
    footer.resize(340, 30);
    footer.setCount("");
    footer.show();
    flush();
    EXPECT_FALSE(footer.countLabel()->isVisible());
    QWidget *corner = footer.findChild<QWidget *>("paletteFooterCorner");
    ASSERT_NE(corner, nullptr);
    EXPECT_EQ(corner->size(), QSize(13, 13));
    EXPECT_EQ(corner->x() + corner->width(), 340 - 8);
    EXPECT_EQ(actions->x() + actions->width() + 12, corner->x());

    footer.setCount("12 elements");
    flush();
    EXPECT_TRUE(footer.countLabel()->isVisible());
    EXPECT_EQ(footer.countLabel()->x(), 8);
    EXPECT_EQ(actions->x() + actions->width() + 12, corner->x());
}
