#pragma once

#include <QString>

#include <optional>

// The PHP badge of the preview pane: hidden, serving the page from the
// user's server, or showing its source.
struct TRVPHPPreviewBadge {
    enum class Mode { none, serving, source };
    Mode mode = Mode::none;
    bool enabled = false;
    std::optional<QString> hint;
    bool operator==(const TRVPHPPreviewBadge &) const = default;
};
