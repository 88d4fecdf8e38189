/*
 * Turns colour and length texts into numbers and parts, and writes colours back as text.
 * parseCSSColor trims and lower-cases its input, then picks the hexadecimal reader, the rgb reader
 * or the name table, whose digits go through the hexadecimal reader too. Colour components stay
 * unclamped until cssHexString makes bytes of them. Lengths take a separate path that keeps the
 * number as text. Unreadable input gives nullopt, and the shared tables are built on first use and
 * only read after that.
 */
#include "css/css_values.h"

#include <QList>

#include <algorithm>
#include <ctype.h>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace {

// A tab is a control character, not a space separator, so it needs its own test. The category also
// takes in the no-break space.
bool isSpaceOrTab(char16_t c) {
    return c == u'\t' || QChar::category(char32_t(c)) == QChar::Separator_Space;
}

bool isWhitespaceOrNewline(char16_t c) {
    // These line breaks are control characters, which the separator categories below don't
    // include.
    if (isSpaceOrTab(c) || (c >= u'\n' && c <= u'\r') || c == u'\x85') return true;
    const QChar::Category category = QChar::category(char32_t(c));
    return category == QChar::Separator_Line || category == QChar::Separator_Paragraph;
}

template<typename Predicate>
QString trimmedBy(const QString &text, Predicate drop) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && drop(text.at(start).unicode())) ++start;
    while (end > start && drop(text.at(end - 1).unicode())) --end;
    // When nothing is dropped the text itself is returned, so it shares its data instead of being
    // copied.
    return start == 0 && end == text.size() ? text : text.mid(start, end - start);
}

// A number as strtod reads it in the C locale (whatever the process locale),
// using up the whole text; leading white space is refused.
std::optional<double> parseCNumber(const QString &text) {
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    const QByteArray bytes = text.toUtf8();
    // strtod skips leading white space by itself, so " 5" has to be refused here.
    if (bytes.isEmpty() || isspace_l(static_cast<unsigned char>(bytes.front()), cLocale)) return std::nullopt;
    char *end = nullptr;
    const double value = strtod_l(bytes.constData(), &end, cLocale);
    // The number must reach the last byte: "12px" stops after "12" and gives none. Forms such as
    // "1e2", "inf" and "nan" do pass, so callers can get values that aren't finite.
    if (end != bytes.constData() + bytes.size()) return std::nullopt;
    return value;
}

int hexDigit(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') return u - u'0';
    if (u >= u'a' && u <= u'f') return u - u'a' + 10;
    if (u >= u'A' && u <= u'F') return u - u'A' + 10;
    return -1;
}

// Two hexadecimal digits as 0 to 255; nothing else (no sign, no blank).
std::optional<int> hexPair(QChar high, QChar low) {
    const int h = hexDigit(high);
    const int l = hexDigit(low);
    if (h < 0 || l < 0) return std::nullopt;
    return h * 16 + l;
}

int channelByte(double component) {
    // NaN would pass through clamp unchanged, and converting it to int is undefined. Infinities
    // are clamped before the conversion: 0.5 gives 127.5, rounded to 128.
    if (std::isnan(component)) return 0;
    const double scaled = std::round(component * 255.0);
    return int(std::clamp(scaled, 0.0, 255.0));
}

} // namespace

