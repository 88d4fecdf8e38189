#pragma once

#include "palettes/links_palette_model.h"

#include <memory>

class AppState;

// The Projects palette's reads and calls of a window's model. The calls do
// nothing once the model has gone.
std::shared_ptr<TRVLinksPaletteWindow> linksPaletteWindow(AppState &state);
