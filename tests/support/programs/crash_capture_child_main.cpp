// crash-capture-child <way>: installs crash capture as the application does
// and dies the way named: null-write, abort, sigbus, recursion or exception.
// The crash folder is found through XDG_DATA_HOME, as in the application.
#include "feedback/crash_reporter.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <sys/resource.h>

// Extern "C" and never inlined, so the crash file's frames name them plainly.
extern "C" {
int *volatile crashChildTarget = nullptr;

__attribute__((noinline)) void crashChildNullWrite() { *crashChildTarget = 1; }

// Through a pointer that isn't known never to return, so the return address
// stays inside this function.
void (*volatile crashChildAbortCall)() = &std::abort;
__attribute__((noinline)) void crashChildAbort() { crashChildAbortCall(); }

__attribute__((noinline)) void crashChildBusError() { std::raise(SIGBUS); }

__attribute__((noinline)) int crashChildRecurse(int depth) {
    volatile char frame[512];
    frame[depth % 512] = char(depth);
    if (depth < 0) return 0;
    return crashChildRecurse(depth + 1) + frame[depth % 512];
}

__attribute__((noinline)) void crashChildThrow() { throw std::runtime_error("the child gave up on purpose"); }
}

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fputs("usage: crash-capture-child null-write|abort|sigbus|recursion|exception\n", stderr);
        return 2;
    }
    // No core files: the test reads the crash file, not a dump.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    CrashReporter::install();
    const char *way = argv[1];
    if (std::strcmp(way, "null-write") == 0) crashChildNullWrite();
    else if (std::strcmp(way, "abort") == 0) crashChildAbort();
    else if (std::strcmp(way, "sigbus") == 0) crashChildBusError();
    else if (std::strcmp(way, "recursion") == 0) return crashChildRecurse(1);
    else if (std::strcmp(way, "exception") == 0) crashChildThrow();
    std::fprintf(stderr, "unknown way %s, or the process survived it\n", way);
    return 3;
}
