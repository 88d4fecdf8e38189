#pragma once

#include <QImage>
#include <QString>

#include <optional>

// A thumbnail of the image file at the path (HEIC included) whose larger side
// is at most `largestSide` pixels, made from the whole image with its
// orientation applied; none for a file that is not an image or can't be
// decoded, isn't a regular file, is larger than kMaxThumbnailFileBytes or
// whose header gives more than kMaxDecodedPixels. Safe on any thread.
// The thumbnail carries the whole picture's size, "<width>x<height>" with its
// orientation applied, as its text under kThumbnailSourceSizeKey when the
// header gives one.
std::optional<QImage> makeImageThumbnail(const QString &path, int largestSide);

inline constexpr char kThumbnailSourceSizeKey[] = "SourceSize";

// The whole picture's size a thumbnail carries, else the image's own size.
QSize sourceImageSize(const QImage &image);
