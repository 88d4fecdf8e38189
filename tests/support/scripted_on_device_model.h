/*
 * Plays a fixed answer on a timer in place of a real model. Each session copies the snapshots,
 * failure point and pause when it is made, so later edits to those reach only sessions made
 * afterwards. The log is shared by pointer instead: the sessions write to it, and it stays
 * readable after they are gone.
 */
#pragma once

#include "ai/on_device_provider.h"

#include <QStringList>
#include <QTimer>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

// An on-device model played from a script: its availability, the snapshots of
// every answer (one per `pause`), and optionally an error after some of them.
// It records the instructions and prompts it was given and the cancels.
class ScriptedOnDeviceModel : public OnDeviceModel {
public:
    struct Log {
        QStringList instructions;
        QStringList prompts;
        int cancels = 0;
        int snapshotsSent = 0;
        // Whether a session still sends snapshots.
        bool responding = false;
    };

    Availability state = Availability::available;
    QStringList snapshots;
    // Counts the snapshots sent before the error: 0 fails on the first tick, 2 sends two and fails
    // on the third. A value equal to the number of snapshots fails instead of finishing; a larger
    // one is never reached.
    std::optional<int> failAfter;
    std::chrono::milliseconds pause{10};
    std::shared_ptr<Log> log = std::make_shared<Log>();

    Availability availability() const override { return state; }

    std::unique_ptr<Session> makeSession(const QString &instructions) override {
        log->instructions.append(instructions);
        return std::make_unique<ScriptedSession>(*this);
    }

private:
    class ScriptedSession : public Session {
    public:
        explicit ScriptedSession(const ScriptedOnDeviceModel &model)
            : m_snapshots(model.snapshots), m_failAfter(model.failAfter), m_log(model.log) {
            m_timer.setInterval(model.pause);
        }

        void respond(const QString &prompt, Receiver receiver) override {
            m_log->prompts.append(prompt);
            m_receiver = std::move(receiver);
            QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
            m_timer.start();
            m_log->responding = true;
        }

        void cancel() override {
            ++m_log->cancels;
            stop();
        }
        // Ends the ticks without counting a cancel.
        ~ScriptedSession() override { stop(); }

    private:
        void tick() {
            if (m_failAfter && m_next == *m_failAfter) {
                // Stopping first means no further tick can follow the error, and the log already
                // reads as not responding when the receiver runs.
                stop();
                m_receiver.failed(std::make_exception_ptr(std::runtime_error("The scripted model failed.")));
                return;
            }
            if (m_next >= m_snapshots.size()) {
                stop();
                m_receiver.finished();
                return;
            }
            ++m_log->snapshotsSent;
            m_receiver.snapshot(m_snapshots.at(m_next++));
        }
        void stop() {
            m_timer.stop();
            m_log->responding = false;
        }

        QStringList m_snapshots;
        std::optional<int> m_failAfter;
        std::shared_ptr<Log> m_log;
        QTimer m_timer;
        Receiver m_receiver;
        qsizetype m_next = 0;
    };
};
