#pragma once

#include <QImage>
#include <QList>

// Reading pictures from the system clipboard.
struct TRVPasteboard {
    // The clipboard's picture: its image data, else its PNG bytes, else its
    // TIFF bytes; empty when it holds none (or when called off the main thread).
    static QList<QImage> readImage();
};

// The pointer over a divider: true pushes the up-and-down resize cursor,
// false pops the top cursor (nothing when none was pushed). Main thread only.
void dividerHoverCursor(bool entered);
