/*
 * Defines the theme's accessors through three macros, each of which expands to one static method.
 * Plain colours and fonts are built on first read and never change afterwards. Surface colours
 * look at the application palette on every read and return either a cached light value or one
 * computed from a dark palette. That computed value lives in a per-thread variable of its
 * accessor, so a reference kept by a caller changes when the same thread reads that colour again
 * under another dark palette; copy the colour to keep it.
 */
#include "app/common/theme.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>

#include <cmath>
#include <optional>

namespace {

QColor fromHex(unsigned hex) {
    // Bits above the lower 24 are ignored and the result is opaque: 0xF7F6F5 gives red 247, green
    // 246 and blue 245.
    return QColor::fromRgb(int((hex >> 16) & 0xFF), int((hex >> 8) & 0xFF), int(hex & 0xFF));
}

const QPalette &systemPalette() {
    // The assertion is compiled out of release builds, so callers have to keep the order
    // themselves.
    Q_ASSERT_X(qGuiApp, "TRVTheme", "system colours and fonts are read before the application object exists");
    // A snapshot from the first call: colours derived from it do not follow a later palette
    // change, unlike the surface colours.
    static const QPalette palette = QGuiApplication::palette();
    return palette;
}

// The application's palette when it is a dark one; none without an
// application object or under a light palette.
std::optional<QPalette> darkApplicationPalette() {
    // This test comes before the palette is read, so surface colours can be asked for without an
    // application object and then give their light values.
    if (!qGuiApp) return std::nullopt;
    QPalette palette = QGuiApplication::palette();
    if (!TRVTheme::isDark(palette)) return std::nullopt;
    return palette;
}

// `from` moved `share` of the way towards `to`.
QColor mix(const QColor &from, const QColor &to, qreal share) {
    // Each channel is interpolated on its own and the alpha of both colours is dropped. A channel
    // going from 32 to 224 with share 0.22 becomes 32 + 192 * 0.22, about 74; share 0 gives `from`
    // and share 1 gives `to`.
    return QColor::fromRgbF(float(from.redF() + (to.redF() - from.redF()) * share),
                            float(from.greenF() + (to.greenF() - from.greenF()) * share),
                            float(from.blueF() + (to.blueF() - from.blueF()) * share));
}

QColor withOpacity(QColor colour, qreal opacity) {
    // Scales the alpha the colour already has instead of replacing it: a colour at alpha 0.5 with
    // opacity 0.04 ends at 0.02.
    colour.setAlphaF(float(colour.alphaF() * opacity));
    return colour;
}

// Whole sizes become pixel sizes; a fractional one (11.5) becomes the point
// size that gives that many pixels on the primary screen.
QFont sized(QFont font, qreal pixels) {
    // setPixelSize takes an integer, so 11.5 would be cut to 11. The point size does take
    // fractions: with 72 points to the inch, 11.5 pixels at 96 dpi are 11.5 * 72 / 96 = 8.625
    // points.
    if (pixels == std::floor(pixels)) {
        font.setPixelSize(int(pixels));
    } else {
        const QScreen *screen = QGuiApplication::primaryScreen();
        // Without a screen, 96 dpi is assumed. The theme's fonts are cached after this conversion,
        // so a later change of resolution does not alter them.
        const qreal dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
        font.setPointSizeF(pixels * 72.0 / dpi);
    }
    return font;
}

QFont systemFont(qreal pixels, QFont::Weight weight = QFont::Normal) {
    Q_ASSERT_X(qGuiApp, "TRVTheme", "fonts are read before the application object exists");
    QFont font = sized(QFontDatabase::systemFont(QFontDatabase::GeneralFont), pixels);
    // Normal means no override here: the desktop font keeps its own weight, even when that is not
    // normal.
    if (weight != QFont::Normal) font.setWeight(weight);
    return font;
}

// The optional weight separates "leave the desktop's weight" from "force normal": editorFont
// passes QFont::Normal and gets exactly that, while monoFont passes nothing and keeps the weight
// of the system's fixed font.
QFont monospacedFont(qreal pixels, std::optional<QFont::Weight> weight = std::nullopt) {
    Q_ASSERT_X(qGuiApp, "TRVTheme", "fonts are read before the application object exists");
    QFont font = sized(QFontDatabase::systemFont(QFontDatabase::FixedFont), pixels);
    if (weight) font.setWeight(*weight);
    return font;
}

} // namespace

