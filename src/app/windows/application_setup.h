#pragma once

// Process set-up that must happen before the application object is made
// (attributes, URL schemes, the icon theme fallback, where unhandled failures
// of detached tasks are logged). Called by main() and by the test programs.
void prepareApplication();

// The web engine's sandbox can't run as root (containers, some installs): for
// that user it is turned off before the engine starts, and true is returned;
// any other user keeps it. Called by runApplication.
bool turnOffWebSandboxForRoot(unsigned effectiveUserID);
// The session log's line that says the sandbox is off.
extern const char *const kWebSandboxOffLine;

// The whole program: hands the arguments to a running Corvallo, or prepares
// the application, opens the main window and runs until it ends. Returns the
// exit code. main() of the program and of the test programs that run it.
int runApplication(int argc, char **argv);
