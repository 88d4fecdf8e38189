#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>

#include <optional>

// How large a picture the app decodes for a tab or a thumbnail: a small file
// can announce a picture that takes gigabytes once decoded.

// At most 32 megapixels (128 MiB decoded at four bytes a pixel, the image
// readers' own allocation limit).
inline constexpr qint64 kMaxPicturePixels = qint64(32) * 1024 * 1024;
// The largest file a thumbnail is made from.
inline constexpr qint64 kMaxThumbnailFileBytes = 64 * 1024 * 1024;

// The size the picture's header gives, read without decoding the picture;
// none when no image reader knows the bytes or their header gives no size.
std::optional<QSize> pictureHeaderSize(const QByteArray &bytes);

// "<name> is <w> × <h> pixels, more than the 32 megapixels a picture may have
// to be shown." when the header gives more than kMaxPicturePixels; none
// otherwise.
std::optional<QString> picturePixelRefusal(const QString &name, const QByteArray &bytes);