// The function-local static makes the order of the definitions irrelevant: accent25 calls
// accent(), which builds its own value first if nobody has read it yet. An expression must not
// lead back to its own accessor, since re-entering a static's initialisation is undefined
// behaviour.
#define TRV_THEME_COLOR(name, expression)                                                                   \
    const QColor &TRVTheme::name() {                                                                        \
        static const QColor value = (expression);                                                           \
        return value;                                                                                       \
    }

// A chrome surface's colour: the light colour under a light application
// palette; under a dark one (a dark desktop theme) a colour made from the
// palette as it is now, with `window`, `base` and `text` its window, base and
// window-text colours.
#define TRV_THEME_SURFACE(name, light, dark)                                                                \
    const QColor &TRVTheme::name() {                                                                        \
        static const QColor lightValue = (light);                                                           \
        const std::optional<QPalette> palette = darkApplicationPalette();                                   \
        if (!palette) return lightValue;                                                                    \
        const QColor window = palette->color(QPalette::Active, QPalette::Window);                          \
        const QColor base = palette->color(QPalette::Active, QPalette::Base);                              \
        const QColor text = palette->color(QPalette::Active, QPalette::WindowText);                        \
        Q_UNUSED(window)                                                                                    \
        Q_UNUSED(base)                                                                                      \
        Q_UNUSED(text)                                                                                      \
        thread_local QColor darkValue;                                                                      \
        darkValue = (dark);                                                                                 \
        return darkValue;                                                                                   \
    }

// The expression runs on the first read only, so the system font and the screen's resolution at
// that moment decide the font for the rest of the run.
#define TRV_THEME_FONT(name, expression)                                                                    \
    const QFont &TRVTheme::name() {                                                                         \
        static const QFont value = (expression);                                                            \
        return value;                                                                                       \
    }

// Rows made with TRV_THEME_COLOR look the same under light and dark palettes. TRV_THEME_SURFACE
// rows give the light colour first, then the dark expression: with a window of 0x202020 and text
// of 0xE0E0E0, the window's lightness of 32 counts as dark, and paperEdge comes out near 0x4A4A4A.
TRV_THEME_COLOR(editorBackground, fromHex(0x1E1E20))
TRV_THEME_COLOR(editorText, fromHex(0xD8D8DC))
TRV_THEME_COLOR(editorDivider, fromHex(0x2A2A2D))
TRV_THEME_COLOR(editorMuted, fromHex(0x5A5A5F))
TRV_THEME_COLOR(secondaryText, fromHex(0x8E8E93))
TRV_THEME_COLOR(panelDeep, fromHex(0x141416))
TRV_THEME_COLOR(panelText, fromHex(0xC9C9CF))
TRV_THEME_COLOR(panelSurface, fromHex(0x1E1E20))
TRV_THEME_COLOR(panelEdge, fromHex(0x3A3A3E))

TRV_THEME_SURFACE(paper, fromHex(0xF7F6F5), window)
TRV_THEME_SURFACE(paperShade, fromHex(0xEFEDEB), mix(window, base, 0.5))
TRV_THEME_SURFACE(paperEdge, fromHex(0xD6D3CF), mix(window, text, 0.22))
TRV_THEME_SURFACE(paperBright, fromHex(0xFAF9F8), mix(window, base, 0.5))
TRV_THEME_SURFACE(chromeBorder, fromHex(0xCFCCC7), mix(window, text, 0.25))
TRV_THEME_SURFACE(ink, fromHex(0x3A3733), text)
TRV_THEME_SURFACE(inkSecondary, fromHex(0x7A766F), mix(window, text, 0.7))
TRV_THEME_SURFACE(inkTertiary, fromHex(0x98938C), mix(window, text, 0.55))
TRV_THEME_SURFACE(sidebarPaper, fromHex(0xF2F0EE), mix(window, base, 0.35))
TRV_THEME_SURFACE(sidebarRowFill, fromHex(0xDCD9D4), mix(window, text, 0.15))
TRV_THEME_SURFACE(sidebarInkFaint, fromHex(0x98938C), mix(window, text, 0.55))
TRV_THEME_SURFACE(sidebarEdge, fromHex(0xC4C0BA), mix(window, text, 0.25))
TRV_THEME_SURFACE(fieldBackground, fromHex(0xFFFFFF), base)
TRV_THEME_COLOR(previewWhite, fromHex(0xFFFFFF))
TRV_THEME_SURFACE(previewPaper, fromHex(0xF2F0EE), window)
TRV_THEME_SURFACE(previewEdge, fromHex(0xE4E1DD), mix(window, text, 0.18))

