#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

// Colour and length texts as the CSS Designer's controls read and write them.
// Pure functions; any thread.

// An sRGB colour; components nominally 0 to 1, not clamped.
struct CSSColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    friend bool operator==(const CSSColor &, const CSSColor &) = default;
};

struct CSSNamedColor {
    const char *name; // lower case
    const char *digits; // upper-case hexadecimal, six digits or eight
};

// The 43 colour names the designer knows, in their order.
const std::vector<CSSNamedColor> &namedCSSColors();

// "#…" hexadecimal, rgb()/rgba(), or a name of namedCSSColors; none otherwise.
std::optional<CSSColor> parseCSSColor(const QString &text);
// Three, four, six or eight hexadecimal digits.
std::optional<CSSColor> colorFromHexDigits(const QString &digits);
// The numbers between the first "(" and the first ")".
std::optional<CSSColor> colorFromRGBFunction(const QString &text);
// "#RRGGBB", or "#RRGGBBAA" when the opacity is below 0.999.
QString cssHexString(const CSSColor &color);

// A plain length as (number as written, unit); (empty, empty) for a blank text.
std::optional<std::pair<QString, QString>> splitCSSLength(const QString &text);
// The units of the length control's menu, in order (the first is the empty unit).
const QStringList &cssLengthUnits();
// cssLengthUnits, with the current unit appended when it is not one of them.
QStringList lengthUnitChoices(const QString &currentUnit);

// The three trims of the designer's texts, each named for where it is used.
// White space and line breaks (Unicode), for a value or name being set.
QString trimmedCSSInput(const QString &text);
// Spaces and tabs (tab and Unicode space separators), no line breaks: the add row.
QString trimmedSpacesAndTabs(const QString &text);
