#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// How large a picture the app shows in a tab or makes a thumbnail of: a
// small file can announce a picture that takes gigabytes once decoded. The
// decoders' own ceiling (kMaxDecodedPixels) is in platform/image_reader.

// A tab shows at most 32 megapixels (128 MiB decoded at four bytes a pixel,
// the image readers' own allocation limit).
inline constexpr qint64 kMaxPicturePixels = qint64(32) * 1024 * 1024;
// The largest file a thumbnail is made from.
inline constexpr qint64 kMaxThumbnailFileBytes = 64 * 1024 * 1024;

// "<name> is <w> × <h> pixels, more than the 32 megapixels a picture may have
// to be shown." when the header (imageHeaderSize) gives more than
// kMaxPicturePixels; none otherwise.
std::optional<QString> picturePixelRefusal(const QString &name, const QByteArray &bytes);
