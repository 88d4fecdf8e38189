#pragma once

#include "ai/svg_snapshot.h"

#include <chrono>
#include <memory>

class QWebEngineProfile;

// Draws SVG pictures with the web engine, locked down: the renderings share
// one off-the-record profile (nothing stored, no cache, JavaScript off, every
// request but a rendering's own page blocked: no network, no files, no other
// scheme); each has its own page and hidden view. The picture is drawn on a
// transparent page, grabbed a short settle time after the page has loaded
// (and again until the engine has painted it), and encoded; a page that
// doesn't load in time gives nothing, one that loads but draws nothing gives
// a blank picture once the time is up. Main thread only.
class TRVWebSvgRasteriser : public SvgRasteriser {
public:
    TRVWebSvgRasteriser();
    // Ends the renderings still running (with nothing), then the profile.
    ~TRVWebSvgRasteriser() override;

    // The scheme the pages are served from; registered before the
    // application object is made.
    static constexpr const char *schemeName = "trvsvg";
    static void registerScheme();

    QCoro::Task<std::optional<QByteArray>> render(QString svg, int width, int height, SvgImageFormat format) override;

    // How long a page may take to load and paint before the rendering gives
    // up, and how long after loading it is first grabbed.
    std::chrono::milliseconds timeout{12000};
    std::chrono::milliseconds settle{50};

    // The profile the renderings share; none before the first rendering.
    QWebEngineProfile *profile() const;

private:
    struct Engine;
    std::unique_ptr<Engine> m_engine;
};
