// The chrome follows the desktop's palette: under a dark one (the GTK theme
// Adwaita dark) the top bar, the sidebar and the preview's toolbar turn dark
// with light text and symbols; under a light one they keep their light look.
#include "app/workspace/content_view.h"
#include "app/dialogs/dialogs.h"
#include "app/windows/main_window.h"
#include "app/palettes/transfer_palette.h"
#include "app/search/find_in_project.h"
#include "app/preview/preview_pane_view.h"
#include "app/tree/sidebar_view.h"
#include "app/common/theme.h"
#include "state/project_lifecycle.h"
#include "workspace/project_fixture.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QToolButton>

#include <cmath>

#include <gtest/gtest.h>

namespace {

// The colours the GTK platform theme gives for Adwaita dark.
QPalette adwaitaDark() {
    // Window and button share one grey and the two base roles a darker one, so a bar painted from
    // any of these roles comes out well below the test's limit for dark.
    QPalette palette;
    const QColor window(0x32, 0x32, 0x32), base(0x24, 0x24, 0x24), text(0xF0, 0xF0, 0xF0);
    // Each colour goes into all three groups, so the measured pixels don't depend on whether the
    // test's window has the focus or a widget is disabled.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Window, window);
        palette.setColor(group, QPalette::Button, window);
        palette.setColor(group, QPalette::Base, base);
        palette.setColor(group, QPalette::AlternateBase, base);
        palette.setColor(group, QPalette::WindowText, text);
        palette.setColor(group, QPalette::Text, text);
        palette.setColor(group, QPalette::ButtonText, text);
    }
    return palette;
}

// The colour that covers most of the image: its background.
QColor background(const QImage &image) {
    // Exact pixel values are counted, so the smoothed edges of text split into many rare colours
    // and the flat fill wins.
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y)];
    // A colour that was not counted has the value 0 here, so the first entry met replaces this
    // start. An empty image leaves it, and the result is black.
    QRgb most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > counts.value(most)) most = it.key();
    return QColor::fromRgb(most);
}

// The name only groups these tests; the project folders and dialogs come from the base fixture.
class DarkChromeTest : public ProjectTest {};

// The palette is set before the state and the window are made, so this checks how the chrome is
// built under a palette, not a change while it is shown.
TEST_F(DarkChromeTest, theBarsAndTheSidebarFollowTheDesktopsPalette) {
    const QPalette before = QApplication::palette();
    // The palette belongs to the whole application. The guard puts it back even when a failed
    // ASSERT leaves the test early.
    const auto restore = qScopeGuard([&] { QApplication::setPalette(before); });
    const QString folder = makeProject("site");
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        QApplication::setPalette(dark ? adwaitaDark() : before);
        // The light pass uses the palette the test started with, so it needs that one to count as
        // light; otherwise the limits below would mean nothing.
        ASSERT_EQ(TRVTheme::isDark(QApplication::palette()), dark);
        auto state = AppState::create();
        MainWindow window(state);
        window.resize(1200, 760);
        window.show();
        state->lifecycle().openLocalFolder(url(folder));
        ASSERT_TRUE(runPostedWork());
        ContentView *content = window.contentView();
        // The widgets are looked up only after the posted work has run. A toolbar that is not
        // found by its object name gives null, which the loop catches before it grabs.
        const struct {
            const char *what;
            QWidget *widget;
        } surfaces[] = {
            {"top bar", content->topBar()},
            {"sidebar", content->sidebarView()},
            {"preview toolbar", content->previewPane()->findChild<QWidget *>("PreviewToolbar")},
        };
        for (const auto &surface : surfaces) {
            ASSERT_TRUE(surface.widget) << surface.what;
            // Lightness runs from 0 to 255. The dark palette's window grey, 0x32, has 50 and
            // passes the limit of 90; the range from 90 to 220 fails in both passes.
            const QColor colour = background(surface.widget->grab().toImage());
            if (dark)
                EXPECT_LT(colour.lightness(), 90) << surface.what << " " << colour.name().toStdString();
            else
                EXPECT_GT(colour.lightness(), 220) << surface.what << " " << colour.name().toStdString();
        }
        // The sidebar's words are legible on it: light on dark, dark on light.
        const QColor ink = content->sidebarView()->palette().color(QPalette::WindowText);
        // The text must fall on the opposite side of the middle from its background: the dark
        // palette's 0xF0 is 240, above 128.
        EXPECT_EQ(ink.lightness() > 128, dark) << ink.name().toStdString();
        EXPECT_EQ(TRVTheme::ink().lightness() > 128, dark);
        window.close();
    }
}

