#pragma once

class AppState;

// Moves every inline <svg> element of the window's selected HTML tab into a
// file of its own under "assets/" at the project's root (never replacing a
// file; the SVG namespace declared so that it shows as an image), and puts an
// <img> pointing at it from the page's folder in its place, as one undoable
// edit of the tab's document (not saved). Success is told in the window's
// status text, failure in its error text. Main thread; waits for nothing.
void extractInlineSVGs(AppState &window);
