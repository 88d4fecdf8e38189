#pragma once

#include <QImage>
#include <QString>

#include <optional>

// A thumbnail of the image file at the path whose larger side is at most
// `largestSide` pixels, made from the whole image with its orientation
// applied; else the whole file decoded as an image; none for a file that is
// not an image, isn't a regular file, or is over the thumbnail ceilings
// (kMaxThumbnailFileBytes, kMaxPicturePixels). Safe on any thread.
std::optional<QImage> makeImageThumbnail(const QString &path, int largestSide);
