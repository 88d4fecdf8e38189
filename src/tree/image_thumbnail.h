#pragma once

#include <QImage>
#include <QString>

#include <optional>

// A thumbnail of the image file at the path (HEIC included) whose larger side
// is at most `largestSide` pixels, made from the whole image with its
// orientation applied; none for a file that is not an image or can't be
// decoded, isn't a regular file, is larger than kMaxThumbnailFileBytes or
// whose header gives more than kMaxDecodedPixels. Safe on any thread.
std::optional<QImage> makeImageThumbnail(const QString &path, int largestSide);
