#pragma once

#include "automation/tool_windows.h"

#include <QJsonObject>

#include <memory>

class AppState;
class TRVToolTable;

// A group of tools that belong together (the window tools, the file tools,
// ...): an object that owns its handlers and adds them to the tool table of
// a server, acting on that server's windows.
class TRVToolGroup {
public:
    explicit TRVToolGroup(const TRVToolWindows &windows) : m_windows(windows) {}
    virtual ~TRVToolGroup() = default;
    TRVToolGroup(const TRVToolGroup &) = delete;
    TRVToolGroup &operator=(const TRVToolGroup &) = delete;

    // Adds each of the group's tools, with its handler.
    virtual void addTools(TRVToolTable &table) = 0;

protected:
    const TRVToolWindows &windows() const { return m_windows; }
    AppState *mainState() const { return m_windows.mainState(); }
    AppState *resolveWindow(const QJsonObject &arguments) const { return m_windows.resolve(arguments); }
    AppState *projectWindow(const QJsonObject &arguments) const { return m_windows.withProject(arguments); }
    AppState *connectedWindow(const QJsonObject &arguments) const { return m_windows.connected(arguments); }

private:
    const TRVToolWindows &m_windows;
};

// Makes a group for the server whose windows it is given.
using TRVToolGroupMaker = std::unique_ptr<TRVToolGroup> (*)(const TRVToolWindows &windows);

// Adds a group made above this folder (the code editor's tools, which need
// its views) to the table of every server made from then on.
void installToolGroup(TRVToolGroupMaker maker);

// The groups of this folder, in order, then the installed ones: what a
// server's table is made of.
QList<TRVToolGroupMaker> toolGroupMakers();
