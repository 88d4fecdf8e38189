/*
 * Checks the reading and writing of single CSS values: colors, lengths with their units, and the
 * trimming of typed input. Colors are compared as text through shown, which turns a color or its
 * absence into one string, so that one table holds both accepted and refused inputs. Lengths are
 * compared as an optional pair of number and unit. The locale test changes process-wide state and
 * puts it back at its end, and the hex tests cover the way back from color to text.
 */
#include "css/css_values.h"

#include "support/scoped_env.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

namespace {

// Four decimals hide tiny floating-point differences: 170 / 255 prints as 0.6667 on both sides.
// The word "none" stands for a refused text, which keeps it apart from transparent, printed as
// four zeros.
std::string shown(const std::optional<CSSColor> &color) {
    if (!color) return "none";
    return QString::asprintf("%.4f %.4f %.4f %.4f", color->red, color->green, color->blue, color->alpha).toStdString();
}

std::string rgba(double r, double g, double b, double a) { return shown(CSSColor{r, g, b, a}); }

struct ColorCase {
    QString text;
    std::string expected;
};

// The quotation marks make leading and trailing white space visible in a failure message.
void PrintTo(const ColorCase &c, std::ostream *os) { *os << '"' << c.text.toStdString() << '"'; }

class CSSColorTest : public testing::TestWithParam<ColorCase> {};

TEST_P(CSSColorTest, readsTheColor) {
    EXPECT_EQ(shown(parseCSSColor(GetParam().text)), GetParam().expected);
}

// A single hex digit counts double, so the last digit of "#f00a" is AA, or 170 of 255. A bad alpha
// leaves the color opaque, but a bad red, green or blue refuses the whole text. Commas always
// divide: "rgb(0,5, 0, 0)" holds the four numbers 0, 5, 0 and 0, so green is 5 and alpha 0.
// Channels are not clamped on reading, and 300 stays 300 / 255. Tabs may stand between numbers, a
// line break may not.
INSTANTIATE_TEST_SUITE_P(
    Table, CSSColorTest,
    testing::Values(
        ColorCase{"#fff", rgba(1, 1, 1, 1)}, ColorCase{" #FFFFFF\n", rgba(1, 1, 1, 1)},
        ColorCase{"\twhite \r\n", rgba(1, 1, 1, 1)}, ColorCase{"WHITE", rgba(1, 1, 1, 1)},
        ColorCase{"#f00a", rgba(1, 0, 0, 170 / 255.0)}, ColorCase{"#ff000080", rgba(1, 0, 0, 128 / 255.0)},
        ColorCase{"#f00g", rgba(1, 0, 0, 1)}, ColorCase{"#ff0000zz", rgba(1, 0, 0, 1)},
        ColorCase{"#f0", "none"}, ColorCase{"#f000a", "none"}, ColorCase{"#ff0000a", "none"},
        ColorCase{"#gff", "none"}, ColorCase{"#+1f", "none"}, ColorCase{"# f f", "none"},
        ColorCase{"# fff", rgba(1, 1, 1, 1)}, ColorCase{"transparent", rgba(0, 0, 0, 0)},
        ColorCase{"darkslategray", rgba(0x2F / 255.0, 0x4F / 255.0, 0x4F / 255.0, 1)},
        ColorCase{"rgb(255, 0, 0)", rgba(1, 0, 0, 1)}, ColorCase{"rgb(255 0 0)", rgba(1, 0, 0, 1)},
        ColorCase{"rgb(100%, 0%, 0%)", rgba(1, 0, 0, 1)}, ColorCase{"rgba(0, 0, 255, 0.5)", rgba(0, 0, 1, 0.5)},
        ColorCase{"rgb(0 0 255 / 50%)", rgba(0, 0, 1, 0.5)}, ColorCase{"rgba(0,0,255,x)", rgba(0, 0, 1, 1)},
        ColorCase{"rgb(0,\t0,\t255)", rgba(0, 0, 1, 1)}, ColorCase{"rgb(0,\n0, 255)", "none"},
        ColorCase{"rgb(255, 0)", "none"}, ColorCase{"rgb(a, 0, 0)", "none"}, ColorCase{"rgb(255, 0, 0", "none"},
        ColorCase{"rgb)1,2,3(", "none"}, ColorCase{"rgb(0,5, 0, 0)", rgba(0, 5 / 255.0, 0, 0)},
        ColorCase{"rgb(1e2, 0x10, .5)", rgba(100 / 255.0, 16 / 255.0, 0.5 / 255.0, 1)},
        ColorCase{"rgb(50%%, 0, 0)", "none"}, ColorCase{"rgb(300, 0, 0)", rgba(300 / 255.0, 0, 0, 1)},
        ColorCase{"rgbfoo(1,2,3)", rgba(1 / 255.0, 2 / 255.0, 3 / 255.0, 1)},
        ColorCase{"hsl(0, 100%, 50%)", "none"}, ColorCase{"currentcolor", "none"}, ColorCase{"inherit", "none"},
        ColorCase{"rebeccapurple", "none"}, ColorCase{"", "none"}, ColorCase{" \n", "none"}));

TEST(CSSColorTest, everyNamedColorReadsAsItsDigits) {
    const std::vector<CSSNamedColor> &table = namedCSSColors();
    // This stops the test before front() and back() are called on an empty table, which would be
    // undefined.
    ASSERT_EQ(table.size(), 43u);
    EXPECT_STREQ(table.front().name, "black");
    EXPECT_STREQ(table.back().name, "transparent");
    for (const CSSNamedColor &named : table) {
        const std::optional<CSSColor> color = parseCSSColor(QString::fromLatin1(named.name));
        ASSERT_TRUE(color) << named.name;
        // The digits have to be upper case to match cssHexString. Those of transparent need all
        // eight places, because an alpha of 0 is written out.
        EXPECT_EQ(cssHexString(*color), u'#' + QString::fromLatin1(named.digits)) << named.name;
    }
}

// strtod follows the process locale, which Qt sets from the environment. When
// the system has no German locale, one is compiled from the locales package.
TEST(CSSColorTest, numbersAreReadTheSameUnderAGermanLocale) {
    // A null argument only asks for the current locale. The answer is copied into a string because
    // a later setlocale call may overwrite the buffer it points to.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    QTemporaryDir compiled;
    std::optional<ScopedEnv> path;
    // When the locale is missing, setlocale returns null and leaves the old one in force.
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) {
        ASSERT_EQ(QProcess::execute("localedef", {"-i", "de_DE", "-f", "UTF-8", compiled.filePath("de_DE.UTF-8")}), 0)
            << "localedef could not compile de_DE.UTF-8 (Debian package locales)";
        // LOCPATH names the folder that holds the compiled locale, not the locale itself, so glibc
        // looks for de_DE.UTF-8 inside it.
        path.emplace("LOCPATH", compiled.path().toLocal8Bit());
        ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr);
    }
    // This proves that the locale is really in force. Under a locale with a decimal point the
    // checks below would pass without testing anything.
    EXPECT_EQ(std::strtod("0,5", nullptr), 0.5) << "the German locale reads a decimal comma";
    // Plain strtod would stop at the point here and read 0.5 as 0, which would make the color
    // fully transparent.
    EXPECT_EQ(shown(parseCSSColor("rgba(0, 0, 255, 0.5)")), rgba(0, 0, 1, 0.5));
    EXPECT_EQ(shown(parseCSSColor("rgb(50.5%, 0, 0)")), rgba(0.505, 0, 0, 1));
    // A comma always divides: "0,5" is two numbers, never one half.
    EXPECT_EQ(shown(parseCSSColor("rgba(0 0 255 / 0,5)")), rgba(0, 0, 1, 0));
    // The locale belongs to the whole process, so leaving it German would change how later tests
    // read numbers.
    std::setlocale(LC_NUMERIC, previous.c_str());
}

