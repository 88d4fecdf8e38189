#pragma once

#include "app/editor/code_text_view.h"

// A code text view's snippet library and image preview: the process's snippet
// store and its one floating preview window.
CodeTextViewHooks editorPaletteHooks();
