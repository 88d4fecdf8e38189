// The pure half of drawing SVG pictures and of moving inline SVGs to files:
// output sizes, attribute reading, encoding, names and list texts.
#include "ai/ai_file_apply.h"
#include "ai/inline_svgs.h"
#include "ai/svg_snapshot.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>

#include <gtest/gtest.h>

#include <limits>

namespace {

// One row of the size table. A side without a value was not requested; the sides are 64 bits wide
// so that requests far beyond any picture can be passed.
struct PixelSizeCase {
    const char *title;
    QString svg;
    std::optional<qint64> width;
    std::optional<qint64> height;
    QSize expected;
};

// The bytes are read without naming a format, so the reader has to recognise it from them. If it
// can't, the image is null and the comparisons that use it fail.
QImage decodedImage(const QByteArray &bytes) {
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    return reader.read();
}

// Left half opaque red, right half transparent.
QImage halfRedSnapshot(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so the fill is what makes the right half transparent.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.fillRect(QRect(0, 0, width / 2, height), QColor(255, 0, 0));
    return image;
}

} // namespace

TEST(SvgPixelSizeTest, requestedSidesTheSVGsOwnSizeAndTheLimitsGiveTheOutputSize) {
    // The largest 64-bit request has to be clamped before it can overflow in any calculation.
    const qint64 huge = std::numeric_limits<qint64>::max();
    // Each side ends between 1 and 4096: 0.4 rounds to 0 and is raised to 1, 10.5 rounds to 11.
    // One requested side fixes the other by the SVG's proportions, and both are clamped: a height
    // of 8000 at 100 by 50 gives 16000 by 8000, so 4096 by 4096. Without a request, a width and a
    // height found anywhere in the text win over the viewBox; a lone height is not enough. If
    // neither serves, the result is 1024 by 1024.
    const QList<PixelSizeCase> cases{
        {"both requested, the SVG unread", "<svg width=\"10\" height=\"10\">", 300, 200, {300, 200}},
        {"both requested, clamped", "<svg>", 5000, 10, {4096, 10}},
        {"width only, proportions of the SVG", "<svg width=\"100\" height=\"50\">", 300, std::nullopt, {300, 150}},
        {"width only, no size in the SVG", "<svg>", 300, std::nullopt, {300, 300}},
        {"height only, from the viewBox, both clamped", "<svg viewBox=\"0 0 100 50\">", std::nullopt, 8000, {4096, 4096}},
        {"viewBox with commas", "<svg viewBox=\"0,0,24,24\">", std::nullopt, std::nullopt, {24, 24}},
        {"small sides rounded and clamped", "<svg width=\"0.4\" height=\"10.5\">", std::nullopt, std::nullopt, {1, 11}},
        {"no usable size", "<svg fill=\"red\">", std::nullopt, std::nullopt, {1024, 1024}},
        {"inner element's size wins over the root's viewBox",
         "<svg viewBox=\"0 0 100 100\"><rect width=\"10\" height=\"5\"/></svg>", std::nullopt, std::nullopt, {10, 5}},
        {"stroke-width is not width", "<svg stroke-width=\"3\" height=\"7\" viewBox=\"0 0 40 20\">", std::nullopt,
         std::nullopt, {40, 20}},
        {"three viewBox numbers", "<svg viewBox=\"0 0 24\">", std::nullopt, std::nullopt, {1024, 1024}},
        {"zero viewBox width", "<svg viewBox=\"0 0 0 24\">", std::nullopt, std::nullopt, {1024, 1024}},
        {"negative viewBox height", "<svg viewBox=\"0 0 24 -1\">", std::nullopt, std::nullopt, {1024, 1024}},
        {"units and percentages read as their numbers", "<svg width='100px' height='50%'>", std::nullopt, std::nullopt,
         {100, 50}},
        {"unquoted values are never found", "<svg width=100 height=50>", std::nullopt, std::nullopt, {1024, 1024}},
        {"exponent stops the number", "<svg width=\"1e308\" height=\"1\">", std::nullopt, std::nullopt, {1, 1}},
        {"a huge own side", "<svg width=\"99999999999999999999999\" height=\"1\">", std::nullopt, std::nullopt,
         {4096, 1}},
        {"an extreme ratio from a requested width", "<svg width=\"1\" height=\"99999999999999999999999\">", 4000,
         std::nullopt, {4000, 4096}},
        {"an extreme ratio from a requested height", "<svg width=\"0.000000001\" height=\"1\">", std::nullopt, 4000,
         {1, 4000}},
        {"the largest request", "<svg>", huge, huge, {4096, 4096}},
        {"zero and negative requests count as absent", "<svg width=\"30\" height=\"20\">", 0, -5, {30, 20}},
    };
    for (const PixelSizeCase &c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(SVGSnapshotter::pixelSize(c.svg, c.width, c.height), c.expected);
    }
}

