#pragma once

#include "transfer/remote_file.h"

#include <QImage>
#include <QString>

#include <optional>

// What the floating image preview shows: a file, its picture once loaded, and
// whether it is still loading or why it can't be shown.
struct ImagePreviewCard {
    RemoteFile file;
    std::optional<QImage> image;
    bool isLoading = false;
    std::optional<QString> unavailableReason;

    // The line under the name: the reason, "Loading…", or the picture's size
    // and the file's size joined by " · "; "—" when there is nothing to say.
    QString detailText() const;

    bool operator==(const ImagePreviewCard &other) const {
        return file == other.file && image.has_value() == other.image.has_value() &&
               (!image || image->cacheKey() == other.image->cacheKey()) && isLoading == other.isLoading &&
               unavailableReason == other.unavailableReason;
    }
};
