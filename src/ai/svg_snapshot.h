#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

// Raster formats an SVG picture can be written as.
enum class SvgImageFormat { png, jpeg, webp };

// The raster format of a file extension (any case): png, jpg/jpeg, webp;
// none for every other extension.
std::optional<SvgImageFormat> svgImageFormatForExtension(const QString &extension);

// The pure half of rasterising an SVG picture: its output size, its own size,
// the page it is drawn in and the encoding of the drawn picture. Pure; safe on
// any thread.
class SVGSnapshotter {
public:
    SVGSnapshotter() = delete;

    static constexpr int maximumSide = 4096;
    static constexpr int defaultSide = 1024;
    // Sources longer than this (UTF-8 bytes) are not drawn, and a reply's
    // picture that long is refused before it is read: the engines' answers
    // hold 64 KB of text at most.
    static constexpr qsizetype maximumSourceBytes = 2 * 1024 * 1024;

    // The output size in pixels, each side 1 to 4096: the requested sides
    // (a side is requested when present and above 0), the missing one from the
    // SVG's own proportions, else its own size, else 1024 by 1024.
    static QSize pixelSize(const QString &svg, std::optional<qint64> width, std::optional<qint64> height);
    // The SVG's own size: its width and height attributes when both read as
    // numbers above 0, else the last two of exactly four viewBox numbers when
    // both are above 0; none otherwise.
    static std::optional<QSizeF> intrinsicSize(const QString &svg);
    // The first quoted value of the attribute anywhere in the text (the name
    // matched without case, after a blank, a line break, a tab, a carriage
    // return or "<", or at the very start); none when there is none.
    static std::optional<QString> attributeValue(const QString &svg, const QString &name);
    // The leading run of digits, "." and "-" of an attribute's value as a
    // number; none when that run is empty or not a number.
    static std::optional<double> attributeNumber(const QString &svg, const QString &name);

    // The HTML page the SVG (trimmed) is drawn in: no margins, a transparent
    // background, the svg element filling the page.
    static QString pageHTML(const QString &svg);
    // The drawn picture scaled into a width by height image of the format:
    // PNG and WebP (lossless) keep transparency, JPEG (quality 85) lies on
    // opaque white. None when the image is empty or can't be encoded.
    static std::optional<QByteArray> encode(const QImage &snapshot, int width, int height, SvgImageFormat format);
};

// What draws an SVG picture as an image file's bytes. The application installs
// the one that uses the web engine; nothing else draws SVG pictures.
class SvgRasteriser {
public:
    virtual ~SvgRasteriser();
    // The SVG drawn at width by height pixels and encoded in the format; none
    // for any failure (never throws). Runs on the main thread.
    virtual QCoro::Task<std::optional<QByteArray>> render(QString svg, int width, int height,
                                                          SvgImageFormat format) = 0;

    // The process's rasteriser; none until one is installed.
    static std::shared_ptr<SvgRasteriser> installed();
    static void install(std::shared_ptr<SvgRasteriser> rasteriser);
};

// SVGSnapshotter.render: the SVG trimmed, refused when empty or over the
// source limit, the size clamped to 1...4096, then drawn by the installed
// rasteriser; none without one or for any failure.
QCoro::Task<std::optional<QByteArray>> renderSVGSnapshot(QString svg, int width, int height, SvgImageFormat format);
