#pragma once

// Process set-up that must happen before the application object is made
// (attributes, URL schemes, the icon theme fallback, where unhandled failures
// of detached tasks are logged). Called by main() and by the test programs.
void prepareApplication();
