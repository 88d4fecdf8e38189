/*
 * Works out how large an SVG picture is drawn, builds the page it is drawn in and encodes the
 * drawn image, while the drawing itself is left to the installed rasteriser. Sizes are found by
 * searching the text, not by parsing XML: attributeValue serves attributeNumber, both serve
 * intrinsicSize, and that gives pixelSize the proportions. renderSVGSnapshot checks its input and
 * hands it to the rasteriser. The pointer to that rasteriser is the state shared here, and it has
 * to be installed before the first render.
 */
#include "ai/svg_snapshot.h"

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace {

// A side computed in floating point, clamped before it is rounded (halves
// away from zero), so that huge, tiny or undefined values still give 1...4096.
int clampedSide(double value) {
    // std::clamp returns NaN for NaN, as its comparisons are all false, and turning NaN into an
    // int is undefined.
    if (std::isnan(value)) return 1;
    const double clamped = std::clamp(value, 1.0, double(SVGSnapshotter::maximumSide));
    return int(std::round(clamped));
}

// Keeps a search for "width" from matching inside "stroke-width", where the character before the
// match is "-".
bool precedesAttributeName(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\n') || c == QLatin1Char('\t') || c == QLatin1Char('\r') ||
           c == QLatin1Char('<');
}

std::shared_ptr<SvgRasteriser> &installedRasteriser() {
    // Made on first use, so it does not depend on the order in which static objects are set up.
    static std::shared_ptr<SvgRasteriser> rasteriser;
    return rasteriser;
}

} // namespace

std::optional<SvgImageFormat> svgImageFormatForExtension(const QString &extension) {
    const QString lower = extension.toLower();
    if (lower == QLatin1String("png")) return SvgImageFormat::png;
    if (lower == QLatin1String("jpg") || lower == QLatin1String("jpeg")) return SvgImageFormat::jpeg;
    if (lower == QLatin1String("webp")) return SvgImageFormat::webp;
    return std::nullopt;
}

std::optional<QString> SVGSnapshotter::attributeValue(const QString &svg, const QString &name) {
    if (name.isEmpty()) return std::nullopt;
    const QString text = svg.toLower();
    const QString key = name.toLower();
    // Lower-casing keeps UTF-16 lengths for all but a few letters; positions
    // are read from the original only when the lengths agree.
    const bool sameLength = text.size() == svg.size();
    qsizetype from = 0;
    while (true) {
        const qsizetype at = text.indexOf(key, from);
        if (at < 0) return std::nullopt;
        // The next search starts one character further on, so a refused match is not found again
        // and the loop comes to an end.
        from = at + 1;
        if (at > 0 && !precedesAttributeName(text.at(at - 1))) continue;
        qsizetype i = at + key.size();
        while (i < text.size() && text.at(i) == QLatin1Char(' ')) ++i;
        if (i >= text.size() || text.at(i) != QLatin1Char('=')) continue;
        ++i;
        while (i < text.size() && text.at(i) == QLatin1Char(' ')) ++i;
        if (i >= text.size() || (text.at(i) != QLatin1Char('"') && text.at(i) != QLatin1Char('\''))) continue;
        const QChar quote = text.at(i);
        const qsizetype start = i + 1;
        const qsizetype end = text.indexOf(quote, start);
        if (end < 0) continue;
        return sameLength ? svg.mid(start, end - start) : text.mid(start, end - start);
    }
}

std::optional<double> SVGSnapshotter::attributeNumber(const QString &svg, const QString &name) {
    const std::optional<QString> value = attributeValue(svg, name);
    if (!value) return std::nullopt;
    qsizetype n = 0;
    while (n < value->size() && ((value->at(n) >= QLatin1Char('0') && value->at(n) <= QLatin1Char('9')) ||
                                 value->at(n) == QLatin1Char('.') || value->at(n) == QLatin1Char('-')))
        ++n;
    if (n == 0) return std::nullopt;
    bool ok = false;
    const double number = value->left(n).toDouble(&ok);
    if (!ok) return std::nullopt;
    return number;
}

std::optional<QSizeF> SVGSnapshotter::intrinsicSize(const QString &svg) {
    const auto width = attributeNumber(svg, QStringLiteral("width"));
    const auto height = attributeNumber(svg, QStringLiteral("height"));
    if (width && height && *width > 0 && *height > 0) return QSizeF(*width, *height);
    const auto viewBox = attributeValue(svg, QStringLiteral("viewBox"));
    if (!viewBox) return std::nullopt;
    QList<double> numbers;
    for (const QString &piece : viewBox->split(QRegularExpression(QStringLiteral("[ ,]")), Qt::SkipEmptyParts)) {
        bool ok = false;
        const double number = piece.toDouble(&ok);
        // Pieces that are not numbers are dropped, so "0 0 24 x" leaves three numbers and is
        // refused below, while "0 0 24 12" gives 24 by 12.
        if (ok) numbers.append(number);
    }
    // Written as !(x > 0) rather than x <= 0 so that NaN is refused too.
    if (numbers.size() != 4 || !(numbers[2] > 0) || !(numbers[3] > 0)) return std::nullopt;
    return QSizeF(numbers[2], numbers[3]);
}