const std::vector<CSSNamedColor> &namedCSSColors() {
    static const std::vector<CSSNamedColor> table{
        {"black", "000000"},     {"white", "FFFFFF"},      {"red", "FF0000"},         {"green", "008000"},
        {"blue", "0000FF"},      {"yellow", "FFFF00"},     {"orange", "FFA500"},      {"purple", "800080"},
        {"gray", "808080"},      {"grey", "808080"},       {"silver", "C0C0C0"},      {"maroon", "800000"},
        {"olive", "808000"},     {"lime", "00FF00"},       {"aqua", "00FFFF"},        {"cyan", "00FFFF"},
        {"teal", "008080"},      {"navy", "000080"},       {"fuchsia", "FF00FF"},     {"magenta", "FF00FF"},
        {"pink", "FFC0CB"},      {"hotpink", "FF69B4"},    {"gold", "FFD700"},        {"crimson", "DC143C"},
        {"tomato", "FF6347"},    {"coral", "FF7F50"},      {"salmon", "FA8072"},      {"brown", "A52A2A"},
        {"tan", "D2B48C"},       {"beige", "F5F5DC"},      {"indigo", "4B0082"},      {"violet", "EE82EE"},
        {"steelblue", "4682B4"}, {"royalblue", "4169E1"},  {"skyblue", "87CEEB"},     {"seagreen", "2E8B57"},
        {"limegreen", "32CD32"}, {"darkgreen", "006400"},  {"lightgray", "D3D3D3"},   {"lightgrey", "D3D3D3"},
        {"darkgray", "A9A9A9"},  {"darkslategray", "2F4F4F"}, {"transparent", "00000000"}};
    return table;
}

std::optional<CSSColor> parseCSSColor(const QString &text) {
    const QString lower = trimmedCSSInput(text).toLower();
    if (lower.isEmpty()) return std::nullopt;
    if (lower.startsWith(u'#')) return colorFromHexDigits(lower.mid(1));
    // The prefix covers "rgba" as well. It is tested before the names, so a name starting with
    // "rgb" would never be found in the table.
    if (lower.startsWith(u"rgb")) return colorFromRGBFunction(lower);
    for (const CSSNamedColor &named : namedCSSColors())
        if (lower == QLatin1StringView(named.name)) return colorFromHexDigits(QString::fromLatin1(named.digits));
    return std::nullopt;
}

std::optional<CSSColor> colorFromHexDigits(const QString &digits) {
    const QString hex = trimmedSpacesAndTabs(digits);
    QString pairs;
    switch (hex.size()) {
    case 3:
    case 4:
        // Each digit of a short form is doubled: "f80" becomes "ff8800", and a fourth digit
        // becomes the alpha pair.
        for (QChar c : hex) pairs += QString(2, c);
        break;
    case 6:
    case 8: pairs = hex; break;
    default: return std::nullopt;
    }
    int rgb[3];
    for (int i = 0; i < 3; ++i) {
        const std::optional<int> value = hexPair(pairs.at(2 * i), pairs.at(2 * i + 1));
        if (!value) return std::nullopt;
        rgb[i] = *value;
    }
    double alpha = 1;
    // Unlike a colour pair, an alpha pair that can't be read doesn't refuse the text; the opacity
    // stays 1.
    if (pairs.size() == 8)
        if (const std::optional<int> value = hexPair(pairs.at(6), pairs.at(7))) alpha = *value / 255.0;
    return CSSColor{rgb[0] / 255.0, rgb[1] / 255.0, rgb[2] / 255.0, alpha};
}

std::optional<CSSColor> colorFromRGBFunction(const QString &text) {
    const qsizetype open = text.indexOf(u'(');
    const qsizetype close = text.indexOf(u')');
    if (open < 0 || close < 0 || close < open) return std::nullopt;
    QStringList pieces;
    QString current;
    const auto flush = [&] {
        const QString piece = trimmedSpacesAndTabs(current);
        // Empty pieces are dropped, so ", " or " / " separates just once: "255, 0, 0 / 50%" gives
        // four pieces.
        if (!piece.isEmpty()) pieces.append(piece);
        current.clear();
    };
    for (qsizetype i = open + 1; i < close; ++i) {
        const QChar c = text.at(i);
        if (c == u',' || c == u'/' || c == u' ') flush();
        else current += c;
    }
    flush();
    if (pieces.size() < 3) return std::nullopt;
    double rgb[3];
    for (int i = 0; i < 3; ++i) {
        const QString &piece = pieces.at(i);
        const bool percent = piece.endsWith(u'%');
        const std::optional<double> number = parseCNumber(percent ? piece.chopped(1) : piece);
        if (!number) return std::nullopt;
        // "50%" gives 0.5 and "255" gives 1; "300" gives about 1.18, as nothing is clamped here.
        rgb[i] = percent ? *number / 100.0 : *number / 255.0;
    }
    double alpha = 1;
    if (pieces.size() > 3) {
        const QString &piece = pieces.at(3);
        QString digits = piece;
        digits.remove(u'%');
        if (const std::optional<double> number = parseCNumber(digits))
            alpha = piece.endsWith(u'%') ? *number / 100.0 : *number;
    }
    return CSSColor{rgb[0], rgb[1], rgb[2], alpha};
}

