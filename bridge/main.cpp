#include "bridge_log.h"
#include "mcp_server.h"

#include <QCoreApplication>

#include <csignal>

#include <unistd.h>

int main(int argc, char **argv) {
    // A client that goes away must not kill the bridge mid-write.
    std::signal(SIGPIPE, SIG_IGN);
    installQtMessageFilter();

    QCoreApplication app(argc, argv);
    MCPServer server;
    if (!server.run()) {
        // Requests still running after the drain limit are abandoned.
        ::_exit(0);
    }
    return 0;
}