struct HexCase {
    CSSColor color;
    const char *expected;
};

TEST(CSSColorTest, hexStringsRoundClampAndNeverPrintGarbage) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Each channel is multiplied by 255, and halves round up: 0.5, 1.5 and 2.5 become 1, 2 and 3,
    // where rounding to even would give 0, 2 and 2. Alpha is left out once it rounds to 255:
    // 0.9995 gives 254.87 and no alpha digits, while 0.998 gives 254.49 and FE. Values outside 0
    // to 1 are clamped, and NaN counts as 0.
    const HexCase cases[] = {
        {{1, 1, 1, 1}, "#FFFFFF"},
        {{1, 0, 0, 170 / 255.0}, "#FF0000AA"},
        {{0, 0, 0, 0}, "#00000000"},
        {{0, 0, 0, 0.9995}, "#000000"},
        {{0, 0, 0, 0.998}, "#000000FE"},
        {{0.5 / 255, 1.5 / 255, 2.5 / 255, 1}, "#010203"},
        {{300 / 255.0, -1, 0, 1}, "#FF0000"},
        {{nan, 0, 0, 1}, "#000000"},
        {{inf, -inf, 0, 1}, "#FF0000"},
        {{0, 0, 0, nan}, "#00000000"},
        {{0, 0, 0, 7}, "#000000"},
        {{0, 0, 0, -3}, "#00000000"},
    };
    for (const HexCase &c : cases) EXPECT_EQ(cssHexString(c.color).toStdString(), c.expected) << shown(c.color);
    // NaN can also come from text, since the word nan is read as a number, and it has to end as 00
    // here too.
    EXPECT_EQ(cssHexString(*parseCSSColor("rgb(nan, 0, 0)")), "#000000");
}

