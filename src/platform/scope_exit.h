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

// Sets a flag for the lifetime of the scope and gives it back its old value
// at the end, also when a step throws.
class FlagScope {
public:
    explicit FlagScope(bool &flag, bool value = true) : m_flag(flag), m_old(flag) { m_flag = value; }
    ~FlagScope() { m_flag = m_old; }
    FlagScope(const FlagScope &) = delete;
    FlagScope &operator=(const FlagScope &) = delete;

private:
    bool &m_flag;
    bool m_old;
};
