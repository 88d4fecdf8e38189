/*
 * Checks the theme's colours and fonts, the syntax highlighter's colours and the chrome button.
 * Tables of accessor pointers let one loop test many colours for identity, opacity or distinct
 * values, while the readability tests turn colours into luminances and compare contrast ratios.
 * The limits are relations between colours, so a shade can be retuned freely as long as it keeps
 * its distance from the surfaces and text it is paired with. The button tests click real widgets
 * and inspect a rendered image.
 */
#include "app/common/chrome_button.h"
#include "editor/html_syntax_highlighter.h"
#include "app/common/theme.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <set>
#include <span>

namespace {

using Constant = const QColor &(*)();

// Holds the accessor and not the colour, so building the static tables calls nothing in the theme;
// a colour is fetched when a test runs.
struct Named {
    const char *name;
    Constant colour;
};

// The # operator turns the argument into the text shown on failure, so the label and the accessor
// cannot drift apart.
#define NAMED(name) Named{#name, &TRVTheme::name}

// The colours given by their components; the derived ones follow the system.
const Named fixedColours[] = {
    NAMED(editorBackground), NAMED(editorText), NAMED(editorDivider), NAMED(editorMuted),
    NAMED(secondaryText), NAMED(panelDeep), NAMED(panelText), NAMED(panelSurface),
    NAMED(panelEdge), NAMED(paper), NAMED(paperShade), NAMED(paperEdge),
    NAMED(paperBright), NAMED(chromeBorder), NAMED(ink), NAMED(inkSecondary),
    NAMED(inkTertiary), NAMED(sidebarPaper), NAMED(sidebarRowFill), NAMED(sidebarInkFaint),
    NAMED(sidebarEdge), NAMED(previewWhite), NAMED(previewPaper), NAMED(previewEdge),
    NAMED(red), NAMED(panelRed), NAMED(amber), NAMED(brightGreen),
    NAMED(panelBrightGreen), NAMED(green), NAMED(grassGreen), NAMED(deepGreen),
    NAMED(panelGreen), NAMED(mint), NAMED(welcomeCream), NAMED(welcomeGold),
    NAMED(welcomeBrown), NAMED(badgeOrange), NAMED(badgeBlue), NAMED(badgePurple),
    NAMED(badgeGrey), NAMED(rowBlue), NAMED(skyBlue),
};
// These are left out of the opacity and RGB checks, because their values depend on the system's
// colours and some are translucent.
const Named derivedColours[] = {
    NAMED(accent), NAMED(snippetAccent), NAMED(primary), NAMED(secondary), NAMED(clear),
    NAMED(clearAlt), NAMED(primary4), NAMED(primary6), NAMED(primary6Alt), NAMED(primary8),
    NAMED(primary12), NAMED(primary12Alt), NAMED(accent25),
};
// Kept apart from the other fixed colours because these must also differ from one another.
const Named fileTints[] = {
    NAMED(fileTintHTML), NAMED(fileTintCSS), NAMED(fileTintSass), NAMED(fileTintLess),
    NAMED(fileTintJavaScript), NAMED(fileTintTypeScript), NAMED(fileTintJSON), NAMED(fileTintData),
    NAMED(fileTintMarkdown), NAMED(fileTintPHP), NAMED(fileTintPython), NAMED(fileTintSource),
    NAMED(fileTintComponent), NAMED(fileTintShell), NAMED(fileTintDatabase), NAMED(fileTintSVG),
    NAMED(fileTintImage), NAMED(fileTintFont), NAMED(fileTintArchive), NAMED(fileTintDocument),
    NAMED(fileTintMedia), NAMED(fileTintConfig), NAMED(fileTintText), NAMED(fileTintOther),
};

#undef NAMED

// Relative luminance of an sRGB colour, 0 for black to 1 for white.
double luminance(const QColor &colour) {
    // Undoes the sRGB transfer curve, since luminance adds up light and not encoded values. Small
    // values use the straight part of the curve; 0.5 takes the power branch and gives about 0.214.
    const auto linear = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    // The weights add up to 1, so white yields 1; pure green alone yields 0.7152.
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) + 0.0722 * linear(colour.blueF());
}