// The contrast of two colours as WCAG measures it (1 to 21).
double contrast(const QColor &a, const QColor &b) {
    // Each channel is made linear before it is weighted. The weights add up to 1, so black has the
    // luminance 0 and white 1.
    const auto luminance = [](const QColor &c) {
        const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    // The lighter colour always goes on top, so the order of the arguments doesn't matter. White
    // and black give 1.05 / 0.05 = 21, and the 0.05 also keeps the divisor above zero.
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// What a part of a widget draws: its background (the commonest colour) and
// its ink (the drawn colour that stands out most from it).
struct Drawn {
    QColor background;
    QColor ink;
    double ratio() const { return contrast(background, ink); }
};
// The part is in the widget's coordinates but is cut from the image's pixels, so the two must have
// the same scale and the part must lie inside the widget.
Drawn drawnColours(QWidget *widget, const QRect &part) {
    const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32).copy(part);
    Drawn drawn{background(image), {}};
    // Two equal colours have a contrast of 1, so the first pixel always sets the ink. A part with
    // nothing drawn on it ends with a ratio of 1 and fails each limit below.
    double best = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (const QColor c = QColor::fromRgb(image.pixel(x, y)); contrast(c, drawn.background) > best) {
                best = contrast(c, drawn.background);
                drawn.ink = c;
            }
    return drawn;
}
// Gives the text for a failed check, such as "#ffffff on #000000: 21.000000".
std::string describe(const Drawn &drawn) {
    return drawn.ink.name().toStdString() + " on " + drawn.background.name().toStdString() + ": " +
           std::to_string(drawn.ratio());
}

TEST_F(DarkChromeTest, theRedButtonTheTransferSymbolAndTheChosenScopeStandOutInBothThemes) {
    // Kept for the light pass and for the guard, as in the test above.
    const QPalette before = QApplication::palette();
    const auto restore = qScopeGuard([&] { QApplication::setPalette(before); });
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        QApplication::setPalette(dark ? adwaitaDark() : before);

        // "Don't Save" of a save question: text at least 4.5:1 on its button.
        QMessageBox box;
        TRVDialogs::prepareAlert(box, {"Do you want to save the changes you made in this project?",
                                       "Your changes will be lost if you don't save them.",
                                       {{"Save", {}, false}, {"Cancel", {}, false}, {"Don't Save", {}, true}}});
        box.show();
        ASSERT_TRUE(runPostedWork());
        // The button is found by its title and stays null if no button has it, so it is checked
        // before it is drawn.
        QPushButton *dontSave = nullptr;
        for (QPushButton *button : box.findChildren<QPushButton *>())
            if (button->text() == "Don't Save") dontSave = button;
        ASSERT_NE(dontSave, nullptr);
        // The margins are cut off so that the button's frame is not taken for its ink.
        const Drawn red = drawnColours(dontSave, dontSave->rect().adjusted(6, 5, -6, -5));
        // A grey has equal red, green and blue, so a difference between two channels proves that
        // the text has a hue.
        EXPECT_NE(red.ink.red(), red.ink.green()) << "drawn in a colour, not grey: " << describe(red);
        EXPECT_GE(red.ratio(), 4.5) << "Don't Save: " << describe(red);

        // The Transfers palette's direction symbol: at least 3:1 on its row.
        TRVTransferRegistry registry;
        // One transfer is begun so that the list has a row 0 to measure. The registry is declared
        // before the list that uses it, so it also outlives it.
        registry.begin(TRVTransfer::started("index.html", "/site/index.html", TRVTransfer::Direction::upload));
        TRVTransferListView transfers(registry);
        transfers.resize(320, 240);
        transfers.show();
        transfers.catchUp();
        ASSERT_TRUE(runPostedWork());
        QListView *list = transfers.list();
        const QRect row = list->visualRect(list->model()->index(0, 0));
        ASSERT_TRUE(row.isValid());
        // The row's rectangle is in the viewport's coordinates but the whole palette is grabbed,
        // so its corner is mapped first. The square at the row's left end, as wide as the row is
        // high, holds the symbol.
        const QRect symbol(list->viewport()->mapTo(&transfers, row.topLeft()), QSize(row.height(), row.height()));
        const Drawn arrow = drawnColours(&transfers, symbol);
        EXPECT_GE(arrow.ratio(), 3.0) << "upload symbol: " << describe(arrow);

        // Find in Project's scope: each title legible on its segment, and the
        // chosen segment told apart from the other.
        auto state = AppState::create();
        TRVFindInProjectView find(state->projectSearch());
        find.resize(520, 480);
        find.show();
        ASSERT_TRUE(runPostedWork());
        QToolButton *current = find.currentProjectButton();
        QToolButton *all = find.allProjectsButton();
        // For two booleans "!=" means that exactly one is true; both or neither checked would fail
        // here.
        ASSERT_TRUE(current->isChecked() != all->isChecked()) << "one scope is chosen";
        const auto inner = [](QToolButton *segment) { return segment->rect().adjusted(3, 3, -3, -3); };
        // Which scope is chosen at the start is left open: the pair is sorted into chosen and
        // other by the checked state.
        const Drawn chosen = drawnColours(current->isChecked() ? current : all, inner(current->isChecked() ? current : all));
        const Drawn other = drawnColours(current->isChecked() ? all : current, inner(current->isChecked() ? all : current));
        EXPECT_GE(chosen.ratio(), 4.5) << "chosen scope: " << describe(chosen);
        EXPECT_GE(other.ratio(), 4.5) << "other scope: " << describe(other);
        // The differences of the three channels are added up, from 0 to 765. Two greys 30 steps
        // apart give 30 + 30 + 30 = 90 and just pass.
        const int apart = std::abs(chosen.background.red() - other.background.red()) +
                          std::abs(chosen.background.green() - other.background.green()) +
                          std::abs(chosen.background.blue() - other.background.blue());
        EXPECT_GE(apart, 90) << "the chosen segment looks chosen: " << chosen.background.name().toStdString()
                             << " beside " << other.background.name().toStdString();
    }
}

} // namespace
