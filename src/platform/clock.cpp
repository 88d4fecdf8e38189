#include "platform/clock.h"

#include <QTimer>

#include <qcoro/qcorotimer.h>

namespace {

class SystemClock final : public TRVClock {
public:
    QCoro::Task<bool> sleep(std::chrono::milliseconds duration, std::stop_token stop) override {
        if (stop.stop_requested()) co_return false;
        QTimer timer;
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        // A stop fires the timer on the next turn of the event loop; the timer
        // is the context, so nothing runs once it is gone.
        std::stop_callback wake(stop, [&timer] {
            QMetaObject::invokeMethod(&timer, [&timer] { timer.start(0); }, Qt::QueuedConnection);
        });
        timer.start(duration);
        co_await timer;
        co_return !stop.stop_requested();
    }
};

} // namespace

std::shared_ptr<TRVClock> TRVClock::system() {
    static const std::shared_ptr<TRVClock> clock = std::make_shared<SystemClock>();
    return clock;
}