QString cssHexString(const CSSColor &color) {
    const int r = channelByte(color.red);
    const int g = channelByte(color.green);
    const int b = channelByte(color.blue);
    // From 0.999 up the alpha byte would round to FF, so it is left out. The next lower byte,
    // 254/255 or about 0.996, is still written.
    if (color.alpha >= 0.999) return QString::asprintf("#%02X%02X%02X", r, g, b);
    return QString::asprintf("#%02X%02X%02X%02X", r, g, b, channelByte(color.alpha));
}

std::optional<std::pair<QString, QString>> splitCSSLength(const QString &text) {
    const QString t = trimmedSpacesAndTabs(text);
    if (t.isEmpty()) return std::pair<QString, QString>{};
    // Whole code points, so that a letter or digit outside the basic plane is classified as one
    // character.
    const QList<uint> points = t.toUcs4();
    qsizetype i = 0;
    if (points[0] == '-' || points[0] == '+') {
        ++i;
        // A sign alone is refused here, before points[i] would be read past the end.
        if (i == points.size()) return std::nullopt;
    }
    const auto isDigit = [&](qsizetype at) { return at < points.size() && QChar::isNumber(char32_t(points[at])); };
    // A number starts with a digit or a point followed by one: ".5em" passes, ".em" doesn't.
    if (!isDigit(i) && !(points[i] == '.' && isDigit(i + 1))) return std::nullopt;
    bool seenPoint = false;
    while (i < points.size()) {
        if (isDigit(i)) {
            ++i;
        } else if (points[i] == '.' && !seenPoint) {
            seenPoint = true;
            ++i;
        } else {
            break;
        }
    }
    // The unit may hold only letters and "%", so "10 px", "1e3" and the second point of "1.2.3"
    // are refused.
    for (qsizetype k = i; k < points.size(); ++k)
        if (points[k] != '%' && !QChar::isLetter(char32_t(points[k]))) return std::nullopt;
    const QString number = QString::fromUcs4(reinterpret_cast<const char32_t *>(points.constData()), i);
    // The number's size in UTF-16 units, not the code point count i, is the right offset into t.
    // "+.50em" gives "+.50" and "em".
    return std::pair<QString, QString>{number, t.mid(number.size())};
}

const QStringList &cssLengthUnits() {
    static const QStringList units{QString(), "px", "em", "rem", "%", "pt", "vw", "vh", "fr"};
    return units;
}

QStringList lengthUnitChoices(const QString &currentUnit) {
    QStringList units = cssLengthUnits();
    // Appends to a copy, leaving the shared list as it is. The comparison is case-sensitive, so
    // "PX" is added beside "px".
    if (!currentUnit.isEmpty() && !units.contains(currentUnit)) units.append(currentUnit);
    return units;
}

QString trimmedCSSInput(const QString &text) { return trimmedBy(text, isWhitespaceOrNewline); }

// Line breaks stay, so splitCSSLength refuses "12px" followed by a line feed, while parseCSSColor
// accepts "red" followed by one.
QString trimmedSpacesAndTabs(const QString &text) { return trimmedBy(text, isSpaceOrTab); }
