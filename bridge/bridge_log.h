#pragma once

#include <QString>

// True when TRV_MCP_DEBUG is exactly "1"; read once, on first use.
bool isDebugEnabled();

// Writes "corvallo-mcp: <message>" and a line feed to standard error. Write
// failures are ignored. Callers decide whether the line is debug-only.
void logToStderr(const QString &message);

// Keeps Qt's own warnings off standard error unless debugging is on; with it
// on, they are written through logToStderr.
void installQtMessageFilter();
