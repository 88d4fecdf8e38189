#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>

// Measures how long the main thread's event loop goes without running a
// timer while an action runs: a tick every few milliseconds, and the longest
// gap between two ticks (or between start() and the first tick). Use it from
// the main thread; the action must return to the event loop (an awaited task
// or a nested loop) for the ticks to run.
//
//     StallMonitor stalls;
//     stalls.start();
//     ... run the action, spinning the event loop ...
//     const double ms = stalls.stop();   // the longest stall in milliseconds
class StallMonitor {
public:
    explicit StallMonitor(int tickMs = 5) : m_tickMs(tickMs) {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    }

    void start() {
        m_longestNs = 0;
        m_ticks = 0;
        m_sinceTick.start();
        m_timer.start(m_tickMs);
    }

    // Stops the ticks and returns the longest stall in milliseconds, the time
    // since the last tick included (an action that blocks to the end counts).
    double stop() {
        if (m_timer.isActive()) {
            tick();
            m_timer.stop();
        }
        return longestMs();
    }

    // The longest stall so far, in milliseconds, less the tick interval that
    // a free event loop waits anyway.
    double longestMs() const { return std::max(0.0, double(m_longestNs) / 1e6 - m_tickMs); }
    int ticks() const { return m_ticks; }

private:
    void tick() {
        m_longestNs = std::max(m_longestNs, m_sinceTick.nsecsElapsed());
        m_sinceTick.restart();
        ++m_ticks;
    }

    int m_tickMs;
    QTimer m_timer;
    QElapsedTimer m_sinceTick;
    qint64 m_longestNs = 0;
    int m_ticks = 0;
};
