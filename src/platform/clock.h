#pragma once

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <stop_token>

// The monotonic clock a window's timers wait on: the transfer back-offs, the
// sync poll and the sync debounce. Tests put in a clock they move by hand.
class TRVClock {
public:
    virtual ~TRVClock() = default;

    // Waits for the duration, on the main thread's event loop, without
    // blocking it. Ends early when `stop` is requested; true when the whole
    // duration passed.
    virtual QCoro::Task<bool> sleep(std::chrono::milliseconds duration, std::stop_token stop) = 0;

    // The process's clock: timers on the monotonic clock.
    static std::shared_ptr<TRVClock> system();
};