TEST(SvgPixelSizeTest, attributeValuesAreReadAsWritten_afterTheirSeparator_andSkipUnclosedQuotes) {
    // The name is matched in any case and blanks around the equals sign are allowed, while the
    // value keeps its own case.
    EXPECT_EQ(SVGSnapshotter::attributeValue("<SVG ViewBox = 'A b C D'>", "viewbox"), QString("A b C D"));
    EXPECT_EQ(SVGSnapshotter::attributeValue("<svg\tid=\"x", "id"), std::nullopt);
    // "data-id" ends in the name but has a hyphen before it, so the search goes on to the real
    // attribute. The start of the text counts as a separator too, as the next check shows.
    EXPECT_EQ(SVGSnapshotter::attributeValue("<svg data-id=\"no\" id=\"yes\">", "id"), QString("yes"));
    EXPECT_EQ(SVGSnapshotter::attributeValue("id='first' <g id=\"second\">", "id"), QString("first"));
    EXPECT_EQ(SVGSnapshotter::attributeValue("<svg id=x>", "id"), std::nullopt);
    EXPECT_EQ(SVGSnapshotter::attributeNumber("<svg width=\"px\">", "width"), std::nullopt);
    // A sign inside the number spoils it, whereas a unit behind it is simply cut off: "-3.5em"
    // reads as -3.5.
    EXPECT_EQ(SVGSnapshotter::attributeNumber("<svg width=\"1-2\">", "width"), std::nullopt);
    EXPECT_EQ(SVGSnapshotter::attributeNumber("<svg width=\"-3.5em\">", "width"), -3.5);
}

TEST(SvgPixelSizeTest, thePageHoldsTheTrimmedSVGOnATransparentBackground) {
    // Blanks around the SVG are removed, so the element touches the body tags on both sides and no
    // stray text enters the page.
    const QString page = SVGSnapshotter::pageHTML(" \n<svg/>\n ");
    EXPECT_TRUE(page.startsWith("<!DOCTYPE html><html><head><meta charset=\"utf-8\">\n<style>\n"));
    EXPECT_TRUE(page.contains("html,body{width:100%;height:100%;background:transparent;overflow:hidden}\n"));
    EXPECT_TRUE(page.endsWith("</style></head>\n<body><svg/></body></html>"));
}

TEST(SvgEncodeTest, jpegLiesOnWhite_pngAndLosslessWebpKeepTransparency) {
    // Encoding 40 by 20 into 80 by 40 moves the edge between the halves to x = 40. The points read
    // at x = 10 and x = 70 lie well away from it, where smoothing can't reach.
    const QImage snapshot = halfRedSnapshot(40, 20);
    struct Case {
        SvgImageFormat format;
        const char *readerFormat;
        QRgb transparentPoint;
    };
    // The alpha of the last field decides which checks run below: 0 expects transparency to be
    // kept, 255 expects white in its place.
    const Case cases[] = {
        {SvgImageFormat::png, "png", qRgba(0, 0, 0, 0)},
        {SvgImageFormat::jpeg, "jpeg", qRgba(255, 255, 255, 255)},
        {SvgImageFormat::webp, "webp", qRgba(0, 0, 0, 0)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.readerFormat);
        const std::optional<QByteArray> bytes = SVGSnapshotter::encode(snapshot, 80, 40, c.format);
        ASSERT_TRUE(bytes.has_value());
        QBuffer buffer;
        buffer.setData(*bytes);
        buffer.open(QIODevice::ReadOnly);
        // Tells the format from the bytes themselves, so a picture encoded in the wrong format is
        // caught even if it decodes well.
        EXPECT_EQ(QImageReader::imageFormat(&buffer), QByteArray(c.readerFormat));
        const QImage image = decodedImage(*bytes).convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(image.size(), QSize(80, 40)) << "scaled into the requested size";
        const QRgb red = image.pixel(10, 20);
        // The colours are given some room because JPEG is lossy; exact values would only hold for
        // the other two formats.
        EXPECT_GT(qRed(red), 240);
        EXPECT_LT(qGreen(red), 20);
        const QRgb clear = image.pixel(70, 20);
        if (qAlpha(c.transparentPoint) == 0) {
            EXPECT_EQ(qAlpha(clear), 0);
        } else {
            EXPECT_EQ(qAlpha(clear), 255);
            EXPECT_GT(qRed(clear), 245);
            EXPECT_GT(qGreen(clear), 245);
            EXPECT_GT(qBlue(clear), 245);
        }
    }
}

