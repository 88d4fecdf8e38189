#pragma once

#include "ai/svg_snapshot.h"

#include <chrono>

// Draws SVG pictures with the web engine, locked down: each rendering has its
// own off-the-record profile, page and hidden view; JavaScript is off, and
// every request but the page itself is blocked (no network, no files, no
// other scheme). The picture is drawn on a transparent page, grabbed a short
// settle time after the page has loaded, and encoded; a page that doesn't
// load in time gives nothing. Main thread only.
class TRVWebSvgRasteriser : public SvgRasteriser {
public:
    // The scheme the pages are served from; registered before the
    // application object is made.
    static constexpr const char *schemeName = "trvsvg";
    static void registerScheme();

    QCoro::Task<std::optional<QByteArray>> render(QString svg, int width, int height, SvgImageFormat format) override;

    // How long a page may take to load before the rendering gives up, and
    // how long after loading it is grabbed.
    std::chrono::milliseconds timeout{12000};
    std::chrono::milliseconds settle{50};
};
