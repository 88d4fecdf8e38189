#pragma once

#include <memory>
#include <stop_token>

// A handle to a pending piece of work (a debounce, a poll) that its owner can
// cancel or replace. Handles compare by identity.
class TaskHandle {
public:
    void cancel() { m_source.request_stop(); }
    bool isCancelled() const { return m_source.stop_requested(); }
    std::stop_token token() const { return m_source.get_token(); }

private:
    std::stop_source m_source;
};

using TaskHandlePtr = std::shared_ptr<TaskHandle>;