TEST(SvgEncodeTest, webpDecodesToThePNGsPixels) {
    QImage snapshot(30, 30, QImage::Format_ARGB32_Premultiplied);
    // Every pixel has a colour of its own, so lossy compression would show. The largest values are
    // 29 * 8 = 232 and 58 * 4 = 232, so no channel passes 255, and full alpha leaves the
    // premultiplied colours unchanged.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x) snapshot.setPixel(x, y, qRgba(x * 8, y * 8, (x + y) * 4, 255));
    const auto png = SVGSnapshotter::encode(snapshot, 30, 30, SvgImageFormat::png);
    const auto webp = SVGSnapshotter::encode(snapshot, 30, 30, SvgImageFormat::webp);
    ASSERT_TRUE(png && webp);
    EXPECT_EQ(decodedImage(*webp).convertToFormat(QImage::Format_ARGB32),
              decodedImage(*png).convertToFormat(QImage::Format_ARGB32));
}

TEST(SvgEncodeTest, anEmptySnapshotEncodesToNothing) {
    // A null image gives no value at all rather than an empty byte array, so a caller can tell
    // failure by the optional alone.
    EXPECT_EQ(SVGSnapshotter::encode(QImage(), 10, 10, SvgImageFormat::png), std::nullopt);
}

TEST(SvgFormatTest, picturesAreKnownByTheirExtensionInAnyCase) {
    EXPECT_EQ(svgImageFormatForExtension("PNG"), SvgImageFormat::png);
    EXPECT_EQ(svgImageFormatForExtension("Jpg"), SvgImageFormat::jpeg);
    EXPECT_EQ(svgImageFormatForExtension("jpeg"), SvgImageFormat::jpeg);
    EXPECT_EQ(svgImageFormatForExtension("webp"), SvgImageFormat::webp);
    // SVG is not among the formats drawn into pixels, so an .svg path in a reply is handled as
    // text.
    EXPECT_EQ(svgImageFormatForExtension("svg"), std::nullopt);
    EXPECT_EQ(svgImageFormatForExtension("gif"), std::nullopt);
    EXPECT_TRUE(isAIImagePath("images/Hero.PNG"));
    EXPECT_FALSE(isAIImagePath("images/hero.svg"));
}

TEST(JoinedAsListTest, namesReadAsASentenceWithoutACommaBeforeAnd) {
    // An empty list gives an empty text. The tests of written files build their expected messages
    // with this function, so its exact wording is fixed here.
    EXPECT_EQ(joinedAsList({}), "");
    EXPECT_EQ(joinedAsList({"a.html"}), "a.html");
    EXPECT_EQ(joinedAsList({"a.html", "b.css"}), "a.html and b.css");
    EXPECT_EQ(joinedAsList({"a.html", "b.css", "c.js"}), "a.html, b.css and c.js");
    EXPECT_EQ(joinedAsList({"a", "b", "c", "d"}), "a, b, c and d");
}

TEST(InlineSvgMarkupTest, namesAreSanitisedAsFileNames) {
    struct Case {
        std::optional<QString> value;
        std::optional<QString> expected;
    };
    // Each character that isn't allowed becomes one hyphen and runs are not merged, so "a-+b"
    // gives "a--b". Hyphens at both ends are then removed, which leaves "star" from the text with
    // symbols around it. If nothing remains, there is no name.
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {"Logo Mark", "Logo-Mark"},
        {"a-+b", "a--b"},
        {QString::fromUtf8("☆"), std::nullopt},
        {QString::fromUtf8("  ☆ star 😀 "), "star"},
        {"--x__y--", "x__y"},
        {QString::fromUtf8("é"), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value.value_or("(none)").toStdString());
        EXPECT_EQ(sanitizeAttributeValue(c.value), c.expected);
    }
}