// The signal colours are lighter on a dark surface, legible on it as on paper.
TRV_THEME_SURFACE(red, fromHex(0xD0342C), fromHex(0xFF7A70))
TRV_THEME_COLOR(panelRed, fromHex(0xFF5F57))
TRV_THEME_COLOR(amber, fromHex(0xFEBC2E))
TRV_THEME_COLOR(brightGreen, fromHex(0x28C840))
TRV_THEME_COLOR(panelBrightGreen, fromHex(0x28C840))
TRV_THEME_SURFACE(green, fromHex(0x117A3C), fromHex(0x4CD964))
TRV_THEME_SURFACE(grassGreen, fromHex(0x1C7A2E), fromHex(0x4CD964))
TRV_THEME_SURFACE(deepGreen, fromHex(0x0E6832), fromHex(0x4CD964))
TRV_THEME_COLOR(panelGreen, fromHex(0x178440))
TRV_THEME_COLOR(mint, fromHex(0x7BE3A8))
TRV_THEME_COLOR(welcomeCream, fromHex(0xFFEFBE))
TRV_THEME_COLOR(welcomeGold, fromHex(0xF6C453))
TRV_THEME_COLOR(welcomeBrown, fromHex(0x3F2A16))
TRV_THEME_COLOR(badgeOrange, fromHex(0xC77A12))
TRV_THEME_COLOR(badgeBlue, fromHex(0x2F6BD8))
TRV_THEME_COLOR(badgePurple, fromHex(0x7A4FBF))
TRV_THEME_COLOR(badgeGrey, fromHex(0x8A8A8E))
TRV_THEME_COLOR(rowBlue, fromHex(0x2F6BD8))
TRV_THEME_COLOR(skyBlue, fromHex(0x4E90D6))

// Qt 6.4 has no accent role: the selection highlight is the desktop's accent.
TRV_THEME_COLOR(accent, systemPalette().color(QPalette::Active, QPalette::Highlight))
TRV_THEME_COLOR(snippetAccent, accent())
TRV_THEME_COLOR(primary, systemPalette().color(QPalette::Active, QPalette::WindowText))
TRV_THEME_COLOR(secondary, systemPalette().color(QPalette::Active, QPalette::PlaceholderText))
TRV_THEME_COLOR(clear, QColor(Qt::transparent))
TRV_THEME_COLOR(clearAlt, QColor(Qt::transparent))
TRV_THEME_COLOR(primary4, withOpacity(primary(), 0.04))
TRV_THEME_COLOR(primary6, withOpacity(primary(), 0.06))
TRV_THEME_COLOR(primary6Alt, withOpacity(primary(), 0.06))
TRV_THEME_COLOR(primary8, withOpacity(primary(), 0.08))
TRV_THEME_COLOR(primary12, withOpacity(primary(), 0.12))
TRV_THEME_COLOR(primary12Alt, withOpacity(primary(), 0.12))
TRV_THEME_COLOR(accent25, withOpacity(accent(), 0.25))

TRV_THEME_FONT(editorFont, monospacedFont(12, QFont::Normal))
TRV_THEME_FONT(chromeButtonFont, systemFont(12))
TRV_THEME_FONT(bodyFont, systemFont(12))
TRV_THEME_FONT(headingFont, systemFont(12, QFont::DemiBold))
TRV_THEME_FONT(smallFont, systemFont(11.5))
TRV_THEME_FONT(captionFont, systemFont(10.5))
TRV_THEME_FONT(captionBoldFont, systemFont(10.5, QFont::Bold))
TRV_THEME_FONT(monoFont, monospacedFont(12))
TRV_THEME_FONT(monoCaptionFont, monospacedFont(10.5))

bool TRVTheme::isDark(const QPalette &palette) { return palette.color(QPalette::Window).lightness() < 128; }