// The contrast ratio of two colours: 1 for equal ones, 21 for black on white.
double contrast(const QColor &a, const QColor &b) {
    // The lighter colour goes on top whichever argument it came from, so callers may pass text and
    // surface in either order.
    const double la = luminance(a), lb = luminance(b);
    // The 0.05 keeps the divisor above zero for black. White on black gives 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Comparing addresses shows that repeated calls return a reference to one object, so callers may
// keep the reference instead of a copy.
TEST(TRVTheme, everyColourIsMadeOnce_andTheFixedOnesAreOpaqueRGB) {
    EXPECT_EQ(&TRVTheme::editorFont(), &TRVTheme::editorFont());
    // The two arrays differ in length and so in type; viewing both as spans lets one loop walk
    // them.
    for (const auto &table : {std::span<const Named>(fixedColours), std::span<const Named>(fileTints)}) {
        for (const Named &named : table) {
            // Adds the colour's name to a failure of any check below, which would otherwise show
            // just the values.
            SCOPED_TRACE(named.name);
            const QColor &colour = named.colour();
            EXPECT_EQ(&colour, &named.colour());
            EXPECT_EQ(colour.alpha(), 255);
            // Made as RGB colours: converting to RGB changes nothing (QColor
            // compares the colour model too).
            EXPECT_EQ(colour, colour.toRgb());
        }
    }
    // Identity is the one property checked here for the derived colours.
    for (const Named &named : derivedColours) EXPECT_EQ(&named.colour(), &named.colour()) << named.name;
}

// Pairs each text colour with a surface and a minimum contrast. A new pairing in the interface
// needs a row here to be covered.
TEST(TRVTheme, textIsReadableOnTheSurfacesItIsDrawnOn) {
    // The members are references, yet the rows may bind QColor(Qt::white) temporaries: brace
    // initialisation of an aggregate extends their life to that of the array. Giving this struct a
    // constructor would end that and leave the references dangling.
    struct Case {
        const char *what;
        const QColor &text;
        const QColor &surface;
        double minimum; // 4.5 for body text, 3 for secondary text
    };
    const Case cases[] = {
        {"editor text", TRVTheme::editorText(), TRVTheme::editorBackground(), 4.5},
        {"panel text", TRVTheme::panelText(), TRVTheme::panelDeep(), 4.5},
        {"panel text on its surface", TRVTheme::panelText(), TRVTheme::panelSurface(), 4.5},
        {"secondary text in the editor", TRVTheme::secondaryText(), TRVTheme::editorBackground(), 4.5},
        {"secondary text in the panel", TRVTheme::secondaryText(), TRVTheme::panelDeep(), 4.5},
        {"ink on paper", TRVTheme::ink(), TRVTheme::paper(), 4.5},
        {"ink on shaded paper", TRVTheme::ink(), TRVTheme::paperShade(), 4.5},
        {"ink on bright paper", TRVTheme::ink(), TRVTheme::paperBright(), 4.5},
        {"ink in the sidebar", TRVTheme::ink(), TRVTheme::sidebarPaper(), 4.5},
        {"ink on a sidebar row", TRVTheme::ink(), TRVTheme::sidebarRowFill(), 4.5},
        {"ink in the preview", TRVTheme::ink(), TRVTheme::previewPaper(), 4.5},
        {"ink on white", TRVTheme::ink(), TRVTheme::previewWhite(), 4.5},
        {"ink on a chrome button", TRVTheme::ink(), QColor(Qt::white), 4.5},
        {"empty state on cream", TRVTheme::welcomeBrown(), TRVTheme::welcomeCream(), 4.5},
        {"empty state on gold", TRVTheme::welcomeBrown(), TRVTheme::welcomeGold(), 4.5},
        {"secondary ink on paper", TRVTheme::inkSecondary(), TRVTheme::paper(), 3},
        {"secondary ink in the sidebar", TRVTheme::inkSecondary(), TRVTheme::sidebarPaper(), 3},
        {"secondary ink on a sidebar row", TRVTheme::inkSecondary(), TRVTheme::sidebarRowFill(), 3},
        {"secondary ink in the preview", TRVTheme::inkSecondary(), TRVTheme::previewPaper(), 3},
    };
    // EXPECT keeps the loop going after a failure, so one run lists all the pairs that fall short.
    for (const Case &c : cases)
        EXPECT_GE(contrast(c.text, c.surface), c.minimum) << c.what;
}

// On a given surface, main text must have more contrast than secondary text, and secondary more
// than faint. Equal contrast fails too, because the comparisons are strict.
TEST(TRVTheme, textLevelsStepDownOnEachSurface_andFaintTextStaysVisible) {
    struct Case {
        const char *surfaceName;
        const QColor &surface;
        const QColor &main, &secondary, &faint;
    };
    // Some text colours appear on several surfaces, so changing one of them has to satisfy more
    // than one row. The divider counts as a surface here as well.
    const Case cases[] = {
        {"editor", TRVTheme::editorBackground(), TRVTheme::editorText(), TRVTheme::secondaryText(),
         TRVTheme::editorMuted()},
        {"editor divider", TRVTheme::editorDivider(), TRVTheme::editorText(), TRVTheme::secondaryText(),
         TRVTheme::editorMuted()},
        {"paper", TRVTheme::paper(), TRVTheme::ink(), TRVTheme::inkSecondary(), TRVTheme::inkTertiary()},
        {"sidebar", TRVTheme::sidebarPaper(), TRVTheme::ink(), TRVTheme::inkSecondary(), TRVTheme::sidebarInkFaint()},
        {"sidebar row", TRVTheme::sidebarRowFill(), TRVTheme::ink(), TRVTheme::inkSecondary(),
         TRVTheme::sidebarInkFaint()},
        {"preview", TRVTheme::previewWhite(), TRVTheme::ink(), TRVTheme::inkSecondary(), TRVTheme::inkTertiary()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.surfaceName);
        EXPECT_GT(contrast(c.main, c.surface), contrast(c.secondary, c.surface));
        EXPECT_GT(contrast(c.secondary, c.surface), contrast(c.faint, c.surface));
        // The floor for faint text is lower than the 3 asked of secondary text, but it still stops
        // the colour from fading into the surface.
        EXPECT_GE(contrast(c.faint, c.surface), 2.0);
    }
}

// Guards the split between the two looks in two ways: by the distance between their surfaces, and
// by the side of the surface on which the text lies.
TEST(TRVTheme, theDarkAndTheLightLookStayApart) {
    const Constant darkSurfaces[] = {&TRVTheme::editorBackground, &TRVTheme::editorDivider, &TRVTheme::panelDeep,
                                     &TRVTheme::panelSurface, &TRVTheme::panelEdge};
    const Constant darkText[] = {&TRVTheme::editorText, &TRVTheme::panelText, &TRVTheme::secondaryText,
                                 &TRVTheme::editorMuted};
    const Constant lightSurfaces[] = {&TRVTheme::paper, &TRVTheme::paperShade, &TRVTheme::paperBright,
                                      &TRVTheme::sidebarPaper, &TRVTheme::sidebarRowFill, &TRVTheme::previewWhite,
                                      &TRVTheme::previewPaper};
    const Constant lightText[] = {&TRVTheme::ink, &TRVTheme::inkSecondary, &TRVTheme::inkTertiary,
                                  &TRVTheme::sidebarInkFaint};
    // Each starts at the far end of the range, so the first surface measured can replace it.
    double darkestLight = 1, lightestDark = 0;
    for (Constant s : lightSurfaces) darkestLight = std::min(darkestLight, luminance(s()));
    for (Constant s : darkSurfaces) lightestDark = std::max(lightestDark, luminance(s()));
    // Testing the two extremes covers all 7 * 5 = 35 surface pairs. If the lightest dark surface
    // had luminance 0.02, the darkest light one would have to exceed 0.07 * 4.5 - 0.05 = 0.265.
    EXPECT_GT((darkestLight + 0.05) / (lightestDark + 0.05), 4.5) << "every light surface is far from every dark one";
    // Text is light in the dark look and dark in the light look.
    for (Constant text : darkText)
        for (Constant surface : darkSurfaces)
            EXPECT_GT(luminance(text()), luminance(surface())) << text().name().toStdString();
    // The same check mirrored: here the text must be darker than the surface.
    for (Constant text : lightText)
        for (Constant surface : lightSurfaces)
            EXPECT_LT(luminance(text()), luminance(surface())) << text().name().toStdString();
}

// Holds lines within a band of contrast, above 1.1 so that they can be seen and below 2.0 so that
// they do not compete with text.
TEST(TRVTheme, edgesAndDividersShowAgainstTheirSurface) {
    struct Case {
        const char *what;
        const QColor &edge;
        const QColor &surface;
    };
    // A sidebar row counts as an edge here, since its fill is what sets it off from the sidebar
    // around it.
    const Case cases[] = {
        {"editor divider", TRVTheme::editorDivider(), TRVTheme::editorBackground()},
        {"panel edge", TRVTheme::panelEdge(), TRVTheme::panelSurface()},
        {"paper edge", TRVTheme::paperEdge(), TRVTheme::paper()},
        {"sidebar edge", TRVTheme::sidebarEdge(), TRVTheme::sidebarPaper()},
        {"sidebar row", TRVTheme::sidebarRowFill(), TRVTheme::sidebarPaper()},
        {"preview edge", TRVTheme::previewEdge(), TRVTheme::previewWhite()},
        {"chrome button border", TRVTheme::chromeBorder(), QColor(Qt::white)},
    };
    for (const Case &c : cases) {
        EXPECT_GT(contrast(c.edge, c.surface), 1.1) << c.what;
        // A quiet line: well below the contrast of text.
        EXPECT_LT(contrast(c.edge, c.surface), 2.0) << c.what;
    }
}

// Compares values and not addresses. Starting j after i visits each pair once and skips comparing
// a tint with itself: 24 tints make 276 pairs.
TEST(TRVTheme, everyFileKindHasATintOfItsOwn) {
    for (size_t i = 0; i < std::size(fileTints); ++i)
        for (size_t j = i + 1; j < std::size(fileTints); ++j)
            EXPECT_NE(fileTints[i].colour(), fileTints[j].colour()) << fileTints[i].name << " " << fileTints[j].name;
}

TEST(TRVTheme, everyTokenKindHasAReadableColourOfItsOwnOnTheEditor) {
    using Color = HTMLSyntaxHighlighter::Color;
    // The list is written by hand, so a kind added to the enum is not tested until it is added
    // here.
    const Color kinds[] = {Color::base,    Color::keyword, Color::name,   Color::string,
                           Color::comment, Color::doctype, Color::number, Color::function};
    // Collects addresses, because some kinds share a value: the comment and document type colours
    // are equal but must still be two objects. A set of colour values would count them as one.
    std::set<const QColor *> constants;
    for (Color kind : kinds) {
        SCOPED_TRACE(int(kind));
        const QColor &colour = HTMLSyntaxHighlighter::color(kind);
        constants.insert(&colour);
        EXPECT_EQ(colour.alpha(), 255);
        // Comments have to reach the body text minimum too, even though they are meant to look
        // quieter.
        EXPECT_GE(contrast(colour, TRVTheme::editorBackground()), 4.5);
    }
    EXPECT_EQ(constants.size(), std::size(kinds)) << "each kind is a constant of its own";
    // Plain text looks like the editor's own text; what is highlighted stands out from it and from each other.
    EXPECT_EQ(HTMLSyntaxHighlighter::color(Color::base), TRVTheme::editorText());
    // Comment and doctype are absent because they are meant to be equal, which would fail the
    // pairwise test below.
    const Color highlighted[] = {Color::keyword, Color::name, Color::string, Color::number, Color::function};
    for (size_t i = 0; i < std::size(highlighted); ++i) {
        const QColor &colour = HTMLSyntaxHighlighter::color(highlighted[i]);
        EXPECT_NE(colour, HTMLSyntaxHighlighter::color(Color::base)) << int(highlighted[i]);
        // Five kinds make ten pairs, each compared once.
        for (size_t j = i + 1; j < std::size(highlighted); ++j)
            EXPECT_NE(colour, HTMLSyntaxHighlighter::color(highlighted[j])) << int(highlighted[i]);
    }
    // Comments recede: quieter than plain text, as the document type is.
    EXPECT_LT(contrast(HTMLSyntaxHighlighter::color(Color::comment), TRVTheme::editorBackground()),
              contrast(HTMLSyntaxHighlighter::color(Color::base), TRVTheme::editorBackground()));
    EXPECT_EQ(HTMLSyntaxHighlighter::color(Color::doctype), HTMLSyntaxHighlighter::color(Color::comment));
}

// Colours that look the same now keep separate objects, so that neither name is an alias of the
// other. Retuning just one of a pair makes the value check fail, and its row then has to go.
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

// The expected opacity is a share of the base colour's own alpha, so the test also holds where the
// system's colour is already translucent.
TEST(TRVTheme, derivedColoursTakeTheSystemColourAndOpacity) {
    EXPECT_EQ(TRVTheme::snippetAccent(), TRVTheme::accent());
    EXPECT_EQ(TRVTheme::clear().alpha(), 0);
    // Rounding alpha to 8 bits moves it by at most about 0.002, which the tolerance allows: 0.12
    // of an opaque colour becomes 31 / 255 = 0.1216.
    EXPECT_NEAR(TRVTheme::primary12().alphaF(), TRVTheme::primary().alphaF() * 0.12, 0.005);
    EXPECT_NEAR(TRVTheme::accent25().alphaF(), TRVTheme::accent().alphaF() * 0.25, 0.005);
    // rgb() ignores alpha, so this compares the hue alone and the differing opacities do not
    // matter.
    EXPECT_EQ(TRVTheme::primary4().rgb(), TRVTheme::primary().rgb());
}

TEST(TRVTheme, fontSizesArePixels) {
    // pixelSize() returns -1 for a font whose size was set in points, so this also proves the
    // unit.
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

// The second click arrives while the button is disabled, so the count must stay at 1.
TEST(TRVChromeButton, runsItsActionOnlyWhenEnabled) {
    int runs = 0;
    TRVChromeButton button("Upload", "arrow.up", TRVTheme::ink(), [&] { ++runs; });
    button.click();
    EXPECT_EQ(runs, 1);
    button.setEnabled(false);
    button.click();
    EXPECT_EQ(runs, 1);
}

// Qt reads an ampersand in button text as the mark of a mnemonic, which would alter the title
// shown and add a shortcut.
TEST(TRVChromeButton, titleIsShownUnchanged) {
    TRVChromeButton button("Save & Upload", "arrow.up", TRVTheme::ink(), [] {});
    EXPECT_EQ(button.title(), "Save & Upload");
    EXPECT_TRUE(button.shortcut().isEmpty()); // no mnemonic made from the "&"
}

TEST(TRVChromeButton, emptyTitleKeepsIconPaddingAndBorder) {
    TRVChromeButton empty("", "arrow.clockwise", TRVTheme::ink(), [] {});
    TRVChromeButton titled("Refresh", "arrow.clockwise", TRVTheme::ink(), [] {});
    const QSize size = empty.sizeHint();
    // With no title there is no gap for one either: the width is the icon and 12 pixels of padding
    // on both sides.
    EXPECT_EQ(size.width(), 12 + TRVChromeButton::iconExtent + 12);
    EXPECT_GE(size.height(), 5 + TRVChromeButton::iconExtent + 5);
    // A title adds its own width on top of the spacing, hence strictly greater.
    EXPECT_GT(titled.sizeHint().width(), size.width() + TRVChromeButton::spacing);

    // The sample points below rely on the widget having its preferred size when it is rendered;
    // grab() does not need it to be on screen.
    empty.resize(size);
    const QImage image = empty.grab().toImage();
    // White inside, the warm-grey border on the edge, transparent corners.
    EXPECT_EQ(image.pixelColor(3, image.height() / 2).rgb(), QColor(Qt::white).rgb());
    const QColor edge = image.pixelColor(image.width() / 2, 0);
    // The wide tolerance leaves room for the border blending with its neighbours when it is drawn
    // smoothly.
    EXPECT_NEAR(edge.red(), TRVTheme::chromeBorder().red(), 24);
    EXPECT_NEAR(edge.blue(), TRVTheme::chromeBorder().blue(), 24);
    // The corner pixel lies outside the rounded outline, so it has to be less than half opaque.
    EXPECT_LT(image.pixelColor(0, 0).alpha(), 128);
}

} // namespace
