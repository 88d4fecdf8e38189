#pragma once

#include <utility>

// Runs an action when it goes out of scope, on the normal path and when an
// exception passes (in a coroutine too: its locals are destroyed as the
// exception leaves the body).
template <typename Action>
class ScopeExit {
public:
    explicit ScopeExit(Action action) : m_action(std::move(action)) {}
    ~ScopeExit() { m_action(); }
    ScopeExit(const ScopeExit &) = delete;
    ScopeExit &operator=(const ScopeExit &) = delete;

private:
    Action m_action;
};