TEST(InlineSvgMarkupTest, startTagAttributesAreReadInOrderAndWrittenIntoTheImg) {
    // A closing bracket inside quotes doesn't end the start tag. If the tag is never closed, the
    // whole text comes back, as the next check shows.
    EXPECT_EQ(svgAttributeScan("<svg title=\"a>b\" id='c>d'><g/></svg>"), "<svg title=\"a>b\" id='c>d'>");
    EXPECT_EQ(svgAttributeScan("<svg id=\"x"), "<svg id=\"x");
    // The unquoted height is read here, unlike in SVGSnapshotter::attributeValue. The empty width
    // is dropped, the inner id is ignored, and the result comes as id, class, height whatever
    // their order in the tag.
    const QString svg = "<svg height=40 class=\" icon big\" ID='a\"b' width=\"\"><rect id=\"inner\"/></svg>";
    const QList<std::pair<QString, QString>> attributes = svgImgAttributes(svg);
    const QList<std::pair<QString, QString>> expected{{"id", "a\"b"}, {"class", " icon big"}, {"height", "40"}};
    EXPECT_EQ(attributes, expected);
    // The quote inside the id is escaped so that it can't end the attribute, and an empty alt is
    // added at the end.
    EXPECT_EQ(svgImgElement("assets/a-b.svg", attributes),
              "<img src=\"assets/a-b.svg\" id=\"a&quot;b\" class=\" icon big\" height=\"40\" alt=\"\">");
    EXPECT_EQ(svgAttributeValue("data-id", "<svg data-id = x>"), QString("x"));
    EXPECT_EQ(svgAttributeValue("id", "<svg data-id=\"x\">"), std::nullopt);
    // Spaces, tabs and line feeds separate the words, but a carriage return does not, so the last
    // word keeps it.
    EXPECT_EQ(splitOnBlanks(" icon\tbig\nred\rx "), (QStringList{"icon", "big", "red\rx"}));
}

TEST(InlineSvgMarkupTest, aFileOfItsOwnDeclaresTheNamespacesItLacks) {
    // Both texts begin with a space because they go directly behind the tag's name, ahead of
    // whatever follows it, be it an attribute, a line break or the closing bracket.
    const QString svgNS = " xmlns=\"http://www.w3.org/2000/svg\"";
    const QString xlinkNS = " xmlns:xlink=\"http://www.w3.org/1999/xlink\"";
    struct Case {
        QString svg;
        QString expected;
    };
    // The first namespace is added unless declared, in any case of letters. The xlink one is added
    // only if an xlink attribute is used and it isn't declared yet; when both are needed it comes
    // second.
    const Case cases[] = {
        {"<svg id=\"a\"></svg>", "<svg" + svgNS + " id=\"a\"></svg>"},
        {"<svg>\n<g/></svg>", "<svg" + svgNS + ">\n<g/></svg>"},
        {"<svg\r\n  width=\"2\"/>", "<svg" + svgNS + "\r\n  width=\"2\"/>"},
        {"<svg XMLNS='http://www.w3.org/2000/svg'></svg>", "<svg XMLNS='http://www.w3.org/2000/svg'></svg>"},
        {"<svg><use xlink:href=\"#p\"/></svg>", "<svg" + svgNS + xlinkNS + "><use xlink:href=\"#p\"/></svg>"},
        {"<svg xmlns=\"http://www.w3.org/2000/svg\"><a\txlink:title = \"t\"/></svg>",
         "<svg" + xlinkNS + " xmlns=\"http://www.w3.org/2000/svg\"><a\txlink:title = \"t\"/></svg>"},
        {"<svg xmlns:xlink=\"http://www.w3.org/1999/xlink\"><use xlink:href=\"#p\"/></svg>",
         "<svg" + svgNS + " xmlns:xlink=\"http://www.w3.org/1999/xlink\"><use xlink:href=\"#p\"/></svg>"},
        // A value that only looks like a declaration declares nothing.
        {"<svg title=\"xmlns=x\"></svg>", "<svg" + svgNS + " title=\"xmlns=x\"></svg>"},
    };
    // Compared as std::string so that a mismatch is printed as readable text.
    for (const Case &c : cases) EXPECT_EQ(standaloneSVGFile(c.svg).toStdString(), c.expected.toStdString());
}
