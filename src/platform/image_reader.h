#pragma once

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <optional>

// Decodes pictures: Qt's image readers for most formats, libheif for HEIF
// (HEIC) files, QtPdf for the first page of a PDF. A picture's size is read
// from its header first, and one that
// gives more than kMaxDecodedPixels is refused before anything is decoded,
// so a forged header allocates nothing. Safe on any thread.

// 200 megapixels.
inline constexpr qint64 kMaxDecodedPixels = qint64(200) * 1000 * 1000;

// Whether the bytes begin like a HEIF file (HEIC, HEIF and their kin).
bool isHeifImage(const QByteArray &bytes);

// The size the picture's header gives, read without decoding the picture;
// none when no reader knows the bytes or their header gives no size.
// `format` (a file extension such as "png") is a hint tried first.
std::optional<QSize> imageHeaderSize(const QByteArray &bytes, const QByteArray &format = {});

// The picture in the bytes with its orientation applied; none when no reader
// can decode it or its header gives more than kMaxDecodedPixels. With
// `largestSide` above 0 the picture is decoded as small as its reader allows
// and scaled down, never up, to fit that many pixels on its longer side.
std::optional<QImage> readImage(const QByteArray &bytes, const QByteArray &format = {}, int largestSide = 0);
