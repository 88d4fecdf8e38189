// The chrome follows the desktop's palette: under a dark one (the GTK theme
// Adwaita dark) the top bar, the sidebar and the preview's toolbar turn dark
// with light text and symbols; under a light one they keep their light look.
#include "app/content_view.h"
#include "app/main_window.h"
#include "app/preview/preview_pane_view.h"
#include "app/tree/sidebar_view.h"
#include "platform/theme.h"
#include "state/project_lifecycle.h"
#include "workspace/project_fixture.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QScopeGuard>

#include <gtest/gtest.h>

namespace {

// The colours the GTK platform theme gives for Adwaita dark.
QPalette adwaitaDark() {
    QPalette palette;
    const QColor window(0x32, 0x32, 0x32), base(0x24, 0x24, 0x24), text(0xF0, 0xF0, 0xF0);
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
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y)];
    QRgb most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.value() > counts.value(most)) most = it.key();
    return QColor::fromRgb(most);
}

class DarkChromeTest : public ProjectTest {};

TEST_F(DarkChromeTest, theBarsAndTheSidebarFollowTheDesktopsPalette) {
    const QPalette before = QApplication::palette();
    const auto restore = qScopeGuard([&] { QApplication::setPalette(before); });
    const QString folder = makeProject("site");
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        QApplication::setPalette(dark ? adwaitaDark() : before);
        ASSERT_EQ(TRVTheme::isDark(QApplication::palette()), dark);
        auto state = AppState::create();
        MainWindow window(state);
        window.resize(1200, 760);
        window.show();
        state->lifecycle().openLocalFolder(url(folder));
        ASSERT_TRUE(runPostedWork());
        ContentView *content = window.contentView();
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
            const QColor colour = background(surface.widget->grab().toImage());
            if (dark)
                EXPECT_LT(colour.lightness(), 90) << surface.what << " " << colour.name().toStdString();
            else
                EXPECT_GT(colour.lightness(), 220) << surface.what << " " << colour.name().toStdString();
        }
        // The sidebar's words are legible on it: light on dark, dark on light.
        const QColor ink = content->sidebarView()->palette().color(QPalette::WindowText);
        EXPECT_EQ(ink.lightness() > 128, dark) << ink.name().toStdString();
        EXPECT_EQ(TRVTheme::ink().lightness() > 128, dark);
        window.close();
    }
}

} // namespace
