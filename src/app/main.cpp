#include "app/windows/application_setup.h"
#include "feedback/crash_reporter.h"

int main(int argc, char **argv) {
    // First of all, so a crash anywhere after this leaves a file.
    CrashReporter::install();
    return runApplication(argc, argv);
}
