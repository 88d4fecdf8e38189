#include "editor/chrome_button.h"
#include "editor/theme.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>

#include <gtest/gtest.h>

namespace {

TEST(TRVTheme, constantsAreMadeOnceAndKeepTheirValues) {
    EXPECT_EQ(&TRVTheme::editorBackground(), &TRVTheme::editorBackground());
    EXPECT_EQ(&TRVTheme::editorFont(), &TRVTheme::editorFont());
    const std::pair<const QColor &, QRgb> colours[] = {
        {TRVTheme::editorBackground(), 0xFF1E1E20}, {TRVTheme::editorText(), 0xFFD8D8DC},
        {TRVTheme::chromeBorder(), 0xFFCFCCC7},     {TRVTheme::red(), 0xFFD0342C},
        {TRVTheme::welcomeBrown(), 0xFF3F2A16},     {TRVTheme::fileTintOther(), 0xFF9A958D},
        {TRVTheme::previewWhite(), 0xFFFFFFFF},     {TRVTheme::fileTintTypeScript(), 0xFF3178C6},
    };
    for (const auto &[colour, rgba] : colours) {
        EXPECT_EQ(colour.rgba(), rgba) << colour.name().toStdString();
        // Made as RGB colours: converting to RGB changes nothing.
        EXPECT_EQ(colour, colour.toRgb());
    }
}

TEST(TRVTheme, equalColoursAreSeparateConstants) {
    const std::pair<const QColor *, const QColor *> pairs[] = {
        {&TRVTheme::editorBackground(), &TRVTheme::panelSurface()},
        {&TRVTheme::inkTertiary(), &TRVTheme::sidebarInkFaint()},
        {&TRVTheme::sidebarPaper(), &TRVTheme::previewPaper()},
        {&TRVTheme::badgeBlue(), &TRVTheme::rowBlue()},
        {&TRVTheme::brightGreen(), &TRVTheme::panelBrightGreen()},
        {&TRVTheme::primary6(), &TRVTheme::primary6Alt()},
        {&TRVTheme::clear(), &TRVTheme::clearAlt()},
    };
    for (const auto &[a, b] : pairs) {
        EXPECT_NE(a, b);
        EXPECT_EQ(*a, *b) << a->name().toStdString();
    }
}

TEST(TRVTheme, derivedColoursTakeTheSystemColourAndOpacity) {
    EXPECT_EQ(TRVTheme::snippetAccent(), TRVTheme::accent());
    EXPECT_EQ(TRVTheme::clear().alpha(), 0);
    EXPECT_NEAR(TRVTheme::primary12().alphaF(), TRVTheme::primary().alphaF() * 0.12, 0.005);
    EXPECT_NEAR(TRVTheme::accent25().alphaF(), TRVTheme::accent().alphaF() * 0.25, 0.005);
    EXPECT_EQ(TRVTheme::primary4().rgb(), TRVTheme::primary().rgb());
}

TEST(TRVTheme, fontSizesArePixels) {
    EXPECT_EQ(TRVTheme::editorFont().pixelSize(), 12);
    const QFontMetrics metrics(TRVTheme::editorFont());
    EXPECT_EQ(metrics.horizontalAdvance(u'i'), metrics.horizontalAdvance(u'W')); // monospaced
    EXPECT_EQ(TRVTheme::editorFont().weight(), QFont::Normal);
    EXPECT_EQ(TRVTheme::chromeButtonFont().pixelSize(), 12);
    EXPECT_EQ(TRVTheme::headingFont().weight(), QFont::DemiBold);
    EXPECT_EQ(TRVTheme::captionBoldFont().weight(), QFont::Bold);
    // Fractional sizes come out at that many pixels.
    EXPECT_NEAR(QFontInfo(TRVTheme::smallFont()).pixelSize(), 11.5, 0.5);
    EXPECT_NEAR(QFontInfo(TRVTheme::captionFont()).pixelSize(), 10.5, 0.5);
}

TEST(TRVChromeButton, runsItsActionOnlyWhenEnabled) {
    int runs = 0;
    TRVChromeButton button("Upload", "go-up", TRVTheme::ink(), [&] { ++runs; });
    button.click();
    EXPECT_EQ(runs, 1);
    button.setEnabled(false);
    button.click();
    EXPECT_EQ(runs, 1);
}

TEST(TRVChromeButton, titleIsShownUnchanged) {
    TRVChromeButton button("Save & Upload", "go-up", TRVTheme::ink(), [] {});
    EXPECT_EQ(button.title(), "Save & Upload");
    EXPECT_TRUE(button.shortcut().isEmpty()); // no mnemonic made from the "&"
}

TEST(TRVChromeButton, emptyTitleKeepsIconPaddingAndBorder) {
    TRVChromeButton empty("", "view-refresh", TRVTheme::ink(), [] {});
    TRVChromeButton titled("Refresh", "view-refresh", TRVTheme::ink(), [] {});
    const QSize size = empty.sizeHint();
    EXPECT_EQ(size.width(), 12 + TRVChromeButton::iconExtent + 12);
    EXPECT_GE(size.height(), 5 + TRVChromeButton::iconExtent + 5);
    EXPECT_GT(titled.sizeHint().width(), size.width() + TRVChromeButton::spacing);

    empty.resize(size);
    const QImage image = empty.grab().toImage();
    // White inside, the warm-grey border on the edge, transparent corners.
    EXPECT_EQ(image.pixelColor(3, image.height() / 2).rgb(), QColor(Qt::white).rgb());
    const QColor edge = image.pixelColor(image.width() / 2, 0);
    EXPECT_NEAR(edge.red(), TRVTheme::chromeBorder().red(), 24);
    EXPECT_NEAR(edge.blue(), TRVTheme::chromeBorder().blue(), 24);
    EXPECT_LT(image.pixelColor(0, 0).alpha(), 128);
}

} // namespace