QSize SVGSnapshotter::pixelSize(const QString &svg, std::optional<qint64> width, std::optional<qint64> height) {
    const bool hasWidth = width && *width > 0;
    const bool hasHeight = height && *height > 0;
    if (hasWidth && hasHeight) return QSize(clampedSide(double(*width)), clampedSide(double(*height)));
    const std::optional<QSizeF> own = intrinsicSize(svg);
    if (hasWidth) {
        const double w = double(*width);
        // Width 200 for a picture of 24 by 12 gives a height of 200 * 12 / 24 = 100. intrinsicSize
        // returns only sides above 0, so there is no division by zero. Without an own size the
        // output is square.
        return QSize(clampedSide(w), own ? clampedSide(w * own->height() / own->width()) : clampedSide(w));
    }
    if (hasHeight) {
        const double h = double(*height);
        return QSize(own ? clampedSide(h * own->width() / own->height()) : clampedSide(h), clampedSide(h));
    }
    if (own) return QSize(clampedSide(own->width()), clampedSide(own->height()));
    return QSize(defaultSide, defaultSide);
}

QString SVGSnapshotter::pageHTML(const QString &svg) {
    return QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\">\n<style>\n"
                          "*{margin:0;padding:0;box-sizing:border-box}\n"
                          "html,body{width:100%;height:100%;background:transparent;overflow:hidden}\n"
                          "svg{display:block;width:100%;height:100%}\n"
                          "</style></head>\n<body>") +
           svg.trimmed() + QStringLiteral("</body></html>");
}

std::optional<QByteArray> SVGSnapshotter::encode(const QImage &snapshot, int width, int height, SvgImageFormat format) {
    if (snapshot.isNull() || width < 1 || height < 1) return std::nullopt;
    QImage canvas(width, height, QImage::Format_ARGB32_Premultiplied);
    if (canvas.isNull()) return std::nullopt;
    // JPEG has no transparency, so the white has to be there before the picture is drawn over it.
    canvas.fill(format == SvgImageFormat::jpeg ? Qt::white : Qt::transparent);
    {
        // The block ends the painter before the canvas is converted and written.
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // The picture is stretched to both sides, so width and height must already have the wanted
        // proportions.
        painter.drawImage(QRect(0, 0, width, height), snapshot);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    const char *type = format == SvgImageFormat::png ? "png" : format == SvgImageFormat::jpeg ? "jpeg" : "webp";
    QImageWriter writer(&buffer, type);
    if (format == SvgImageFormat::jpeg) {
        writer.setQuality(85);
        canvas = canvas.convertToFormat(QImage::Format_RGB32);
    } else if (format == SvgImageFormat::webp) {
        // Quality 100 is the plugin's lossless mode.
        writer.setQuality(100);
    }
    if (!writer.write(canvas) || bytes.isEmpty()) return std::nullopt;
    return bytes;
}

SvgRasteriser::~SvgRasteriser() = default;

std::shared_ptr<SvgRasteriser> SvgRasteriser::installed() { return installedRasteriser(); }

void SvgRasteriser::install(std::shared_ptr<SvgRasteriser> rasteriser) { installedRasteriser() = std::move(rasteriser); }

// The text is taken by value because the coroutine needs it after the caller's own string may be
// gone.
QCoro::Task<std::optional<QByteArray>> renderSVGSnapshot(QString svg, int width, int height, SvgImageFormat format) {
    const QString trimmed = svg.trimmed();
    // The limit counts UTF-8 bytes after trimming, not QString characters: "é" counts as 2.
    if (trimmed.isEmpty() || trimmed.toUtf8().size() > SVGSnapshotter::maximumSourceBytes) co_return std::nullopt;
    // This copy of the pointer keeps the rasteriser alive until its render ends, even if another
    // one is installed meanwhile.
    const std::shared_ptr<SvgRasteriser> rasteriser = SvgRasteriser::installed();
    if (!rasteriser) co_return std::nullopt;
    const int w = std::clamp(width, 1, SVGSnapshotter::maximumSide);
    const int h = std::clamp(height, 1, SVGSnapshotter::maximumSide);
    co_return co_await rasteriser->render(trimmed, w, h, format);
}