struct LengthCase {
    QString text;
    // No value means the text is not a plain length. Blank text is different and gives a pair of
    // two empty strings.
    std::optional<std::pair<QString, QString>> expected;
};

void PrintTo(const LengthCase &c, std::ostream *os) { *os << '"' << c.text.toStdString() << '"'; }

class CSSLengthTest : public testing::TestWithParam<LengthCase> {};

TEST_P(CSSLengthTest, splitsTheNumberFromTheUnit) {
    EXPECT_EQ(splitCSSLength(GetParam().text), GetParam().expected);
}

using Split = std::pair<QString, QString>;

// The number may have a sign, one point and digits of any script, and the rest must be a unit
// without digits, so "1e3" is refused. Only spaces and tabs are trimmed, which is why "12px"
// followed by a line break is refused as well.
INSTANTIATE_TEST_SUITE_P(
    Table, CSSLengthTest,
    testing::Values(
        LengthCase{"12px", Split{"12", "px"}}, LengthCase{"-1.5em", Split{"-1.5", "em"}},
        LengthCase{".5rem", Split{".5", "rem"}}, LengthCase{"5.", Split{"5.", ""}},
        LengthCase{"50%", Split{"50", "%"}}, LengthCase{"+3", Split{"+3", ""}}, LengthCase{"0", Split{"0", ""}},
        LengthCase{" \t 12px\t", Split{"12", "px"}}, LengthCase{"", Split{"", ""}}, LengthCase{" \t", Split{"", ""}},
        LengthCase{QString::fromUtf8("\u0663\u0660vw"), Split{QString::fromUtf8("\u0663\u0660"), "vw"}},
        LengthCase{QString::fromUtf8("2\u00E9m"), Split{"2", QString::fromUtf8("\u00E9m")}},
        LengthCase{"auto", std::nullopt}, LengthCase{"calc(100% - 1px)", std::nullopt},
        LengthCase{"12 px", std::nullopt}, LengthCase{"1.2.3", std::nullopt}, LengthCase{"1e3", std::nullopt},
        LengthCase{"10px!important", std::nullopt}, LengthCase{"-", std::nullopt}, LengthCase{".", std::nullopt},
        LengthCase{".x", std::nullopt}, LengthCase{"12px\n", std::nullopt}, LengthCase{"--1", std::nullopt}));

TEST(CSSLengthTest, unitChoicesKeepAnUnknownCurrentUnitAtTheEnd) {
    const QStringList nine{"", "px", "em", "rem", "%", "pt", "vw", "vh", "fr"};
    EXPECT_EQ(cssLengthUnits(), nine);
    EXPECT_EQ(lengthUnitChoices("px"), nine);
    EXPECT_EQ(lengthUnitChoices(""), nine);
    // The unknown unit goes after the nine known ones, so their positions are the same whatever
    // the current unit is.
    EXPECT_EQ(lengthUnitChoices("ch"), nine + QStringList{"ch"});
}

TEST(CSSTrimTest, eachTrimRemovesItsOwnSet) {
    const QString nbsp = QString::fromUtf8("\u00A0");
    // The text starts with CR and ends with LF, so the trim for spaces and tabs alone must give it
    // back unchanged, although it has both kinds further in.
    const QString text = "\r\n\t " + nbsp + "\u2028x\v" + nbsp + "\t\n";
    EXPECT_EQ(trimmedCSSInput(text), "x");
    EXPECT_EQ(trimmedCSSInput(QChar(0x85) + QString(" a\u2029")), "a");
    EXPECT_EQ(trimmedSpacesAndTabs(text), "\r\n\t " + nbsp + "\u2028x\v" + nbsp + "\t\n");
    // The no-break space counts as a space for this trim, and the space between the letters stays.
    EXPECT_EQ(trimmedSpacesAndTabs("\t " + nbsp + "a b" + nbsp + " "), "a b");
}

} // namespace
